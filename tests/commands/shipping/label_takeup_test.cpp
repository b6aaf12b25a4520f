// A label purchase cut off when the program ended (a restart during the purchase) is
// taken up at the next start with the request it was claimed with, never bought twice.
#include "commands/shipping/shipments.hpp"
#include "shipping/in_flight.hpp"
#include "support/shipping_world.hpp"

using namespace parvello;
using testing_support::FakeSendcloud;
using Route = FakeSendcloud::Route;

namespace {

// The tests bring a row into a state that a cut-off purchase can leave, then run the take-up
// directly, as a start of the program would.
struct CutPurchase : testing_support::ShippingWorld {
  std::string ref(std::int64_t s) { return "LS-" + std::to_string(s); }
  // The row as a claim leaves it before anything was sent.
  void claimed(std::int64_t s, const std::string& price = "4.49") {
    ships.set(s, "label_reference = '" + ref(s) + "', label_attempts = 1, label_attempt_option = 'dhl:paket', " +
                     "label_attempt_price = '" + price + "'");
  }
  // The result counts the purchases that were completed. Rows that are skipped and take-ups that
  // fail do not add to it.
  std::int64_t take_up() { return commands::shipping::take_up_cut_purchases(app); }
  // Expects a single shipment at the fake in total, so it suits tests that buy for one row. The
  // claim columns must be empty again, because a leftover would make a finished purchase look like
  // a cut one.
  void expect_bought_once(std::int64_t s, const std::string& cost) {
    EXPECT_EQ(ships.column(s, "status"), "purchased");
    EXPECT_EQ(sendcloud.shipments().size(), 1u) << "one label at Sendcloud";
    EXPECT_EQ(ships.column(s, "cost"), cost);
    EXPECT_EQ(ships.column(s, "label_reference"), "<null>");
    EXPECT_EQ(ships.column(s, "label_error"), "<null>");
    EXPECT_TRUE(file(ships.column(s, "label_path")).starts_with("%PDF-"));
    EXPECT_EQ(label_jobs(s), 1);
    for (const char* kept : {"label_attempt_option", "label_attempt_price", "label_attempt_format"})
      EXPECT_EQ(ships.column(s, kept), "<null>") << kept;
  }
};

TEST_F(CutPurchase, ALabelPaidButNotRecordedIsTakenOverWithTheConfirmedPrice) {
  const std::int64_t s = draft();
  // The purchase reaches Sendcloud; the program ends before its record is written.
  rows.exec(
      "CREATE TRIGGER no_purchase BEFORE UPDATE OF status ON shipments WHEN NEW.status = 'purchased' "
      "BEGIN SELECT RAISE(ABORT, 'beendet'); END");
  // The trigger aborts the update that records the purchase, so the command fails although the
  // announcement has already been accepted.
  ASSERT_FALSE(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}, {"price", "4.49"}}).ok);
  rows.exec("DROP TRIGGER no_purchase");
  // The claim outlives the failed record. The take-up depends on that, since option and price are
  // known from nowhere else after a restart.
  EXPECT_EQ(ships.column(s, "label_attempt_option"), "dhl:paket");
  EXPECT_EQ(ships.column(s, "label_attempt_price"), "4.49");

  EXPECT_EQ(take_up(), 1);
  const auto announced = sendcloud.requests_to("/shipments/announce");
  // One announcement came from the purchase and one from the take-up. Both carry the same
  // reference, for which the provider holds one shipment, so two requests still make one label.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(announced[1].body)["external_reference_id"], ref(s)) << "asked under its reference";
  expect_bought_once(s, "4.49");
  EXPECT_EQ(take_up(), 0) << "once";
}

TEST_F(CutPurchase, APurchaseThatNeverReachedSendcloudIsMadeOnce) {
  const std::int64_t s = draft();
  claimed(s);
  EXPECT_EQ(take_up(), 1);
  ASSERT_EQ(sendcloud.requests_to("/shipments/announce").size(), 1u);
  expect_bought_once(s, "4.49");
}

TEST_F(CutPurchase, ALabelAnnouncedUnderItsReferenceIsTakenNotBoughtAgain) {
  const std::int64_t s = draft();
  claimed(s);
  // Places the shipment at the fake without the app's involvement, as if the answer to the
  // announcement had been lost.
  const auto held = sendcloud.announce_directly(ref(s));
  EXPECT_EQ(take_up(), 1);
  expect_bought_once(s, "4.49");
  // The id matches the shipment that was already held, so it was adopted and not replaced by a new
  // one.
  EXPECT_EQ(ships.column(s, "provider_shipment_id"), held["id"].get<std::string>());
}

TEST_F(CutPurchase, ARecordedPurchaseWithoutItsLabelLoadsAndQueuesTheLabel) {
  const std::int64_t s = draft();
  ASSERT_TRUE(app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}, {"price", "4.49"}}).ok);
  // As the row stands between the record and the label's download.
  ships.set(s, "label_path = NULL, label_format = NULL, label_attempt_option = 'dhl:paket'");
  // Removing the purchase's own job means that the one job counted later must come from the
  // take-up.
  rows.exec("DELETE FROM print_jobs");
  // This empties the request log while the fake keeps its shipments. An announcement seen after
  // this would be a second purchase.
  sendcloud.clear_log();
  EXPECT_EQ(take_up(), 1);
  EXPECT_TRUE(sendcloud.requests_to("/shipments/announce").empty());
  expect_bought_once(s, "4.49");
}

TEST_F(CutPurchase, WhatTheSellerWasToldOrWhatRunsNowIsLeftAlone) {
  // Three rows that must be passed over, each for a different reason: one already carries an error
  // text, one is being worked on right now, and one is completely bought.
  const std::int64_t told = draft();
  claimed(told);
  ships.set(told, "label_error = 'Sendcloud antwortet nicht'");
  const std::int64_t running = draft();
  claimed(running);
  // In the database this row looks just like a cut purchase. The mark held in memory is what tells
  // a running one apart from one that was interrupted.
  auto mark = app.in_flight().try_acquire(shipping::shipment_key(running));
  const std::int64_t done = draft();
  ASSERT_TRUE(app.call("buy_label", {{"shipmentId", done}, {"shippingOptionCode", "dhl:paket"}}).ok);
  sendcloud.clear_log();

  EXPECT_EQ(take_up(), 0);
  EXPECT_TRUE(sendcloud.requests().empty());
  EXPECT_EQ(ships.column(told, "label_error"), "Sendcloud antwortet nicht");
  EXPECT_EQ(ships.column(running, "status"), "draft");
}

TEST_F(CutPurchase, ATakeUpThatFailsSaysSoOnTheShipmentAndIsNotTriedAtEveryStart) {
  const std::int64_t s = draft();
  claimed(s);
  sendcloud.script(Route::Announce, testing_support::refused_announcement("Adresse unbekannt"));
  EXPECT_EQ(take_up(), 0);
  // The provider's own refusal text sits in the middle of the stored one, so the seller learns
  // both the cause and what to do next.
  EXPECT_EQ(ships.column(s, "label_error"),
            "Der Labelkauf „" + ref(s) +
                "“ wurde von einem Neustart unterbrochen und konnte nicht fortgesetzt werden: Sendcloud konnte die "
                "Sendung nicht anmelden: Adresse unbekannt (Details in der Sendcloud-Oberfläche) — bitte „Label "
                "kaufen“ wiederholen; ein schon angelegtes Label wird übernommen, nicht neu berechnet.");
  EXPECT_EQ(ships.column(s, "status"), "draft");
  sendcloud.clear_log();
  // The second start sends nothing, so a refusal that would come every time is not repeated at
  // each start. Buying again is left to the seller.
  EXPECT_EQ(take_up(), 0);
  EXPECT_TRUE(sendcloud.requests().empty());
}

}  // namespace
