/*
 * Checks the figures of the session_analytics command, for one session or for the whole database.
 * The tests prepare rows in the database of a RecordingApp, call the command and compare its JSON,
 * in which money is text with two decimals and ratios are numbers. A session filter narrows
 * orders, items, revenue and top customers, while the loyalty figures and sessions_total still
 * cover the whole database.
 */
#include <gtest/gtest.h>

#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

struct Analytics : ::testing::Test {
  // rows is built from app's database and account from rows, so the members have to stay in this
  // order.
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t account = rows.account();

  // Without a session the sessionId key is left out, which asks for the whole database. A failed
  // call is reported here but does not stop the test.
  Json figures(std::optional<std::int64_t> session = std::nullopt) {
    nlohmann::json args = nlohmann::json::object();
    if (session) args["sessionId"] = *session;
    auto a = app.call("session_analytics", args);
    EXPECT_TRUE(a.handled && a.ok) << a.value.dump();
    return a.value;
  }
  std::int64_t buyer(const std::string& name) { return rows.buyer(account, {.username = name}); }
};

TEST_F(Analytics, EmptyDatabaseGivesZerosInKeyOrder) {
  // Comparing the serialized text also fixes the order of the keys and the form of the values:
  // "0.00" for money, 0.0 for ratios, 0 for counts. Averages without orders or buyers are zero.
  EXPECT_EQ(figures().dump(),
            R"({"orders":0,"items":0,"buyers":0,"revenue":"0.00","avg_items_per_buyer":0.0,"avg_order_value":"0.00",)"
            R"("auction_share_percent":0.0,"printed_items":0,"unprinted_items":0,"packed_items":0,"top_customers":[],)"
            R"("one_time_buyers":0,"returning_buyers":0,"repeat_rate_percent":0.0,"sessions_total":0})");
}

TEST_F(Analytics, FiguresOfTheDemoStream) {
  ASSERT_TRUE(app.call("seed_demo_data").ok);
  rows.exec("UPDATE order_items SET printed_at = datetime('now') WHERE sequence_no <= 4");
  // Item 1 is now both printed and packed, and it counts in both figures.
  rows.exec("UPDATE order_items SET packed_at = datetime('now') WHERE sequence_no = 1");
  // The query yields the id of the one session in the demo data, which then serves as the filter.
  auto f = figures(rows.count("SELECT id FROM sessions"));
  EXPECT_EQ(f["orders"], 12);
  EXPECT_EQ(f["items"], 12);
  EXPECT_EQ(f["buyers"], 4);
  EXPECT_EQ(f["revenue"], "945.00");
  // 12 items / 4 buyers; the average order value below is 945.00 / 12 orders.
  EXPECT_DOUBLE_EQ(f["avg_items_per_buyer"].get<double>(), 3.0);
  EXPECT_EQ(f["avg_order_value"], "78.75");
  EXPECT_DOUBLE_EQ(f["auction_share_percent"].get<double>(), 75.0);  // 9 of 12
  EXPECT_EQ(f["printed_items"], 4);
  EXPECT_EQ(f["unprinted_items"], 8);
  EXPECT_EQ(f["packed_items"], 1);
  // Revenue: buyer 1 395.50, buyer 2 165.50, buyer 3 209.00, buyer 4 175.00.
  ASSERT_EQ(f["top_customers"].size(), 4u);
  EXPECT_EQ(f["top_customers"][0]["revenue"], "395.50");
  EXPECT_EQ(f["top_customers"][0]["orders"], 5);
  EXPECT_EQ(f["top_customers"][0]["items"], 5);
  EXPECT_EQ(f["top_customers"][1]["revenue"], "209.00");
  EXPECT_EQ(f["top_customers"][2]["revenue"], "175.00");
  EXPECT_EQ(f["top_customers"][3]["revenue"], "165.50");
  EXPECT_EQ(f["one_time_buyers"], 4);
  EXPECT_EQ(f["returning_buyers"], 0);
  EXPECT_EQ(f["sessions_total"], 1);
}

TEST_F(Analytics, CancelledOrdersCountNowhereButWholeDatabaseFiguresStay) {
  const auto s1 = rows.session("S1"), s2 = rows.session("S2");
  const auto anna = buyer("anna"), ben = buyer("ben");
  // The cancelled order is the only one in S1, so its two items, its buyer and its total would
  // show up at once if it were counted.
  rows.item(rows.order(account, {.session_id = s1, .buyer_id = anna, .total = "5.00", .payment_status = "cancelled"}),
            {.quantity = 2});
  rows.item(rows.order(account, {.session_id = s2, .buyer_id = anna, .total = "5.00"}), {});
  rows.item(rows.order(account, {.session_id = s2, .buyer_id = ben, .total = "5.00"}), {});

  auto f = figures(s1);
  EXPECT_EQ(f["orders"], 0);
  EXPECT_EQ(f["items"], 0);
  EXPECT_EQ(f["buyers"], 0);
  EXPECT_TRUE(f["top_customers"].empty());
  EXPECT_EQ(f["one_time_buyers"], 2);  // anna's cancelled order in S1 does not make her returning
  EXPECT_EQ(f["returning_buyers"], 0);
  EXPECT_EQ(f["sessions_total"], 2);
}

TEST_F(Analytics, MoneyAndRatiosFollowTheIntegerRules) {
  const auto s = rows.session("S");
  const auto anna = buyer("anna");
  for (const char* total : {"10.00", "10.00", "10.01"}) rows.order(account, {.session_id = s, .buyer_id = anna, .total = total});
  // An order without a total still counts as an order but adds nothing to the revenue: 10.00 +
  // 10.00 + 10.01 + 0 = 30.01 over 4 orders.
  auto o = rows.order(account, {.session_id = s, .buyer_id = anna, .total = std::nullopt});
  // Items are summed by quantity and not by row: 2 + 1 + 0 = 3. Two of the three were sold by
  // auction and printed; the packed one is not printed, so unprinted_items is 1.
  rows.item(o, {.quantity = 2, .sold_format = "AUCTION", .printed_at = "2026-03-01 18:00:00"});
  rows.item(o, {.quantity = 1, .sold_format = "FIXED_PRICE", .packed_at = "2026-03-01 18:00:00"});
  rows.item(o, {.quantity = 0, .sold_format = std::nullopt});

  auto f = figures(s);
  EXPECT_EQ(f["orders"], 4);
  EXPECT_EQ(f["revenue"], "30.01");
  EXPECT_EQ(f["avg_order_value"], "7.50");  // 3001 cents / 4 orders, truncated
  EXPECT_EQ(f["items"], 3);
  // Compared as text to fix every digit of 100 * 2 / 3, which is passed on unrounded.
  EXPECT_EQ(f["auction_share_percent"].dump(), "66.66666666666667");
  EXPECT_EQ(f["printed_items"], 2);
  EXPECT_EQ(f["packed_items"], 1);
  EXPECT_EQ(f["unprinted_items"], 1);

  const auto s2 = rows.session("S2");
  for (const char* total : {"10.00", "10.00", "10.01"}) rows.order(account, {.session_id = s2, .buyer_id = anna, .total = total});
  // 3001 cents / 3 orders = 1000.33, shown as 10.00.
  EXPECT_EQ(figures(s2)["avg_order_value"], "10.00");
}

TEST_F(Analytics, TopCustomersAreTenByRevenueThenItemsThenBuyerId) {
  const auto s = rows.session("S");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(buyer("b" + std::to_string(i)));
  // b0..b8 have falling revenue; b9 and b10 tie on revenue 1.00, b10 with more items.
  for (int i = 0; i < 9; ++i)
    rows.item(rows.order(account, {.session_id = s, .buyer_id = ids[i], .total = std::to_string(100 - i) + ".00"}), {});
  rows.item(rows.order(account, {.session_id = s, .buyer_id = ids[9], .total = "1.00"}), {});
  rows.item(rows.order(account, {.session_id = s, .buyer_id = ids[10], .total = "1.00"}), {.quantity = 2});

  auto top = figures(s)["top_customers"];
  // Eleven buyers compete for ten places. b9 and b10 both have 1.00, and b10's two items win it
  // the tenth place, so b9 drops out.
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0]["buyer_id"], ids[0]);
  EXPECT_EQ(top[9]["buyer_id"], ids[10]);
  EXPECT_EQ(top[9]["items"], 2);

  // Equal revenue and items: the lower buyer id first.
  const auto s2 = rows.session("S2");
  // The order of ids[5] is written first, so a list in order of insertion would fail.
  rows.item(rows.order(account, {.session_id = s2, .buyer_id = ids[5], .total = "3.00"}), {});
  rows.item(rows.order(account, {.session_id = s2, .buyer_id = ids[2], .total = "3.00"}), {});
  auto tied = figures(s2)["top_customers"];
  ASSERT_EQ(tied.size(), 2u);
  EXPECT_EQ(tied[0]["buyer_id"], ids[2]);
  EXPECT_EQ(tied[0]["username"], "b2");
}

// Loyalty counts the different sessions a buyer bought in, with "no session" as one of them. mixed
// has S and none, which makes 2; loose has none twice, which makes 1; twice has S twice, which
// makes 1. One buyer of three returns, or 33.3 percent.
TEST_F(Analytics, OrdersWithoutSessionShareOneCommonSessionForLoyalty) {
  const auto s = rows.session("S");
  const auto mixed = buyer("mixed"), loose = buyer("loose"), twice = buyer("twice");
  rows.order(account, {.session_id = s, .buyer_id = mixed});
  rows.order(account, {.session_id = std::nullopt, .buyer_id = mixed});
  rows.order(account, {.session_id = std::nullopt, .buyer_id = loose});
  rows.order(account, {.session_id = std::nullopt, .buyer_id = loose});
  rows.order(account, {.session_id = s, .buyer_id = twice});
  rows.order(account, {.session_id = s, .buyer_id = twice});

  auto f = figures(s);
  EXPECT_EQ(f["orders"], 3);  // the filter applies to orders...
  EXPECT_EQ(f["one_time_buyers"], 2);  // ...but not to loyalty
  EXPECT_EQ(f["returning_buyers"], 1);
  EXPECT_DOUBLE_EQ(f["repeat_rate_percent"].get<double>(), 100.0 / 3.0);
  EXPECT_EQ(figures()["orders"], 6);  // no filter: orders without a session count too
}

}  // namespace
