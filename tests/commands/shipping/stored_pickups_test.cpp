/*
 * Checks listing and discarding of pickups that are already stored, with no provider set up. Tests
 * write pickup and shipment rows directly, link them through pickup_id, call the commands and read
 * back the answer and the link.
 */
#include <gtest/gtest.h>

#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

// Stored bookings: listing and discarding touch only the database.
struct StoredPickups : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t buyer = rows.buyer(rows.account(), {.username = "anna"});

  std::int64_t shipment(const std::string& carrier) {
    rows.exec("INSERT INTO shipments (buyer_id, status, provider, carrier) VALUES (" + std::to_string(buyer) +
              ", 'purchased', 'sendcloud', '" + carrier + "')");
    return rows.count("SELECT max(id) FROM shipments");
  }
  // The provider id, carrier and weight are the same for every row, so the tests tell pickups
  // apart by id and start alone. The start serves as the end too.
  std::int64_t pickup_row(const std::string& start_at) {
    rows.exec(
        "INSERT INTO pickups (provider, provider_pickup_id, carrier_code, start_at, end_at, parcel_count, "
        "total_weight_kg) VALUES ('sendcloud', 'PU-1', 'dpd', '" +
        start_at + "', '" + start_at + "', 1, 1.0)");
    return rows.count("SELECT max(id) FROM pickups");
  }
  std::optional<std::int64_t> link_of(std::int64_t shipment_id) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), "SELECT pickup_id FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    q.executeStep();
    return parvello::db::opt_i64(q.getColumn(0));
  }
};

TEST_F(StoredPickups, ListNewestWindowFirstAtMostThirtyByDefault) {
  // i % 16 gives the days 10 to 25, each of them twice with ids 16 apart. The latest day, the
  // 25th, comes from i = 15 and i = 31, which are the ids 16 and 32; both must lead the list, with
  // 32 first.
  for (int i = 0; i < 32; ++i) pickup_row("2025-03-" + std::to_string(10 + i % 16) + " 08:00:00");
  auto a = app.call("list_pickups");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.value.size(), 30u);
  EXPECT_EQ(a.value[0]["start_at"], "2025-03-25 08:00:00");
  EXPECT_EQ(a.value[0]["id"], 32);  // equal starts: the higher id first
  EXPECT_EQ(a.value[1]["id"], 16);
  EXPECT_EQ(app.call("list_pickups", {{"limit", 3}}).value.size(), 3u);
}

TEST_F(StoredPickups, DiscardFreesAndCancelsTogether) {
  auto id = pickup_row("2025-03-14 08:00:00");
  auto s = shipment("dpd");
  rows.exec("UPDATE shipments SET pickup_id = " + std::to_string(id) + " WHERE id = " + std::to_string(s));
  // Lets the change of the pickup's status fail, while freeing the shipment alone would succeed.
  // If the two were not one transaction, the shipment could end up free with its pickup still
  // active.
  rows.exec("CREATE TRIGGER no_cancel BEFORE UPDATE OF status ON pickups BEGIN SELECT RAISE(ABORT, 'Testfehler'); END");
  auto failed = app.call("discard_pickup", {{"pickupId", id}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(link_of(s), id);  // still linked: nothing half done
  rows.exec("DROP TRIGGER no_cancel");

  auto a = app.call("discard_pickup", {{"pickupId", id}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_FALSE(link_of(s));
  EXPECT_EQ(app.call("list_pickups").value[0]["status"], "cancelled");
  // No pickup with this id was ever stored, so discarding refuses it instead of silently
  // succeeding.
  EXPECT_EQ(app.call("discard_pickup", {{"pickupId", id + 1}}).value, "Abholauftrag existiert nicht (mehr).");
}

}  // namespace
