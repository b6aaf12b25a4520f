/*
 * Checks the simulated sales, first as plain data from generate_orders and then as rows that
 * "generate_test_data" stores. The generator tests pass a fixed time, so they can compare ids,
 * prices and times exactly. The command tests start with a fresh RecordingApp and read the result
 * back with SQL. They also cover a second run, the removal through "remove_demo_data" and the
 * separation from real sales in the same database.
 */
#include "commands/testdata/testdata.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "sync/ingest.hpp"
#include "sync/time.hpp"

using namespace parvello;
using commands::testdata::generate_orders;
using testing_support::RecordingApp;

namespace {

// A fixed moment in whole seconds keeps the expected times independent of the clock.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797413400));

// The lock is held for this one query only, so count() can be used freely between two commands.
std::int64_t count(RecordingApp& app, const char* sql) {
  auto g = app.db().lock();
  return db::scalar_i64(g.conn(), sql);
}

}  // namespace

// These rows pin the output for 60 customers and 400 sales, so any change in how values are chosen
// shows up here. Sales 0 and 1 share a user name but differ in street and postal code: the address
// varies by sale, not just by customer.
TEST(TestData, TheFirstSalesAreFixed) {
  struct Sale {
    const char* id;
    const char* user;
    const char* name;
    const char* street;
    const char* postal;
    const char* city;
    const char* title;
    const char* price;
    const char* format;
  } expected[] = {
      {"GEN-00000", "laura_müller08", "Laura Müller", "Musterstraße 83", "38517", "Berlin",
       "Kaum getragen Dr. Martens 1460, Gr. 46", "81.50", "AUCTION"},
      {"GEN-00001", "laura_müller08", "Laura Müller", "Musterstraße 60", "77034", "Berlin",
       "Neuwertig Asics Gel-Lyte III, Gr. 41", "96.00", "AUCTION"},
      {"GEN-00002", "lena_schneider26", "Lena Schneider", "Musterstraße 119", "86832", "München",
       "Klassisch Birkenstock Arizona, Gr. 40", "58.50", "FIXED_PRICE"},
      {"GEN-00003", "julia_müller10", "Julia Müller", "Musterstraße 56", "71614", "München",
       "Retro Asics Gel-Lyte III, Gr. 41", "95.50", "AUCTION"},
  };
  const auto orders = generate_orders(60, 400, kNow);
  ASSERT_EQ(orders.size(), 400u);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& o = orders[i];
    const auto& e = expected[i];
    EXPECT_EQ(o.external_id, e.id);
    EXPECT_EQ(o.buyer.username, e.user);
    EXPECT_EQ(o.buyer.full_name, e.name);
    EXPECT_EQ(o.buyer.street, e.street);
    EXPECT_EQ(o.buyer.postal_code, e.postal);
    EXPECT_EQ(o.buyer.city, e.city);
    EXPECT_EQ(o.buyer.country_code, "DE");
    EXPECT_FALSE(o.buyer.company || o.buyer.email || o.buyer.phone || o.buyer.street_extra);
    EXPECT_EQ(o.payment_status, "paid");
    EXPECT_EQ(o.total_amount, e.price);
    EXPECT_EQ(o.currency, "EUR");
    ASSERT_EQ(o.items.size(), 1u);
    EXPECT_EQ(o.items[0].external_id, std::string(e.id) + "-item");
    EXPECT_EQ(o.items[0].title, e.title);
    EXPECT_EQ(o.items[0].unit_price, e.price);
    EXPECT_EQ(o.items[0].sold_format, e.format);
    // The sales are spread over the three hours before kNow: 10,800 s / 400 sales = 27 s apart.
    // The last one, number 399, lies 10,773 s after the start and so still before kNow.
    EXPECT_EQ(o.created_at, kNow - std::chrono::seconds(10'800) + std::chrono::seconds(27 * i));
    EXPECT_EQ(o.items[0].sold_at, o.created_at);
  }
  EXPECT_EQ(orders.back().external_id, "GEN-00399");
}

TEST(TestData, PricesPostalCodesAndUserNamesKeepTheirForm) {
  const auto orders = generate_orders(1000, 10'000, kNow);
  bool three_digit_suffix = false;
  for (const auto& o : orders) {
    const std::string price = *o.total_amount;
    // stoi gets only the part before the dot; the cents are checked as text, since whole and half
    // euros are the only forms allowed.
    const auto euros = std::stoi(price.substr(0, price.find('.')));
    EXPECT_TRUE(euros >= 8 && euros <= 147 && (price.ends_with(".00") || price.ends_with(".50"))) << price;
    EXPECT_EQ(o.buyer.postal_code->size(), 5u);
    // The first digit must stand exactly three places before the end. "laura_müller08" has it two
    // places before the end and does not count. One match among all orders is enough.
    three_digit_suffix |= o.buyer.username.find_first_of("0123456789") == o.buyer.username.size() - 3;
  }
  EXPECT_TRUE(three_digit_suffix);
  // 10,800 s / 10,000 sales is 1.08 s, which is cut to whole seconds.
  EXPECT_EQ(orders[1].created_at - orders[0].created_at, std::chrono::seconds(1));
  const auto single = generate_orders(1, 3, kNow);
  // A single customer has the number 0, padded to two digits.
  for (const auto& o : single) EXPECT_TRUE(o.buyer.username.ends_with("00")) << o.buyer.username;
  // A lone sale sits at the start of the three hours, not at kNow.
  EXPECT_EQ(generate_orders(5, 1, kNow)[0].created_at, kNow - std::chrono::seconds(10'800));
}

// Missing arguments mean 400 sales and up to 60 customers. Zero and negative values are raised to
// 1, and large ones are cut to 1000 customers and 10,000 sales.
TEST(TestData, ArgumentsAreClamped) {
  struct Case {
    Json args;
    std::int64_t orders;
    std::int64_t max_customers;
  } cases[] = {
      {Json::object(), 400, 60},
      {{{"customers", 0}, {"sales", 0}}, 1, 1},
      {{{"customers", -5}, {"sales", -3}}, 1, 1},
      {{{"customers", 1}, {"sales", 12}}, 12, 1},
      {{{"customers", 5000}, {"sales", 50000}}, 10'000, 1000},
  };
  for (const auto& c : cases) {
    // Each case needs an empty database, because a second run in the same one creates nothing.
    RecordingApp app;
    auto a = app.call("generate_test_data", c.args);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["orders"], c.orders) << c.args;
    EXPECT_EQ(a.value["items"], c.orders) << c.args;
    // The customer count is only an upper limit, as some customers may end up without a sale. The
    // next line compares the reported number with the buyers actually stored.
    EXPECT_LE(a.value["customers"].get<std::int64_t>(), c.max_customers) << c.args;
    EXPECT_EQ(a.value["customers"], count(app, "SELECT count(DISTINCT buyer_id) FROM orders")) << c.args;
  }
}

TEST(TestData, RunsOnceIntoTheDemoAccountWithNumbersAndWithoutLabels) {
  RecordingApp app;
  auto a = app.call("generate_test_data");
  ASSERT_TRUE(a.ok) << a.value;
  const auto customers = a.value["customers"].get<std::int64_t>();
  EXPECT_EQ(a.value["message"],
            std::to_string(400) + " Verkäufe von " + std::to_string(customers) + " Kunden angelegt.");
  EXPECT_EQ(count(app,
                  "SELECT count(*) FROM accounts WHERE platform = 'demo' AND marketplace = 'EBAY_DE' AND "
                  "display_name = 'Demo-Konto' AND keychain_ref = 'demo'"),
            1);
  EXPECT_EQ(count(app, "SELECT count(*) FROM print_jobs"), 0);
  EXPECT_EQ(count(app, "SELECT count(*) FROM order_items WHERE sequence_no IS NULL"), 0);
  // 400 distinct numbers for 400 items means that none was given twice.
  EXPECT_EQ(count(app, "SELECT count(DISTINCT sequence_no) FROM order_items"), 400);

  auto again = app.call("generate_test_data");
  ASSERT_TRUE(again.ok);
  // The second answer still reports the existing customers, while orders and items count only what
  // was newly created.
  EXPECT_EQ(again.value, Json({{"customers", customers},
                               {"orders", 0},
                               {"items", 0},
                               {"message", "Testdaten waren bereits vorhanden — nichts Neues angelegt."}}));
  // The built-in demo data see the account and stay away; removing them takes the generated data along.
  EXPECT_EQ(app.call("seed_demo_data").value["created"], false);
  ASSERT_TRUE(app.call("remove_demo_data").ok);
  EXPECT_EQ(count(app, "SELECT count(*) FROM orders"), 0);
}

// On the evening of a stream the simulation must not land in the real session: its numbers
// and its counter belong to the real sales, before and after the test data are removed.
TEST(TestData, SimulatedSalesNeverJoinTheRealStreamsSession) {
  RecordingApp app;
  const auto now = std::chrono::system_clock::now();
  // Sends one sale through the real ingest for account 1, dated back from a shared "now". A failed
  // ASSERT leaves only this lambda, not the test.
  auto real_sale = [&](const std::string& id, std::chrono::minutes ago) {
    platforms::RawOrder o;
    o.external_id = id;
    o.buyer.username = "echte_kundin";
    o.payment_status = "paid";
    o.raw_json = "{}";
    o.created_at = now - ago;
    o.items.push_back({});
    o.items.back().external_id = id + "-1";
    o.items.back().title = "Echter Artikel";
    auto g = app.db().lock();
    auto stats = sync::ingest::ingest_orders(g.conn(), 1, false, std::vector{o});
    ASSERT_TRUE(stats.has_value()) << stats.error().text();
  };
  {
    // This must be the first account row: it gets id 1, which real_sale passes on, and the demo
    // account created later gets id 2. The queries below rely on both ids.
    auto g = app.db().lock();
    g->exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
        "VALUES ('ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token')");
  }
  // Thirty minutes ago lies inside the three hours that the simulated sales cover, so the two
  // streams overlap in time. REAL-2 is taken in after them and must still become number 2.
  real_sale("REAL-1", std::chrono::minutes(30));
  ASSERT_TRUE(app.call("generate_test_data", {{"customers", 5}, {"sales", 40}}).ok);
  real_sale("REAL-2", std::chrono::minutes(1));

  // Reads the first column as text, so numbers are compared as strings. The marker tells a missing
  // row from an empty value.
  auto text = [&](const char* sql) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), sql);
    return q.executeStep() ? q.getColumn(0).getString() : std::string("<keine Zeile>");
  };
  // The real session holds only the real sales, numbered 1 and 2.
  EXPECT_EQ(text("SELECT group_concat(o.external_id || '#' || i.sequence_no, ' ') FROM order_items i "
                 "JOIN orders o ON o.id = i.order_id WHERE o.session_id = "
                 "(SELECT session_id FROM orders WHERE external_id = 'REAL-1')"),
            "REAL-1#1 REAL-2#2");
  // The counter stands at 2, so the 40 simulated sales did not raise it.
  EXPECT_EQ(text("SELECT sequence_counter FROM sessions WHERE id = "
                 "(SELECT session_id FROM orders WHERE external_id = 'REAL-1')"),
            "2");
  // The simulation has a session of its own, numbered from 1.
  EXPECT_EQ(count(app, "SELECT count(DISTINCT session_id) FROM orders WHERE account_id = 2"), 1);
  EXPECT_EQ(text("SELECT min(i.sequence_no) || '-' || max(i.sequence_no) FROM order_items i "
                 "JOIN orders o ON o.id = i.order_id WHERE o.account_id = 2"),
            "1-40");
  // Pairs real and simulated orders that share a session; a single pair would make the count
  // positive.
  EXPECT_EQ(count(app,
                  "SELECT count(*) FROM orders r JOIN orders d ON d.session_id = r.session_id "
                  "WHERE r.account_id = 1 AND d.account_id = 2"),
            0);

  ASSERT_TRUE(app.call("remove_demo_data").ok);
  // The next real sale after the removal continues with 3, which shows that the session and its
  // counter survived.
  real_sale("REAL-3", std::chrono::minutes(0));
  EXPECT_EQ(text("SELECT sequence_no FROM order_items WHERE external_id = 'REAL-3-1'"), "3");
}
