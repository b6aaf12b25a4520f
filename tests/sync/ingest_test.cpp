// Order ingest on a real SQLite file: buyers, sessions, sequence numbers, label jobs.
#include "sync/ingest.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.hpp"

namespace parvello::sync::ingest {
namespace {

using platforms::RawOrder;
using platforms::RawOrderItem;

// The text must be one that from_db_time can parse, because its result is dereferenced without a
// check.
TimePoint utc(const char* text) { return *from_db_time(text); }

// Equal arguments give equal content, which the tests that fetch an order again depend on. The raw
// JSON carries only the id, so a different item count leaves it unchanged. Orders share the buyer
// "anna" unless a test names another.
RawOrder order(const std::string& id, const char* created, int items = 1, const std::string& buyer = "anna") {
  RawOrder o;
  o.external_id = id;
  o.buyer.username = buyer;
  o.payment_status = "paid";
  o.raw_json = R"({"orderId":")" + id + R"("})";
  o.total_amount = "10.00";
  o.created_at = utc(created);
  o.modified_at = o.created_at;
  for (int i = 0; i < items; ++i) {
    RawOrderItem item;
    // Line ids count from 1, so order "O3" with two items has O3-L1 and O3-L2. Some tests address
    // single items by these ids in their SQL.
    item.external_id = id + "-L" + std::to_string(i + 1);
    item.title = "Artikel";
    item.sold_at = o.created_at;
    o.items.push_back(item);
  }
  return o;
}

// Each test gets its own directory and database with one account row. The helpers each take the
// database lock for themselves, so tests let go of their own guard before calling one, and a test
// that keeps a guard works on the connection directly.
class Ingest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto g = db->lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'K', "
        "'ebay_refresh_token')");
    account = g.conn().getLastInsertRowid();
  }
  Result<IngestStats> run(std::vector<RawOrder> orders, bool auto_print = true) {
    auto g = db->lock();
    return ingest_orders(g.conn(), account, auto_print, orders);
  }
  // Returns only the first column of the first row. The two markers keep a missing row and a NULL
  // apart from an empty string. In SQL, joining with || turns the whole text NULL if one part is
  // NULL, so queries wrap columns that may be NULL in coalesce.
  std::string text(const std::string& sql) {
    auto g = db->lock();
    SQLite::Statement q(g.conn(), sql);
    if (!q.executeStep()) return "<no row>";
    return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
  }
  std::int64_t number(const std::string& sql) {
    auto g = db->lock();
    return db::scalar_i64(g.conn(), sql.c_str());
  }
  // "order:item:seq" of every item, by sequence number.
  std::string numbering() {
    // The middle value is the session id: "A:1:2" is an item of order A in session 1 with number
    // 2. The inner query sorts by session and number, so the text also shows the order in which
    // numbers were given out.
    return text(
        "SELECT group_concat(x, ' ') FROM (SELECT o.external_id || ':' || s.id || ':' || i.sequence_no AS x FROM "
        "order_items i JOIN orders o ON o.id = i.order_id JOIN sessions s ON s.id = o.session_id ORDER BY s.id, "
        "i.sequence_no)");
  }

  // The directory must be declared before the database: members are initialised in this order, and
  // db needs dir.path(). Destruction runs in reverse, so the database goes before its directory.
  testing_support::TempDir dir;
  std::unique_ptr<db::Db> db = testing_support::open_test_db(dir.path());
  std::int64_t account = 0;
};

TEST_F(Ingest, AnEmptyListCountsNothingAndTouchesNothing) {
  // The connection's change counter already includes the account row from SetUp, so only the
  // difference matters. The lambda gives the lock back before run takes it.
  const auto before = [&] {
    auto g = db->lock();
    return g.conn().getTotalChanges();
  }();
  auto r = run({});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (IngestStats{0, 0, 0, 0}));
  auto g = db->lock();
  EXPECT_EQ(g.conn().getTotalChanges(), before);
}

TEST_F(Ingest, OrdersAreStoredOldestFirstWithRunningNumbersAndLabelJobs) {
  // The newer order is passed first, so the expected numbering holds only if ingest sorts by
  // creation time. The counts are new orders, new items, updated orders and label jobs: 2 orders
  // with 1 + 2 items give 3 items and 3 jobs.
  auto r = run({order("B", "2024-05-01T18:10:00Z", 1, "bob"), order("A", "2024-05-01T18:00:00Z", 2)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (IngestStats{2, 3, 0, 3}));
  EXPECT_EQ(numbering(), "A:1:1 A:1:2 B:1:3");
  EXPECT_EQ(number("SELECT sequence_counter FROM sessions"), 3);
  EXPECT_EQ(text("SELECT group_concat(ref_id || '/' || status) FROM (SELECT * FROM print_jobs ORDER BY id)"),
            "1/pending,2/pending,3/pending");
  EXPECT_EQ(text("SELECT status || '/' || currency || '/' || created_at_remote FROM orders WHERE external_id = 'A'"),
            "new/EUR/2024-05-01 18:00:00");
}

// B comes 3:59:59 after A and joins its session. C comes exactly 4:00:00 after B, so the limit
// itself already splits. The closed session ends at its newest order, 13:59:59, not at the time of
// the order that closed it.
TEST_F(Ingest, SessionsSplitAtExactlyFourHoursAfterTheNewestOrder) {
  ASSERT_TRUE(run({order("A", "2024-05-01T10:00:00Z"), order("B", "2024-05-01T13:59:59Z")}));
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 1);
  ASSERT_TRUE(run({order("C", "2024-05-01T17:59:59Z")}));
  EXPECT_EQ(number("SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = 1"), "2024-05-01 13:59:59");
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = 2"), "<null>");
  EXPECT_EQ(text("SELECT started_at || ' ' || title FROM sessions WHERE id = 2"),
            "2024-05-01 17:59:59 Verkäufe 01.05.2024");
  EXPECT_EQ(numbering(), "A:1:1 B:1:2 C:2:1");
}

TEST_F(Ingest, TheSplitAlsoHappensWithinOneCall) {
  // B is exactly four hours after A and opens session 2. C, half an hour later, must be measured
  // against B, so the open session has to be followed from order to order within the call. Numbers
  // start at 1 again in each session.
  ASSERT_TRUE(run(
      {order("A", "2024-05-01T10:00:00Z"), order("B", "2024-05-01T14:00:00Z"), order("C", "2024-05-01T14:30:00Z")}));
  EXPECT_EQ(numbering(), "A:1:1 B:2:1 C:2:2");
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = 1"), "2024-05-01 10:00:00");
}

// The gap to the newest order is negative here, which must not count as a split. The late order
// takes the next free number, so numbers follow the order of ingest across calls, not the creation
// times.
TEST_F(Ingest, AnOlderOrderJoinsTheOpenSession) {
  ASSERT_TRUE(run({order("A", "2024-05-01T10:00:00Z")}));
  ASSERT_TRUE(run({order("Old", "2024-04-20T10:00:00Z")}));
  EXPECT_EQ(numbering(), "A:1:1 Old:1:2");
}

TEST_F(Ingest, AnEmptyOpenSessionIsMeasuredFromItsStartAndAnUnreadableOneIsClosed) {
  {
    auto g = db->lock();
    g.conn().exec("INSERT INTO sessions (title, started_at) VALUES ('Leer', '2024-05-01 10:00:00')");
  }
  // The session has no orders, so the gap runs from its start: three hours, below the limit, and
  // the order joins.
  ASSERT_TRUE(run({order("A", "2024-05-01T13:00:00Z")}));
  EXPECT_EQ(numbering(), "A:1:1");
  {
    auto g = db->lock();
    // The session's newest order now has a time that cannot be parsed, so no gap can be worked
    // out. The next order opens a new session, and the unreadable text is copied as it stands into
    // ended_at of the old one.
    g.conn().exec("UPDATE orders SET created_at_remote = 'kaputt'");
  }
  ASSERT_TRUE(run({order("B", "2024-05-01T13:05:00Z")}));
  EXPECT_EQ(numbering(), "A:1:1 B:2:1");
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = 1"), "kaputt");
}

TEST_F(Ingest, ASessionCenturiesOldIsClosedNotJoined) {
  {
    auto g = db->lock();
    // The gap to 2024 is about 324 years, more than the roughly 292 years a signed 64-bit count of
    // nanoseconds can hold. A difference that wrapped to a negative value would look like an older
    // order and join this session.
    g.conn().exec("INSERT INTO sessions (title, started_at) VALUES ('Alt', '1700-01-01 00:00:00')");
  }
  ASSERT_TRUE(run({order("A", "2024-05-01T13:00:00Z")}));
  EXPECT_EQ(numbering(), "A:2:1");
  EXPECT_EQ(text("SELECT ended_at FROM sessions WHERE id = 1"), "1700-01-01 00:00:00");
}

TEST_F(Ingest, TheSessionTitleCarriesTheUtcDate) {
  // Half past eleven at night in UTC is already 2 May in Germany, so a title built from local time
  // there would show the wrong day.
  ASSERT_TRUE(run({order("A", "2024-05-01T23:30:00Z")}));
  EXPECT_EQ(text("SELECT title FROM sessions"), "Verkäufe 01.05.2024");
}

TEST_F(Ingest, ReIngestUpdatesOnlyStatusTimesTotalAndJson) {
  ASSERT_TRUE(run({order("A", "2024-05-01T10:00:00Z", 2)}));
  // The copy lists three items where two are stored. The third must not appear, since a known
  // order's items, jobs and numbers stay as they were.
  RawOrder again = order("A", "2024-05-01T10:00:00Z", 3);
  again.payment_status = "cancelled";
  // The two missing values are treated differently: a missing modification time overwrites the
  // stored one with NULL, while a missing total keeps the stored 10.00.
  again.modified_at.reset();
  again.total_amount.reset();
  again.raw_json = R"({"v":2})";
  auto r = run({again, again});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (IngestStats{0, 0, 1, 0})) << "the second copy changes nothing and is not counted";
  EXPECT_EQ(text("SELECT payment_status || '/' || coalesce(modified_at_remote, 'NULL') || '/' || total_amount || '/' "
                 "|| raw_json FROM orders"),
            R"(cancelled/NULL/10.00/{"v":2})");
  EXPECT_EQ(number("SELECT count(*) FROM order_items"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM print_jobs"), 2);
  EXPECT_EQ(number("SELECT sequence_counter FROM sessions"), 2);
}

// The sync's overlap fetches the last minutes' orders again at every poll: an order whose
// eBay content did not change is not rewritten, counted or announced.
TEST_F(Ingest, AnOrderFetchedAgainUnchangedIsNeitherRewrittenNorCounted) {
  ASSERT_TRUE(run({order("A", "2024-05-01T10:00:00Z", 2), order("B", "2024-05-01T10:05:00Z")}));
  const auto writes = number("SELECT total_changes()");
  auto same = run({order("A", "2024-05-01T10:00:00Z", 2), order("B", "2024-05-01T10:05:00Z")});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (IngestStats{}));
  EXPECT_EQ(number("SELECT total_changes()"), writes) << "nothing written";
  RawOrder paid = order("B", "2024-05-01T10:05:00Z");
  // Only the raw JSON differs from the stored order, and that alone is enough to count B as
  // updated. A comes along unchanged and adds nothing, hence 1.
  paid.raw_json = R"({"orderId":"B","orderPaymentStatus":"PAID"})";
  auto changed = run({order("A", "2024-05-01T10:00:00Z", 2), paid});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->updated_orders, 1);
  // An order stored before its amounts were kept is mapped again, unchanged or not.
  {
    auto g = db->lock();
    g.conn().exec("UPDATE orders SET amounts_mapped = NULL WHERE external_id = 'A'");
  }
  EXPECT_EQ(run({order("A", "2024-05-01T10:00:00Z", 2)})->updated_orders, 1);
}

// Both orders belong to "anna" and neither sets ship_to_given, so the buyer is merged field by
// field: the new street wins, and the missing email leaves the old one in place.
TEST_F(Ingest, ABuyerSeenAgainKeepsWhatTheNewRecordLacks) {
  RawOrder first = order("A", "2024-05-01T10:00:00Z");
  first.buyer.street = "Alte Str. 1";
  first.buyer.email = "anna@example.invalid";
  RawOrder second = order("B", "2024-05-01T10:05:00Z");
  second.buyer.street = "Neue Str. 2";
  ASSERT_TRUE(run({first, second}));
  EXPECT_EQ(number("SELECT count(*) FROM buyers"), 1);
  EXPECT_EQ(text("SELECT street || ' / ' || email FROM buyers"), "Neue Str. 2 / anna@example.invalid");
}

TEST_F(Ingest, TheNewestOrdersShipToAddressReplacesTheWholeAddress) {
  RawOrder works = order("A", "2024-05-01T10:00:00Z");
  works.buyer.ship_to_given = true;
  works.buyer.full_name = "Wera Wechsel";
  works.buyer.company = "Wechsel Antik GmbH";
  works.buyer.street = "Werkstraße 9";
  works.buyer.street_extra = "Hinterhaus 3. OG";
  works.buyer.postal_code = "10115";
  works.buyer.city = "Berlin";
  works.buyer.state_province = "BE";
  works.buyer.country_code = "DE";
  works.buyer.email = "wera@example.invalid";
  works.buyer.phone = "0301234567";
  // This address has no company, extra line or state. With ship_to_given set, those must become
  // NULL instead of surviving from the works address, or the label would mix two places. Email and
  // phone are not part of the address and are kept.
  RawOrder packstation = order("B", "2024-05-02T10:00:00Z");
  packstation.buyer.ship_to_given = true;
  packstation.buyer.full_name = "Wera Wechsel";
  packstation.buyer.street = "Packstation 123";
  packstation.buyer.postal_code = "20095";
  packstation.buyer.city = "Hamburg";
  packstation.buyer.country_code = "DE";
  const std::string address =
      "SELECT full_name || ' / ' || coalesce(company, '-') || ' / ' || street || ' / ' || coalesce(street_extra, '-') "
      "|| ' / ' || postal_code || ' ' || city || ' / ' || coalesce(state_province, '-') || ' / ' || country_code || "
      "' / ' || email || ' / ' || phone FROM buyers";
  const std::string expected =
      "Wera Wechsel / - / Packstation 123 / - / 20095 Hamburg / - / DE / wera@example.invalid / 0301234567";

  ASSERT_TRUE(run({works}));
  ASSERT_TRUE(run({packstation}));
  EXPECT_EQ(text(address), expected);

  // An older order fetched late changes nothing; an order without a ship-to keeps it too.
  RawOrder older = works;
  older.external_id = "C";
  // Noon on 1 May lies after the first order but before the packstation order of 2 May, so the
  // late order must be compared with the newest one to be recognised as outdated.
  older.created_at = utc("2024-05-01T12:00:00Z");
  RawOrder no_ship_to = order("D", "2024-05-03T10:00:00Z");
  ASSERT_TRUE(run({older, no_ship_to}));
  EXPECT_EQ(text(address), expected);
  EXPECT_EQ(number("SELECT count(*) FROM orders"), 4);
}

TEST_F(Ingest, OneNumberPerLineItemWhateverItsQuantityAndNoJobsWithoutAutoPrint) {
  // The item with quantity 3 still uses one sequence number. The order without items is stored and
  // counted as new, but adds no items or numbers.
  RawOrder o = order("A", "2024-05-01T10:00:00Z", 2);
  o.items[0].quantity = 3;
  RawOrder empty = order("E", "2024-05-01T10:01:00Z", 0);
  auto r = run({o, empty}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (IngestStats{2, 2, 0, 0}));
  EXPECT_EQ(text("SELECT group_concat(sequence_no || 'x' || quantity) FROM order_items"), "1x3,2x1");
  EXPECT_EQ(number("SELECT count(*) FROM print_jobs"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM orders WHERE external_id = 'E'"), 1);
}

// Text that reads as a finite number is rounded to two decimals, as 3.456 to 3.46. Other text
// keeps its wording but loses surrounding spaces, as " NaN " shows. "inf" and "+-1" guard against
// a parser that accepts infinity or drops a plus sign before another sign.
TEST_F(Ingest, UnitPricesAreNormalisedWhenTheyReadAsNumbers) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {"12.5", "12.50"}, {" 7 ", "7.00"},    {"0.005", "0.01"}, {"12,50", "12,50"}, {std::nullopt, std::nullopt},
      {"1e2", "100.00"}, {"+3.456", "3.46"}, {"-2.5", "-2.50"}, {"inf", "inf"},     {"+-1", "+-1"},
      {" NaN ", "NaN"},  {"abc", "abc"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_unit_price(c.in), c.out) << c.in.value_or("<none>");

  RawOrder o = order("A", "2024-05-01T10:00:00Z", 2);
  o.items[0].unit_price = "12.5";
  ASSERT_TRUE(run({o}));
  EXPECT_EQ(text("SELECT group_concat(coalesce(unit_price, 'NULL')) FROM order_items"), "12.50,NULL");
}

// Five orders a minute apart with two items and a buyer each, so O1 to O5 would take the numbers 1
// to 10. The time text has room for a single-digit minute only.
std::vector<RawOrder> five_orders() {
  std::vector<RawOrder> five;
  for (int i = 1; i <= 5; ++i) {
    const std::string t = "2024-05-01T10:0" + std::to_string(i) + ":00Z";
    five.push_back(order("O" + std::to_string(i), t.c_str(), 2, "buyer" + std::to_string(i)));
  }
  return five;
}

TEST_F(Ingest, AnOrderThatCanNeverBeStoredIsSkippedAndCountedAndTheOthersFollow) {
  {
    auto g = db->lock();
    // The trigger refuses the order's second item, so anything already written for O3 has to be
    // rolled back. RAISE(ABORT) reports a constraint error, which counts against this one order
    // and does not end the call.
    g.conn().exec(
        "CREATE TRIGGER refuse_third BEFORE INSERT ON order_items WHEN NEW.external_id = 'O3-L2' "
        "BEGIN SELECT RAISE(ABORT, 'Test: dritte Bestellung verweigert'); END");
  }
  auto r = run(five_orders());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (IngestStats{4, 8, 0, 8, 1}));
  // The third order left no trace: no buyer, no numbers, no items, no jobs.
  EXPECT_EQ(text("SELECT group_concat(external_id) FROM orders"), "O1,O2,O4,O5");
  EXPECT_EQ(text("SELECT group_concat(external_id) FROM buyers"), "buyer1,buyer2,buyer4,buyer5");
  EXPECT_EQ(number("SELECT sequence_counter FROM sessions"), 8);
  // O1 and O2 use 1 to 4, and O4 goes on with 5 and 6: the numbers O3 would have had are not lost.
  // Stored later, O3 gets 9 and 10.
  EXPECT_EQ(text("SELECT group_concat(sequence_no) FROM order_items WHERE external_id LIKE 'O4-%'"), "5,6");
  EXPECT_EQ(number("SELECT count(*) FROM print_jobs"), 8);
  // Once the order can be stored, the next call takes it like any new order.
  {
    auto g = db->lock();
    g.conn().exec("DROP TRIGGER refuse_third");
  }
  auto retry = run(five_orders());
  ASSERT_TRUE(retry) << retry.error().text();
  EXPECT_EQ(*retry, (IngestStats{1, 2, 0, 2, 0}));  // the four stored before are unchanged
  EXPECT_EQ(number("SELECT max(sequence_no) FROM order_items"), 10);
}

TEST_F(Ingest, AFailureThatMayPassEndsTheCallKeepingEveryOrderWhole) {
  // The guard is held for the whole test, so ingest_orders is called directly and not through run.
  // The page limit belongs to the connection, so the call must use this same one.
  auto g = db->lock();
  auto& conn = g.conn();
  // A full disk: the file may not grow by a single page.
  const auto pages = db::scalar_i64(conn, "PRAGMA page_count");
  conn.exec("PRAGMA max_page_count = " + std::to_string(pages));
  std::vector<RawOrder> many;
  for (int i = 0; i < 200; ++i) {
    // Minutes run from 10 to 13 and seconds from 10 to 59, so each time is distinct, ascending and
    // two digits wide; i = 149 gives 10:12:59.
    const std::string t = "2024-05-01T10:" + std::to_string(10 + i / 50) + ":" + std::to_string(10 + i % 50) + "Z";
    RawOrder o = order("O" + std::to_string(i), t.c_str(), 2, "buyer" + std::to_string(i));
    // Large JSON makes 200 orders need about 400 kB, far more than free space inside the existing
    // pages is likely to offer.
    o.raw_json = std::string(2000, 'x');
    many.push_back(o);
  }
  auto r = ingest_orders(conn, account, true, many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::AppError::Kind::Database);
  const auto stored = db::scalar_i64(conn, "SELECT count(*) FROM orders");
  EXPECT_LT(stored, 200);
  // Two items per order and a counter equal to the items show that no order was cut in half. This
  // also holds if nothing was stored, which is why the counter query falls back to 0.
  EXPECT_EQ(db::scalar_i64(conn, "SELECT count(*) FROM order_items"), 2 * stored);
  EXPECT_EQ(db::scalar_i64(conn, "SELECT coalesce(max(sequence_counter), 0) FROM sessions"), 2 * stored);
  // No transaction was left open: once there is room again, the rest follows.
  conn.exec("PRAGMA max_page_count = 1073741823");
  auto rest = ingest_orders(conn, account, true, many);
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(rest->new_orders, 200 - stored);
  EXPECT_EQ(rest->updated_orders, 0) << "those stored before came unchanged";
}

TEST_F(Ingest, ALineItemListedTwiceIsStoredOnceAndQuantitiesStayWithinBounds) {
  RawOrder o = order("O1", "2024-05-01T10:00:00Z", 4);
  // The second item now repeats the first one's id. The first copy wins, seen by its quantity of
  // -3 raised to 0, and the repeat uses no number: L3 gets 2. The huge quantity is cut to 1000000.
  o.items[1].external_id = o.items[0].external_id;
  o.items[0].quantity = -3;
  o.items[2].quantity = std::numeric_limits<std::int64_t>::max();
  o.items[3].quantity = 2;
  RawOrder next = order("O2", "2024-05-01T10:01:00Z", 1);
  auto r = run({o, next});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (IngestStats{2, 4, 0, 4, 0}));
  EXPECT_EQ(text("SELECT group_concat(external_id || '=' || quantity || '#' || sequence_no, ' ') FROM "
                 "(SELECT * FROM order_items ORDER BY id)"),
            "O1-L1=0#1 O1-L3=1000000#2 O1-L4=2#3 O2-L1=1#4");
}

TEST(IngestStatsSum, AddingHoldsAtTheLimit) {
  // Adding 5 to the maximum minus 1 would overflow a signed integer, which is undefined behaviour
  // in C++. The sum stops at the maximum, and the other fields add up normally.
  IngestStats a{std::numeric_limits<std::int64_t>::max() - 1, 1, 2, 3, 4};
  a += IngestStats{5, 1, 1, 1, 1};
  EXPECT_EQ(a, (IngestStats{std::numeric_limits<std::int64_t>::max(), 2, 3, 4, 5}));
}

TEST_F(Ingest, ALongCallLetsTheWriteAheadLogBeCheckpointed) {
  // No statement may keep a read snapshot across the per-order commits, or the log
  // grows by every page of every order until the call ends.
  std::vector<RawOrder> many;
  for (int i = 0; i < 300; ++i) {
    // All times fall within five minutes, so the orders share one session. Some repeat: i = 0 and
    // i = 50 both give 10:10:10.
    const std::string t = "2024-05-01T10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + "Z";
    many.push_back(order("O" + std::to_string(i), t.c_str(), 3, "buyer" + std::to_string(i % 7)));
  }
  ASSERT_TRUE(run(many));
  // The size is read while the database is still open, since SQLite normally deletes the log when
  // the last connection closes. A checkpoint usually lets the log be reused without shrinking the
  // file, so its size shows the largest extent reached.
  const auto wal = std::filesystem::file_size(dir.path() / "parvello.db-wal");
  EXPECT_LT(wal, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace parvello::sync::ingest
