/*
 * Inline helpers that put the keyring and an app's settings into a known state, then read back its
 * settings and recorded events.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/settings.hpp"
#include "secrets/secrets.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

namespace parvello::testing_support {

// The relay's keychain entries live in the test run's throwaway keyring; each test starts without them.
inline void clear_relay_secrets() {
  for (const char* key : {"relay_admin_token", "relay_tenant_token", "ebay_refresh_token", "ebay_cert_id"})
    (void)secrets::delete_secret(key);
}

// A failed write is a fatal failure that leaves only this helper; the calling test runs on unless
// it checks HasFatalFailure().
inline void set_setting(RecordingApp& app, const std::string& key, const std::string& value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value));
}

inline std::optional<std::string> get_setting(RecordingApp& app, const std::string& key) {
  auto v = db::settings::read(app.db(), key);
  // A failed read and an absent key both come back as nullopt.
  return v ? *v : std::nullopt;
}

inline std::vector<RecordedEvent> events_named(const RecordingApp& app, const std::string& name) {
  std::vector<RecordedEvent> out;
  for (auto& e : app.events())
    if (e.name == name) out.push_back(e);
  return out;
}

}  // namespace parvello::testing_support
