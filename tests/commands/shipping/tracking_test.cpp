// "report_shipment_tracking" against the loopback eBay in mock mode.
#include <gtest/gtest.h>

#include "commands/shipping/shipments.hpp"
#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "support/sales_rows.hpp"
#include "support/shipment_rows.hpp"
#include "support/test_support.hpp"
#include "sync/token_cache.hpp"

using namespace parvello;
using testing_support::FakeEbay;
using testing_support::RecordingApp;
using testing_support::SalesRows;
using testing_support::ScriptedAnswer;
using testing_support::ShipmentRows;

namespace {

std::string fulfillment_path(const std::string& order) {
  return "/sell/fulfillment/v1/order/" + order + "/shipping_fulfillment";
}

// The member initialisers write the rows in order of dependency: accounts first, then the buyer,
// who needs the mock account, then the shipment, which needs the buyer and the session. Moving a
// member changes what exists when the next one runs.
struct TrackingReport : ::testing::Test {
  FakeEbay fake;
  RecordingApp app;
  SalesRows rows{app.db()};
  ShipmentRows ships{app.db()};
  // A lambda called on the spot, because the insert has to happen before the id can be read back.
  // The id is found by the keychain reference, so that reference must stay unique among the
  // accounts.
  std::int64_t mock_account = [this] {
    rows.exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
        "VALUES ('ebay', 'EBAY_DE', 'Mock-Server', 'mock')");
    return rows.count("SELECT id FROM accounts WHERE keychain_ref = 'mock'");
  }();
  std::int64_t demo_account = [this] {
    rows.exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
        "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
    return rows.count("SELECT id FROM accounts WHERE platform = 'demo'");
  }();
  std::int64_t stream = rows.session("Verkäufe 01.03.2026");
  std::int64_t anna = rows.buyer(mock_account, {.username = "anna_k"});
  std::int64_t shipment = ships.shipment(anna, stream, "purchased");

  void SetUp() override {
    // Mock mode and its base address have to be stored before the first report, so that the app
    // talks to the fake. Two tests below turn the mode off again to have no connected account.
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
    ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
    ships.set(shipment, "tracking_number = 'TRK1', carrier = 'dhl_de'");
  }

  // An order with this external id whose items (line-item ids) lie in the shipment.
  std::int64_t order(const std::string& external_id, const std::vector<std::string>& line_items,
                     std::int64_t account = 0) {
    // 0 stands for the mock account, since a default argument cannot name a member of the object.
    const std::int64_t o = rows.order(account ? account : mock_account, {.session_id = stream, .buyer_id = anna});
    rows.exec("UPDATE orders SET external_id = '" + external_id + "' WHERE id = " + std::to_string(o));
    for (const auto& li : line_items) {
      const std::int64_t item = rows.item(o, {});
      rows.exec("UPDATE order_items SET external_id = '" + li + "' WHERE id = " + std::to_string(item));
      ships.link(item, shipment);
    }
    return o;
  }
  RecordingApp::Answer report() { return app.call("report_shipment_tracking", {{"shipmentId", shipment}}); }
  // Keeps only the fulfilment calls, in the order they arrived, so that other requests to the same
  // server do not disturb the counts.
  std::vector<testing_support::LoggedRequest> fulfilments() {
    std::vector<testing_support::LoggedRequest> out;
    for (const auto& r : fake.requests())
      if (r.path.ends_with("/shipping_fulfillment")) out.push_back(r);
    return out;
  }
  std::string order_status(std::int64_t id) {
    return ships.value("SELECT status FROM orders WHERE id = " + std::to_string(id));
  }
};

// B-2 is created first but sent second: the order is that of the external ids, not of the rows.
// Both items of A-1 go into one request, so three items in two orders make two requests.
TEST_F(TrackingReport, OneFulfilmentPerOrderInByteOrderThenShipmentAndOrdersAreMarked) {
  const std::int64_t b2 = order("B-2", {"L-3"});
  const std::int64_t a1 = order("A-1", {"L-1", "L-2"});
  auto a = report();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, Json({{"shipment_id", shipment}, {"orders_reported", 2}}));

  const auto sent = fulfilments();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, fulfillment_path("A-1"));
  EXPECT_EQ(sent[1].path, fulfillment_path("B-2"));
  const auto first = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(first["lineItems"].dump(), R"([{"lineItemId":"L-1","quantity":1},{"lineItemId":"L-2","quantity":1}])");
  // The stored carrier "dhl_de" leaves as eBay's own code; the table at the end of the file shows
  // the mapping.
  EXPECT_EQ(first["shippingCarrierCode"], "DHL");
  EXPECT_EQ(first["trackingNumber"], "TRK1");

  EXPECT_EQ(ships.column(shipment, "status"), "reported");
  EXPECT_EQ(ships.column(shipment, "tracking_reported"), "1");
  // The row helper gives NULL back as the text "<null>", so this says that a time has been set.
  EXPECT_NE(ships.column(shipment, "shipped_at"), "<null>");
  EXPECT_EQ(order_status(a1), "shipped");
  EXPECT_EQ(order_status(b2), "shipped");
}

TEST_F(TrackingReport, EachLineIsReportedWithTheUnitsSoldNotOne) {
  order("A-1", {"L-1", "L-2"});
  // Changes only L-2, so the expected 1 and 3 also show that each quantity stays with its own
  // line.
  rows.exec("UPDATE order_items SET quantity = 3 WHERE external_id = 'L-2'");
  ASSERT_TRUE(report().ok);
  EXPECT_EQ(nlohmann::json::parse(fulfilments().at(0).body)["lineItems"].dump(),
            R"([{"lineItemId":"L-1","quantity":1},{"lineItemId":"L-2","quantity":3}])");
}

// The demo order is marked as shipped along with the eBay order, but it is neither sent nor
// counted in orders_reported.
TEST_F(TrackingReport, EbayAndDemoOrdersBothBecomeShippedOnlyEbayIsSent) {
  const std::int64_t ebay = order("E-1", {"L-1"});
  const std::int64_t demo = order("GEN-00001", {"D-1"}, demo_account);
  auto a = report();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["orders_reported"], 1);
  ASSERT_EQ(fulfilments().size(), 1u);
  EXPECT_EQ(fulfilments()[0].path, fulfillment_path("E-1"));
  EXPECT_EQ(order_status(ebay), "shipped");
  EXPECT_EQ(order_status(demo), "shipped");
}

TEST_F(TrackingReport, RefusalsComeInStepOrderBeforeEbayIsAsked) {
  struct Case {
    const char* what;
    std::string assignments;
    bool demo_items;
    std::string text;
  };
  // The first row breaks two rules, having no tracking number and only demo items, and expects the
  // tracking text, so that check comes first. NULL and an empty text count alike as no tracking
  // number.
  const std::vector<Case> cases = {
      {"no tracking, no eBay items", "tracking_number = NULL", true,
       "Die Sendung hat noch keine Trackingnummer — erst Label kaufen."},
      {"empty tracking", "tracking_number = ''", false,
       "Die Sendung hat noch keine Trackingnummer — erst Label kaufen."},
      {"demo items only", "tracking_number = 'T'", true,
       "Keine eBay-Bestellungen in dieser Sendung (Demo-Daten lassen sich nicht zurückmelden)."},
      {"cancelled", "tracking_number = 'T', status = 'cancelled'", false,
       "Diese Sendung ist storniert — das Tracking wird nicht an eBay gemeldet."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Takes the items of the previous case out of the shipment; otherwise an eBay order left over
    // from an earlier row would hide that a later one has demo items only.
    rows.exec("UPDATE order_items SET shipment_id = NULL");
    // Resets the status before the case applies its own assignments, so that a cancelled case
    // cannot affect one that comes after it.
    ships.set(shipment, "status = 'purchased'");
    // The running number keeps the external ids of orders and items distinct from case to case, as
    // the earlier rows stay in the database.
    const std::string k = std::to_string(++n);
    if (c.demo_items)
      order("GEN-" + k, {"D-" + k}, demo_account);
    else
      order("E-" + k, {"L-" + k});
    ships.set(shipment, c.assignments);
    auto a = report();
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.value, c.text) << c.what;
    EXPECT_TRUE(fake.requests().empty()) << c.what << ": the account was asked";
    EXPECT_EQ(ships.column(shipment, "tracking_reported"), "0") << c.what;
  }
}

// The message speaks of the demo data and not of a missing account, so the orders are looked at
// before an account is sought.
TEST_F(TrackingReport, DemoOnlyFailsAlsoWithoutAnyEbayAccount) {
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "0"));
  order("GEN-1", {"D-1"}, demo_account);
  EXPECT_EQ(report().value, "Keine eBay-Bestellungen in dieser Sendung (Demo-Daten lassen sich nicht zurückmelden).");
}

// Here there is an eBay order to send, so the search for an account is reached and ends the
// report.
TEST_F(TrackingReport, WithoutConnectedAccountNothingIsSent) {
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "0"));
  order("E-1", {"L-1"});
  auto a = report();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Kein eBay-Konto verbunden — Tracking kann nicht übermittelt werden.");
}

TEST_F(TrackingReport, UnknownShipmentIsADatabaseError) {
  auto a = app.call("report_shipment_tracking", {{"shipmentId", 4711}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value.dump();
}

// eBay has taken A-1 by the time B-2 fails, but nothing is marked here, not even A-1. The retry
// therefore starts from the beginning and sends A-1 a second time.
TEST_F(TrackingReport, TheSecondOfThreeFailingWritesNothingAndARetrySendsAllThree) {
  const std::int64_t o1 = order("A-1", {"L-1"});
  order("B-2", {"L-2"});
  order("C-3", {"L-3"});
  // Queued answers are used up one per fulfilment call, in this order: A-1 gets the 201, B-2 the
  // 500. Once the queue is empty the fake answers on its own again, which lets the retry succeed.
  fake.queue_fulfillment_answer({201, "", "application/json"});
  fake.queue_fulfillment_answer({500, R"({"errors":[{"message":"kaputt"}]})", "application/json"});
  auto failed = report();
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.get<std::string>().starts_with("eBay hat die Tracking-Übermittlung abgelehnt (HTTP 500"))
      << failed.value.dump();
  EXPECT_EQ(fulfilments().size(), 2u);  // the third is not tried
  EXPECT_EQ(ships.column(shipment, "status"), "purchased");
  EXPECT_EQ(ships.column(shipment, "tracking_reported"), "0");
  EXPECT_EQ(ships.column(shipment, "shipped_at"), "<null>");
  EXPECT_EQ(order_status(o1), "new");

  // Without this, the two calls of the failed report would be counted with the three of the retry.
  fake.clear_log();
  auto retried = report();
  ASSERT_TRUE(retried.ok) << retried.value.dump();
  EXPECT_EQ(retried.value["orders_reported"], 3);
  const auto sent = fulfilments();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, fulfillment_path("A-1"));
  EXPECT_EQ(sent[2].path, fulfillment_path("C-3"));
  EXPECT_EQ(order_status(o1), "shipped");
}

// A shipment that is already reported is not refused. The old date from 2020 makes sure that a
// renewed shipped_at cannot be mistaken for the one stored before.
TEST_F(TrackingReport, ReportingAgainSendsAgainAndRenewsShippedAt) {
  order("A-1", {"L-1"});
  ships.set(shipment, "status = 'reported', tracking_reported = 1, shipped_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(report().ok);
  EXPECT_EQ(fulfilments().size(), 1u);
  EXPECT_NE(ships.column(shipment, "shipped_at"), "2020-01-01 00:00:00");
  EXPECT_EQ(ships.column(shipment, "status"), "reported");
}

// eBay refuses a token the app held for valid: the report gets a fresh one and sends the
// order once more at once; a second refusal in the same report is told, in German, and
// the refused token is dropped.
TEST_F(TrackingReport, A401IsAnsweredWithAFreshTokenAndTheOrderSentOnceMore) {
  order("A-1", {"L-1"});
  order("B-2", {"L-2"});
  ASSERT_TRUE(report().ok);
  // Has to be the same scope the report uses for its token, or the lookups below would find
  // nothing; the next line makes sure that it does.
  const auto scope = sync::worker::TokenScope::of(platforms::ebay::auth::EbayEnv::mock(fake.base()), "mock");
  ASSERT_TRUE(app.token_cache().get(scope));
  // Taken after the first report has filled the cache, so that later counts show only the tokens
  // fetched because of a refusal.
  const std::size_t issued = fake.issued_tokens().size();
  const std::string refusal = R"({"errors":[{"errorId":1001,"message":"Invalid access token"}]})";

  fake.clear_log();
  fake.queue_fulfillment_answer({401, refusal, "application/json"});
  auto renewed = report();
  ASSERT_TRUE(renewed.ok) << renewed.value.dump();
  EXPECT_EQ(renewed.value["orders_reported"], 2);
  EXPECT_EQ(fake.issued_tokens().size(), issued + 1);
  const auto sent = fulfilments();
  // A-1 is refused, then sent again with the new token, and B-2 follows: three calls for two
  // orders.
  ASSERT_EQ(sent.size(), 3u) << "the refused order once more, then the next";
  EXPECT_EQ(sent[0].path, sent[1].path);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + fake.issued_tokens().back());
  EXPECT_EQ(app.token_cache().get(scope)->access_token, fake.issued_tokens().back());

  // Two refusals in a row: the first uses up the single renewal, the second ends the report. Only
  // one queued 401 would be overcome as before.
  fake.queue_fulfillment_answer({401, refusal, "application/json"});
  fake.queue_fulfillment_answer({401, refusal, "application/json"});
  auto refused = report();
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "eBay hat die Tracking-Übermittlung abgelehnt (HTTP 401 Nicht angemeldet). eBay meldet: „Invalid access "
            "token“.");
  EXPECT_FALSE(app.token_cache().get(scope));
  // The two extra tokens belong to the two reports with a refusal; the second 401 did not fetch
  // another.
  EXPECT_EQ(fake.issued_tokens().size(), issued + 2) << "one fresh token per report";
}

// A NULL carrier does not stop the report on the app's side. The request goes out with an empty
// code, the fake's 400 turns it into an error, and the shipment stays unreported.
TEST_F(TrackingReport, AMissingCarrierIsSentAsTheEmptyTextWhichEbayRefusesAndNothingIsMarked) {
  order("A-1", {"L-1"});
  ships.set(shipment, "carrier = NULL");
  auto a = report();
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("eBay hat die Tracking-Übermittlung abgelehnt (HTTP 400"))
      << a.value.dump();
  EXPECT_EQ(nlohmann::json::parse(fulfilments().at(0).body)["shippingCarrierCode"], "");
  EXPECT_EQ(ships.column(shipment, "tracking_reported"), "0");
}

TEST(EbayCarrierCode, KnownCodesMapAndOthersAreUpperCased) {
  using commands::shipping::ebay_carrier_code;
  // Case does not matter on input. A known code with a two-letter ending loses the ending:
  // "gls_it" becomes "gls" and then "GLS". Any other text is kept whole and upper-cased: "gls_deu"
  // has three letters, "gls_d1" a digit, "_de" no carrier in front, and "dhl_parcel" is no known
  // code. "post" and "dp" are known, yet "post_nl" and "dp_at" keep their endings, because they
  // must not turn into DeutschePost.
  const std::pair<const char*, const char*> cases[] = {
      {"DHL_DE", "DHL"},
      {"dhl", "DHL"},
      {"dhl_express", "DHLExpress"},
      {"DPD", "DPD"},
      {"ups", "UPS"},
      {"gls", "GLS"},
      {"dp", "DeutschePost"},
      {"post", "DeutschePost"},
      {"Deutsche_Post", "DeutschePost"},
      {"evri", "Hermes"},
      {"HERMES", "Hermes"},
      {"fedex", "FedEx"},
      {"colissimo", "COLISSIMO"},
      {"PostNL", "POSTNL"},
      {"", ""},
      // Sendcloud's national branches go to eBay as their carrier.
      {"gls_de", "GLS"},
      {"GLS_IT", "GLS"},
      {"hermes_de", "Hermes"},
      {"hermes_at", "Hermes"},
      {"dpd_at", "DPD"},
      {"dhl_express_de", "DHLExpress"},
      {"ups_de", "UPS"},
      // Only a two-letter suffix on a carrier is a branch; postal services stay apart.
      {"post_nl", "POST_NL"},
      {"dp_at", "DP_AT"},
      {"dhl_parcel_gb", "DHL_PARCEL_GB"},
      {"gls_deu", "GLS_DEU"},
      {"gls_d1", "GLS_D1"},
      {"_de", "_DE"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ebay_carrier_code(in), out) << in;
}

}  // namespace
