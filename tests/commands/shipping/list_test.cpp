// "list_shipments" through the dispatcher: filter, order, goods value, documents, test flag.
#include <gtest/gtest.h>

#include "support/sales_rows.hpp"
#include "support/shipment_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
using parvello::testing_support::ShipmentRows;

namespace {

// The members initialise from top to bottom and build on each other: rows and ships need the
// database of app, account and stream need rows, and anna needs account. Moving one above what it
// uses would read an object that does not exist yet.
struct ShipmentList : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  ShipmentRows ships{app.db()};
  std::int64_t account = rows.account();
  std::int64_t stream = rows.session("Verkäufe 01.03.2026");
  std::int64_t anna = rows.buyer(account, {.username = "anna_k", .full_name = "Anna König", .city = "Köln"});

  // Uses EXPECT because ASSERT macros can only stand in functions returning void. After a failed
  // call the test therefore goes on with whatever the command answered, which may be an error text
  // instead of a list.
  Json list(const nlohmann::json& args = nlohmann::json::object()) {
    auto a = app.call("list_shipments", args);
    EXPECT_TRUE(a.handled && a.ok) << a.value.dump();
    return a.value;
  }
  // Keeps the order of the answer, so comparing the result with a vector checks sorting as well as
  // filtering.
  std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& s : list) out.push_back(s["id"]);
    return out;
  }
  // A shipment of anna holding one item per given (price, quantity).
  std::int64_t shipment_with(const std::vector<std::pair<std::optional<std::string>, std::int64_t>>& goods,
                             std::int64_t account_id = 0) {
    const std::int64_t s = ships.shipment(anna, stream);
    // An account_id of 0 stands for the fixture's own account. A test passes another id to have
    // the goods sold through a different account.
    const std::int64_t order = rows.order(account_id ? account_id : account, {.session_id = stream, .buyer_id = anna});
    // The item has to exist before it can be linked, so the id returned by rows.item goes straight
    // into ships.link. A missing price is handed on as it is.
    for (const auto& [price, qty] : goods) ships.link(rows.item(order, {.quantity = qty, .unit_price = price}), s);
    return s;
  }
};

// Creation order and time order differ on purpose: the ids rise as a, none, b, c, while the
// expected list is b (8 March), none (2 March), then c and a, which share one second. Sorting by
// id alone would give c, b, none, a and fail.
TEST_F(ShipmentList, WithoutSessionEveryShipmentWithOneOnlyThatSessionsNewestFirst) {
  const std::int64_t other = rows.session("Verkäufe 08.03.2026");
  const std::int64_t a = ships.shipment(anna, stream, "draft", "2026-03-01 19:00:00");
  // A shipment outside any session shows up in the unfiltered list but in neither of the filtered
  // ones.
  const std::int64_t none = ships.shipment(anna, std::nullopt, "draft", "2026-03-02 10:00:00");
  const std::int64_t b = ships.shipment(anna, other, "draft", "2026-03-08 19:00:00");
  // Two in the same second: the higher id first.
  const std::int64_t c = ships.shipment(anna, stream, "draft", "2026-03-01 19:00:00");

  EXPECT_EQ(ids(list()), (std::vector<std::int64_t>{b, none, c, a}));
  // An explicit null means the same as leaving the argument out; it does not select the shipments
  // without a session.
  EXPECT_EQ(ids(list({{"sessionId", nullptr}})), (std::vector<std::int64_t>{b, none, c, a}));
  EXPECT_EQ(ids(list({{"sessionId", stream}})), (std::vector<std::int64_t>{c, a}));
  EXPECT_EQ(ids(list({{"sessionId", other}})), (std::vector<std::int64_t>{b}));
}

// The keys are compared as a sequence, so adding, dropping, renaming or moving a field in the
// answer fails here. Such a change to the command needs the same change in this list.
TEST_F(ShipmentList, AnEmptyShipmentListsEveryFieldInOrder) {
  const std::int64_t s = ships.shipment(anna, stream);
  const Json v = list().at(0);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "buyer_id",
                                            "buyer_username",
                                            "buyer_name",
                                            "city",
                                            "country_code",
                                            "session_id",
                                            "item_count",
                                            "weight_kg",
                                            "length_cm",
                                            "width_cm",
                                            "height_cm",
                                            "provider",
                                            "carrier",
                                            "service",
                                            "shipping_option_code",
                                            "tracking_number",
                                            "tracking_url",
                                            "status",
                                            "cost",
                                            "label_format",
                                            "label_error",
                                            "tracking_reported",
                                            "created_at",
                                            "goods_value",
                                            "label_path",
                                            "pickup_id",
                                            "is_test",
                                            "invoice_number",
                                            "invoice_path",
                                            "delivery_note_number",
                                            "delivery_note_path",
                                            "cancelled_orders",
                                            "cancel_requested_orders"}));
  EXPECT_EQ(v["id"], s);
  EXPECT_EQ(v["buyer_username"], "anna_k");
  EXPECT_EQ(v["buyer_name"], "Anna König");
  EXPECT_EQ(v["city"], "Köln");
  EXPECT_EQ(v["country_code"], "DE");
  EXPECT_EQ(v["item_count"], 0);
  // With no items the value is the text "0.00" with two decimals, not null and not a number.
  EXPECT_EQ(v["goods_value"], "0.00");
  EXPECT_EQ(v["is_test"], false);
  EXPECT_EQ(v["tracking_reported"], false);
  EXPECT_EQ(v["status"], "draft");
  // Columns that were not filled appear as null. The key list above has already shown that they
  // are present and not left out.
  EXPECT_EQ(v["weight_kg"], nullptr);
  EXPECT_EQ(v["service"], nullptr);
  EXPECT_EQ(v["invoice_number"], nullptr);
}

// The value is the sum of price times quantity, while item_count counts the linked items whether
// or not they add to it: an item without a price or with quantity 0 leaves the value alone but
// still raises the count to 2.
TEST_F(ShipmentList, GoodsValueSumsPriceTimesStoredQuantityPerItem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> goods;
    std::string expected;
    std::int64_t items;
  };
  // Traced: two items of 2,50 and one of 1,25 give 5.00 + 1.25 = 6.25. In the last case
  // 92233720368547758.07 is the largest signed 64-bit number when counted in hundredths, so adding
  // 1.00 must stay at that limit and not wrap to a negative amount.
  const std::vector<Case> cases = {
      {"2.50 × 3", {{"2.50", 3}}, "7.50", 1},
      {"no price adds nothing", {{std::nullopt, 2}, {"1.00", 1}}, "1.00", 2},
      {"quantity 0 adds nothing", {{"9.99", 0}, {"0.50", 1}}, "0.50", 2},
      // Ingest keeps an unreadable price as it came; read whole it is 2.50, not 2 + 50.
      {"decimal comma", {{"2,50", 1}}, "2.50", 1},
      {"two items with commas", {{"2,50", 2}, {"1,25", 1}}, "6.25", 2},
      {"sums saturate", {{"92233720368547758.07", 1}, {"1.00", 1}}, "92233720368547758.07", 2},
  };
  for (const auto& c : cases) {
    const std::int64_t s = shipment_with(c.goods);
    const Json all = list();
    // Shipments from earlier cases stay in the database during the loop, so the current one is
    // found by its id and not by its position.
    const auto found = std::find_if(all.begin(), all.end(), [&](const Json& v) { return v["id"] == s; });
    // Must be fatal, because the next lines dereference the iterator.
    ASSERT_NE(found, all.end());
    EXPECT_EQ((*found)["goods_value"], c.expected) << c.what;
    EXPECT_EQ((*found)["item_count"], c.items) << c.what;
  }
}

// Writes the quantity by SQL because the helper takes only integers. SQLite keeps a text it cannot
// convert even in a numeric column, so such rows can exist. 'drei' counts as one piece, 1 × 3.00 =
// 3.00, while '+2' is read as two, 2 × 3.00 = 6.00.
TEST_F(ShipmentList, AQuantityThatIsNoWholeNumberCountsOnce) {
  const std::int64_t s = shipment_with({{"3.00", 1}});
  rows.exec("UPDATE order_items SET quantity = 'drei' WHERE shipment_id = " + std::to_string(s));
  EXPECT_EQ(list().at(0)["goods_value"], "3.00");
  rows.exec("UPDATE order_items SET quantity = '+2' WHERE shipment_id = " + std::to_string(s));
  EXPECT_EQ(list().at(0)["goods_value"], "6.00");
}

// RE-2 is the newest invoice of the shipment, but the credit note refers to it, so the list falls
// back to RE-1. Delivery notes have no such rule here: LS-2 simply replaces LS-1.
TEST_F(ShipmentList, InvoiceIsTheNewestUncancelledAndDeliveryNoteTheNewest) {
  const std::int64_t s = ships.shipment(anna, stream);
  const std::int64_t older = ships.document("invoice", "RE-1", anna, s);
  const std::int64_t newer = ships.document("invoice", "RE-2", anna, s);
  // The last argument is the id of the document being cancelled, here RE-2.
  ships.document("credit_note", "GS-1", anna, s, newer);
  ships.document("delivery_note", "LS-1", anna, s);
  ships.document("delivery_note", "LS-2", anna, s);
  ships.document("invoice", "RE-3", anna, std::nullopt);  // another shipment's or none: never shown here

  Json v = list().at(0);
  EXPECT_EQ(v["invoice_number"], "RE-1");
  EXPECT_EQ(v["invoice_path"], "/belege/RE-1.pdf");
  EXPECT_EQ(v["delivery_note_number"], "LS-2");
  EXPECT_EQ(v["delivery_note_path"], "/belege/LS-2.pdf");

  // With RE-1 cancelled too, no valid invoice remains. Number and path both become null; the list
  // does not go back to showing a cancelled one.
  ships.document("credit_note", "GS-2", anna, s, older);
  v = list().at(0);
  EXPECT_EQ(v["invoice_number"], nullptr);
  EXPECT_EQ(v["invoice_path"], nullptr);
}

// Two separate marks lead to the test flag: an account on the platform 'demo', or an account whose
// keychain_ref is 'mock' even though its platform is 'ebay'.
TEST_F(ShipmentList, DemoOrMockItemsMakeTheShipmentTestData) {
  rows.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
  // count serves here to read a single number from a query; the result is the account's id, not a
  // number of rows.
  const std::int64_t demo = rows.count("SELECT id FROM accounts WHERE platform = 'demo'");
  rows.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('ebay', 'EBAY_DE', 'Mock-Server', 'mock')");
  const std::int64_t mock = rows.count("SELECT id FROM accounts WHERE keychain_ref = 'mock'");

  const std::int64_t real = shipment_with({{"1.00", 1}});
  const std::int64_t mixed = shipment_with({{"1.00", 1}});
  const std::int64_t order = rows.order(demo, {.session_id = stream, .buyer_id = anna});
  // The shipment already holds an item of the normal account. One demo item is enough to flag the
  // whole shipment, yet its price still counts: 1.00 + 2.00 = 3.00.
  ships.link(rows.item(order, {.unit_price = "2.00"}), mixed);
  const std::int64_t mocked = shipment_with({{"1.00", 1}}, mock);

  for (const auto& v : list()) {
    if (v["id"] == real) {
      EXPECT_FALSE(v["is_test"]);
    }
    if (v["id"] == mixed) {
      EXPECT_TRUE(v["is_test"]);
      EXPECT_EQ(v["goods_value"], "3.00");
    }
    if (v["id"] == mocked) {
      EXPECT_TRUE(v["is_test"]);
    }
  }
}

TEST_F(ShipmentList, ShipmentWithoutBuyerRowListsNullBuyerFields) {
  const std::int64_t s = ships.shipment(anna, stream);
  // SQLite would refuse a buyer_id without a matching row while foreign keys are enforced.
  // Switching enforcement on again does not check rows already stored, so the dangling 999 stays.
  rows.exec("PRAGMA foreign_keys = OFF");
  ships.set(s, "buyer_id = 999");
  rows.exec("PRAGMA foreign_keys = ON");
  // The shipment must still be listed, with its stored buyer_id and null for what would come from
  // the buyer. An inner join on buyers would lose the row and make at(0) throw.
  const Json v = list().at(0);
  EXPECT_EQ(v["buyer_id"], 999);
  EXPECT_EQ(v["buyer_username"], nullptr);
  EXPECT_EQ(v["city"], nullptr);
}

// The first shipment is readable, but one bad row makes the command answer an error and no partial
// list. The call goes through app directly because list() expects success.
TEST_F(ShipmentList, AValueOfTheWrongTypeFailsTheWholeListWithTheDatabaseError) {
  ships.shipment(anna, stream);
  const std::int64_t bad = ships.shipment(anna, stream);
  ships.set(bad, "weight_kg = 'schwer'");
  auto a = app.call("list_shipments");
  ASSERT_FALSE(a.ok);
  // Only the prefix is fixed by the test; the rest of the text comes after it and is not compared.
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value.dump();
}

}  // namespace
