// Sync runs against the loopback eBay fake: account choice, tokens, cursor, events; large
// and hostile accounts (more changed orders than one run may fetch, orders that cannot be
// stored or read) and runs that would overlap.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/sync_gate.hpp"
#include "sync/token_cache.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using namespace std::chrono_literals;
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
    fake.set_clock([this] { return ebay_now.load(); });
  }
  // A fixed "now" close to the scripted orders, so the 90-day window holds them on any date.
  const sync::TimePoint now = *sync::from_db_time("2026-12-16 10:00:00");
  const sync::Clock clock = [this] { return now; };
  // eBay's own clock, which gives the runs their end; it agrees with the app's unless moved.
  std::atomic<sync::TimePoint> ebay_now{now};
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

TEST_F(MockModeSync, AFirstSyncOverPagesListedOutOfSaleOrderOpensAtTheFirstSaleAndNumbersInSaleOrder) {
  // 30 sales 55 s apart from 15:36:45; eBay lists the first sale last, ten to a page.
  const TimePoint first_sale = *sync::from_db_time("2026-12-15 15:36:45");
  auto sale = [&](int k) {
    const std::string n = std::to_string(k);
    return ebay_order("S-" + n, platforms::ebay::orders::ebay_time(first_sale + (k - 1) * 55s), "kunde" + n,
                      {{"L-" + n, "Artikel " + n}});
  };
  std::vector<nlohmann::json> listed;
  for (int k = 2; k <= 30; ++k) listed.push_back(sale(k));
  listed.push_back(sale(1));
  fake.set_orders(listed);
  fake.cap_page_size(10);

  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(run && *run) << (run ? "" : run.error().text());
  EXPECT_EQ((*run)->new_orders, 30);
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  // Three pages, then one open request for what changed since the run's fixed end.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].param("offset"), "20");
  EXPECT_EQ(pages[3].param("offset"), "0");
  EXPECT_TRUE(pages[3].param("filter").ends_with("..]")) << pages[3].param("filter");

  EXPECT_EQ(text_of(app, "SELECT count(*) || ' ' || started_at || ' ' || sequence_counter FROM sessions"),
            "1 2026-12-15 15:36:45 30");
  EXPECT_EQ(text_of(app,
                    "SELECT group_concat(external_id, ',') FROM (SELECT external_id FROM order_items "
                    "WHERE sequence_no IN (1, 2, 9, 10, 30) ORDER BY sequence_no)"),
            "L-1,L-2,L-9,L-10,L-30");
  EXPECT_EQ(count(app, "SELECT count(*) FROM order_items WHERE sequence_no <> CAST(substr(external_id, 3) AS INTEGER)"),
            0);
  // The labels are queued in sale order as well.
  EXPECT_EQ(text_of(app,
                    "SELECT group_concat(seq, ',') FROM (SELECT i.sequence_no AS seq FROM print_jobs j "
                    "JOIN order_items i ON i.id = j.ref_id ORDER BY j.id LIMIT 3)"),
            "1,2,3");
}

TEST_F(MockModeSync, TheFirstRunFetches90DaysBackLaterRunsFromTheCursorMinus300Seconds) {
  const TimePoint t1 = *sync::from_db_time("2026-12-16 09:00:00");
  const TimePoint t2 = *sync::from_db_time("2026-12-16 09:05:00");
  ebay_now = t1;
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, [&] { return t1; }));
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 09:00:00");
  ebay_now = t2;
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

TEST_F(MockModeSync, OrdersSeenAgainUnchangedCountAsNothingAndQueueNothing) {
  const std::string created = platforms::ebay::orders::ebay_time(now - std::chrono::minutes(1));
  fake.set_orders({ebay_order("O-1", created, "anna", {{"L-1"}})});
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  auto second = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (sync::ingest::IngestStats{0, 0, 0, 0}));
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

// eBay refuses a token the app held for valid (revoked, or expired early): the same run
// gets a fresh one and fetches its sales; a second refusal in one run is told.
TEST_F(MockModeSync, ARefusedTokenIsRenewedAndTheRunFetchesItsSalesAtOnce) {
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  fake.add_order(ebay_order("O-401", platforms::ebay::orders::ebay_time(fake.now() - std::chrono::minutes(1)), "anna",
                            {{"L-401"}}));
  fake.revoke_tokens();
  fake.clear_log();
  auto renewed = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(renewed && *renewed) << (renewed ? "" : renewed.error().text());
  EXPECT_EQ((*renewed)->new_orders, 1);
  EXPECT_EQ(fake.issued_tokens().size(), 2u);
  const auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].param("filter"), pages[1].param("filter")) << "the same page once more";
  EXPECT_EQ(pages.back().header("authorization"), "Bearer at-2");

  // Refused again right after the renewal: told, in German, and the token dropped.
  fake.script_orders_answer(1, {401, R"({"errors":[{"errorId":1001,"message":"Invalid access token"}]})"});
  fake.script_orders_answer(2, {401, R"({"errors":[{"errorId":1001,"message":"Invalid access token"}]})"});
  auto refused = sync::worker::run_sync_recorded(app, clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "eBay-Bestellabruf fehlgeschlagen (HTTP 401 Nicht angemeldet). Bitte später erneut versuchen. eBay "
            "meldet: „Invalid access token“.");
  EXPECT_EQ(fake.issued_tokens().size(), 3u);
  auto again = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(fake.issued_tokens().size(), 4u) << "the refused token is not used again";
}

// A token whose lifetime has run out on the steady clock is renewed before the run asks
// for orders, even where the wall clock, set back, says it has two hours left.
TEST_F(MockModeSync, ATokenExpiredOnTheSteadyClockIsRenewedBeforeTheRunAsksForOrders) {
  ASSERT_TRUE(sync::worker::run_sync_recorded(app, clock));
  const auto scope = sync::worker::TokenScope::of(platforms::ebay::auth::EbayEnv::mock(fake.base()), "mock");
  auto held = app.token_cache().get(scope);
  ASSERT_TRUE(held && held->expires_steady);
  held->expires_at = std::chrono::system_clock::now() + std::chrono::hours(2);
  held->expires_steady = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  app.token_cache().put(scope, held);
  fake.clear_log();
  auto run = sync::worker::run_sync_recorded(app, clock);
  ASSERT_TRUE(run) << run.error().text();
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/identity/v1/oauth2/token");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer at-2") << "never the expired token";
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

TEST_F(MockModeSync, BeyondTenThousandChangedOrdersEveryRunMovesOnUntilEachIsStoredOnce) {
  const auto orders = testing_support::generated_orders(11'000, now - 89 * 24h, now - 1h);
  std::size_t items = 0;
  for (const auto& o : orders) items += o["lineItems"].size();
  fake.set_orders(orders);

  // While the runs go on, other callers get the database between the pages.
  std::atomic<bool> stop{false};
  std::atomic<int> taken_mid_run{0};
  std::thread other([&] {
    while (!stop) {
      {
        auto g = app.db().lock();
        const auto stored = db::scalar_i64(g.conn(), "SELECT count(*) FROM orders");
        if (stored > 0 && stored < 11'000) taken_mid_run++;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      thread.join();
    }
  } join_other{stop, other};

  std::vector<std::size_t> requests_per_run;
  std::size_t seen = 0;
  auto run_at = [&](TimePoint started) {
    ebay_now = started;
    auto r = sync::worker::run_sync_recorded(app, [started] { return started; });
    const auto total_requests = fake.requests_to("/sell/fulfillment/v1/order").size();
    requests_per_run.push_back(total_requests - seen);
    seen = total_requests;
    return r;
  };

  // The first run stores most of it in bounded windows; the cursor is the end of the
  // last window it finished.
  auto first = run_at(now);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
  EXPECT_GT((*first)->new_orders, 5'000);
  EXPECT_LT((*first)->new_orders, 11'000);
  const auto cursor = text_of(app, "SELECT last_sync_at FROM accounts");
  EXPECT_GT(cursor, "2026-09-17 10:00:00");
  EXPECT_LT(cursor, "2026-12-16 09:00:00");

  // A run that breaks off on its second page keeps what it stored and the cursor.
  fake.script_orders_answer(2, testing_support::ScriptedAnswer{503, "{}"});
  auto broken = run_at(now + 1min);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("503 Serverfehler"), std::string::npos);
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), cursor);

  // The next run goes on from there and finishes with the window up to eBay's time.
  auto last = run_at(now + 2min);
  ASSERT_TRUE(last && *last) << (last ? "" : last.error().text());

  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 11'000);
  EXPECT_GT((*last)->new_orders, 0);
  for (auto n : requests_per_run) EXPECT_LE(n, 50u);
  EXPECT_EQ(count(app, "SELECT count(DISTINCT external_id) FROM orders"), 11'000);
  EXPECT_EQ(count(app, "SELECT count(*) FROM order_items"), static_cast<std::int64_t>(items));
  EXPECT_EQ(count(app,
                  "SELECT count(*) FROM (SELECT o.session_id, i.sequence_no FROM order_items i JOIN orders o ON "
                  "o.id = i.order_id GROUP BY 1, 2 HAVING count(*) > 1)"),
            0);
  EXPECT_GT(taken_mid_run.load(), 0);

  // The first request asks for everything and is narrowed; the last window ends at eBay's
  // time of its run's first answer, which is the new cursor, and one open request after
  // it asks for what changed since.
  auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  EXPECT_EQ(pages.front().param("filter"), "lastmodifieddate:[2026-09-17T10:00:00.000Z..]");
  EXPECT_FALSE(pages[1].param("filter").ends_with("..]")) << pages[1].param("filter");
  const auto last_window = pages[pages.size() - 2].param("filter");
  EXPECT_TRUE(last_window.ends_with("..2026-12-16T10:02:00.000Z]")) << last_window;
  EXPECT_EQ(pages.back().param("filter"), "lastmodifieddate:[2026-12-16T10:02:00.000Z..]");
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:02:00");

  // A further run only fetches the usual overlap before the cursor.
  ebay_now = now + 3min;
  auto again = sync::worker::run_sync_recorded(app, [&] { return now + 3min; });
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->new_orders, 0);
  EXPECT_EQ(fake.requests_to("/sell/fulfillment/v1/order").back().param("filter"),
            "lastmodifieddate:[2026-12-16T09:57:00.000Z..]");
}

TEST_F(MockModeSync, OneBadOrderNeverBlocksTheOthersOnItsPage) {
  auto doubled = ebay_order("O-1", "2026-12-16T09:00:00.000Z", "anna", {{"L-1", "Tasse"}, {"L-1", "Tasse"}});
  auto broken = ebay_order("O-2", "2026-12-16T09:01:00.000Z", "bob", {{"L-2", "VASE_TITLE"}});
  auto huge = ebay_order("O-3", "2026-12-16T09:02:00.000Z", "cleo", {{"L-3", "Teller"}});
  huge["weight"] = "HUGE_NUMBER";
  auto later = ebay_order("O-4", "2026-12-16T09:03:00.000Z", "dora", {{"L-4", "Krug"}});
  std::string page = nlohmann::json{{"total", 4}, {"orders", {doubled, broken, huge, later}}}.dump();
  page.replace(page.find("\"VASE_TITLE\""), 12, "\"Vase \xff blau\"");
  page.replace(page.find("\"HUGE_NUMBER\""), 13, "1e400");
  fake.script_orders_answer(1, testing_support::ScriptedAnswer{200, page});
  {
    // A constraint refuses the last order for good.
    auto g = app.db().lock();
    g.conn().exec(
        "CREATE TRIGGER refuse_o4 BEFORE INSERT ON orders WHEN NEW.external_id = 'O-4' "
        "BEGIN SELECT RAISE(ABORT, 'nicht speicherbar'); END");
  }

  auto r = sync::worker::run_sync_recorded(app, [&] { return now; });
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ(**r, (sync::ingest::IngestStats{3, 3, 0, 3, 1}));
  EXPECT_EQ(text_of(app, "SELECT group_concat(external_id) FROM order_items"), "L-1,L-2,L-3");
  EXPECT_EQ(text_of(app, "SELECT title FROM order_items WHERE external_id = 'L-2'"), "Vase \xEF\xBF\xBD blau");
  EXPECT_NE(text_of(app, "SELECT raw_json FROM orders WHERE external_id = 'O-3'").find("\"weight\":null"),
            std::string::npos);
  // The run counts as done, the skipped order is told in the sync status, the cursor moves.
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_status"), "ok");
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_error"),
            "1 Bestellung konnte nicht gespeichert werden und wurde übersprungen (siehe Protokoll).");
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:00:00");
}

TEST_F(MockModeSync, AnOrderNestedTooDeepIsAnUnreadableAnswerNotACrash) {
  std::string nested;
  for (int i = 0; i < 60'000; ++i) nested += "[";
  for (int i = 0; i < 60'000; ++i) nested += "]";
  const std::string page =
      R"({"total":1,"orders":[{"orderId":"O-1","creationDate":"2026-12-16T09:00:00.000Z","x":)" + nested + "}]}";
  fake.script_orders_answer(1, testing_support::ScriptedAnswer{200, page});
  auto r = sync::worker::run_sync_recorded(app, [&] { return now; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unerwartete Antwort von eBay (kein gültiges JSON, mehr als 256 Ebenen verschachtelt).");
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 0);
}

// In poll mode the pass that brings a stream's first sale must poll again at the active
// interval: the second sale of the stream would otherwise wait the idle five minutes.
TEST_F(MockModeSync, ThePassThatBringsAStreamsFirstSalePollsNextAtTheActiveInterval) {
  set(app, "trigger_mode", "poll");
  sync::worker::LoopState state;
  EXPECT_EQ(sync::worker::worker_pass(app, state, clock), std::chrono::seconds(300)) << "nothing sold yet";
  fake.set_orders({ebay_order("O-1", "2026-12-16T09:59:00.000Z", "anna", {{"L-1"}})});
  EXPECT_EQ(sync::worker::worker_pass(app, state, clock), std::chrono::seconds(15));
  EXPECT_EQ(fake.order_requests(), 2);
}

TEST_F(MockModeSync, OnlyOneSyncRunsAtATime) {
  fake.set_orders({ebay_order("O-1", "2026-12-16T09:00:00.000Z", "anna", {{"L-1"}})});
  // The page is held back, a byte at a time, until the test lets it through.
  fake.trickle_orders(2ms);
  std::thread first([&] { EXPECT_TRUE(sync::worker::run_sync_recorded(app, clock)); });
  while (fake.orders_in_flight() == 0) std::this_thread::sleep_for(1ms);

  // "sync_now" answers at once instead of starting a second run.
  auto busy = app.call("sync_now");
  ASSERT_TRUE(busy.handled);
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value, "Ein Abgleich läuft bereits.");
  // The worker's pass leaves it to the run under way.
  sync::worker::LoopState state;
  sync::worker::worker_pass(app, state, clock);
  EXPECT_EQ(state.failures, 0u);
  // A push-triggered run waits for it, then runs on its own.
  std::thread queued([&] { EXPECT_TRUE(sync::worker::run_sync_recorded(app, clock)); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake.order_requests(), 1);
  EXPECT_TRUE(app.sync_gate().busy());
  fake.trickle_orders(0ms);
  first.join();
  queued.join();
  EXPECT_EQ(fake.order_requests(), 2);
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 1);
  EXPECT_FALSE(app.sync_gate().busy());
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
