// Discarding shipments and queueing stored labels again, through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "shipping/in_flight.hpp"
#include "support/sales_rows.hpp"
#include "support/shipment_rows.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::RecordingApp;
using testing_support::SalesRows;
using testing_support::ShipmentRows;

namespace {

// Members are initialised in the order they are declared, and each row needs the ids of earlier
// ones: buyer and session before the order, the order before its items, the items before the
// shipment that links them. Reordering them would use ids that are not set yet.
struct ShipmentEnd : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  ShipmentRows ships{app.db()};
  std::int64_t account = rows.account();
  std::int64_t stream = rows.session("Verkäufe 01.03.2026");
  std::int64_t anna = rows.buyer(account, {.username = "anna_k"});
  std::int64_t order = rows.order(account, {.session_id = stream, .buyer_id = anna});
  std::int64_t item1 = rows.item(order, {.sequence_no = 1, .packed_at = "2026-03-01 20:00:00"});
  std::int64_t item2 = rows.item(order, {.sequence_no = 2, .packed_at = "2026-03-01 20:00:00"});
  // The lambda runs once per test while the fixture is built, so every test starts with a draft
  // that holds both items.
  std::int64_t shipment = [this] {
    const std::int64_t s = ships.shipment(anna, stream);
    ships.link(item1, s);
    ships.link(item2, s);
    return s;
  }();

  // Counts the shipment's label jobs whatever their status, so a result of 0 means that pending,
  // failed and done ones are all gone.
  std::int64_t label_jobs() {
    return rows.count("SELECT count(*) FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = " +
                      std::to_string(shipment));
  }
  // The payload path need not exist: the tests using this helper look at the job rows and do not
  // print them.
  void add_job(const std::string& status) {
    rows.exec("INSERT INTO print_jobs (kind, ref_id, payload_path, status) VALUES ('shipping_label', " +
              std::to_string(shipment) + ", '/x.pdf', '" + status + "')");
  }
  std::int64_t linked() {
    return rows.count("SELECT count(*) FROM order_items WHERE shipment_id = " + std::to_string(shipment));
  }
  RecordingApp::Answer discard() { return app.call("delete_draft_shipment", {{"shipmentId", shipment}}); }
  RecordingApp::Answer print() { return app.call("print_shipping_label", {{"shipmentId", shipment}}); }
  // Writes a real file, since printing is refused when the stored path has no file behind it. The
  // path depends on the shipment id alone, so calling this again rewrites the same file and
  // returns the same string.
  std::string label_file() {
    const auto path = app.data_dir() / "labels" / ("versand_" + std::to_string(shipment) + ".pdf");
    // An ofstream does not create directories, so without this the file would silently not be
    // written.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "%PDF-1.4 label";
    return path.string();
  }
};

TEST_F(ShipmentEnd, DiscardingADraftFreesItsItemsAndDropsItsLabelJobs) {
  add_job("pending");
  add_job("failed");
  auto a = discard();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(ships.column(shipment, "id"), "<none>");
  EXPECT_EQ(linked(), 0);
  EXPECT_EQ(label_jobs(), 0);
  // The items keep their packed mark, ready for the next finish at the packing table.
  EXPECT_EQ(rows.count("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL"), 2);
}

TEST_F(ShipmentEnd, OnlyDraftsAndCancelledShipmentsAreDiscarded) {
  for (const std::string status : {"purchased", "printed", "reported"}) {
    ships.set(shipment, "status = '" + status + "'");
    auto a = discard();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Sendung mit Status „" + status + "“ kann nicht verworfen werden — erst stornieren.");
    // A refusal leaves both items linked, so the next status in the loop starts from the same
    // state.
    EXPECT_EQ(linked(), 2);
  }
  ships.set(shipment, "status = 'cancelled'");
  EXPECT_TRUE(discard().ok);
  // The discard before this removed the row itself, so a second one finds nothing instead of
  // succeeding quietly.
  EXPECT_EQ(app.call("delete_draft_shipment", {{"shipmentId", shipment}}).value, "Sendung existiert nicht (mehr).");
}

// A purchase that timed out may have been paid; discarding would lose its reference and
// the next draft would buy a second label.
TEST_F(ShipmentEnd, ADraftWithAPurchaseWithoutAnswerStaysUntilThePurchaseIsSettled) {
  // The status is still draft, which would normally allow the discard. The stored reference is
  // what marks a purchase whose outcome is unknown.
  ships.set(shipment, "label_reference = 'LS-" + std::to_string(shipment) + "', label_attempts = 1");
  auto a = discard();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Der Labelkauf „LS-" + std::to_string(shipment) +
                         "“ für diese Sendung blieb ohne Antwort — vielleicht hat Sendcloud das Label schon angelegt. "
                         "Bitte zuerst „Label kaufen“ wiederholen: ein angelegtes Label wird übernommen, nicht neu "
                         "berechnet, und kann danach storniert werden.");
  EXPECT_EQ(linked(), 2);
  EXPECT_EQ(ships.column(shipment, "label_reference"), "LS-" + std::to_string(shipment));
  // Once the purchase is settled (here: refused), the draft goes.
  ships.set(shipment, "label_reference = NULL");
  // label_attempts is still 1 at this point, so it is the reference alone that blocks a discard,
  // not the fact that a purchase was once tried.
  EXPECT_TRUE(discard().ok);
  EXPECT_EQ(linked(), 0);
}

TEST_F(ShipmentEnd, ADraftWithADeliveryNoteGoesAndTheNoteStaysListed) {
  const std::int64_t note = ships.document("delivery_note", "LS-2026-0001", anna, shipment);
  add_job("pending");
  auto a = discard();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(ships.column(shipment, "id"), "<none>");
  EXPECT_EQ(linked(), 0);
  EXPECT_EQ(label_jobs(), 0);
  auto listed = app.call("list_documents");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 1u);
  // The note keeps its id, number and buyer and loses just its link to the shipment. Deleting it
  // along with the draft would leave a gap in the listed documents.
  EXPECT_EQ(listed.value[0]["id"], note);
  EXPECT_EQ(listed.value[0]["number"], "LS-2026-0001");
  EXPECT_TRUE(listed.value[0]["shipment_id"].is_null());
  EXPECT_EQ(listed.value[0]["buyer_id"], anna);
}

TEST_F(ShipmentEnd, AnInvoiceOrCreditNoteKeepsItsShipmentAndSaysSo) {
  // A cancelled shipment could be discarded, so the refusal below can come from the document
  // alone.
  ships.set(shipment, "status = 'cancelled'");
  const std::int64_t invoice = ships.document("invoice", "RE-2026-0007", anna, shipment);
  add_job("pending");
  auto a = discard();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "Zu dieser Sendung gehört die Rechnung RE-2026-0007 — sie kann nicht verworfen werden. Bitte stattdessen "
            "ein Label kaufen.");
  EXPECT_EQ(ships.column(shipment, "status"), "cancelled");
  EXPECT_EQ(linked(), 2);
  // The job is still there, so the document check takes effect before anything is removed.
  EXPECT_EQ(label_jobs(), 1);

  // With the first invoice gone, the credit note becomes the one document tied to this shipment.
  // The invoice it refers to is created without a shipment, since otherwise the refusal might name
  // that invoice instead.
  rows.exec("DELETE FROM documents WHERE id = " + std::to_string(invoice));
  const std::int64_t other = ships.document("invoice", "RE-2026-0008", anna, std::nullopt);
  ships.document("credit_note", "GS-2026-0001", anna, shipment, other);
  EXPECT_EQ(discard().value,
            "Zu dieser Sendung gehört die Gutschrift GS-2026-0001 — sie kann nicht verworfen werden. Bitte "
            "stattdessen ein Label kaufen.");
}

TEST_F(ShipmentEnd, ADiscardWhileAProviderActionRunsIsRefused) {
  auto mark = app.in_flight().try_acquire(shipping::shipment_key(shipment));
  ASSERT_TRUE(mark);
  auto a = discard();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, std::string(shipping::kShipmentBusyText));
  EXPECT_EQ(linked(), 2);
  // Releasing the mark is enough to make the same discard succeed, so the refusal left nothing
  // behind in the row.
  mark.reset();
  EXPECT_TRUE(discard().ok);
}

TEST_F(ShipmentEnd, PrintQueuesTheStoredFileEachTime) {
  ships.set(shipment, "status = 'printed', label_path = '" + label_file() + "'");
  auto first = print();
  auto second = print();
  ASSERT_TRUE(first.ok && second.ok) << first.value.dump() << second.value.dump();
  // Two calls give two job ids: a repeated print is a wish for another copy and is not merged with
  // a job that is still pending.
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(label_jobs(), 2);
  EXPECT_EQ(
      rows.count("SELECT count(*) FROM print_jobs WHERE status = 'pending' AND payload_path = '" + label_file() + "'"),
      2);
}

TEST_F(ShipmentEnd, PrintRefusesMissingFilesAndCancelledShipments) {
  // One text covers three cases: no stored path, a stored path whose file is gone, and a shipment
  // id that does not exist.
  const std::string none = "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.";
  EXPECT_EQ(print().value, none);  // no path
  const std::string path = label_file();
  ships.set(shipment, "status = 'purchased', label_path = '" + path + "'");
  // The row keeps its path here, so the refusal shows that the disk is checked and not just the
  // column.
  std::filesystem::remove(path);
  EXPECT_EQ(print().value, none);  // deleted from disk
  EXPECT_EQ(app.call("print_shipping_label", {{"shipmentId", 999}}).value, none);

  // The file is written again so that the cancelled status is the one remaining reason to refuse.
  ships.set(shipment, "status = 'cancelled', label_path = '" + label_file() + "'");
  auto a = print();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Diese Sendung ist storniert — ihr Label ist ungültig.");
  EXPECT_EQ(label_jobs(), 0);
}

}  // namespace
