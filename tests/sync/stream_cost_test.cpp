// What a sale costs in a busy stream: a notification's run looks back a few seconds, a
// sweep over the full overlap follows once a minute and still asks again for every
// change 300 s after it; orders fetched again unchanged are recognised by their
// fingerprint and neither read nor written; a run holds the database only for one
// order's short transaction, so a scan is answered while a sale is being stored.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"
#include "sync/run_overlap.hpp"
#include "sync/sync_gate.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using namespace std::chrono_literals;
using platforms::ebay::orders::ebay_time;
using sync::TimePoint;
using sync::worker::Overlap;
using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;

TimePoint at(const char* text) { return *sync::from_db_time(text); }

TEST(RunStart, ANotificationsRunLooksBackSecondsUntilASweepIsDue) {
  const TimePoint cursor = at("2026-12-16 20:00:00");
  struct Case {
    const char* name;
    std::optional<TimePoint> cursor, swept;
    Overlap overlap;
    TimePoint since;
    bool sweep;
  } cases[] = {
      {"first run", std::nullopt, std::nullopt, Overlap::Recent, at("2026-09-17 20:00:00"), true},
      {"recent sweep", cursor, cursor - 59s, Overlap::Recent, cursor - 5s, false},
      {"sweep due", cursor, cursor - 60s, Overlap::Recent, cursor - 60s - 300s, true},
      {"never swept", cursor, std::nullopt, Overlap::Recent, cursor - 300s, true},
      {"the worker's run", cursor, cursor - 10s, Overlap::Full, cursor - 10s - 300s, true},
      {"swept up to the cursor", cursor, cursor, Overlap::Full, cursor - 300s, true},
  };
  for (const auto& c : cases) {
    const auto start = sync::worker::run_start(c.cursor, c.swept, c.overlap, at("2026-12-16 20:00:00"));
    EXPECT_EQ(sync::to_db_time(start.since), sync::to_db_time(c.since)) << c.name;
    EXPECT_EQ(start.sweep, c.sweep) << c.name;
  }
}

std::int64_t count(RecordingApp& app, const std::string& sql) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), sql.c_str());
}

// The filter's lower bound of a logged request.
std::string since_of(const testing_support::LoggedRequest& r) {
  const std::string f = r.param("filter");
  return f.substr(f.find('[') + 1, f.find("..") - f.find('[') - 1);
}

class StreamCost : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    EXPECT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
    fake.set_clock([this] { return ebay_clock.load(); });
  }
  sync::worker::RunOutcome run(Overlap overlap) {
    return sync::worker::run_sync_recorded(
        app, [this] { return ebay_clock.load(); }, overlap);
  }
  void sell(const std::string& id) {
    fake.add_order(ebay_order(id, ebay_time(ebay_clock.load() - 100ms), "kunde-" + id, {{"L-" + id}}));
  }
  std::string last_since() { return since_of(fake.requests_to("/sell/fulfillment/v1/order").back()); }

  std::atomic<TimePoint> ebay_clock{at("2026-12-16 20:00:00")};
  RecordingApp app;
  FakeEbay fake;
};

TEST_F(StreamCost, NotificationRunsAskForTheLastSecondsAndASweepFollowsEveryMinute) {
  sell("A");
  ASSERT_TRUE(run(Overlap::Full));  // the first run: 90 days, a sweep ending at 20:00:00
  // Sales ten seconds apart, each fetched by its notification's run from the cursor
  // minus a few seconds only.
  for (int i = 1; i <= 6; ++i) {
    ebay_clock = ebay_clock.load() + 10s;
    sell("S" + std::to_string(i));
    auto r = run(Overlap::Recent);
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    EXPECT_EQ((*r)->new_orders, 1);
    EXPECT_EQ(last_since(), ebay_time(ebay_clock.load() - 10s - 5s));
  }
  // A minute after the last sweep the next notification's run is a sweep: it starts 300 s
  // before the last sweep's end, not before its own cursor.
  ebay_clock = ebay_clock.load() + 10s;
  sell("S7");
  auto sweep = run(Overlap::Recent);
  ASSERT_TRUE(sweep && *sweep);
  EXPECT_EQ((*sweep)->new_orders, 1);
  EXPECT_EQ(last_since(), "2026-12-16T19:55:00.000Z");
  // The worker's run always sweeps; right after a sweep it starts 300 s before its cursor.
  ebay_clock = ebay_clock.load() + 1s;
  ASSERT_TRUE(run(Overlap::Full));
  EXPECT_EQ(last_since(), "2026-12-16T19:56:10.000Z");
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 8);
}

TEST_F(StreamCost, AChangeSearchShowsAlmostFiveMinutesLateIsStillFetched) {
  // An order changed at 20:00:00 that eBay's search shows only 290 s later. Notification
  // runs never look back that far; the sweeps do, each from 300 s before the one before.
  ASSERT_TRUE(run(Overlap::Full));
  const std::string changed_at = ebay_time(ebay_clock.load());
  for (int i = 1; i <= 35; ++i) {
    ebay_clock = ebay_clock.load() + 10s;
    if (i == 29) fake.add_order(ebay_order("LATE", changed_at, "spaet", {{"L-LATE"}}));
    sell("N" + std::to_string(i));
    ASSERT_TRUE(run(Overlap::Recent));
  }
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders WHERE external_id = 'LATE'"), 1);
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 36);
}

TEST_F(StreamCost, OrdersFetchedAgainUnchangedAreNeitherReadNorWritten) {
  for (int i = 0; i < 250; ++i) sell("O" + std::to_string(i));
  ASSERT_TRUE(run(Overlap::Full));
  ASSERT_EQ(count(app, "SELECT count(*) FROM orders WHERE fetched_hash IS NOT NULL"), 250);
  {
    auto g = app.db().lock();
    g.conn().exec("CREATE TABLE order_writes (n INTEGER)");
    g.conn().exec(
        "CREATE TEMP TRIGGER note_update AFTER UPDATE ON orders BEGIN INSERT INTO order_writes VALUES (1); END");
    g.conn().exec(
        "CREATE TEMP TRIGGER note_insert AFTER INSERT ON orders BEGIN INSERT INTO order_writes VALUES (1); END");
  }
  // The whole overlap again, one order of it changed and one new.
  ebay_clock = ebay_clock.load() + 1s;
  fake.change_order("O17", {{"orderPaymentStatus", "PENDING"}});
  sell("NEW");
  auto again = run(Overlap::Full);
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().text());
  EXPECT_EQ((*again)->new_orders, 1);
  EXPECT_EQ((*again)->updated_orders, 1);
  EXPECT_EQ(count(app, "SELECT count(*) FROM order_writes"), 2) << "only the new and the changed order are written";
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders WHERE external_id = 'O17' AND payment_status = 'pending'"), 1);
}

TEST_F(StreamCost, AScanIsAnsweredWhileARunStoresItsSalesAndEachSaleCommitsWhole) {
  // A run of three sales is held before its second sale is stored: the first is
  // committed, the database is free, a scan of it is answered and packs it.
  for (const char* id : {"A", "B", "C"}) {
    sell(id);
    ebay_clock = ebay_clock.load() + 1s;
  }
  std::mutex m;
  std::condition_variable cv;
  int reached = 0;
  bool release = false;
  sync::ingest::StoreHooks hooks;
  hooks.before_order = [&](const platforms::RawOrder&) {
    std::unique_lock lock(m);
    ++reached;
    cv.notify_all();
    if (reached == 2) cv.wait(lock, [&] { return release; });
  };
  std::vector<platforms::RawOrder> fetched;
  {
    net::Client client;
    platforms::ebay::EbayAdapter adapter;
    adapter.marketplace = "EBAY_DE";
    adapter.refresh_token = "mock";
    adapter.backend = platforms::ebay::auth::Direct{"mock", "mock"};
    adapter.env = platforms::ebay::auth::EbayEnv::mock(fake.base());
    ASSERT_TRUE(adapter.authenticate());
    auto page = platforms::ebay::orders::fetch_page(client, adapter, {at("2026-12-16 19:00:00"), std::nullopt}, 0);
    ASSERT_TRUE(page);
    fetched = std::move(page->orders);
  }
  std::int64_t account = 0;
  {
    auto g = app.db().lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
        "VALUES ('ebay', 'EBAY_DE', 'Verkäuferkonto', 'x', 1)");
    account = g.conn().getLastInsertRowid();
  }
  auto storing = std::async(std::launch::async,
                            [&] { return sync::ingest::store_orders(app.db(), account, true, fetched, hooks); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, testing_support::kHangBound, [&] { return reached == 2; }));
  }
  auto scan = app.call_async("pack_scan", {{"code", "#1"}});
  ASSERT_EQ(scan.wait_for(testing_support::kHangBound), std::future_status::ready) << "the scan waited for the run";
  const auto answer = scan.get();
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.value["status"], "ok");
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 1);
  EXPECT_EQ(count(app, "SELECT count(*) FROM print_jobs"), 1) << "the stored sale is whole: order, item and label";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  auto stats = storing.get();
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->new_orders, 3);
  EXPECT_EQ(count(app, "SELECT count(*) FROM order_items"), 3);
}

}  // namespace
}  // namespace parvello
