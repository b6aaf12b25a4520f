// Printing through the real CUPS tools against a private scheduler whose queues capture
// the bytes a printer would receive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/print_seed.hpp"
#include "printing/driver_cups.hpp"
#include "printing/label.hpp"
#include "printing/queue.hpp"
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

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CupsPrint, TheWorkerPrintsQueuedLabelsThroughLp) {
  ASSERT_TRUE(cups_->add_queue("Worker_Queue"));
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "printer_item_label", "Worker_Queue"));
  testing_support::SeededOrder order;
  std::int64_t pdf_job = 0, zpl_job = 0;
  {
    auto g = app.db().lock();
    order = testing_support::seed_order(g.conn(), 2);
    pdf_job = **queue::enqueue_item_label(g.conn(), order.item_ids[0]);
  }
  const queue::Environment env;  // the real clock and the real CUPS tools
  {
    std::jthread worker([&](std::stop_token stop) { queue::run_worker(app, env, stop); });
    auto jobs = cups_->wait_for_jobs("Worker_Queue", 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], slurp(app.data_dir() / "labels" / ("job_" + std::to_string(pdf_job) + ".pdf")));
    EXPECT_TRUE(jobs[0].starts_with("%PDF-"));

    ASSERT_TRUE(db::settings::write(app.db(), "label_mode", "zpl"));
    {
      auto g = app.db().lock();
      zpl_job = **queue::enqueue_item_label(g.conn(), order.item_ids[1]);
    }
    jobs = cups_->wait_for_jobs("Worker_Queue", 2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1], slurp(app.data_dir() / "labels" / ("job_" + std::to_string(zpl_job) + ".zpl")));
    EXPECT_TRUE(jobs[1].starts_with("^XA^CI28"));
    // the job is recorded right after lp returns; give the pass a moment to finish
    for (int i = 0; i < 100; ++i) {
      auto g = app.db().lock();
      if (db::scalar_i64(g.conn(), "SELECT count(*) FROM orders WHERE status = 'printed'") == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  auto g = app.db().lock();
  EXPECT_EQ(
      db::scalar_i64(g.conn(), "SELECT count(*) FROM print_jobs WHERE status = 'done' AND printer = 'Worker_Queue'"),
      2);
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM orders WHERE status = 'printed'"), 1);
  EXPECT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back().name, "print-status");
}

TEST_F(CupsPrint, TheWorkerRecordsTheSchedulersRefusal) {
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "printer_item_label", "Fehlt_Hier"));
  std::int64_t id = 0;
  {
    auto g = app.db().lock();
    id = *queue::enqueue_test_label(g.conn());
  }
  auto r = queue::process_once(app);
  ASSERT_TRUE(r) << r.error().text();
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), "SELECT last_error, attempts FROM print_jobs WHERE id = ?1");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(),
            "PDF-Druck fehlgeschlagen: lp: Error - The printer or class does not exist.. Drucker eingeschaltet und im "
            "System eingerichtet?");
  EXPECT_EQ(q.getColumn(1).getInt64(), 1);
}

}  // namespace
}  // namespace parvello::printing
