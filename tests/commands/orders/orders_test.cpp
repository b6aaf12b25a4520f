/*
 * Checks the lists that the sales views are built from: sessions with their figures, orders with
 * their items, and orders grouped by buyer. The tests write rows straight into the database of a
 * RecordingApp and read them back through the app's commands, so filters, sorting and sums are
 * tested together. A cancelled order still counts as an order but adds nothing to the money sums.
 * For an ended session the figures are stored between calls, and one test changes the data step by
 * step to show that the stored figures keep up.
 */
#include <gtest/gtest.h>

#include "commands/orders/orders.hpp"
#include "db/db.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

// Each test gets its own app. The members build on one another, the rows on the app's database and
// the account on the rows, so their order of declaration matters.
struct OrdersWorld : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t account = rows.account();

  std::int64_t buyer(const std::string& name) { return rows.buyer(account, {.username = name}); }

  // A command that is unknown or fails marks the test as failed here, with its name and reply.
  // Tests that expect a refusal have to use app.call() directly.
  Json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = app.call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }

  std::vector<std::int64_t> ids(const Json& list, const char* key) {
    std::vector<std::int64_t> out;
    // at() throws when an entry lacks the key, so a renamed field cannot pass unnoticed.
    for (const auto& e : list) out.push_back(e.at(key).get<std::int64_t>());
    return out;
  }
};

TEST_F(OrdersWorld, SessionsCarryCountsAndRevenueWithoutCancelledOrders) {
  const auto empty = rows.session("Leer", "2026-03-01 10:00:00");
  const auto cancelled = rows.session("Storniert", "2026-03-02 10:00:00");
  const auto mixed = rows.session("Gemischt", "2026-03-03 10:00:00");
  const auto anna = buyer("anna"), ben = buyer("ben");

  // The session's one order is cancelled. It is still counted with both of its item rows, but the
  // revenue is 0.00.
  auto c1 = rows.order(account, {.session_id = cancelled, .buyer_id = anna, .total = "20.00", .payment_status = "cancelled"});
  rows.item(c1, {.sequence_no = 1});
  rows.item(c1, {.sequence_no = 2, .quantity = 4});

  // Revenue is 10.50 + 0.55 = 11.05: a pending order counts, a missing amount adds nothing, and
  // the cancelled 99.00 is left out. The order count is still 4.
  rows.order(account, {.session_id = mixed, .buyer_id = anna, .total = "10.50"});
  rows.order(account, {.session_id = mixed, .buyer_id = anna, .total = std::nullopt});
  rows.order(account, {.session_id = mixed, .buyer_id = ben, .total = "0.55", .payment_status = "pending"});
  rows.order(account, {.session_id = mixed, .buyer_id = ben, .total = "99.00", .payment_status = "cancelled"});

  auto list = call("list_sessions");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(ids(list, "id"), (std::vector<std::int64_t>{mixed, cancelled, empty}));  // newest start first

  // The keys are compared in the order in which the reply holds them, so moving a field fails the
  // test as well as renaming it.
  auto keys = std::vector<std::string>{};
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "started_at", "ended_at", "order_count", "item_count",
                                            "buyer_count", "revenue", "currency"}));

  EXPECT_EQ(list[0]["order_count"], 4);
  EXPECT_EQ(list[0]["buyer_count"], 2);
  EXPECT_EQ(list[0]["revenue"], "11.05");
  EXPECT_EQ(list[1]["order_count"], 1);
  EXPECT_EQ(list[1]["item_count"], 2);  // rows, not quantities
  EXPECT_EQ(list[1]["revenue"], "0.00");
  EXPECT_EQ(list[2]["order_count"], 0);
  EXPECT_EQ(list[2]["item_count"], 0);
  EXPECT_EQ(list[2]["buyer_count"], 0);
  // A session without orders has a sum of zero and a currency, not null values.
  EXPECT_EQ(list[2]["revenue"], "0.00");
  EXPECT_EQ(list[2]["currency"], "EUR");
  EXPECT_TRUE(list[2]["ended_at"].is_null());
}

// A missing sessionId and an explicit null both mean all sessions, including orders that belong to
// none. A given id leaves those loose orders out, and an unknown id gives an empty list rather
// than an error.
TEST_F(OrdersWorld, SessionFilterDecidesWhetherOrdersWithoutSessionAreListed) {
  const auto s = rows.session("S");
  const auto anna = buyer("anna");
  const auto in_session = rows.order(account, {.session_id = s, .buyer_id = anna, .created_at = "2026-03-01 18:00:00"});
  const auto loose = rows.order(account, {.session_id = std::nullopt, .buyer_id = anna, .created_at = "2026-03-01 19:00:00"});

  EXPECT_EQ(ids(call("list_orders"), "id"), (std::vector<std::int64_t>{loose, in_session}));
  EXPECT_EQ(ids(call("list_orders", {{"sessionId", nullptr}}), "id"), (std::vector<std::int64_t>{loose, in_session}));
  EXPECT_EQ(ids(call("list_orders", {{"sessionId", s}}), "id"), (std::vector<std::int64_t>{in_session}));
  EXPECT_TRUE(call("list_orders", {{"sessionId", s + 100}}).empty());
  EXPECT_TRUE(call("list_customer_groups", {{"sessionId", s + 100}}).empty());
}

// "Alle Sessions" over a year would send every order at every reload: the newest ones only.
TEST_F(OrdersWorld, AllSessionsListTheNewestOrdersAndTheirItemsOnly) {
  const auto s = rows.session("S");
  const auto anna = buyer("anna");
  // Five orders more than the limit, so exactly the five oldest must drop out.
  const std::int64_t total = parvello::commands::orders::kAllSessionsOrders + 5;
  std::int64_t first = 0, last = 0;
  for (std::int64_t k = 0; k < total; ++k) {
    // No time is given, so the orders do not differ in it and the higher id has to count as newer.
    last = rows.order(account, {.session_id = s, .buyer_id = anna});
    rows.item(last, {.sequence_no = k + 1});
    if (k == 0) first = last;
  }
  auto all = call("list_orders");
  ASSERT_EQ(static_cast<std::int64_t>(all.size()), parvello::commands::orders::kAllSessionsOrders);
  std::int64_t items = 0;
  for (const auto& o : all) {
    // Ids rise by one in the fresh table, so the five dropped orders are first to first + 4.
    EXPECT_GE(o["id"].get<std::int64_t>(), first + 5);
    items += static_cast<std::int64_t>(o["items"].size());
  }
  EXPECT_EQ(items, parvello::commands::orders::kAllSessionsOrders) << "each listed order keeps its item";
  // The limit applies to the list over all sessions; asking for one session returns all of its
  // orders.
  EXPECT_EQ(static_cast<std::int64_t>(call("list_orders", {{"sessionId", s}}).size()), total) << "a session is whole";
  auto groups = call("list_customer_groups");
  ASSERT_EQ(groups.size(), 1u);
  // The groups stop at the same limit, so the buyer shows fewer orders than are stored.
  EXPECT_EQ(groups[0]["order_count"], parvello::commands::orders::kAllSessionsOrders);
  EXPECT_NE(last, 0);
}

TEST_F(OrdersWorld, OrdersComeNewestFirstWithItemsUnnumberedFirstAndNewestLabelState) {
  const auto s = rows.session("S");
  const auto anna = buyer("anna");
  // The missing currency must be shown as EUR.
  const auto older = rows.order(account, {.session_id = s, .buyer_id = anna, .created_at = "2026-03-01 18:00:00",
                                          .currency = std::nullopt});
  // These two orders have the same time, so the higher id has to come first.
  const auto same_time_low = rows.order(account, {.session_id = s, .buyer_id = anna, .created_at = "2026-03-01 19:00:00"});
  const auto same_time_high = rows.order(account, {.session_id = s, .buyer_id = anna, .created_at = "2026-03-01 19:00:00"});

  const auto i5 = rows.item(older, {.sequence_no = 5});
  const auto unnumbered = rows.item(older, {.sequence_no = std::nullopt});
  const auto i2 = rows.item(older, {.sequence_no = 2});
  // Two label jobs for one item: the later one decides, so the item shows done and not failed.
  rows.exec("INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', " + std::to_string(i2) + ", 'failed')");
  rows.exec("INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', " + std::to_string(i2) + ", 'done')");
  // This job's ref_id equals the id of item i5, but its kind is shipping_label. Matching on the
  // number alone would wrongly show the item as pending.
  rows.exec("INSERT INTO print_jobs (kind, ref_id, status) VALUES ('shipping_label', " + std::to_string(i5) + ", 'pending')");

  auto list = call("list_orders", {{"sessionId", s}});
  EXPECT_EQ(ids(list, "id"), (std::vector<std::int64_t>{same_time_high, same_time_low, older}));
  const auto& items = list[2]["items"];
  EXPECT_EQ(ids(items, "id"), (std::vector<std::int64_t>{unnumbered, i2, i5}));
  EXPECT_EQ(items[1]["print_status"], "done");
  EXPECT_TRUE(items[2]["print_status"].is_null());  // only item-label jobs count
  EXPECT_EQ(list[2]["currency"], "EUR");
  // An order without items carries an empty array, so a reader can loop over it without a null
  // check.
  EXPECT_TRUE(list[0]["items"].is_array() && list[0]["items"].empty());
}

// Groups are sorted by quantity, largest first. The second buyer has one row with quantity 3 and
// leads; the first and the third have 2 each and follow by id; the fourth has 1.
TEST_F(OrdersWorld, CustomerGroupsCountQuantitiesAndBreakTiesByBuyerId) {
  const auto s = rows.session("S");
  const auto first = buyer("erster"), second = buyer("zweiter"), third = buyer("dritter"), fourth = buyer("vierter");

  auto o1 = rows.order(account, {.session_id = s, .buyer_id = first});
  rows.item(o1, {.sequence_no = 1});
  rows.item(o1, {.sequence_no = 2});
  auto o2 = rows.order(account, {.session_id = s, .buyer_id = second});
  rows.item(o2, {.sequence_no = 3, .quantity = 3});
  auto o3 = rows.order(account, {.session_id = s, .buyer_id = third});
  rows.item(o3, {.sequence_no = 4});
  rows.item(o3, {.sequence_no = 5});
  auto o4 = rows.order(account, {.session_id = s, .buyer_id = fourth});
  rows.item(o4, {.sequence_no = 6});

  auto groups = call("list_customer_groups", {{"sessionId", s}});
  EXPECT_EQ(ids(groups, "buyer_id"), (std::vector<std::int64_t>{second, first, third, fourth}));
  EXPECT_EQ(groups[0]["item_count"], 3);
  EXPECT_EQ(groups[0]["order_count"], 1);
}

TEST_F(OrdersWorld, CustomerGroupSortsItemsAndNumbersAndTakesFieldsFromNewestOrder) {
  const auto s1 = rows.session("S1", "2026-03-01 10:00:00");
  const auto s2 = rows.session("S2", "2026-03-08 10:00:00");
  const auto anna = rows.buyer(account, {.username = "anna", .full_name = "Anna A", .city = "Köln"});

  // The two orders lie in different sessions and have different currencies, which shows that one
  // group spans sessions and which order supplies its fields.
  auto old_order = rows.order(account, {.session_id = s1, .buyer_id = anna, .total = "10.00",
                                        .created_at = "2026-03-01 18:00:00", .currency = "EUR"});
  const auto a7 = rows.item(old_order, {.sequence_no = 7});
  const auto a_none_old = rows.item(old_order, {.sequence_no = std::nullopt});
  auto new_order = rows.order(account, {.session_id = s2, .buyer_id = anna, .total = "2.50",
                                        .created_at = "2026-03-08 18:00:00", .currency = "CHF"});
  const auto b7 = rows.item(new_order, {.sequence_no = 7});
  const auto b1 = rows.item(new_order, {.sequence_no = 1});
  const auto b_none_new = rows.item(new_order, {.sequence_no = std::nullopt});
  // An hour older than the CHF order, so this one does not become the newest, and its amount must
  // stay out of the total.
  auto cancelled = rows.order(account, {.session_id = s2, .buyer_id = anna, .total = "50.00",
                                        .payment_status = "cancelled", .created_at = "2026-03-08 17:00:00"});
  const auto c3 = rows.item(cancelled, {.sequence_no = 3, .quantity = 2});

  // The buyer's address changed after the first order; the group shows the newest.
  rows.exec("UPDATE buyers SET city = 'Bonn'");

  auto groups = call("list_customer_groups");
  ASSERT_EQ(groups.size(), 1u);
  const auto& g = groups[0];
  EXPECT_EQ(g["order_count"], 3);
  // Five items with quantity 1 and one with quantity 2 make 7, the cancelled order's item
  // included. The total is 10.00 + 2.50, without the cancelled 50.00.
  EXPECT_EQ(g["item_count"], 7);
  EXPECT_EQ(g["total"], "12.50");
  EXPECT_EQ(g["currency"], "CHF");
  EXPECT_EQ(g["username"], "anna");
  EXPECT_EQ(g["full_name"], "Anna A");
  EXPECT_EQ(g["city"], "Bonn");
  // Items without a number are left out, and a number that occurs in two orders is listed twice.
  EXPECT_EQ(g["sequence_numbers"], Json({1, 3, 7, 7}));
  // Unnumbered first; equal keys keep the newer order's item first.
  EXPECT_EQ(ids(g["items"], "id"), (std::vector<std::int64_t>{b_none_new, a_none_old, b1, c3, b7, a7}));
}

// A buyer whose one order is cancelled must not vanish from the groups: the items stay listed and
// counted, and just the total is zero.
TEST_F(OrdersWorld, BuyerWithOnlyACancelledOrderFormsAGroupWithZeroTotal) {
  const auto s = rows.session("S");
  const auto anna = buyer("anna");
  auto o = rows.order(account, {.session_id = s, .buyer_id = anna, .total = "30.00", .payment_status = "cancelled"});
  rows.item(o, {.sequence_no = 1, .quantity = 2});
  auto o2 = rows.order(account, {.session_id = s, .buyer_id = buyer("ben"), .total = std::nullopt});
  rows.item(o2, {.sequence_no = 2});

  auto groups = call("list_customer_groups", {{"sessionId", s}});
  ASSERT_EQ(groups.size(), 2u);
  // Anna leads with a quantity of 2 against 1, so the cancelled order's items also count for the
  // sorting.
  EXPECT_EQ(groups[0]["buyer_id"], anna);
  EXPECT_EQ(groups[0]["order_count"], 1);
  EXPECT_EQ(groups[0]["item_count"], 2);
  EXPECT_EQ(groups[0]["items"].size(), 1u);
  EXPECT_EQ(groups[0]["total"], "0.00");
  EXPECT_EQ(groups[1]["total"], "0.00");  // a NULL amount adds nothing
}

// One amount is 9,000,000,000,000,000,000 cents, just under the signed 64-bit maximum of
// 9,223,372,036,854,775,807. Two of them would overflow, and the sum must stop at the maximum
// instead.
TEST_F(OrdersWorld, SumsOfHugeAmountsStayAtTheLimitInsteadOfTurningNegative) {
  const auto s = rows.session("Riesig");
  const auto anna = buyer("anna");
  // Each amount alone fits 64-bit cents; their sum does not.
  for (int i = 0; i < 2; ++i) {
    auto o = rows.order(account, {.session_id = s, .buyer_id = anna, .total = "90000000000000000.00"});
    // The item price times the quantity of 3 passes the limit too, even for a single item.
    rows.item(o, {.sequence_no = i + 1, .quantity = 3, .unit_price = "90000000000000000.00"});
  }
  // The largest signed 64-bit number, read as cents. Sessions, groups and analytics must all stop
  // at this same value.
  const std::string limit = "92233720368547758.07";

  auto sessions = call("list_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["revenue"], limit);
  auto groups = call("list_customer_groups", {{"sessionId", s}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["total"], limit);
  auto figures = call("session_analytics", {{"sessionId", s}});
  EXPECT_EQ(figures["revenue"], limit);
  ASSERT_EQ(figures["top_customers"].size(), 1u);
  EXPECT_EQ(figures["top_customers"][0]["revenue"], limit);
}

// An ended session's figures are kept between lists; whatever changes its orders or items
// must show in the next list exactly as a fresh count would.
TEST_F(OrdersWorld, KeptSessionFiguresFollowEveryChangeOfTheSession) {
  const auto past = rows.session("Vorbei", "2026-03-01 10:00:00");
  const auto other = rows.session("Andere", "2026-03-02 10:00:00");
  const auto anna = buyer("anna"), ben = buyer("ben");
  const auto o1 = rows.order(account, {.session_id = past, .buyer_id = anna, .total = "10.00"});
  rows.item(o1, {.sequence_no = 1});
  const auto o2 = rows.order(account, {.session_id = past, .buyer_id = ben, .total = "5.00"});
  const auto i2 = rows.item(o2, {.sequence_no = 2});
  rows.order(account, {.session_id = other, .buyer_id = ben, .total = "7.00"});
  {
    // Setting an end makes this session one whose figures are stored, while the other stays open.
    // The block gives the lock back before the commands below run.
    auto g = app.db().lock();
    g->exec("UPDATE sessions SET ended_at = '2026-03-01 12:00:00' WHERE id = " + std::to_string(past));
  }
  // Picks the four figures that depend on orders and items. An id that is not listed gives an
  // empty vector.
  auto figures_of = [&](std::int64_t id) {
    for (const auto& s : call("list_sessions"))
      if (s["id"] == id)
        return std::vector<Json>{s["order_count"], s["item_count"], s["buyer_count"], s["revenue"]};
    return std::vector<Json>{};
  };
  // Emptying the table forces the next list to count again, which gives the value to compare with.
  // The inner block ends the lock before figures_of() calls the command.
  auto fresh = [&](std::int64_t id) {
    {
      auto g = app.db().lock();
      g->exec("DELETE FROM session_figures");
    }
    return figures_of(id);
  };
  auto kept = [&] {
    auto g = app.db().lock();
    return parvello::db::scalar_i64(g.conn(), "SELECT COUNT(*) FROM session_figures");
  };
  // The first list fills the table. Without a stored row to go stale, the comparisons below would
  // prove nothing.
  figures_of(past);
  ASSERT_EQ(kept(), 1) << "the ended session is kept, the open one counted each time";

  const std::string p = std::to_string(past), o = std::to_string(other);
  // The changes build on one another, so their order matters: the late order and the added item
  // must exist before they are removed. Revenue starts at 15.00, rises to 18.00 with the late
  // order, falls to 13.00 with the cancellation and becomes 15.50 with the new amount. At the end
  // one order with one item and 12.50 is left.
  const std::vector<std::pair<const char*, std::string>> changes = {
      {"a late order", "INSERT INTO orders (account_id, external_id, session_id, buyer_id, total_amount, "
                       "payment_status, status, created_at_remote, raw_json) SELECT account_id, 'late', " + p +
                           ", buyer_id, '3.00', payment_status, status, created_at_remote, raw_json FROM orders "
                           "WHERE id = " + std::to_string(o1)},
      {"an added item", "INSERT INTO order_items (order_id, external_id, title, quantity) VALUES (" +
                            std::to_string(o1) + ", 'nachtrag', 'Nachtrag', 1)"},
      {"a cancellation", "UPDATE orders SET payment_status = 'cancelled' WHERE id = " + std::to_string(o2)},
      {"a changed amount", "UPDATE orders SET total_amount = '12.50' WHERE id = " + std::to_string(o1)},
      {"another buyer", "UPDATE orders SET buyer_id = " + std::to_string(ben) + " WHERE id = " + std::to_string(o1)},
      {"an item moved away", "UPDATE order_items SET order_id = (SELECT id FROM orders WHERE session_id = " + o +
                                 ") WHERE id = " + std::to_string(i2)},
      {"an order moved away", "UPDATE orders SET session_id = " + o + " WHERE id = " + std::to_string(o2)},
      {"a removed item", "DELETE FROM order_items WHERE order_id = " + std::to_string(o1) + " AND title = 'Nachtrag'"},
      {"a removed order", "DELETE FROM orders WHERE external_id = 'late'"},
  };
  for (const auto& [what, sql] : changes) {
    {
      auto g = app.db().lock();
      g->exec(sql);
    }
    // The list must be read before fresh(), which deletes the stored figures; the other way round
    // both sides would be new counts. fresh() also stores the figures again, so the next change
    // starts from a filled table.
    const auto listed = figures_of(past);
    EXPECT_EQ(listed, fresh(past)) << what;
  }
}

// The text "3" is not converted and 1.5 is not cut to 1. The command is found, so handled is true,
// but it refuses the argument instead of falling back to all sessions.
TEST_F(OrdersWorld, ListCommandsRejectANonIntegerSessionId) {
  for (const char* name : {"list_orders", "list_customer_groups", "session_analytics"}) {
    for (const auto& bad : {nlohmann::json("3"), nlohmann::json(1.5)}) {
      auto a = app.call(name, {{"sessionId", bad}});
      EXPECT_TRUE(a.handled);
      EXPECT_FALSE(a.ok) << name << " " << bad.dump();
    }
  }
}

}  // namespace
