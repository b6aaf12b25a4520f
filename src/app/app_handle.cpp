/*
 * Turns the nullable state lookups into references that must exist, and creates the three shared
 * members that are there from construction on. The accessors ask the derived class on each call
 * and keep no copy, so state registered later is seen at once.
 */
#include "app/app_handle.hpp"

#include <cstdio>
#include <cstdlib>

#include "sync/phone_scans.hpp"
#include "sync/push_link.hpp"
#include "sync/sync_gate.hpp"

namespace parvello::app {
namespace {
[[noreturn]] void unregistered(const char* what) {
  std::fprintf(stderr, "Zustand %s wurde benutzt, bevor er registriert war\n", what);
  std::abort();
}
}  // namespace

AppHandle::AppHandle()
    : sync_gate_(std::make_shared<sync::worker::SyncGate>()),
      push_link_(std::make_shared<sync::PushLink>()),
      phone_scans_(std::make_shared<sync::PhoneScans>()) {}

db::Db& AppHandle::db() {
  if (auto* d = db_state()) return *d;
  unregistered("db::Db");
}

sync::worker::TokenCache& AppHandle::token_cache() {
  if (auto* t = token_cache_state()) return *t;
  unregistered("sync::worker::TokenCache");
}

shipping::InFlight& AppHandle::in_flight() {
  if (auto* m = in_flight_state()) return *m;
  unregistered("shipping::InFlight");
}

const Endpoints& AppHandle::endpoints() const {
  // Built on the first call and shared by every handle that doesn't override this, so the
  // reference outlives the handle.
  static const Endpoints built_in = default_endpoints();
  return built_in;
}

}  // namespace parvello::app
