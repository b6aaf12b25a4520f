#include <gtest/gtest.h>

#include <thread>

#include "commands/push/push.hpp"
#include "fakes/fake_relay.hpp"
#include "sync/push_link.hpp"
#include "sync/relay_test_helpers.hpp"

using namespace parvello;
using namespace parvello::testing_support;

namespace {

class SyncSettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override { clear_relay_secrets(); }
  void TearDown() override { clear_relay_secrets(); }

  RecordingApp::Answer save(const nlohmann::json& settings) {
    return app.call("save_sync_settings", {{"settings", settings}});
  }
  static nlohmann::json input(std::string mode, std::uint64_t active, std::uint64_t idle) {
    return {{"trigger_mode", mode}, {"interval_active_secs", active}, {"interval_idle_secs", idle}};
  }

  RecordingApp app;
};

}  // namespace

TEST_F(SyncSettingsCommands, DefaultsOfAFreshInstallation) {
  auto a = app.call("get_sync_settings");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value.dump(), R"({"trigger_mode":"poll","interval_active_secs":15,"interval_idle_secs":300,)"
                            R"("relay_url":null,"relay_token_stored":false,"tenant_registered":false,)"
                            R"("relay_bound_ebay":null,"relay_bind_error":null,"push_state":"off",)"
                            R"("push_last_error":null,"push_last_event_at":null,"push_connected_at":null})");
}

TEST_F(SyncSettingsCommands, IntervalBoundsAreInclusive) {
  struct Case {
    std::uint64_t active, idle;
    bool ok;
  };
  const std::vector<Case> cases = {{4, 300, false},    {3601, 300, false}, {15, 14, false},
                                   {15, 86401, false}, {5, 15, true},      {3600, 86400, true}};
  for (const auto& c : cases) {
    auto a = save(input("poll", c.active, c.idle));
    EXPECT_EQ(a.ok, c.ok) << c.active << "/" << c.idle;
    if (!c.ok) {
      EXPECT_EQ(a.value, "Intervalle: aktiv 5–3600 s, Ruhe 15–86400 s.");
    } else {
      EXPECT_EQ(a.value["interval_active_secs"], c.active);
      EXPECT_EQ(get_setting(app, "sync_interval_idle"), std::to_string(c.idle));
    }
  }
}

TEST_F(SyncSettingsCommands, TriggerModeMustBeExact) {
  set_setting(app, "trigger_mode", "batch");
  auto a = save(input("Push", 15, 300));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Unbekannter Auslöser-Modus.");
  EXPECT_EQ(get_setting(app, "trigger_mode"), "batch");
  for (const char* mode : {"push", "poll", "batch", "manual"}) {
    auto ok = save(input(mode, 15, 300));
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.value["trigger_mode"], mode);
  }
}

TEST_F(SyncSettingsCommands, RelayTokenIsTrimmedAndMustHaveSixteenBytes) {
  auto in = input("poll", 15, 300);
  in["relay_token"] = "  " + std::string(15, 'a') + "  ";
  auto short_token = save(in);
  EXPECT_FALSE(short_token.ok);
  EXPECT_EQ(short_token.value, "Das Relay-Token ist zu kurz.");
  EXPECT_FALSE(*secrets::get_secret("relay_admin_token"));

  in["relay_token"] = "\u00a0" + std::string(16, 'b') + "\u2009\n";
  ASSERT_TRUE(save(in).ok);
  EXPECT_EQ(*secrets::get_secret("relay_admin_token"), std::string(16, 'b'));

  in = input("push", 20, 300);
  in["relay_token"] = "   ";
  auto blank = save(in);
  ASSERT_TRUE(blank.ok);
  EXPECT_TRUE(blank.value["relay_token_stored"]);
  EXPECT_EQ(blank.value["trigger_mode"], "push");
  in["relay_token"] = nullptr;
  ASSERT_TRUE(save(in).ok);
  EXPECT_EQ(*secrets::get_secret("relay_admin_token"), std::string(16, 'b'));
}

TEST_F(SyncSettingsCommands, MalformedInputIsRejectedAsAnArgument) {
  for (const auto& bad :
       {nlohmann::json{{"trigger_mode", "poll"}, {"interval_active_secs", 15}},
        nlohmann::json{{"trigger_mode", 1}, {"interval_active_secs", 15}, {"interval_idle_secs", 300}},
        nlohmann::json{{"trigger_mode", "poll"}, {"interval_active_secs", -1}, {"interval_idle_secs", 300}},
        nlohmann::json{{"trigger_mode", "poll"}, {"interval_active_secs", 1.5}, {"interval_idle_secs", 300}}}) {
    auto a = save(bad);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_NE(a.value.get<std::string>().find("(Sync-Einstellungen)"), std::string::npos) << a.value;
  }
  EXPECT_FALSE(get_setting(app, "trigger_mode"));
}

TEST_F(SyncSettingsCommands, StoredValuesAreReadWithTheirDefaults) {
  struct Case {
    std::string stored;
    std::uint64_t active;
  };
  const std::vector<Case> cases = {
      {"abc", 15}, {"-5", 15}, {"", 15}, {"+20", 20}, {"20s", 15}, {"+", 15}, {"99999999999999999999", 15}, {"0", 0}};
  for (const auto& c : cases) {
    set_setting(app, "sync_interval_active", c.stored);
    EXPECT_EQ(app.call("get_sync_settings").value["interval_active_secs"], c.active) << c.stored;
  }
  for (const char* mode : {"PUSH", "Poll", "anything"}) {
    set_setting(app, "trigger_mode", mode);
    EXPECT_EQ(app.call("get_sync_settings").value["trigger_mode"], "poll");
  }
  set_setting(app, "push_last_error", "");
  set_setting(app, "push_state", "connected");
  auto s = app.call("get_sync_settings").value;
  EXPECT_EQ(s["push_last_error"], nullptr);
  EXPECT_EQ(s["push_state"], "connected");
}

TEST_F(SyncSettingsCommands, PushTestPostsATestNotificationAndWaitsForIt) {
  FakeRelay relay;
  set_setting(app, "relay_url", relay.base_url() + "//");
  // No listener here: the stream counts as up, but the event never comes back.
  app.push_link().set_connected(true);
  auto a = commands::push::push_test(app, std::chrono::milliseconds(200));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "Testereignis nicht angekommen — Push-Verbindung prüfen.");
  auto reqs = relay.requests_to("POST /ebay/notifications");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/ebay/notifications");
  EXPECT_TRUE(reqs[0].authorization.empty());
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["metadata"]["topic"], "PARVELLO_TEST");
  const std::string kennung = body["notification"]["data"]["itemId"];
  EXPECT_TRUE(kennung.starts_with("test-1"));
  // It counts as arrived once the listener saw its key.
  std::thread listener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.push_link().note_notification("test-anderes");
  });
  EXPECT_FALSE(commands::push::push_test(app, std::chrono::milliseconds(300))) << "another key is not its own";
  listener.join();

  relay.script("POST /ebay/notifications", {500, ""});
  EXPECT_EQ(app.call("push_test").value, "Relay antwortet mit HTTP 500 Serverfehler");
  set_setting(app, "relay_url", "http://127.0.0.1:1");
  EXPECT_TRUE(app.call("push_test").value.get<std::string>().starts_with("Relay ist nicht erreichbar."));
}

TEST_F(SyncSettingsCommands, PushTestNeedsAStoredRelayUrl) {
  EXPECT_EQ(app.call("push_test").value, "Relay-URL fehlt.");
  set_setting(app, "relay_url", "");
  EXPECT_EQ(app.call("push_test").value, "Relay-URL fehlt.");
}
