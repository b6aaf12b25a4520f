// A bought label through the real print-queue worker to the private CUPS scheduler.
#include "fakes/cups_scheduler.hpp"
#include "printing/queue.hpp"
#include "support/shipping_world.hpp"

using namespace parvello;
using testing_support::CupsScheduler;
using testing_support::FakeSendcloud;
using testing_support::RecordingApp;

namespace {

struct LabelToPrinter : testing_support::ShippingWorld {
  void SetUp() override {
    // The base has to set up first: the tests use its app, rows and sendcloud.
    ShippingWorld::SetUp();
    cups = CupsScheduler::shared();
    // A skip during SetUp keeps the test body from running, so the tests may use cups without
    // checking for null.
    if (cups == nullptr) GTEST_SKIP() << "no private CUPS scheduler: " << CupsScheduler::skip_reason();
  }
  // Worker passes until the shipment's label job is done (or a pass fails).
  // Passes until no job is left open: sent, and completed at CUPS.
  void print_queue() {
    testing_support::wait_until([&] {
      auto handled = printing::queue::process_once(app);
      EXPECT_TRUE(handled) << handled.error().text();
      // Returning true ends the waiting; the failure is already recorded by EXPECT_TRUE, and going
      // on would only repeat it.
      if (!handled) return true;
      // All three states count as open: a job handed over to CUPS but still printing keeps the
      // loop going, so the checks that follow see the final status.
      if (rows.count("SELECT count(*) FROM print_jobs WHERE status IN ('pending', 'sending', 'printing')") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    });
  }
  // Borrowed from shared() and not released here. Each test adds a queue under its own name, so
  // the job counts do not mix.
  CupsScheduler* cups = nullptr;
};

TEST_F(LabelToPrinter, AZplLabelArrivesByteForByteAndTheShipmentIsPrinted) {
  ASSERT_TRUE(cups->add_queue("Versand_ZPL"));
  ASSERT_TRUE(db::settings::write(app.db(), "printer_shipping_label", "Versand_ZPL"));
  const std::string served = testing_support::zpl_label();
  sendcloud.set_zpl_label(served);
  const std::int64_t s = draft();
  auto a = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}, {"format", "zpl"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  print_queue();
  const auto jobs = cups->wait_for_jobs("Versand_ZPL", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], served);
  EXPECT_EQ(ships.column(s, "status"), "printed");

  // Printed again, it stays printed.
  ASSERT_TRUE(app.call("print_shipping_label", {{"shipmentId", s}}).ok);
  print_queue();
  // The count includes the first job, so 2 means that the reprint added exactly one.
  EXPECT_EQ(cups->wait_for_jobs("Versand_ZPL", 2).size(), 2u);
  EXPECT_EQ(ships.column(s, "status"), "printed");
}

TEST_F(LabelToPrinter, APdfLabelArrivesOnItsQueue) {
  ASSERT_TRUE(cups->add_queue("Versand_PDF"));
  ASSERT_TRUE(db::settings::write(app.db(), "printer_shipping_label", "Versand_PDF"));
  const std::int64_t s = draft();
  auto a = app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  print_queue();
  const auto jobs = cups->wait_for_jobs("Versand_PDF", 1);
  ASSERT_EQ(jobs.size(), 1u);
  // Only the start of the file is compared here, unlike the ZPL label, which must arrive unchanged
  // to the last byte.
  EXPECT_TRUE(jobs[0].starts_with("%PDF-"));
  EXPECT_EQ(ships.column(s, "status"), "printed");
}

}  // namespace
