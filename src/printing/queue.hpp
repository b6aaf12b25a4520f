#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "printing/driver_cups.hpp"
#include "printing/worker_memory.hpp"
#include "sync/time.hpp"
#include "util/json.hpp"

namespace parvello::app {
class AppHandle;
}

// Every print goes through the table print_jobs: producers insert rows, one background
// worker prints due jobs, retrying failures after 5, 15, 60 and 180 s and giving up at
// the fifth. The worker is woken as soon as a producer commits a new job; it also looks
// once a second, which finds jobs revived or come due without an insert.
namespace parvello::printing::queue {

inline constexpr std::int64_t kMaxAttempts = 5;
inline constexpr std::int64_t kJobsPerPass = 10;
// Seconds to wait after a failure, by the attempts made before it.
inline constexpr std::int64_t kRetryDelaySeconds[] = {5, 15, 60, 180};

// One due row as the worker reads it.
struct Job {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t ref_id = 0;
  std::int64_t attempts = 0;
  std::optional<std::string> payload_path;
};

struct QueueStats {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::int64_t done = 0;
  std::int64_t unprinted_items = 0;  // order items without a printed label
  std::int64_t at_printer = 0;       // handed to CUPS, not completed yet
  // The German error of the newest job that failed and has not printed since, if any.
  std::optional<std::string> last_error;
  // Why the oldest job at the printer waits ("Drucker pausiert", …), if one does.
  std::optional<std::string> printer_wait;
};
PARVELLO_RECORD(QueueStats, pending, failed, done, unprinted_items, at_printer, last_error, printer_wait)

// The enqueue functions and stats run on a connection the caller has locked.

// A new 'item_label' job, or none when one is pending for the item already.
Result<std::optional<std::int64_t>> enqueue_item_label(SQLite::Database& conn, std::int64_t item_id);
Result<std::int64_t> enqueue_test_label(SQLite::Database& conn);
// The stored label file (PDF, or ZPL by the extension "zpl") of a shipment.
Result<std::int64_t> enqueue_shipping_label(SQLite::Database& conn, std::int64_t shipment_id,
                                            const std::string& label_path);
// A delivery note's PDF, printed on A4.
Result<std::int64_t> enqueue_delivery_note(SQLite::Database& conn, std::int64_t document_id,
                                           const std::string& pdf_path);
// Revives every failed job, then queues a label for each unprinted item without a
// pending one; returns the number of new item-label jobs.
Result<std::int64_t> enqueue_all_unprinted(SQLite::Database& conn);
Result<QueueStats> stats(SQLite::Database& conn);

// How the worker reaches printers: the CUPS driver in the application, a recording
// double in tests. The print calls answer with the CUPS job id (empty when lp named none).
struct Printer {
  std::function<Result<std::string>(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                    std::string_view media, std::string_view title, driver_macos::Scaling scaling)>
      print_pdf_media;
  std::function<Result<std::string>(const std::optional<std::string>& printer, const std::filesystem::path& file,
                                    std::string_view title)>
      print_raw;
  // Every job the scheduler knows, finished ones included.
  std::function<Result<std::vector<driver_macos::CupsJob>>()> jobs;
  // The same from that CUPS job number on; unset: jobs() is asked.
  std::function<Result<std::vector<driver_macos::CupsJob>>(std::int64_t first_job_id)> jobs_from;
  // One job by its number with its name, also where the lists have dropped it; none when
  // CUPS does not know it. Unset: a job listed without its name cannot be told apart.
  std::function<Result<std::optional<driver_macos::CupsJob>>(std::int64_t job_id)> job;
  // Every destination's state.
  std::function<Result<std::vector<std::pair<std::string, driver_macos::PrinterState>>>()> printers;
  // The media a destination is set up with; none when unknown.
  std::function<Result<std::optional<media_fit::MediaSize>>(const std::string& printer)> media;

  // lp is killed after lp_time_limit; the other tools keep their own limits.
  static Printer cups(std::chrono::milliseconds lp_time_limit = driver_macos::kToolTimeLimit);
};

std::chrono::milliseconds default_sending_settled();

struct Environment {
  sync::Clock clock = sync::system_clock();
  Printer printer = Printer::cups();
  // The pause between passes when no new job arrives.
  std::chrono::milliseconds poll_interval{1000};
  // The pause while jobs are at the printer, so a completed label shows soon.
  std::chrono::milliseconds follow_interval{250};
  // Off: the worker only polls (to compare against the wake).
  bool wake_on_new_jobs = true;
  // How long one pass waits for lp before it goes on with the next job; the job stays
  // "sending" and lp's answer is recorded by a later pass whenever it comes.
  std::chrono::milliseconds lp_wait{3000};
  // How a pass waits for lp's answer; unset: at most lp_wait. Tests wait for an event.
  std::function<void(std::future<void>& answered)> await_lp;
  // After this long a job still "sending" from an earlier run cannot have an lp running any
  // more, and CUPS has taken whatever that lp handed over; it is then looked up in CUPS.
  // Where lp ends with the application, that is at once; elsewhere lp may run on until its
  // time limit.
  std::chrono::milliseconds sending_settled = default_sending_settled();
  // An lp that did not end by itself may have left its request with the scheduler just
  // before: CUPS is taken to lack the job only this long after.
  std::chrono::milliseconds hand_over_settle{2000};
  // An lp still running after this long is looked for in CUPS by its job's title, so a
  // label it handed over counts as printed although lp has not answered.
  std::chrono::milliseconds lp_probe_after{5000};
  // This run's lp answers and the jobs that failed while it watched the printers.
  std::shared_ptr<WorkerMemory> memory = std::make_shared<WorkerMemory>();
};

// The title of a print job's CUPS job: its kind's name, the job id and the database's tag,
// so the worker can find it in CUPS after a restart.
std::string cups_title(std::string_view name, std::int64_t job_id, std::string_view tag);
// Whether a CUPS job title belongs to that print job.
bool title_matches(std::string_view title, std::int64_t job_id, std::string_view tag);

// One pass: prints up to ten due jobs and emits "print-status" when it handled any.
// Returns the number of jobs handled.
Result<std::int64_t> process_once(app::AppHandle& app);
Result<std::int64_t> process_once(app::AppHandle& app, const Environment& env);

// The worker loop until stopped: a pass on the blocking pool, then a pause of
// poll_interval that a committed insert into print_jobs ends at once.
void run_worker(app::AppHandle& app, const Environment& env, std::stop_token stop);

// Starts the print-queue worker, detached on the async runtime.
void spawn(app::AppHandle& app);

// The page size of a PDF shipping label from its first MediaBox, 105 × 148 mm when
// that cannot be read or is 10 mm or less on a side.
std::pair<float, float> media_box_size_mm(const std::filesystem::path& pdf);

}  // namespace parvello::printing::queue
