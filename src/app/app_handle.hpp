#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/start_options.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}
namespace parvello::sync::worker {
class TokenCache;
class SyncGate;
}  // namespace parvello::sync::worker
namespace parvello::sync {
class PushLink;
class PhoneScans;
}  // namespace parvello::sync
namespace parvello::runtime {
class Runtime;
}
namespace parvello::platform {
class Opener;
}
namespace parvello::shipping {
class InFlight;
}

// What commands and background tasks reach of the running application: shared
// state, events to the page, folders and the opener. The window shell implements
// it; tests use a recording double.
namespace parvello::app {

class AppHandle {
 public:
  AppHandle();
  virtual ~AppHandle() = default;

  // Shared state; null before the setup hook registered it.
  virtual db::Db* db_state() = 0;
  virtual sync::worker::TokenCache* token_cache_state() = 0;
  virtual shipping::InFlight* in_flight_state() = 0;

  // Shared state that must exist: asking before registration ends the program.
  db::Db& db();
  sync::worker::TokenCache& token_cache();
  // The marks of provider actions running now (one per shipment, one for pickups).
  shipping::InFlight& in_flight();

  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual const std::filesystem::path& data_dir() const = 0;
  virtual std::optional<std::filesystem::path> downloads_dir() const = 0;
  virtual platform::Opener& opener() = 0;
  virtual runtime::Runtime& runtime() = 0;

  // The present moment (and through it today's local date); tests fix it.
  virtual std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }
  // Where the outside services are; the built-in addresses unless the program was
  // started with a start option naming a loopback fake.
  virtual const Endpoints& endpoints() const;

  // Lets one sync run at a time, whoever starts it.
  sync::worker::SyncGate& sync_gate() { return *sync_gate_; }
  // Whether the relay's event stream is up, as the push listener last said.
  sync::PushLink& push_link() { return *push_link_; }
  // The phone-scan sessions opened and not yet ended.
  sync::PhoneScans& phone_scans() { return *phone_scans_; }

 private:
  std::shared_ptr<sync::worker::SyncGate> sync_gate_;
  std::shared_ptr<sync::PushLink> push_link_;
  std::shared_ptr<sync::PhoneScans> phone_scans_;
};

}  // namespace parvello::app
