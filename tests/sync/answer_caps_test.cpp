// eBay's order pages are bounded after decoding: an answer that would inflate to gigabytes
// ends that run with a German error and stores nothing of it; the next run goes on.
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "support/gzip_bomb.hpp"
#include "support/test_support.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;
using testing_support::ScriptedAnswer;

// The lock is released on return, so the next sync run can take the database.
std::int64_t orders_stored(RecordingApp& app) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), "SELECT count(*) FROM orders");
}

TEST(EbayAnswerCap, AnOversizedOrGzipBombPageFailsTheRunAndTheNextRunStoresTheOrders) {
  const std::string head = R"({"total": 1, "orders": [)";
  // Both bodies open and close as valid JSON, so size is what fails them. The gzip one is small on
  // the wire and asks for 256 MiB; the plain one carries 64 MiB plus one blank, already over the
  // limit before the head is counted.
  struct Case {
    const char* name;
    ScriptedAnswer answer;
  } cases[] = {
      {"gzip",
       {200,
        testing_support::gzip_bomb(head, 256u << 20, "]}"),
        "application/octet-stream",
        {},
        {{"Content-Encoding", "gzip"}}}},
      {"plain", {200, head + std::string((64u << 20) + 1, ' ') + "]}", "application/octet-stream"}},
  };
  // The reference is not const because the large body is moved into the fake below.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingApp app;
    FakeEbay fake;
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base() + "/"));
    // A fixed clock keeps the order one hour old whatever the real date is.
    const sync::TimePoint now = *sync::from_db_time("2026-12-16 10:00:00");
    fake.set_orders({ebay_order("O-1", "2026-12-16T09:00:00.000Z", "anna", {{"L-1", "Tasse"}})});
    fake.script_orders_answer(1, std::move(c.answer));

    auto failed = sync::worker::run_sync_recorded(app, [now] { return now; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "eBay-Antwort zu groß (Antwort größer als 64 MiB). Der Abruf wird beim nächsten Abgleich wiederholt.");
    EXPECT_EQ(orders_stored(app), 0);

    // One minute later the fake serves the order from set_orders, so the count goes from 0 to 1
    // and shows that the failed run did not block it.
    auto next = sync::worker::run_sync_recorded(app, [now] { return now + std::chrono::minutes(1); });
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(orders_stored(app), 1);
  }
}

}  // namespace
}  // namespace parvello
