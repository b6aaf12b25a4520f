// The running worker is woken by committed jobs. Its poll is set to an hour, so a label
// that prints at all was brought by the wake; the waits below only bound a broken run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/settings.hpp"
#include "fakes/fake_cups_jobs.hpp"
#include "fakes/print_seed.hpp"
#include "printing/queue.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"

namespace parvello::printing::queue {
namespace {

using namespace std::chrono_literals;
using testing_support::wait_until;
namespace fs = std::filesystem;

class QueueWake : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.poll_interval = std::chrono::hours(1);
    env_.clock = [this] {
      passes_clock_reads_++;
      return *sync::from_db_time("2026-12-14 18:00:00") + std::chrono::seconds(offset_s_.load());
    };
    auto record = [this](const std::optional<std::string>& printer, const fs::path& file,
                         std::string_view title) -> Result<std::string> {
      std::function<void()> during;
      {
        std::lock_guard lock(m_);
        printed_.push_back(file.filename().string());
        during = std::exchange(during_print_, nullptr);
      }
      cv_.notify_all();
      if (during) during();
      if (fail_next_.exchange(false)) return fail_message("Drucker aus");
      return cups_.accept(printer, title);
    };
    env_.printer.print_pdf_media = [record](const std::optional<std::string>& printer, const fs::path& file,
                                            std::string_view, std::string_view title,
                                            printing::driver_macos::Scaling) { return record(printer, file, title); };
    env_.printer.print_raw = [record](const std::optional<std::string>& printer, const fs::path& file,
                                      std::string_view title) { return record(printer, file, title); };
    cups_.wire(env_.printer);
  }
  void TearDown() override { stop(); }

  // Starts the worker and waits for its first pass over the empty queue.
  void start() {
    worker_ = std::jthread([this](std::stop_token stop) { run_worker(app_, env_, stop); });
    wait_until([this] { return passes_clock_reads_ > 0; });
    std::this_thread::sleep_for(50ms);  // let that pass finish and the worker settle into its pause
  }
  void stop() {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }
  std::int64_t test_label() {
    auto g = app_.db().lock();
    return *enqueue_test_label(g.conn());
  }
  bool wait_printed(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, testing_support::kHangBound, [&] { return printed_.size() >= n; });
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(m_);
    return printed_;
  }
  std::string status_of(std::int64_t job) {
    auto g = app_.db().lock();
    SQLite::Statement q(g.conn(), "SELECT status FROM print_jobs WHERE id = ?1");
    q.bind(1, job);
    return q.executeStep() ? q.getColumn(0).getString() : "<none>";
  }
  static std::string file_of(std::int64_t job) { return "job_" + std::to_string(job) + ".pdf"; }

  testing_support::RecordingApp app_;
  Environment env_;
  testing_support::FakeCupsJobs cups_;
  std::atomic<std::int64_t> offset_s_{0};
  std::atomic<int> passes_clock_reads_{0};
  std::atomic<bool> fail_next_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> printed_;
  std::function<void()> during_print_;
  std::jthread worker_;
};

TEST_F(QueueWake, EveryProducerWakesTheWorkerAndNoJobPrintsTwice) {
  testing_support::SeededOrder order;
  {
    auto g = app_.db().lock();
    order = testing_support::seed_order(g.conn(), 3);
  }
  start();

  // An enqueue function, outside any transaction.
  const auto first = test_label();
  ASSERT_TRUE(wait_printed(1));

  // A job committed while a label prints starts the next pass as soon as this one ends.
  std::int64_t during = 0;
  {
    std::lock_guard lock(m_);
    during_print_ = [&] {
      auto g = app_.db().lock();
      during = **enqueue_item_label(g.conn(), order.item_ids[1]);
    };
  }
  std::int64_t inside_tx = 0;
  {
    auto g = app_.db().lock();
    (void)db::transaction(g.conn(), [&]() -> Status {
      inside_tx = **enqueue_item_label(g.conn(), order.item_ids[0]);
      return {};
    });
  }
  ASSERT_TRUE(wait_printed(3));

  // Order ingest queues the labels of a new sale itself.
  {
    auto g = app_.db().lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'K', "
        "'ebay_refresh_token')");
    platforms::RawOrder sale;
    sale.external_id = "27-00001-00001";
    sale.buyer.username = "anna";
    sale.payment_status = "paid";
    sale.raw_json = "{}";
    sale.created_at = sync::system_clock()();
    sale.modified_at = sale.created_at;
    platforms::RawOrderItem item;
    item.external_id = "L1";
    item.title = "Vase";
    item.sold_at = sale.created_at;
    sale.items.push_back(item);
    auto stats = sync::ingest::ingest_orders(g.conn(), g.conn().getLastInsertRowid(), true, std::span(&sale, 1));
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->enqueued_labels, 1);
  }
  ASSERT_TRUE(wait_printed(4));
  ASSERT_TRUE(wait_until([&] {
    auto g = app_.db().lock();
    return db::scalar_i64(g.conn(), "SELECT count(*) FROM print_jobs WHERE status = 'done'") == 4;
  }));
  stop();

  const auto files = printed();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], file_of(first));
  // The job committed inside the transaction and the one committed during the print.
  EXPECT_EQ(files[1], file_of(inside_tx));
  EXPECT_EQ(files[2], file_of(during));
  EXPECT_EQ(files[3], file_of(during + 1));
}

TEST_F(QueueWake, AWokenPassKeepsTheBatchGateAndTheRetryDelays) {
  // A job that fails waits for its retry time even when new jobs wake the worker.
  fail_next_ = true;
  start();
  const auto failing = test_label();
  ASSERT_TRUE(wait_printed(1));
  ASSERT_TRUE(wait_until([&] { return status_of(failing) == "pending"; }));
  const auto next = test_label();
  ASSERT_TRUE(wait_printed(2));
  ASSERT_TRUE(wait_until([&] { return status_of(next) == "done"; }));
  EXPECT_EQ(printed(), (std::vector<std::string>{file_of(failing), file_of(next)}));

  // In batch mode a new job wakes the worker, but the gate holds it until the interval has passed.
  ASSERT_TRUE(db::settings::write(app_.db(), "trigger_mode", "batch"));
  ASSERT_TRUE(db::settings::write(app_.db(), "print_last_batch_flush", "2026-12-14 18:00:00"));
  const int reads = passes_clock_reads_;
  const auto gated = test_label();
  ASSERT_TRUE(wait_until([&] { return passes_clock_reads_ > reads; }));  // the woken pass ran
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(printed().size(), 2u);
  EXPECT_EQ(status_of(gated), "pending");

  // Five minutes later the next job's wake opens the gate: both print, the failed one
  // too, now that its five seconds have passed.
  offset_s_ = 5 * 60;
  const auto after = test_label();
  ASSERT_TRUE(wait_printed(5));
  stop();
  EXPECT_EQ(printed(), (std::vector<std::string>{file_of(failing), file_of(next), file_of(failing), file_of(gated),
                                                 file_of(after)}));
}

}  // namespace
}  // namespace parvello::printing::queue
