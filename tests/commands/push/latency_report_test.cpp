#include <gtest/gtest.h>

#include "commands/push/push.hpp"
#include "fakes/fake_relay.hpp"
#include "sync/relay_test_helpers.hpp"

using namespace parvello;
using namespace parvello::testing_support;
using commands::push::bewertung;
using commands::push::stats;

namespace {

class LatencyReport : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    auto g = app.db().lock();
    auto& c = g.conn();
    c.exec(
        "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES "
        "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token'), "
        "(2, 'demo', 'EBAY_DE', 'Demo-Konto', 'demo'), "
        "(3, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock')");
    c.exec("INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b'), (2, 2, 'b'), (3, 3, 'b')");
  }
  void TearDown() override { clear_relay_secrets(); }

  void order(int account, const std::string& id, const std::string& created, const std::string& seen) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, "
                        "raw_json, first_seen_at) VALUES (?1, ?1, ?2, ?3, 'paid', '{}', ?4)");
    q.bind(1, account);
    q.bind(2, id);
    q.bind(3, created);
    q.bind(4, seen);
    q.exec();
  }
  void push_event(const std::string& kennung, const std::string& relay_at, const std::string& app_at) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) "
                        "VALUES ('ORDER', ?1, ?2, ?3)");
    q.bind(1, kennung);
    q.bind(2, relay_at);
    q.bind(3, app_at);
    q.exec();
  }
  Json report() {
    auto a = app.call("latency_report");
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }

  RecordingApp app;
};

}  // namespace

TEST(LatencyStats, MedianAndP90PositionsRoundHalfAwayFromZero) {
  struct Case {
    std::vector<double> values;
    double median, p90, max;
  };
  const std::vector<Case> cases = {
      {{7}, 7, 7, 7},       {{1, 2}, 2, 2, 2}, {{4, 1, 3, 2}, 3, 4, 4}, {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 6, 9, 10},
      {{1, 2, 3}, 2, 3, 3},
  };
  for (const auto& c : cases) {
    auto s = stats(c.values);
    EXPECT_EQ(s.count, static_cast<std::int64_t>(c.values.size()));
    EXPECT_EQ(*s.median_s, c.median);
    EXPECT_EQ(*s.p90_s, c.p90);
    EXPECT_EQ(*s.max_s, c.max);
  }
  auto none = stats({});
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.median_s || none.p90_s || none.max_s);
}

TEST(LatencyStats, RatingBands) {
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {std::nullopt, "noch keine Messung"},
      {0, "GRÜN — Sofort-Etikett hält"},
      {19.999, "GRÜN — Sofort-Etikett hält"},
      {20, "GELB — brauchbar"},
      {119.9, "GELB — brauchbar"},
      {120, "ORANGE — grenzwertig, Push nutzen"},
      {599.9, "ORANGE — grenzwertig, Push nutzen"},
      {600, "ROT — Konzept anpassen (Batch nach dem Stream)"},
  };
  for (const auto& [median, text] : cases) EXPECT_EQ(bewertung(median), text);
}

TEST_F(LatencyReport, EmptyDatabaseWithoutRelay) {
  auto r = report();
  EXPECT_EQ(r["trigger_mode"], "poll");
  EXPECT_EQ(r["push_state"], "off");
  EXPECT_EQ(r["poll"].dump(), R"({"count":0,"median_s":null,"p90_s":null,"max_s":null})");
  EXPECT_EQ(r["push"]["count"], 0);
  EXPECT_TRUE(r["poll_samples"].empty());
  EXPECT_TRUE(r["push_samples"].empty());
  EXPECT_EQ(r["relay"], nullptr);
  EXPECT_EQ(r["relay_error"], "Noch nicht am Relay registriert.");
  EXPECT_EQ(r["bewertung"], "noch keine Messung");
}

TEST_F(LatencyReport, PollingSamplesKeepOnlyRealOrdersWithinADay) {
  order(1, "A", "2024-05-01 18:00:00", "2024-05-01 18:00:30");
  order(1, "B", "2024-05-01 18:00:00", "2024-05-03 18:00:00");  // two days late
  order(1, "C", "2024-05-01 18:00:10", "2024-05-01 18:00:00");  // seen before it was made
  order(1, "D", "2024-05-01T20:00:05.500+02:00", "2024-05-01 18:01:00");
  order(2, "E", "2024-05-01 18:00:00", "2024-05-01 18:00:05");  // demo
  order(3, "F", "2024-05-01 18:00:00", "2024-05-01 18:00:05");  // test server
  auto r = report();
  EXPECT_EQ(r["poll"]["count"], 2);
  ASSERT_EQ(r["poll_samples"].size(), 2u);
  EXPECT_EQ(r["poll_samples"][0]["external_id"], "D");  // newest first_seen_at first
  EXPECT_EQ(r["poll_samples"][0]["seconds"], 54.5);
  EXPECT_EQ(r["poll_samples"][1].dump(),
            R"({"external_id":"A","account":"Verkäuferkonto","created_at_remote":"2024-05-01 18:00:00",)"
            R"("first_seen_at":"2024-05-01 18:00:30","seconds":30.0})");
  EXPECT_EQ(r["bewertung"], "GELB — brauchbar");
}

TEST_F(LatencyReport, StatisticsOverTheNewest200AndAListOfTwenty) {
  for (int i = 0; i < 250; ++i) {
    // Older orders took longer; the newest 200 took 1..200 s.
    const int secs = 250 - i;
    const int minute = i;
    const std::string seen = "2024-05-02 " + std::string(minute / 60 < 10 ? "0" : "") + std::to_string(minute / 60) +
                             ":" + (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60) + ":00";
    auto t = sync::from_db_time(seen);
    order(1, "O" + std::to_string(i), sync::to_db_time(*t - std::chrono::seconds(secs)), seen);
  }
  auto r = report();
  EXPECT_EQ(r["poll"]["count"], 200);
  EXPECT_EQ(r["poll"]["max_s"], 200.0);
  EXPECT_EQ(r["poll_samples"].size(), 20u);
  EXPECT_EQ(r["poll_samples"][0]["external_id"], "O249");
}

TEST_F(LatencyReport, PushSamplesMatchOrdersByKey) {
  order(1, "12-1", "2024-05-01 18:00:00", "2024-05-01 18:00:03");
  push_event("12-1", "2024-05-01T18:00:01.250Z", "2024-05-01 18:00:02");
  push_event("unbekannt", "2024-05-01T18:00:05Z", "2024-05-01 18:00:02");
  push_event("", "", "2024-05-01 18:00:09");
  auto r = report();
  ASSERT_EQ(r["push_samples"].size(), 3u);
  EXPECT_EQ(r["push_samples"][2].dump(),
            R"({"topic":"ORDER","kennung":"12-1","relay_received_at":"2024-05-01T18:00:01.250Z",)"
            R"("app_received_at":"2024-05-01 18:00:02","relay_to_app_s":0.75,"order_to_app_s":2.0})");
  EXPECT_EQ(r["push_samples"][1]["relay_to_app_s"], -3.0);
  EXPECT_EQ(r["push_samples"][1]["order_to_app_s"], nullptr);
  EXPECT_EQ(r["push_samples"][0]["relay_to_app_s"], nullptr);
  EXPECT_EQ(r["push"]["count"], 1);
  EXPECT_EQ(r["bewertung"], "GRÜN — Sofort-Etikett hält");
}

TEST_F(LatencyReport, TheRatingFollowsTheSlowerRoad) {
  // Push brought the notifications within a second, but while the stream was down the
  // sales waited minutes for polling: that is what the seller saw.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "12-" + std::to_string(i);
    order(1, id, "2024-05-01 18:00:00", "2024-05-01 18:02:24");
    push_event(id, "2024-05-01T18:00:00.400Z", "2024-05-01 18:00:00.900");
  }
  auto r = report();
  EXPECT_EQ(r["push"]["median_s"], 0.9);
  EXPECT_EQ(r["poll"]["median_s"], 144.0);
  EXPECT_EQ(r["bewertung"], "ORANGE — grenzwertig, Push nutzen");
  // The receipt to the millisecond: relay to app is the true half second, not negative.
  EXPECT_EQ(r["push_samples"][0]["relay_to_app_s"], 0.5);
}

TEST_F(LatencyReport, NotificationsWithoutAnOrderDoNotPushSalesOutOfTheWindow) {
  for (int i = 0; i < 30; ++i) {
    const std::string id = "12-" + std::to_string(i);
    order(1, id, "2024-05-01 18:00:00", "2024-05-01 18:00:02");
    push_event(id, "2024-05-01T18:00:01Z", "2024-05-01 18:00:02");
  }
  for (int i = 0; i < 1000; ++i) push_event("test-" + std::to_string(i), "2024-05-01T18:05:00Z", "2024-05-01 18:05:01");
  auto r = report();
  EXPECT_EQ(r["push"]["count"], 30);
  ASSERT_EQ(r["push_samples"].size(), 20u);
  EXPECT_EQ(r["push_samples"][0]["kennung"], "test-999") << "the list still shows the newest events";
}

TEST_F(LatencyReport, ARelayTimeCenturiesOffKeepsItsTrueDifference) {
  push_event("x", "1700-01-01T00:00:00Z", "2024-05-01 18:00:00");
  auto r = report();
  ASSERT_EQ(r["push_samples"].size(), 1u);
  EXPECT_EQ(r["push_samples"][0]["relay_to_app_s"], 10'234'922'400.0);
}

TEST_F(LatencyReport, RelayFiguresAndTheirFailures) {
  FakeRelay relay;
  set_setting(app, "relay_url", relay.base_url());
  ASSERT_TRUE(secrets::set_secret("relay_admin_token", "admin&token=0123456789"));
  struct Case {
    FakeRelay::Answer answer;
    std::string relay;  // dump of "relay"
    nlohmann::json error;
  };
  const std::vector<Case> cases = {
      {{200, R"({"messungen":12,"median_s":3.5,"bewertung":"GRÜN"})"},
       R"({"messungen":12,"median_s":3.5,"bewertung":"GRÜN"})",
       nullptr},
      {{200, R"( {"messungen":"x","median_s":"7.5"})"}, R"({"messungen":0,"median_s":7.5,"bewertung":null})", nullptr},
      {{200, "<html>nein</html>", "text/html"}, "null", nullptr},
      {{200, "   "}, "null", nullptr},
      {{403, ""}, "null", "Relay lehnt das Token ab (403)."},
      {{500, ""}, "null", "Relay antwortet mit HTTP 500 Serverfehler"},
  };
  for (const auto& c : cases) {
    relay.script("GET /messungen", c.answer);
    auto r = report();
    EXPECT_EQ(r["relay"].dump(), c.relay) << c.answer.body;
    EXPECT_EQ(r["relay_error"], c.error) << c.answer.body;
  }
  relay.script("GET /messungen", {200, R"({"messungen": oops})"});
  EXPECT_TRUE(report()["relay_error"].get<std::string>().starts_with("kein gültiges JSON"));
  EXPECT_EQ(relay.requests_to("GET /messungen").at(0).target, "/messungen?token=admin%26token%3D0123456789");
  EXPECT_TRUE(relay.requests_to("GET /messungen").at(0).authorization.empty());
}
