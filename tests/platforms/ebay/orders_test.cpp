// eBay order mapping and paged retrieval against the loopback eBay fake.
#include "platforms/ebay/orders.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/money.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/order_paging.hpp"
#include "platforms/ebay/order_status.hpp"

namespace parvello::platforms::ebay::orders {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::ScriptedAnswer;

// Only for literals that parse: the optional is dereferenced without a check. Both the T...Z form
// and the database form with a space are used below.
TimePoint utc(const char* text) { return *sync::from_db_time(text); }

// Wraps the order in a page of one, so the tests go through the same parser as a real answer. An
// empty result means the parser left the order out.
std::optional<RawOrder> map_one(const json& order) {
  auto list = parse_orders_json(json{{"orders", json::array({order})}});
  if (list.empty()) return std::nullopt;
  return list.front();
}

// An id and a creation date are enough for an order to be mapped. Tests add just the field they
// are about.
json minimal(const char* id = "O-1") { return {{"orderId", id}, {"creationDate", "2024-05-01T18:30:05.000Z"}}; }

// A finished cancellation wins over the payment status, so CANCELED with PAID is cancelled. The
// cancel state is matched whatever its case, but the payment status is not: "Canceled" counts,
// while "paid" in lower case is only pending. A partial refund leaves the order paid. An open
// request is reported only when the order is paid.
TEST(OrderMapping, PaymentStatusFullRefundsCountAsCancelledAndAnOpenRequestStaysPaid) {
  struct Case {
    json cancel;
    json paid;
    const char* expected;
    bool requested;
  } cases[] = {
      {"CANCELED", "PAID", "cancelled", false},
      {"Canceled", nullptr, "cancelled", false},
      {"NONE_REQUESTED", "PAID", "paid", false},
      {nullptr, "paid", "pending", false},
      {"CANCEL_REQUESTED", "PENDING", "pending", false},
      // The money went back in full: gone for the packing table.
      {"NONE_REQUESTED", "FULLY_REFUNDED", "cancelled", false},
      {nullptr, "PARTIALLY_REFUNDED", "paid", false},
      {nullptr, "FAILED", "pending", false},
      {nullptr, "PENDING", "pending", false},
      // A cancel request eBay has not decided: still paid, and told.
      {"IN_PROGRESS", "PAID", "paid", true},
      {"IN_PROGRESS", "PENDING", "pending", false},
  };
  for (const auto& c : cases) {
    json o = minimal();
    // A null in the table means the field is absent from the order, not that it is sent as null.
    if (!c.cancel.is_null()) o["cancelStatus"] = {{"cancelState", c.cancel}};
    if (!c.paid.is_null()) o["orderPaymentStatus"] = c.paid;
    auto r = map_one(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payment_status, c.expected) << o.dump();
    // cancel_requested reads eBay's JSON itself, not the mapped order, so it is checked apart from
    // payment_status.
    EXPECT_EQ(cancel_requested(o), c.requested) << o.dump();
  }
}

// The offset is taken off to get UTC: 20:30:05+02:00 and 16:30:05-02:00 are both 18:30:05. A time
// without an offset is not assumed to be UTC or local. Fractions of a second do not show in the
// database text.
TEST(OrderMapping, CreationDatesMustBeRfc3339WithAnOffset) {
  struct Case {
    json created;
    std::optional<std::string> utc_text;
  } cases[] = {
      {"2024-05-01T20:30:05+02:00", "2024-05-01 18:30:05"},
      {"2024-05-01T18:30:05.123Z", "2024-05-01 18:30:05"},
      {"2024-05-01T16:30:05-02:00", "2024-05-01 18:30:05"},
      {"2024-05-01T20:30:05", std::nullopt},
      {"01.05.2024 20:30", std::nullopt},
      {"2300-01-01T00:00:00Z", std::nullopt},  // beyond what the clock can hold
      {"1600-01-01T00:00:00Z", std::nullopt},
      {12345, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    json o = minimal();
    o["creationDate"] = c.created;
    auto r = map_one(o);
    // An unusable creation date costs the whole order, not just the field, so the mapped order
    // must be missing exactly where no text is expected.
    ASSERT_EQ(r.has_value(), c.utc_text.has_value()) << c.created.dump();
    if (r) {
      EXPECT_EQ(sync::to_db_time(r->created_at), *c.utc_text);
    }
  }
}

TEST(OrderMapping, ElementsWithoutAnOrderIdOrLineItemIdAreLeftOut) {
  // A missing id drops the element, but an empty string is still an id and stays.
  json page = {{"orders", json::array({json{{"creationDate", "2024-05-01T18:30:05Z"}}, minimal("")})}};
  auto list = parse_orders_json(page);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].external_id, "");
  // If "orders" is not an array, or the page is not an object, the result is an empty list and not
  // an exception.
  EXPECT_TRUE(parse_orders_json(json{{"orders", "nein"}}).empty());
  EXPECT_TRUE(parse_orders_json(json::array()).empty());

  json o = minimal();
  // The id must be a string: the number 7 is dropped just like the entry that has no id. The order
  // itself is kept with the one line that remains.
  o["lineItems"] = json::array({json{{"lineItemId", 7}}, json{{"lineItemId", "L-1"}}, json{{"title", "x"}}});
  auto r = map_one(o);
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].external_id, "L-1");
}

// Only a JSON integer that fits the signed 64-bit type is taken as a quantity, and then as it
// stands, including 0 and -1. The double 2.0, the text "3" and 18446744073709551615 (the largest
// unsigned 64-bit value) all fall back to 1. A missing title gets the placeholder while an empty
// one stays empty; an empty sku, by contrast, becomes no sku.
TEST(OrderMapping, LineItemFieldsAndQuantityRules) {
  json o = minimal();
  o["lineItems"] = json::array({
      json{{"lineItemId", "a"}, {"quantity", 2.0}},
      json{{"lineItemId", "b"}, {"quantity", -1}, {"title", ""}},
      json{{"lineItemId", "c"}, {"quantity", 18446744073709551615ull}},
      json{{"lineItemId", "d"}, {"quantity", "3"}, {"sku", ""}, {"legacyItemId", "123"}},
      json{{"lineItemId", "e"},
           {"quantity", 0},
           {"lineItemCost", {{"value", "12.5"}}},
           {"soldFormat", "FIXED_PRICE"},
           {"sku", "S-1"}},
  });
  auto r = map_one(o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 5u);
  EXPECT_EQ(r->items[0].quantity, 1);
  EXPECT_EQ(r->items[0].title, "(ohne Titel)");
  EXPECT_EQ(r->items[1].quantity, -1);
  EXPECT_EQ(r->items[1].title, "");
  EXPECT_EQ(r->items[2].quantity, 1);
  EXPECT_EQ(r->items[3].quantity, 1);
  EXPECT_FALSE(r->items[3].sku);
  EXPECT_EQ(r->items[3].item_id, std::optional<std::string>("123"));
  EXPECT_EQ(r->items[4].quantity, 0);
  EXPECT_EQ(r->items[4].unit_price, std::optional<std::string>("12.5"));
  EXPECT_EQ(r->items[4].sold_format, std::optional<std::string>("FIXED_PRICE"));
  EXPECT_EQ(r->items[4].sku, std::optional<std::string>("S-1"));
  // Line items have no date of their own here; each takes the creation time of its order.
  for (const auto& item : r->items) EXPECT_EQ(item.sold_at, r->created_at);
}

// line_amount turns eBay's cost for the whole line into a price per unit and a quantity. It
// divides only when the cents come out even: 25.5 for 3 is 2550 / 3 = 850, so 8.50 each. 10.00 for
// 3 leaves a remainder and becomes one unit at 10.00. The largest cost divided here has twelve
// digits before the point; with thirteen the line is kept as one unit. With a quantity of 1 or
// less the text is returned untouched, so "12.5" does not become "12.50".
TEST(OrderMapping, TheLineCostIsSplitIntoOneUnitsPrice) {
  struct Case {
    std::optional<std::string> cost;
    std::int64_t quantity;
    LineAmount expected;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"25.00", 2, {"12.50", 2}},
      {"25", 2, {"12.50", 2}},
      {"25.5", 3, {"8.50", 3}},
      {"0.00", 4, {"0.00", 4}},
      {"999999999999.98", 2, {"499999999999.99", 2}},
      // One unit, or no units to divide by: the cost as eBay wrote it.
      {"12.5", 1, {"12.5", 1}},
      {"7.00", 0, {"7.00", 0}},
      {"7.00", -1, {"7.00", -1}},
      {none, 3, {none, 3}},
      // No unit price in whole cents gives the total: one unit at the whole cost.
      {"10.00", 3, {"10.00", 1}},
      {"0.01", 2, {"0.01", 1}},
      // Forms eBay never writes are not divided either.
      {"12,50", 2, {"12,50", 1}},
      {"-4.00", 2, {"-4.00", 1}},
      {"12.345", 5, {"12.345", 1}},
      {" 25.00", 2, {" 25.00", 1}},
      {"25.", 2, {"25.", 1}},
      {".50", 2, {".50", 1}},
      {"1000000000000.00", 2, {"1000000000000.00", 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_amount(c.cost, c.quantity), c.expected) << c.cost.value_or("<none>") << " / " << c.quantity;
    // Whatever the rule chose, the line still comes to eBay's cost.
    const auto& got = line_amount(c.cost, c.quantity);
    // Price times quantity must equal the cost, for example 850 * 3 = 2550 cents. Rows without a
    // cost or with fewer than one unit have no such product and are left out.
    if (c.quantity >= 1 && got.unit_price) {
      EXPECT_EQ(commands::parse_cents(*got.unit_price) * got.quantity, commands::parse_cents(*c.cost)) << *c.cost;
    }
  }
}

TEST(OrderMapping, ALineOfTwoIsStoredWithOneUnitsPrice) {
  // The fake writes the line cost as price times quantity, so L-1 goes out as 25.00 for 2. L-3
  // sets its cost directly, to an amount that cannot be split by 3.
  auto order = map_one(ebay_order("O-1", "2024-05-01T18:30:05Z", "anna",
                                  {{"L-1", "Schal", "12.50", 2},
                                   {"L-2", "Mütze", "7.00", 1},
                                   {.line_item_id = "L-3", .price = "", .quantity = 3, .cost = "10.00"}}));
  ASSERT_TRUE(order);
  ASSERT_EQ(order->items.size(), 3u);
  EXPECT_EQ(order->items[0].unit_price, std::optional<std::string>("12.50"));
  EXPECT_EQ(order->items[0].quantity, 2);
  EXPECT_EQ(order->items[1].unit_price, std::optional<std::string>("7.00"));
  EXPECT_EQ(order->items[2].unit_price, std::optional<std::string>("10.00"));
  EXPECT_EQ(order->items[2].quantity, 1);
  // eBay's own values stay in the raw JSON.
  EXPECT_NE(order->raw_json.find(R"("lineItemCost":{"currency":"EUR","value":"25.00"})"), std::string::npos);
  // The stored line now says one unit, so the raw JSON is where the 3 that eBay reported can still
  // be found.
  EXPECT_NE(order->raw_json.find(R"("quantity":3)"), std::string::npos);
}

// Worked through: O-1 is 30.00 + 4.90 = 34.90, and its line discount is 50.00 - 30.00 = 20.00. O-2
// is 20.00 + 4.90 - 3.00 = 21.90. O-3 is 10.00 + 4.90 - 4.90 = 10.00. A discount that does not
// exist is left empty and not written as 0.00.
TEST(OrderMapping, AmountsAreWhatTheBuyerPaidTheSeller) {
  using testing_support::FakePricing;
  using O = std::optional<std::string>;
  struct Case {
    json order;
    O total, shipping, order_discount, line_discount;
  };
  json bare_total = ebay_order("O-5", "2024-05-01T18:30:05Z", "eve", {{"L-1", "Vase", "12.00", 1}});
  // Replaces the whole summary, so there is no delivery cost to read: shipping stays empty, unlike
  // the 0.00 of O-3 where delivery was discounted away. The total is 15.00 although the only line
  // costs 12.00, which shows that it does not come from the line.
  bare_total["pricingSummary"] = {{"total", {{"value", "15.00"}, {"currency", "EUR"}}}};
  const Case cases[] = {
      // 2 × 25,00 € discounted to 30,00 €, 4,90 € delivery
      {ebay_order("O-1", "2024-05-01T18:30:05Z", "anna",
                  {{.line_item_id = "L-1", .price = "25.00", .quantity = 2, .discounted = "30.00"}}, "",
                  {.delivery = "4.90"}),
       "34.90", "4.90", std::nullopt, "20.00"},
      // 3,00 € off the order
      {ebay_order("O-2", "2024-05-01T18:30:05Z", "bob", {{"L-1", "Mütze", "20.00", 1}}, "",
                  {.delivery = "4.90", .order_discount = "3.00"}),
       "21.90", "4.90", "3.00", std::nullopt},
      // delivery discounted to nothing; UK VAT that eBay remits is in eBay's total only
      {ebay_order("O-3", "2024-05-01T18:30:05Z", "carl",
                  {{.line_item_id = "L-1", .price = "10.00", .remitted_tax = "2.40"}}, "",
                  {.delivery = "4.90", .delivery_discount = "4.90", .ship_to_country = "GB"}),
       "10.00", "0.00", std::nullopt, std::nullopt},
      // only eBay's total: kept, less nothing
      {bare_total, "15.00", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto order = map_one(c.order);
    ASSERT_TRUE(order) << c.order.dump();
    EXPECT_EQ(order->total_amount, c.total) << c.order["orderId"];
    EXPECT_EQ(order->shipping_amount, c.shipping) << c.order["orderId"];
    EXPECT_EQ(order->discount_amount, c.order_discount) << c.order["orderId"];
    ASSERT_EQ(order->items.size(), 1u);
    EXPECT_EQ(order->items[0].discount_amount, c.line_discount) << c.order["orderId"];
    // The fake writes eBay's total as the definition gives it.
    if (c.order["orderId"] == "O-3") {
      // 10.00 plus 2.40 tax. This makes sure that eBay's total really differs from the expected
      // 10.00; otherwise the case would not show that the tax is left out.
      EXPECT_EQ(c.order["pricingSummary"]["total"]["value"], "12.40");
    }
  }
}

TEST(OrderMapping, BuyerAndAddressComeFromTheFirstShippingStep) {
  auto full = map_one(ebay_order("O-1", "2024-05-01T18:30:05Z", "anna", {}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->buyer.username, "anna");
  EXPECT_EQ(full->buyer.full_name, std::optional<std::string>("Erika Mustermann"));
  EXPECT_EQ(full->buyer.street, std::optional<std::string>("Hauptstraße 1"));
  EXPECT_EQ(full->buyer.postal_code, std::optional<std::string>("10115"));
  EXPECT_EQ(full->buyer.country_code, std::optional<std::string>("DE"));
  EXPECT_EQ(full->buyer.phone, std::optional<std::string>("0301234567"));
  // An address part that eBay does not send stays empty; it does not become an empty string.
  EXPECT_FALSE(full->buyer.company);
  EXPECT_EQ(full->total_amount, std::optional<std::string>("0.00"));  // no items, no delivery
  EXPECT_EQ(full->currency, std::optional<std::string>("EUR"));

  auto bare = map_one(minimal());
  // Only a missing buyer name gets the placeholder. The empty name further down is kept as it is.
  EXPECT_EQ(bare->buyer.username, "unbekannt");
  EXPECT_FALSE(bare->buyer.full_name);
  EXPECT_FALSE(bare->modified_at);
  EXPECT_TRUE(bare->items.empty());

  json empty_name = minimal();
  empty_name["buyer"] = {{"username", ""}};
  // An empty list of shipping steps has no first element to read, and the order must still be
  // mapped.
  empty_name["fulfillmentStartInstructions"] = json::array();
  EXPECT_EQ(map_one(empty_name)->buyer.username, "");
}

TEST(OrderMapping, RawJsonIsCompactWithSortedKeys) {
  json o = json::parse(R"({"orderId":"O-1", "creationDate":"2024-05-01T18:30:05Z", "b": {"z": 1, "a": [1.5, "ü"]}})");
  auto r = map_one(o);
  // nlohmann::json keeps object keys sorted, so the text does not depend on the order in which
  // eBay wrote them. The spaces of the input are gone and the ü is not escaped.
  EXPECT_EQ(r->raw_json, R"({"b":{"a":[1.5,"ü"],"z":1},"creationDate":"2024-05-01T18:30:05Z","orderId":"O-1"})");
}

TEST(EbayTime, WritesMillisecondsAndZ) {
  // The fraction is cut, not rounded: .9876 gives .987 and not .988.
  EXPECT_EQ(ebay_time(utc("2024-05-01T18:30:05.9876Z")), "2024-05-01T18:30:05.987Z");
  EXPECT_EQ(ebay_time(utc("2024-05-01 18:30:05")), "2024-05-01T18:30:05.000Z");
}

// Gives each test a signed-in adapter and an empty request log, so that counts and offsets cover
// the order requests of that test alone.
class OrderRetrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter.marketplace = "EBAY_AT";
    adapter.refresh_token = "mock";
    adapter.backend = auth::Direct{"mock", "mock"};
    adapter.env = auth::EbayEnv::mock(fake.base());
    // Signing in goes through the fake and yields the token that later requests carry. The log is
    // cleared after it, so the order matters.
    ASSERT_TRUE(adapter.authenticate());
    fake.clear_log();
  }
  // All n orders share one modification time that lies after `since`, so the whole list falls
  // inside the window asked for.
  void add_orders(int n) {
    std::vector<json> list;
    for (int i = 0; i < n; ++i)
      list.push_back({{"orderId", "O-" + std::to_string(i)},
                      {"creationDate", "2024-05-01T18:30:05Z"},
                      {"lastModifiedDate", "2024-05-01T18:30:05Z"}});
    fake.set_orders(std::move(list));
  }
  // The offsets in the order they were asked for, one per page request; the size is therefore also
  // the number of pages fetched.
  std::vector<std::string> offsets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests_to("/sell/fulfillment/v1/order")) out.push_back(r.param("offset"));
    return out;
  }
  const TimePoint since = utc("2024-05-01T00:00:00Z");
  FakeEbay fake;
  EbayAdapter adapter;
};

// 450 orders at 200 a page take three requests, the last of which returns 50. The filter has a
// start but no end, hence the open range after the two dots.
TEST_F(OrderRetrieval, PagesFollowTheTotalWithOffsetsOfWhatWasMapped) {
  add_orders(450);
  auto r = fetch_orders_paged(adapter, since);
  ASSERT_TRUE(r) << r.error().error.text();
  EXPECT_EQ(r->orders.size(), 450u);
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "200", "400"}));
  auto first = fake.requests_to("/sell/fulfillment/v1/order").front();
  EXPECT_EQ(first.param("filter"), "lastmodifieddate:[2024-05-01T00:00:00.000Z..]");
  EXPECT_EQ(first.param("limit"), "200");
  EXPECT_EQ(first.header("x-ebay-c-marketplace-id"), "EBAY_AT");
  EXPECT_EQ(first.header("authorization"), "Bearer at-1");
}

// The next offset counts mapped orders, not entries received. Page one has 200 entries, of which
// index 10 has no id, so 199 are mapped and page two starts at 199. It returns indexes 199 to 249,
// which is 51 orders, and 199 + 51 = 250. Callers must therefore cope with the same order arriving
// twice.
TEST_F(OrderRetrieval, AnUnmappableEntryShiftsTheNextPageBackByOne) {
  std::vector<json> list;
  for (int i = 0; i < 250; ++i)
    list.push_back({{"orderId", "O-" + std::to_string(i)},
                    {"creationDate", "2024-05-01T18:30:05Z"},
                    {"lastModifiedDate", "2024-05-01T18:30:05Z"}});
  list[10].erase("orderId");
  fake.set_orders(list);
  auto r = fetch_orders_paged(adapter, since);
  ASSERT_TRUE(r);
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "199"}));
  // The entry at index 199 came on both pages.
  EXPECT_EQ(r->orders.size(), 250u);
  EXPECT_EQ(r->orders[198].external_id, "O-199");
  EXPECT_EQ(r->orders[199].external_id, "O-199");
}

TEST_F(OrderRetrieval, WithoutTotalOnePageIsAllAndPagesOfUnmappableEntriesArePassedOver) {
  add_orders(300);
  // With no total there is nothing to page towards: the first 200 end the retrieval, and the
  // result counts as complete.
  fake.omit_total(true);
  auto no_total = fetch_orders_paged(adapter, since);
  ASSERT_TRUE(no_total);
  EXPECT_EQ(no_total->orders.size(), 200u);
  EXPECT_TRUE(no_total->complete);
  EXPECT_EQ(offsets().size(), 1u);

  fake.clear_log();
  fake.omit_total(false);
  fake.set_orders({});
  fake.override_total(5000);
  // The id is a number, so the entry cannot be mapped. An offset that counted only mapped orders
  // would stay at 0 and ask for the same page again; here it moves on by the one entry received.
  // The total of 5000 is never reached, so the page cap ends the loop and the result is
  // incomplete.
  fake.add_raw_page_entry(json{{"orderId", 1}});
  // A page with nothing mappable is passed over whole, up to the page cap.
  auto empty = fetch_orders_paged(adapter, since);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->orders.empty());
  EXPECT_FALSE(empty->complete);
  EXPECT_EQ(offsets().size(), static_cast<std::size_t>(kMaxPages));
  EXPECT_EQ(offsets()[1], "1");
}

TEST_F(OrderRetrieval, FiftyPagesAreTheCapAndTheResultSaysItIsIncomplete) {
  // One order more than the cap can hold: 50 * 200 + 1 = 10,001. The last one is not fetched, and
  // only `complete` tells the caller so.
  add_orders(kMaxPages * kPageLimit + 1);
  auto r = fetch_orders_paged(adapter, since);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->orders.size(), 10'000u);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(offsets().size(), 50u);
}

// The 400 orders from the first two pages are discarded with the failure, so a caller never
// mistakes part of the list for the whole. A 500 says nothing about the token, hence
// token_rejected stays false.
TEST_F(OrderRetrieval, AFailureOnPageThreeReturnsTheErrorAndNothingElse) {
  add_orders(450);
  fake.script_orders_answer(3, ScriptedAnswer{500, R"({"errors":[{"message":"intern"}]})"});
  auto r = fetch_orders_paged(adapter, since);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().token_rejected);
  EXPECT_EQ(r.error().error.text(),
            "eBay-Bestellabruf fehlgeschlagen (HTTP 500 Serverfehler). Bitte später erneut versuchen. eBay meldet: "
            "„intern“.");
}

// token_rejected lets a caller tell a refused token from other failures; only the 401 sets it
// here.
TEST_F(OrderRetrieval, RefusedTokenAndUnreadableAnswersAreTold) {
  fake.revoke_tokens();
  auto refused = fetch_orders_paged(adapter, since);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().token_rejected);
  EXPECT_TRUE(
      refused.error().error.text().starts_with("eBay-Bestellabruf fehlgeschlagen (HTTP 401 Nicht angemeldet)."));

  // The 1 means the next order request, although one has already been made in this test. The
  // status is 200, so it is the body that cannot be read.
  fake.script_orders_answer(1, ScriptedAnswer{200, "<html>", "text/html"});
  auto odd = fetch_orders_paged(adapter, since);
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().error.text().starts_with("Unerwartete Antwort von eBay (")) << odd.error().error.text();
  EXPECT_TRUE(odd.error().error.text().ends_with(")."));

  adapter.env = auth::EbayEnv::mock("http://127.0.0.1:1");
  // Unlike the paged call, fetch_orders_since hands back the plain error without the token flag.
  auto down = fetch_orders_since(adapter, since);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("eBay ist nicht erreichbar."));
  EXPECT_TRUE(down.error().text().ends_with(". Bitte Internetverbindung prüfen."));
}

}  // namespace
}  // namespace parvello::platforms::ebay::orders

namespace parvello::platforms::ebay::orders {
namespace {

TEST_F(OrderRetrieval, OrdersStoredUnchangedAreRecognisedUnreadAndStillMoveTheOffset) {
  add_orders(250);
  net::Client client;
  // No end is set, so the window stays open towards the present.
  const Window window{since, std::nullopt};
  // First sight: every order is read, mapped and given the fingerprint of its bytes.
  auto first = fetch_page(client, adapter, window, 0);
  ASSERT_TRUE(first) << first.error().error.text();
  ASSERT_EQ(first->orders.size(), 200u);
  EXPECT_EQ(first->known, 0);
  std::set<std::uint64_t> stored;
  for (const auto& o : first->orders) {
    // Must stop the test when a fingerprint is missing, because the next line dereferences it.
    ASSERT_TRUE(o.fingerprint) << o.external_id;
    stored.insert(*o.fingerprint);
  }
  // A set drops duplicates, so 200 entries prove that no two orders share a fingerprint. The ids
  // alone differ here, and that must be enough.
  EXPECT_EQ(stored.size(), 200u);

  // Again, with those 200 stored: only the rest is read, and the paging goes on after all.
  auto recognise = [&](std::span<const std::uint64_t> prints) {
    std::vector<bool> out;
    for (auto p : prints) out.push_back(stored.contains(p));
    return out;
  };
  auto again = fetch_page(client, adapter, window, 0, recognise);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->orders.empty());
  EXPECT_EQ(again->known, 200);
  EXPECT_EQ(again->entries, 200);
  // No order came back, yet the offset still moves by the 200 entries recognised. If it stayed at
  // 0, the remaining 50 orders would not be reached.
  EXPECT_EQ(next_offset(0, *again, std::nullopt), 200);

  // A changed order is new bytes: it is read and mapped again.
  fake.change_order("O-7", {{"orderPaymentStatus", "PAID"}});
  auto changed = fetch_page(client, adapter, window, 0, recognise);
  ASSERT_TRUE(changed);
  // O-7 has left its place for the end of the list, so the first page now holds 199 stored orders
  // and O-200, which was on page two before. O-7 itself is beyond this page, and the one order
  // read is new rather than changed.
  ASSERT_EQ(changed->orders.size(), 1u);
  EXPECT_EQ(changed->orders[0].external_id, "O-200");  // moved up one place: O-7 is listed last now
  EXPECT_EQ(changed->known, 199);
}

// Cutting the answer into single orders must not change what counts as readable. A missing comma
// or text after the closing brace fails the whole answer, even if one order in it is well formed.
// Brackets and an escaped quote inside a string must not end the array early. Valid JSON without
// an order list, such as [] or an object under "orders", is an empty page and not an error.
TEST_F(OrderRetrieval, AnAnswerThatDoesNotComeApartIsReadWholeWithTheSameVerdict) {
  struct Case {
    std::string body;
    std::size_t orders;
    bool ok;
  } cases[] = {
      {R"({"total":1,"orders":[{"orderId":"A","creationDate":"2024-05-01T18:30:05Z"}]})", 1, true},
      // A key written with an escape is the reader's to decode.
      {R"({"total":1,"ord\u0065rs":[{"orderId":"A","creationDate":"2024-05-01T18:30:05Z"}]})", 1, true},
      {R"({"total":1,"orders":[{"orderId":"A","creationDate":"2024-05-01T18:30:05Z"} {"orderId":"B"}]})", 0, false},
      {R"({"total":1,"orders":{"orderId":"A"}})", 0, true},
      {R"({"orders":[{"orderId":"A","creationDate":"2024-05-01T18:30:05Z","x":"}]\"{"}]} trailing)", 0, false},
      {R"({"orders":[{"orderId":"A","creationDate":"2024-05-01T18:30:05Z","x":"}]\"{"}]})", 1, true},
      {"[]", 0, true},
  };
  net::Client client;
  for (const auto& c : cases) {
    fake.script_orders_answer(1, ScriptedAnswer{200, c.body});
    // This callback recognises nothing, so each order that was read has to turn up in page->orders
    // and can be counted.
    auto page = fetch_page(client, adapter, Window{since, std::nullopt}, 0,
                           [](std::span<const std::uint64_t> p) { return std::vector<bool>(p.size(), false); });
    EXPECT_EQ(page.has_value(), c.ok) << c.body;
    if (page) {
      EXPECT_EQ(page->orders.size(), c.orders) << c.body;
    }
  }
}

}  // namespace
}  // namespace parvello::platforms::ebay::orders
