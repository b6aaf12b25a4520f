// "cancel_shipment" against the loopback Sendcloud.
#include "support/shipping_world.hpp"

using namespace parvello;
using testing_support::RecordingApp;
using testing_support::FakeSendcloud;
using Route = FakeSendcloud::Route;

namespace {

// Every test here begins with a draft shipment, and bought() takes it on to a purchased label by
// calling the real "buy_label" command. The cancel tests therefore act on rows the program wrote
// itself.
struct CancelShipment : testing_support::ShippingWorld {
  // EXPECT is used because the ASSERT macros return void and cannot stand in a method with a
  // result. After a failed purchase the id is still returned, so read the first failure of a test
  // first.
  std::int64_t bought() {
    const std::int64_t s = draft();
    auto a = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return s;
  }
  RecordingApp::Answer cancel(std::int64_t s) { return app.call("cancel_shipment", {{"shipmentId", s}}); }
};

TEST_F(CancelShipment, ADraftWasNeverAnnouncedButMissingKeysComeFirst) {
  const std::int64_t s = draft();
  EXPECT_EQ(cancel(s).value, "Diese Sendung wurde noch nicht beim Anbieter angemeldet.");
  EXPECT_EQ(cancel(999).value, "Sendung existiert nicht (mehr).");
  // The same draft now gets the message about missing keys, so the settings are checked before the
  // state of the shipment.
  rows.exec("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(cancel(s).value,
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  EXPECT_TRUE(sendcloud.requests_to("/shipments/shp-1/cancel").empty());
}

TEST_F(CancelShipment, AReportedShipmentIsCancelledItsOrdersStayShippedAndItsPendingLabelJobGoes) {
  const std::int64_t s = bought();
  const std::string provider_id = ships.column(s, "provider_shipment_id");
  // The job from the purchase is marked done first, so the reprint leaves a pending job beside a
  // finished one. The cancel must tell them apart: 0 pending and 1 done at the end.
  rows.exec("UPDATE print_jobs SET status = 'done' WHERE ref_id = " + std::to_string(s));
  ASSERT_TRUE(app.call("print_shipping_label", {{"shipmentId", s}}).ok);  // pending again
  // The reported state is written straight into the row, so no report to eBay has to run first.
  ships.set(s, "status = 'reported', tracking_reported = 1");
  rows.exec("UPDATE orders SET status = 'shipped'");

  auto a = cancel(s);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(sendcloud.requests_to("/shipments/" + provider_id + "/cancel").size(), 1u);
  EXPECT_EQ(ships.column(s, "status"), "cancelled");
  EXPECT_EQ(ships.column(s, "tracking_reported"), "0");
  EXPECT_EQ(ships.column(s, "tracking_number"), "JJD00990001");  // the purchase stays recorded
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders WHERE status <> 'shipped'"), 0);
  EXPECT_EQ(label_jobs(s, "pending"), 0);
  EXPECT_EQ(label_jobs(s, "done"), 1);
  // The items stay in the shipment.
  EXPECT_EQ(rows.count("SELECT count(*) FROM order_items WHERE shipment_id = " + std::to_string(s)), 2);
}

TEST_F(CancelShipment, ARefusalChangesNothingAndACancelledOneIsAskedAgain) {
  const std::int64_t s = bought();
  // The scripted 409 answers one request only; the later cancels succeed without further
  // scripting.
  sendcloud.script(Route::Cancel, {409, R"({"errors":[{"detail":"too late"}]})"});
  auto refused = cancel(s);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.value,
      "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs.");
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  EXPECT_EQ(label_jobs(s), 1);

  ASSERT_TRUE(cancel(s).ok);
  ASSERT_TRUE(cancel(s).ok);  // the provider decides again
  std::size_t cancels = 0;
  // ends_with adds 0 or 1 per request: one refused and two accepted cancels make 3.
  for (const auto& r : sendcloud.requests()) cancels += r.path.ends_with("/cancel");
  EXPECT_EQ(cancels, 3u);
}

TEST_F(CancelShipment, AReportOfACancelledShipmentIsRefused) {
  const std::int64_t s = bought();
  ASSERT_TRUE(cancel(s).ok);
  auto a = app.call("report_shipment_tracking", {{"shipmentId", s}});
  EXPECT_EQ(a.value, "Diese Sendung ist storniert — das Tracking wird nicht an eBay gemeldet.");
}

TEST_F(CancelShipment, ACancelWhileThePurchaseRunsIsRefused) {
  const std::int64_t s = draft();
  // The 400 ms keep the purchase open while the cancel is tried. Waiting for the announce request
  // makes sure that the purchase has really reached the provider by then.
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(400)));
  auto buying = app.call_async("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  wait_for_requests("/shipments/announce", 1);
  EXPECT_EQ(cancel(s).value,
            "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.");
  // get() waits for the purchase to end, after which the same shipment can be cancelled.
  EXPECT_TRUE(buying.get().ok);
  EXPECT_TRUE(cancel(s).ok);
}

}  // namespace
