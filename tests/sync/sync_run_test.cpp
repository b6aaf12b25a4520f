// One sync run against the loopback eBay fake: account choice, tokens, cursor, events.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/token_cache.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using sync::TimePoint;
using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;

std::int64_t count(RecordingApp& app, const char* sql) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), sql);
}

std::string text_of(RecordingApp& app, const char* sql) {
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return "<null>";
  return q.getColumn(0).getString();
}

void set(RecordingApp& app, const char* key, const std::string& value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value));
}

class MockModeSync : public ::testing::Test {
 protected:
  void SetUp() override {
    set(app, "ebay_use_mock", "1");
    set(app, "ebay_mock_base", fake.base() + "/");
  }
  // A fixed "now" close to the scripted orders, so the 90-day window holds them on any date.
  const sync::TimePoint now = *sync::from_db_time("2026-12-16 10:00:00");
  const sync::Clock clock = [this] { return now; };
  RecordingApp app;
  FakeEbay fake;
};

TEST_F(MockModeSync, StoresOrdersNumbersItemsQueuesLabelsAndEmitsEvents) {
  fake.set_orders({
      ebay_order("O-2", "2026-12-16T09:10:00.000Z", "bob", {{"L-3", "Vase", "12.5"}}),
      ebay_order("O-1", "2026-12-16T09:00:00.000Z", "anna", {{"L-1", "Tasse"}, {"L-2", "Teller", "7"}}),
  });
  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(*run);
  EXPECT_EQ(**run, (sync::ingest::IngestStats{2, 3, 0, 3}));

  // Oldest order first: anna's items get 1 and 2, bob's 3.
  EXPECT_EQ(text_of(app,
                    "SELECT group_concat(external_id || ':' || sequence_no, ',') FROM "
                    "(SELECT external_id, sequence_no FROM order_items ORDER BY sequence_no)"),
            "L-1:1,L-2:2,L-3:3");
  EXPECT_EQ(text_of(app, "SELECT title FROM sessions"), "Verkäufe 16.12.2026");
  EXPECT_EQ(count(app, "SELECT count(*) FROM print_jobs WHERE kind = 'item_label' AND status = 'pending'"), 3);
  EXPECT_EQ(text_of(app, "SELECT unit_price FROM order_items WHERE external_id = 'L-3'"), "12.50");
  EXPECT_EQ(text_of(app, "SELECT display_name || '/' || active FROM accounts"), "Mock-Server/1");
  EXPECT_NE(text_of(app, "SELECT last_sync_at FROM accounts"), "<null>");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_status"), "ok");

  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "orders-updated");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"new_orders":2,"new_items":3,"updated_orders":0,"enqueued_labels":3,"skipped_orders":0})");
  EXPECT_EQ(events[1].name, "sync-status");
  EXPECT_EQ(events[1].payload["status"], "ok");
  EXPECT_TRUE(events[1].payload["message"].is_null());

  // The test server got the test credentials and the marketplace header.
  auto tokens = fake.requests_to("/identity/v1/oauth2/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].param("refresh_token"), "mock");
  EXPECT_FALSE(tokens[0].params.contains("scope"));
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].header("x-ebay-c-marketplace-id"), "EBAY_DE");
  EXPECT_EQ(pages[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(pages[0].param("limit"), "200");
  EXPECT_EQ(pages[0].param("offset"), "0");
}

TEST_F(MockModeSync, TheFirstRunFetches90DaysBackLaterRunsFromTheCursorMinus300Seconds) {
  const TimePoint t1 = *sync::from_db_time("2026-12-16 09:00:00");
  const TimePoint t2 = *sync::from_db_time("2026-12-16 09:05:00");
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, [&] { return t1; }));
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 09:00:00");
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, [&] { return t2; }));
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 09:05:00");
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].param("filter"), "lastmodifieddate:[2026-09-17T09:00:00.000Z..]");
  EXPECT_EQ(pages[1].param("filter"), "lastmodifieddate:[2026-12-16T08:55:00.000Z..]");
  // The cached token served the second run.
  EXPECT_EQ(fake.requests_to("/identity/v1/oauth2/token").size(), 1u);
}

TEST_F(MockModeSync, ARunWithNothingNewStillReportsOkButNoOrderUpdate) {
  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ(**run, (sync::ingest::IngestStats{}));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "sync-status");
  EXPECT_EQ(events[0].payload["status"], "ok");
}

TEST_F(MockModeSync, OrdersSeenAgainCountAsUpdatesAndQueueNothing) {
  const std::string created = platforms::ebay::orders::ebay_time(now - std::chrono::minutes(1));
  fake.set_orders({ebay_order("O-1", created, "anna", {{"L-1"}})});
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  auto second = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (sync::ingest::IngestStats{0, 0, 1, 0}));
  EXPECT_EQ(count(app, "SELECT count(*) FROM print_jobs"), 1);
}

TEST_F(MockModeSync, AFailingIngestKeepsTheCursorAndRecordsTheError) {
  fake.set_orders({ebay_order("O-1", "2026-12-16T09:00:00Z", "anna", {{"L-1"}})});
  {
    auto g = app.db().lock();
    // A failure that may pass on the next try (not a constraint) ends the run.
    g.conn().exec("CREATE TRIGGER no_orders BEFORE INSERT ON orders BEGIN SELECT load_extension('/nicht/da'); END");
  }
  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_FALSE(run);
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "<null>");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_status"), "error");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_error"), run.error().text());
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["status"], "error");
  EXPECT_EQ(events[0].payload["message"], run.error().text());
}

TEST_F(MockModeSync, WhenThePageCapCutsTheFetchShortTheCursorStays) {
  std::vector<nlohmann::json> orders;
  for (int i = 0; i < 60; ++i)
    orders.push_back(ebay_order("O-" + std::to_string(i), "2026-12-16T09:00:00Z", "anna", {}));
  fake.set_orders(orders);
  fake.cap_page_size(1);
  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(run && *run) << (run ? "" : run.error().text());
  EXPECT_EQ((*run)->new_orders, 50);
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "<null>");
  // The next run starts from the same point again (here: 90 days back).
  auto next = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(next && *next);
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(pages.size(), 100u);
  EXPECT_EQ(pages[0].param("filter"), pages[50].param("filter"));
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "<null>");
  // Once the fetch is complete again, the cursor moves.
  fake.cap_page_size(200);
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 60);
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:00:00");
}

TEST_F(MockModeSync, ARefusedTokenIsDroppedSoTheNextRunSignsInAgain) {
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  fake.revoke_tokens();
  auto refused = sync::worker::run_sync_recorded(app, clock);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("401 Unauthorized"), std::string::npos);
  auto again = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(fake.issued_tokens().size(), 2u);
  EXPECT_EQ(fake.requests_to("/sell/fulfillment/v1/order").back().header("authorization"), "Bearer at-2");
}

TEST_F(MockModeSync, ARealAccountsTokenIsNeverSentToTheTestServer) {
  const auto production = sync::worker::TokenScope::of(platforms::ebay::auth::EbayEnv::production(), "rt-real");
  app.token_cache().put(production,
                        platforms::ebay::auth::TokenSet{"REAL-TOKEN", std::nullopt,
                                                        std::chrono::system_clock::now() + std::chrono::hours(2)});
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("authorization").find("REAL-TOKEN"), std::string::npos);
  EXPECT_EQ(fake.requests_to("/identity/v1/oauth2/token").size(), 1u);
  EXPECT_FALSE(app.token_cache().get(production));
}

TEST_F(MockModeSync, SyncNowAnswersWithTheStatsThroughTheDispatcher) {
  const auto real_now = std::chrono::system_clock::now();
  fake.set_orders({ebay_order("O-1", platforms::ebay::orders::ebay_time(real_now - std::chrono::minutes(5)), "anna",
                              {{"L-1"}, {"L-2"}})});
  auto answer = app.call("sync_now");
  ASSERT_TRUE(answer.handled);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(),
            R"({"new_orders":1,"new_items":2,"updated_orders":0,"enqueued_labels":2,"skipped_orders":0})");
}

TEST_F(MockModeSync, ManualModeAndSwitchedOffLabelsQueueNoLabels) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"trigger_mode", "manual"}, {"auto_print_labels", "0"}};
  int n = 0;
  for (const auto& c : cases) {
    RecordingApp fresh;
    set(fresh, "ebay_use_mock", "1");
    set(fresh, "ebay_mock_base", fake.base());
    set(fresh, c.key, c.value);
    fake.set_orders({ebay_order("O-" + std::to_string(++n), "2026-12-16T09:00:00Z", "anna", {{"L-1"}})});
    auto run = sync::worker::run_sync_recorded(fresh, clock);
    ASSERT_TRUE(run && *run);
    EXPECT_EQ((*run)->new_items, 1) << c.key;
    EXPECT_EQ((*run)->enqueued_labels, 0) << c.key;
    EXPECT_EQ(count(fresh, "SELECT count(*) FROM print_jobs"), 0) << c.key;
  }
}

TEST(SyncWithoutAccount, RecordsNoneAndSyncNowSaysSo) {
  RecordingApp app;
  auto run = sync::worker::run_sync_recorded(app);
  ASSERT_TRUE(run);
  EXPECT_FALSE(*run);
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_status"), "none");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_error"), "");
  auto answer = app.call("sync_now");
  ASSERT_TRUE(answer.handled);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden.");
  EXPECT_EQ(app.events().back().name, "sync-status");
  EXPECT_EQ(app.events().back().payload["status"], "none");
}

}  // namespace
}  // namespace parvello
