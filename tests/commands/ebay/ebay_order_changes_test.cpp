// What eBay changes after an order was stored reaches the packing table: a cancellation
// or full refund stops the label purchase and the tracking report and shows on the
// shipment and the invoice; the buyer's newest ship-to address is the one the label goes
// to. Orders come through real sync runs from the loopback eBay, labels from the loopback
// Sendcloud.
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/shipping_world.hpp"
#include "sync/worker.hpp"

using namespace parvello;
using namespace std::chrono_literals;
using platforms::ebay::orders::ebay_time;
using testing_support::ebay_order;
using testing_support::FakeEbay;

namespace {

// The base class brings up the app, the database rows and the loopback Sendcloud, and this fixture
// adds a loopback eBay. A test sets orders on it, runs sync() to store them, packs them with
// draft_of() and then changes them on the eBay side. Such a change reaches the database with the
// next sync(), so the tests sync again before they look.
struct EbayOrderChanges : testing_support::ShippingWorld {
  void SetUp() override {
    // The override hides the base method, so without this call the base's own preparation would be
    // skipped.
    ShippingWorld::SetUp();
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", ebay.base()));
  }
  void sync() {
    auto r = sync::worker::run_sync_recorded(app);
    // The result has two layers: an empty r is a failed run with an error text, while a false
    // value inside it means that no account was there to sync.
    ASSERT_TRUE(r && *r) << (r ? "kein Konto" : r.error().text());
  }
  // A draft of wera's packed items of the given orders.
  std::int64_t draft_of(const std::vector<std::string>& orders) {
    // count() hands back the single integer a query yields, so it also serves to fetch an id.
    // Buyer and session come from a sync, which therefore has to run before draft_of().
    const std::int64_t buyer = rows.count("SELECT id FROM buyers WHERE external_id = 'wera'");
    const std::int64_t session = rows.count("SELECT max(id) FROM sessions");
    const std::int64_t s = ships.shipment(buyer, session);
    ships.set(s, "weight_kg = 1.0");
    // One UPDATE per order puts all its items into the shipment as packed. An order id that is not
    // stored makes the subquery NULL and changes no row, without an error.
    for (const auto& o : orders)
      rows.exec("UPDATE order_items SET shipment_id = " + std::to_string(s) + ", packed_at = datetime('now') " +
                "WHERE order_id = (SELECT id FROM orders WHERE external_id = '" + o + "')");
    return s;
  }
  nlohmann::json card(std::int64_t shipment) {
    auto list = app.call("list_shipments", nlohmann::json::object());
    for (const auto& s : list.value)
      if (s["id"] == shipment) return s;
    // Indexing this null by a key gives null again, so a missing shipment fails the comparison
    // with an array instead of passing as an empty list.
    return nullptr;
  }
  std::string sale_time(std::chrono::minutes ago) { return ebay_time(std::chrono::system_clock::now() - ago); }

  FakeEbay ebay;
};

TEST_F(EbayOrderChanges, ACancellationAfterTheDraftBuysNoLabelReportsNoTrackingAndTheCardSaysIt) {
  // Both orders belong to the same buyer, so they can share one shipment and the test can cancel
  // just one of them.
  ebay.set_orders({ebay_order("12-001", sale_time(10min), "wera", {{"L-1", "Vase"}}),
                   ebay_order("12-002", sale_time(9min), "wera", {{"L-2", "Krug"}})});
  sync();
  const std::int64_t s = draft_of({"12-001", "12-002"});
  EXPECT_EQ(card(s)["cancelled_orders"], nlohmann::json::array());

  // The buyer asks to cancel: the order stays paid, the card tells it.
  ebay.change_order("12-001", {{"cancelStatus", {{"cancelState", "IN_PROGRESS"}}}});
  // A request to cancel is not yet a cancellation: both orders must stay paid, and 12-001 appears
  // in the list of requests alone.
  sync();
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders WHERE payment_status = 'paid'"), 2);
  EXPECT_EQ(card(s)["cancel_requested_orders"], nlohmann::json::array({"12-001"}));

  // eBay cancels it.
  ebay.change_order("12-001", {{"cancelStatus", {{"cancelState", "CANCELED"}}}});
  sync();
  EXPECT_EQ(card(s)["cancelled_orders"], nlohmann::json::array({"12-001"}));
  // The order moves from one list to the other, so a finished cancellation no longer shows as a
  // request.
  EXPECT_EQ(card(s)["cancel_requested_orders"], nlohmann::json::array());

  // One cancelled order blocks the label for the whole shipment, although 12-002 is still valid.
  auto bought = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  ASSERT_FALSE(bought.ok);
  // A failed call carries its message as a plain JSON string, which is why it can be read as text
  // and must name the order.
  const std::string refusal = bought.value.get<std::string>();
  EXPECT_NE(refusal.find("12-001"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("bei eBay storniert"), std::string::npos) << refusal;
  // The refusal has to come before the announce request, and the shipment stays a draft.
  EXPECT_TRUE(sendcloud.requests_to("/shipments/announce").empty());
  EXPECT_EQ(ships.column(s, "status"), "draft");

  // A label bought before the cancellation: only the other order is reported to eBay.
  ships.set(s, "status = 'purchased', tracking_number = 'TRK1', carrier = 'dhl_de'");
  auto reported = app.call("report_shipment_tracking", {{"shipmentId", s}});
  ASSERT_TRUE(reported.ok) << reported.value.dump();
  // Here the cancelled order is left out instead of blocking the call: of two orders one is
  // reported.
  EXPECT_EQ(reported.value["orders_reported"], 1);
  EXPECT_TRUE(ebay.requests_to("/sell/fulfillment/v1/order/12-001/shipping_fulfillment").empty());
  EXPECT_EQ(ebay.requests_to("/sell/fulfillment/v1/order/12-002/shipping_fulfillment").size(), 1u);
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders WHERE external_id = '12-001' AND status = 'shipped'"), 0);
}

// A full refund, told through the payment status and not the cancel status, counts as a
// cancellation as well. With no order left to report, the call fails with a message rather than
// succeeding with a count of zero.
TEST_F(EbayOrderChanges, AShipmentOfOnlyCancelledOrdersReportsNothing) {
  ebay.set_orders({ebay_order("12-003", sale_time(10min), "wera", {{"L-3"}})});
  sync();
  const std::int64_t s = draft_of({"12-003"});
  ships.set(s, "status = 'purchased', tracking_number = 'TRK2', carrier = 'dhl_de'");
  ebay.change_order("12-003", {{"orderPaymentStatus", "FULLY_REFUNDED"}});
  sync();
  auto reported = app.call("report_shipment_tracking", {{"shipmentId", s}});
  ASSERT_FALSE(reported.ok);
  EXPECT_EQ(reported.value,
            "Bestellung 12-003 wurde bei eBay storniert — für eine stornierte Bestellung wird kein "
            "Tracking gemeldet.");
  EXPECT_TRUE(ebay.requests_to("/sell/fulfillment/v1/order/12-003/shipping_fulfillment").empty());
  EXPECT_EQ(ships.column(s, "status"), "purchased");
}

// The older order has a company and a second address line, the newer one has neither. Merging
// field by field would print "Hinterhaus 3. OG" under the Packstation, so the newer address must
// replace the older one as a whole.
TEST_F(EbayOrderChanges, TheNewestOrdersAddressIsTakenWholeUpToTheAnnounce) {
  auto works = ebay_order("12-010", sale_time(30min), "wera", {{"L-10"}});
  // This is a reference into the order's JSON, so the edits below change the order itself and have
  // to be made before it is handed to the fake.
  auto& ship_to = works["fulfillmentStartInstructions"][0]["shippingStep"]["shipTo"];
  ship_to["fullName"] = "Wera Wechsel";
  ship_to["companyName"] = "Wechsel Antik GmbH";
  ship_to["contactAddress"] = {{"addressLine1", "Werkstraße 9"},
                               {"addressLine2", "Hinterhaus 3. OG"},
                               {"postalCode", "10115"},
                               {"city", "Berlin"},
                               {"countryCode", "DE"}};
  auto packstation = ebay_order("12-011", sale_time(20min), "wera", {{"L-11"}});
  auto& to = packstation["fulfillmentStartInstructions"][0]["shippingStep"]["shipTo"];
  to["fullName"] = "Wera Wechsel";
  to["contactAddress"] = {
      {"addressLine1", "Packstation 123"}, {"postalCode", "20095"}, {"city", "Hamburg"}, {"countryCode", "DE"}};
  ebay.set_orders({works});
  sync();
  // The next sale, served by the next run.
  packstation["lastModifiedDate"] = sale_time(0min);
  ebay.add_order(packstation);
  sync();
  // The second order is stored beside the first, so two different addresses have been seen for one
  // buyer.
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders"), 2);

  const std::int64_t s = draft_of({"12-010", "12-011"});
  auto bought = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  ASSERT_TRUE(bought.ok) << bought.value.dump();
  const auto announce = sendcloud.requests_to("/shipments/announce");
  ASSERT_EQ(announce.size(), 1u);
  const auto address = nlohmann::json::parse(announce[0].body)["to_address"];
  EXPECT_EQ(address["name"], "Wera Wechsel");
  EXPECT_EQ(address["address_line_1"], "Packstation 123");
  EXPECT_EQ(address["postal_code"], "20095");
  EXPECT_EQ(address["city"], "Hamburg");
  // The keys must be absent from the request, so an empty string left in their place would fail
  // too.
  EXPECT_FALSE(address.contains("company_name")) << address.dump();
  EXPECT_FALSE(address.contains("address_line_2")) << address.dump();
}

}  // namespace
