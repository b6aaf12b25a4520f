/*
 * Checks the channel list that the page shows, which is put together from account rows and from
 * settings for sync and push. The tests write both directly into the database of a RecordingApp,
 * call "list_channels" and compare the JSON. Each call reads the current settings, so one app can
 * go through a whole table of states. The host name of the relay is tested on its own as a plain
 * function.
 */
#include "commands/status/status.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::RecordingApp;

namespace {

void put(RecordingApp& app, const char* key, const char* value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value).has_value());
}

// An omitted last_sync leaves parameter 4 unbound, which SQLite stores as NULL. The statement is
// declared after the lock and so is destroyed before the lock is released.
void add_account(RecordingApp& app, const char* platform, const char* name, int active,
                 const char* last_sync = nullptr) {
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(),
                      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active, last_sync_at) "
                      "VALUES (?1, 'EBAY_DE', ?2, 'x', ?3, ?4)");
  q.bind(1, platform);
  q.bind(2, name);
  q.bind(3, active);
  if (last_sync) q.bind(4, last_sync);
  q.exec();
}

Json channels(RecordingApp& app) {
  auto a = app.call("list_channels");
  EXPECT_TRUE(a.ok) << a.value.dump();
  return a.value;
}

}  // namespace

TEST(ListChannels, AccountsByPlatformWithOneGlobalSyncState) {
  RecordingApp app;
  EXPECT_EQ(channels(app), Json::array());

  // The rows go in as ebay, demo, ebay, yet demo is expected first, and the inactive "alt" not at
  // all.
  add_account(app, "ebay", "laden", 1, "2026-12-16 10:00:00");
  add_account(app, "demo", "Demo-Konto", 1);
  add_account(app, "ebay", "alt", 0);
  put(app, "sync_last_status", "error");
  put(app, "sync_last_error", "eBay nicht erreichbar");
  put(app, "sync_last_checked", "2026-12-16 10:05:00");
  // The demo account stays "local" without a message although the sync failed. Only last_checked
  // is shared by both entries.
  EXPECT_EQ(channels(app), Json::parse(R"([
    {"platform":"demo","display_name":"Demo-Konto","marketplace":"EBAY_DE","state":"local","last_sync_at":null,
     "last_checked":"2026-12-16 10:05:00","message":null,"resumes_at":null},
    {"platform":"ebay","display_name":"laden","marketplace":"EBAY_DE","state":"error",
     "last_sync_at":"2026-12-16 10:00:00","last_checked":"2026-12-16 10:05:00","message":"eBay nicht erreichbar","resumes_at":null}])"));

  // States are matched exactly, so "Error" counts as unknown and gives "pending". A message needs
  // both the state "error" and a text that is not empty.
  struct Case {
    const char* status;
    const char* error;
    const char* state;
    bool message;
  } cases[] = {{"ok", "x", "ok", false},
               {"none", "x", "pending", false},
               {"", "x", "pending", false},
               {"error", "", "error", false},
               {"Error", "x", "pending", false}};
  for (const auto& c : cases) {
    put(app, "sync_last_status", c.status);
    put(app, "sync_last_error", c.error);
    // Index 1 is the eBay account, because the demo account sorts before it.
    auto ebay = channels(app)[1];
    EXPECT_EQ(ebay["state"], c.state) << c.status;
    EXPECT_EQ(ebay["message"].is_string(), c.message) << c.status;
  }
}

TEST(ListChannels, TheRelayEntryFollowsPushModeAndItsState) {
  RecordingApp app;
  // The mode is case-sensitive too: "Push" adds no relay entry.
  put(app, "trigger_mode", "Push");
  EXPECT_EQ(channels(app), Json::array());

  put(app, "trigger_mode", "push");
  // With no push_state stored the relay is "off", and the saved error text is held back.
  put(app, "push_last_error", "getrennt");
  put(app, "push_connected_at", "2026-12-16 09:00:00");
  put(app, "push_last_event_at", "2026-12-16 09:30:00");
  EXPECT_EQ(channels(app), Json::parse(R"J([{"platform":"relay","display_name":"Push (Relay)",
    "marketplace":"Relay","state":"off","last_sync_at":"2026-12-16 09:30:00",
    "last_checked":"2026-12-16 09:00:00","message":null,"resumes_at":null}])J"));

  // push_last_error stays set throughout, so the message depends on the state alone: it appears
  // for "error" and "stalled".
  struct Case {
    const char* push_state;
    const char* state;
    bool message;
  } states[] = {{"connected", "ok", false},          {"error", "error", true}, {"stalled", "stalled", true},
                {"connecting", "connecting", false}, {"off", "off", false},    {"Connected", "off", false}};
  for (const auto& c : states) {
    put(app, "push_state", c.push_state);
    auto relay = channels(app)[0];
    EXPECT_EQ(relay["state"], c.state) << c.push_state;
    EXPECT_EQ(relay["message"].is_string(), c.message) << c.push_state;
  }
}

// An address without a scheme falls back to "Relay". Slashes at the end are dropped and a path is
// kept, but a second double slash ends the result: "a//b" leaves "a".
TEST(ListChannels, RelayHostFromTheBaseAddress) {
  struct Case {
    std::optional<std::string> url;
    const char* host;
  } cases[] = {
      {std::nullopt, "Relay"},
      {"relay.example", "Relay"},
      {"https://relay.example", "relay.example"},
      {"https://relay.example///", "relay.example"},
      {"https://relay.example/api/", "relay.example/api"},
      {"https://relay.example/a//b", "relay.example/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::status::relay_host(c.url), c.host) << c.url.value_or("(none)");
}

TEST(ListChannels, AnUnreadableAccountListIsADatabaseError) {
  RecordingApp app;
  {
    // The inner block releases the lock before the command needs the database. Foreign keys are
    // switched off so that SQLite drops the table without checking the rows that refer to it.
    auto g = app.db().lock();
    g->exec("PRAGMA foreign_keys = OFF; DROP TABLE accounts");
  }
  auto a = app.call("list_channels");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value;
}
