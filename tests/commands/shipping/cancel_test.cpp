// "cancel_shipment" against the loopback Sendcloud.
#include "fakes/fake_cups_jobs.hpp"
#include "printing/queue.hpp"
#include "shipping/in_flight.hpp"
#include "support/shipping_world.hpp"

using namespace parvello;
using testing_support::FakeSendcloud;
using testing_support::RecordingApp;
using Route = FakeSendcloud::Route;

namespace {

// The two helpers go through app.call like the user interface would, so a test sees the command's
// own answer: ok plus either a result or the German text in value.
struct CancelShipment : testing_support::ShippingWorld {
  // Buys through the loopback provider, which leaves a purchased row, a label file and one label
  // job. EXPECT is used because ASSERT cannot return from a function with a result, so the id
  // comes back even if the purchase failed.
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
  rows.exec("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  // The same draft that was refused for its status above is now refused for the missing key, which
  // shows that the key check runs before the status is looked at.
  EXPECT_EQ(cancel(s).value,
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  EXPECT_TRUE(sendcloud.requests_to("/shipments/shp-1/cancel").empty());
}

TEST_F(CancelShipment, AReportedShipmentIsCancelledItsOrdersStayShippedAndItsPendingLabelJobGoes) {
  const std::int64_t s = bought();
  const std::string provider_id = ships.column(s, "provider_shipment_id");
  // The purchase has queued one job. Marking it done lets the reprint below add a second one, so
  // that a finished and a pending job exist side by side when the shipment is cancelled.
  rows.exec("UPDATE print_jobs SET status = 'done' WHERE ref_id = " + std::to_string(s));
  ASSERT_TRUE(app.call("print_shipping_label", {{"shipmentId", s}}).ok);  // pending again
  ships.set(s, "status = 'reported', tracking_reported = 1");
  rows.exec("UPDATE orders SET status = 'shipped'");

  auto a = cancel(s);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  // The provider is addressed by its own shipment id, not by the local row id, and exactly one
  // request may go out.
  EXPECT_EQ(sendcloud.requests_to("/shipments/" + provider_id + "/cancel").size(), 1u);
  EXPECT_EQ(ships.column(s, "status"), "cancelled");
  EXPECT_EQ(ships.column(s, "tracking_reported"), "0");
  EXPECT_EQ(ships.column(s, "tracking_number"), "JJD00990001");  // the purchase stays recorded
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders WHERE status <> 'shipped'"), 0);
  EXPECT_EQ(label_jobs(s, "pending"), 0);
  // The finished job survives as a record of what was printed; of the two jobs the pending one is
  // removed.
  EXPECT_EQ(label_jobs(s, "done"), 1);
  // The items stay in the shipment.
  EXPECT_EQ(rows.count("SELECT count(*) FROM order_items WHERE shipment_id = " + std::to_string(s)), 2);
}

TEST_F(CancelShipment, ARefusalChangesNothingAndACancelledOneIsAskedAgain) {
  const std::int64_t s = bought();
  // The scripted answer serves one request. The next cancel below gets the fake's normal behaviour
  // again.
  sendcloud.script(Route::Cancel, {409, R"({"errors":[{"detail":"too late"}]})"});
  auto refused = cancel(s);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.value,
      "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs.");
  EXPECT_EQ(ships.column(s, "status"), "purchased");
  EXPECT_EQ(label_jobs(s), 1);

  ASSERT_TRUE(cancel(s).ok);
  // Asked again, Sendcloud decides: it has cancelled this one already.
  EXPECT_EQ(
      cancel(s).value,
      "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs.");
  EXPECT_EQ(ships.column(s, "status"), "cancelled");
  std::size_t cancels = 0;
  // A bool adds 0 or 1, so this counts the cancel requests. Three are expected: the scripted 409,
  // the success, and the repeat on the cancelled row, which is sent on instead of being answered
  // locally.
  for (const auto& r : sendcloud.requests()) cancels += r.path.ends_with("/cancel");
  EXPECT_EQ(cancels, 3u);
}

TEST_F(CancelShipment, TheVoidLabelLeavesTheShipmentAndItsFailedJobsGoToo) {
  const std::int64_t s = bought();
  // The job from the purchase becomes the failed one, and the print call after it adds a pending
  // one. Both must be gone after the cancel, hence the count of 0 without a status filter.
  rows.exec("UPDATE print_jobs SET status = 'failed', attempts = 5 WHERE ref_id = " + std::to_string(s));
  ASSERT_TRUE(app.call("print_shipping_label", {{"shipmentId", s}}).ok);  // one pending beside it
  ASSERT_TRUE(cancel(s).ok);
  EXPECT_EQ(ships.column(s, "label_path"), "<null>");
  EXPECT_EQ(ships.column(s, "label_format"), "<null>");
  EXPECT_EQ(rows.count("SELECT count(*) FROM print_jobs WHERE ref_id = " + std::to_string(s)), 0);

  // "Alle nicht gedruckten jetzt drucken" then has nothing of it to revive.
  printing::queue::Environment env;
  std::vector<std::string> printed;
  testing_support::FakeCupsJobs cups;
  // Both hooks note the file path before accepting the job, so a label sent as PDF or as raw data
  // would show up in the same list.
  env.printer.print_pdf_media = [&](const std::optional<std::string>& printer, const std::filesystem::path& file,
                                    std::string_view, std::string_view title,
                                    printing::driver_macos::Scaling) -> Result<std::string> {
    printed.push_back(file.string());
    return cups.accept(printer, title);
  };
  env.printer.print_raw = [&](const std::optional<std::string>& printer, const std::filesystem::path& file,
                              std::string_view title) -> Result<std::string> {
    printed.push_back(file.string());
    return cups.accept(printer, title);
  };
  cups.wire(env.printer);
  // Reviving unprinted jobs has to come before the queue pass. Otherwise a leftover failed job
  // would stay unnoticed by process_once.
  ASSERT_TRUE(app.call("print_all_unprinted").ok);
  ASSERT_TRUE(printing::queue::process_once(app, env));
  // Shipping label files are named "versand_" plus the shipment id, so the prefix is enough to
  // recognise one.
  for (const auto& f : printed) EXPECT_EQ(f.find("versand_"), std::string::npos) << f;
}

TEST_F(CancelShipment, ATrackingReportWaitsForTheShipmentsProviderAction) {
  const std::int64_t s = bought();
  // Holding the mark stands in for a running provider action. It must stay in scope until the
  // command has answered, because the report is refused on account of this key.
  auto mark = app.in_flight().try_acquire(shipping::shipment_key(s));
  ASSERT_TRUE(mark);
  EXPECT_EQ(app.call("report_shipment_tracking", {{"shipmentId", s}}).value,
            "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.");
}

TEST_F(CancelShipment, AReportOfACancelledShipmentIsRefused) {
  const std::int64_t s = bought();
  ASSERT_TRUE(cancel(s).ok);
  auto a = app.call("report_shipment_tracking", {{"shipmentId", s}});
  EXPECT_EQ(a.value, "Diese Sendung ist storniert — das Tracking wird nicht an eBay gemeldet.");
}

TEST_F(CancelShipment, ACancelWhileThePurchaseRunsIsRefused) {
  const std::int64_t s = draft();
  sendcloud.script(Route::Announce, announced(std::chrono::milliseconds(400)));
  auto buying = app.call_async("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  // The announcement must have arrived before the cancel is tried. Without this wait the cancel
  // could run first and be refused as a plain draft, with a different text.
  wait_for_requests("/shipments/announce", 1);
  EXPECT_EQ(cancel(s).value,
            "Für diese Sendung läuft gerade ein Vorgang bei Sendcloud — bitte warten, bis er fertig ist.");
  // get() waits for the purchase to end. After that the shipment is free again and the same cancel
  // goes through.
  EXPECT_TRUE(buying.get().ok);
  EXPECT_TRUE(cancel(s).ok);
}

}  // namespace
