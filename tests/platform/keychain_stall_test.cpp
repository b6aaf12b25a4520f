// A keychain that does not answer (a locked keyring waiting for its password): whatever
// waits for it, the database stays free, so the page's other commands, the scans and the
// sync's writes go on meanwhile. Each case runs in a child copy of this test program on a
// private session bus whose Secret Service holds every call unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "fakes/silent_keyring.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"
#include "sync/sync_gate.hpp"

namespace parvello {
namespace {

using namespace std::chrono_literals;
using testing_support::kHangBound;
using testing_support::RecordingApp;
using testing_support::SilentSecretService;

constexpr const char* kChildMark = "PARVELLO_KEYRING_STALL_CHILD";
constexpr const char* kCaseVar = "PARVELLO_KEYRING_STALL_CASE";

// A command that reads the keychain, as the page (or the sync) calls it.
struct Stalled {
  const char* command;
  nlohmann::json args;
  bool runs_on_callers_thread;  // a synchronous command: the window's thread in the app
};

const std::vector<Stalled>& stalled_commands() {
  static const std::vector<Stalled> all = {
      {"sync_now", nlohmann::json::object(), false},
      {"sendcloud_get_status", nlohmann::json::object(), true},
      {"sendcloud_save_keys", {{"publicKey", "pk-test"}}, true},
      {"sendcloud_validate", nlohmann::json::object(), false},
      {"shipment_options", {{"shipmentId", 1}, {"parcel", {{"weight_kg", 1.0}}}}, false},
      {"buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket"}}, false},
      {"fetch_shipping_label", {{"shipmentId", 1}}, false},
      {"cancel_shipment", {{"shipmentId", 1}}, false},
      {"create_pickups", {{"date", "2030-06-18"}, {"from", "09:00"}, {"until", "17:00"}}, false},
      {"refresh_pickup", {{"pickupId", 1}}, false},
      {"get_sync_settings", nlohmann::json::object(), true},
      {"save_sync_settings",
       {{"settings", {{"trigger_mode", "poll"}, {"interval_active_secs", 15}, {"interval_idle_secs", 300}}}},
       true},
      {"latency_report", nlohmann::json::object(), false},
  };
  return all;
}

const Stalled* find_case(const std::string& name) {
  for (const auto& c : stalled_commands())
    if (name == c.command) return &c;
  return nullptr;
}

// In the child: the command waits for the keychain while other commands take the
// database and answer; only then is the keychain released.
TEST(KeyringStallChild, Case) {
  if (!testing_support::on_private_bus(kChildMark)) GTEST_SKIP() << "runs in the child copy only";
  const Stalled* c = find_case(std::getenv(kCaseVar) != nullptr ? std::getenv(kCaseVar) : "");
  ASSERT_NE(c, nullptr);
  SilentSecretService stub(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(stub.owned());

  RecordingApp app;
  {
    auto g = app.db().lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
        "'Sandbox-Konto', 'ebay_refresh_token')");
    g.conn().exec("INSERT INTO settings (key, value) VALUES ('sendcloud_public_key', 'pk-test')");
  }

  const auto asked_before = stub.calls();
  std::future<RecordingApp::Answer> waiting;
  std::thread caller;
  if (c->runs_on_callers_thread) {
    std::promise<RecordingApp::Answer> answer;
    waiting = answer.get_future();
    caller = std::thread(
        [&app, c, answer = std::move(answer)]() mutable { answer.set_value(app.call(c->command, c->args)); });
  } else {
    waiting = app.call_async(c->command, c->args);
  }
  ASSERT_TRUE(stub.wait_for_calls(asked_before + 1, kHangBound)) << c->command << " never asked the keychain";

  // Meanwhile the page's commands get the database: one on the runtime, one on this thread.
  auto sessions = app.call_async("list_sessions");
  ASSERT_EQ(sessions.wait_for(kHangBound), std::future_status::ready) << "list_sessions waited for the keychain";
  EXPECT_TRUE(sessions.get().ok);
  auto settings = app.call("get_print_settings");
  EXPECT_TRUE(settings.ok) << settings.value.dump();
  // ... and answered while the keychain still held the command.
  EXPECT_TRUE(stub.stalling());
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready) << c->command << " did not wait for the keychain";

  stub.refuse();
  ASSERT_EQ(waiting.wait_for(kHangBound), std::future_status::ready);
  const auto answer = waiting.get();
  if (caller.joinable()) caller.join();
  // The refused keychain (or the missing shipment behind it) ends the command with an
  // error; a sync run records it.
  EXPECT_FALSE(answer.ok) << answer.value.dump();
  if (std::string(c->command) == "sync_now") {
    auto g = app.db().lock();
    EXPECT_EQ(
        db::scalar_i64(g.conn(), "SELECT count(*) FROM settings WHERE key = 'sync_last_status' AND value = 'error'"),
        1);
  }
}

class KeyringStall : public ::testing::TestWithParam<std::string> {};

TEST_P(KeyringStall, ACommandWaitingForTheKeychainNeverHoldsTheDatabase) {
  const int status = testing_support::run_on_private_bus("KeyringStallChild.Case", kChildMark,
                                                         {std::string(kCaseVar) + "=" + GetParam()});
  if (status < 0) GTEST_SKIP() << "dbus-daemon nicht startbar";
  EXPECT_EQ(status, 0) << "the case in the child copy failed (its output is above)";
}

std::vector<std::string> case_names() {
  std::vector<std::string> out;
  for (const auto& c : stalled_commands()) out.emplace_back(c.command);
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryKeychainReader, KeyringStall, ::testing::ValuesIn(case_names()),
                         [](const auto& instance) { return instance.param; });

}  // namespace
}  // namespace parvello
