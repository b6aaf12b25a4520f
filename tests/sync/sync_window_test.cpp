// What a sync run fetches while eBay's list changes under it and while this computer's
// clock differs from eBay's: every order whose last change lies in a run's range when the
// run starts is stored by that run or the next, and no request names a time in eBay's
// future. The fake eBay has a clock of its own, which the app only learns from eBay's
// "Date" header.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/test_support.hpp"
#include "sync/sync_gate.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using namespace std::chrono_literals;
using platforms::ebay::orders::ebay_time;
using sync::TimePoint;
using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;

std::int64_t count(RecordingApp& app, const std::string& sql) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), sql.c_str());
}

std::string text_of(RecordingApp& app, const std::string& sql) {
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return "<null>";
  return q.getColumn(0).getString();
}

// The filter's two bounds of a logged request ("" for an open end).
std::pair<std::string, std::string> bounds(const testing_support::LoggedRequest& r) {
  const std::string f = r.param("filter");
  const auto open = f.find('['), dots = f.find(".."), close = f.rfind(']');
  return {f.substr(open + 1, dots - open - 1), f.substr(dots + 2, close - dots - 2)};
}

class SyncWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    EXPECT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
    fake.set_clock([this] { return ebay_clock.load(); });
  }
  // eBay's time, held still unless a test moves it; the app's clock is set apart from it.
  std::atomic<TimePoint> ebay_clock{*sync::from_db_time("2026-12-16 10:00:00")};
  RecordingApp app;
  FakeEbay fake;

  sync::worker::RunOutcome run_with_local(TimePoint local) {
    return sync::worker::run_sync_recorded(app, [local] { return local; });
  }
  // `n` sales a minute apart from an hour before eBay's time, listed by sale.
  std::vector<nlohmann::json> sales(int n) {
    std::vector<nlohmann::json> out;
    for (int k = 1; k <= n; ++k) {
      const std::string id = std::to_string(k);
      out.push_back(ebay_order("O-" + id, ebay_time(ebay_clock.load() - 1h + k * 1min), "kunde" + id, {{"L-" + id}}));
    }
    return out;
  }
};

TEST_F(SyncWindow, AnOrderChangedBetweenTwoPagesCostsNoNeighbourAndArrivesChangedNextRun) {
  auto listed = sales(20);
  listed[2]["orderPaymentStatus"] = "PENDING";
  fake.set_orders(listed);
  fake.cap_page_size(5);
  // O-3 of the first page is paid after it was served: it leaves the run's range and
  // eBay lists it last, so the later orders move up by one place.
  fake.change_order_before_request(2, "O-3", {{"orderPaymentStatus", "PAID"}});

  auto first = run_with_local(ebay_clock.load());
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 20);
  EXPECT_EQ(count(app, "SELECT count(DISTINCT external_id) FROM orders"), 20);
  EXPECT_EQ(text_of(app, "SELECT payment_status FROM orders WHERE external_id = 'O-3'"), "pending");
  // Every page after the first names the same fixed end: eBay's time at the first answer.
  const auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  ASSERT_GE(pages.size(), 5u);
  EXPECT_EQ(bounds(pages[0]).second, "");
  for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(bounds(pages[i]).second, "2026-12-16T10:00:00.000Z");
  // "total" shrank by one on the second page: the run asked from offset 4 again.
  EXPECT_EQ(pages[1].param("offset"), "5");
  EXPECT_EQ(pages[2].param("offset"), "4");
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:00:00");

  ebay_clock = ebay_clock.load() + 1min;
  auto second = run_with_local(ebay_clock.load());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->new_orders, 0);
  EXPECT_EQ(text_of(app, "SELECT payment_status FROM orders WHERE external_id = 'O-3'"), "paid");
}

TEST_F(SyncWindow, OrdersLeavingOnEveryPageAndPastTheEndAreAllStored) {
  fake.set_orders(sales(30));
  fake.cap_page_size(4);
  // Changes before the second, third and fifth request, the last one of six orders that
  // pushes the list's end before the offset already reached.
  fake.change_order_before_request(2, "O-1", {{"orderPaymentStatus", "PAID"}});
  fake.change_order_before_request(3, "O-2", {{"buyer", {{"username", "kunde2"}}}});
  for (const char* id : {"O-3", "O-4", "O-5", "O-6", "O-7", "O-8"})
    fake.change_order_before_request(5, id, {{"orderPaymentStatus", "PAID"}});
  auto run = run_with_local(ebay_clock.load());
  ASSERT_TRUE(run && *run) << (run ? "" : run.error().text());
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 30);
  EXPECT_EQ((*run)->new_orders, 30);
}

TEST(SyncWindowClocks, AClockOffByMinutesOrAnHourSkipsNothingAndNeverAsksForEbaysFuture) {
  struct Case {
    const char* name;
    std::chrono::minutes local_ahead;
  } cases[] = {{"8 min vor", 8min}, {"8 min nach", -8min}, {"1 h vor", 60min}, {"1 h nach", -60min}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingApp app;
    FakeEbay fake;
    std::atomic<TimePoint> ebay{*sync::from_db_time("2026-12-16 10:00:00")};
    fake.set_clock([&] { return ebay.load(); });
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
    auto local = [&] { return ebay.load() + c.local_ahead; };

    fake.set_orders({ebay_order("A", ebay_time(ebay.load() - 2min), "anna", {{"L-A"}})});
    ASSERT_TRUE(sync::worker::run_sync_recorded(app, local));
    // Orders changed at eBay in the minutes after the first run, then runs a minute apart.
    for (int k = 1; k <= 9; ++k) {
      fake.add_order(ebay_order("B" + std::to_string(k), ebay_time(ebay.load() + std::chrono::seconds(50)), "bob",
                                {{"L-B" + std::to_string(k)}}));
      ebay = ebay.load() + 1min;
      auto r = sync::worker::run_sync_recorded(app, local);
      ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    }
    EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 10);
    // No start after eBay's time, no end after the time eBay answered with.
    for (const auto& r : fake.requests_to("/sell/fulfillment/v1/order")) {
      const auto [from, to] = bounds(r);
      EXPECT_LE(*sync::from_db_time(from), ebay.load()) << from;
      if (!to.empty()) {
        EXPECT_LE(*sync::from_db_time(to), ebay.load()) << to;
      }
    }
    EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:09:00");
  }
}

TEST_F(SyncWindow, ACursorInEbaysFutureFromAFastClockIsMovedBackAndNothingIsLost) {
  // An earlier version stored the computer's clock, which ran an hour ahead of eBay's.
  fake.set_orders({ebay_order("A", ebay_time(ebay_clock.load() - 20min), "anna", {{"L-A"}})});
  ASSERT_TRUE(run_with_local(ebay_clock.load() + 1h));
  {
    auto g = app.db().lock();
    g.conn().exec("UPDATE accounts SET last_sync_at = '2026-12-16 10:50:00'");
  }
  fake.add_order(ebay_order("B", ebay_time(ebay_clock.load() - 12min), "bob", {{"L-B"}}));
  auto r = run_with_local(ebay_clock.load() + 1h);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ(text_of(app, "SELECT group_concat(external_id) FROM orders"), "A,B");
  // The refused first request named eBay's future; the next one started from 09:45.
  const auto pages = fake.requests_to("/sell/fulfillment/v1/order");
  EXPECT_EQ(bounds(pages[pages.size() - 2]).first, "2026-12-16T10:45:00.000Z");
  EXPECT_EQ(bounds(pages.back()).first, "2026-12-16T09:45:00.000Z");
  EXPECT_EQ(text_of(app, "SELECT last_sync_at FROM accounts"), "2026-12-16 10:00:00");
}

}  // namespace
}  // namespace parvello

namespace parvello {
namespace {

TEST(SyncCallLimit, A429WithRetryAfterRestsTheAccountThatLongAndTheChannelSaysUntilWhen) {
  testing_support::FakeEbay fake;
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
  const auto now = std::chrono::system_clock::now();
  fake.set_orders({ebay_order("O-1", ebay_time(now - 5min), "anna", {{"L-1"}})});
  testing_support::ScriptedAnswer limited{429, R"({"errors":[{"errorId":2001,"message":"Too many requests"}]})"};
  limited.headers = {{"Retry-After", "120"}};
  fake.script_orders_answer(1, limited);

  auto local = [&] { return now; };
  auto refused = sync::worker::run_sync_recorded(app, local);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("HTTP 429 Zu viele Anfragen"), std::string::npos) << refused.error().text();
  EXPECT_NE(refused.error().text().find("Der Abgleich pausiert bis "), std::string::npos) << refused.error().text();
  const auto until = sync::from_db_time(*db::settings::read(app.db(), "ebay_sync_paused_until").value());
  ASSERT_TRUE(until);
  EXPECT_NEAR(std::chrono::duration<double>(*until - now).count(), 120.0, 1.0);
  auto channels = app.call("list_channels");
  EXPECT_EQ(channels.value[0]["state"], "paused") << channels.value.dump();
  EXPECT_EQ(channels.value[0]["resumes_at"], sync::to_db_time(*until));

  // During the pause neither the worker nor another run asks eBay, and the worker does
  // not count it as a failure; it wakes when the pause ends.
  sync::worker::LoopState state;
  const auto sleep = sync::worker::worker_pass(app, state, local);
  EXPECT_EQ(state.failures, 0u);
  EXPECT_LE(sleep.count(), 120);
  ASSERT_FALSE(sync::worker::run_sync_recorded(app, [&] { return now + 60s; }));
  EXPECT_EQ(fake.order_requests(), 1);

  auto after = sync::worker::run_sync_recorded(app, [&] { return now + 121s; });
  ASSERT_TRUE(after && *after) << (after ? "" : after.error().text());
  EXPECT_EQ((*after)->new_orders, 1);
}

TEST(SyncCallLimit, APauseIsAtMostAnHourAndAnHtmlErrorPageIsNotQuoted) {
  testing_support::FakeEbay fake;
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
  const auto now = std::chrono::system_clock::now();
  testing_support::ScriptedAnswer html{503, "<html><body><h1>Service Unavailable</h1></body></html>", "text/html"};
  fake.script_orders_answer(1, html);
  auto down = sync::worker::run_sync_recorded(app, [&] { return now; });
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(),
            "eBay-Bestellabruf fehlgeschlagen (HTTP 503 Serverfehler). Bitte später erneut versuchen.");
  // A 503 without Retry-After is no call limit: no pause.
  EXPECT_FALSE(db::settings::read(app.db(), "ebay_sync_paused_until").value());

  html.headers = {{"Retry-After", "86400"}};
  fake.script_orders_answer(1, html);
  ASSERT_FALSE(sync::worker::run_sync_recorded(app, [&] { return now; }));
  const auto until = sync::from_db_time(*db::settings::read(app.db(), "ebay_sync_paused_until").value());
  ASSERT_TRUE(until);
  EXPECT_NEAR(std::chrono::duration<double>(*until - now).count(), 3600.0, 1.0);
}

}  // namespace
}  // namespace parvello
