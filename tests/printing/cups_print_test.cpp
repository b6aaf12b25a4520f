// Printing through the real CUPS tools against a private scheduler whose queues capture
// the bytes a printer would receive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/cups_scheduler.hpp"
#include "printing/driver_cups.hpp"
#include "printing/label.hpp"
#include "support/test_support.hpp"

namespace parvello::printing {
namespace {

using testing_support::CupsScheduler;
using testing_support::TempDir;

class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_ = CupsScheduler::shared();
    if (cups_ == nullptr) GTEST_SKIP() << "no private CUPS scheduler: " << CupsScheduler::skip_reason();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  CupsScheduler* cups_ = nullptr;
  TempDir dir_;
};

TEST_F(CupsPrint, ZplLabelArrivesByteForByte) {
  ASSERT_TRUE(cups_->add_queue("Zebra_ZPL"));
  const std::string zpl = label::render_zpl(label::ItemLabel::sample(), 101.6f, 152.4f);
  const auto file = write("job.zpl", zpl);
  auto r = driver_macos::print_raw(std::string("Zebra_ZPL"), file);
  ASSERT_TRUE(r) << r.error().text();
  auto jobs = cups_->wait_for_jobs("Zebra_ZPL", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], zpl);
}

TEST_F(CupsPrint, PdfLabelArrivesByteForByteOnTheDefaultPrinter) {
  ASSERT_TRUE(cups_->add_queue("Etiketten_PDF", /*make_default=*/true));
  auto pdf = label::render_pdf_bytes(label::ItemLabel::sample(), 62.0f, 29.0f);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const auto file = write("job.pdf", *pdf);
  auto r = driver_macos::print_pdf(std::nullopt, file, 62.0f, 29.0f);
  ASSERT_TRUE(r) << r.error().text();
  auto jobs = cups_->wait_for_jobs("Etiketten_PDF", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], *pdf);
}

TEST_F(CupsPrint, ListPrintersNamesTheQueues) {
  ASSERT_TRUE(cups_->add_queue("Liste_A"));
  ASSERT_TRUE(cups_->add_queue("Liste_B"));
  auto names = driver_macos::list_printers();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_NE(std::find(names->begin(), names->end(), "Liste_A"), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "Liste_B"), names->end());
}

TEST_F(CupsPrint, AnUnknownPrinterGivesTheToolsOwnText) {
  const auto file = write("x.zpl", "^XA^XZ");
  auto r = driver_macos::print_raw(std::string("Gibt_es_nicht"), file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "ZPL-Direktdruck fehlgeschlagen: lp: Error - The printer or class does not exist.. Drucker eingeschaltet "
            "und im System eingerichtet?");
}

}  // namespace
}  // namespace parvello::printing
