#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "util/json.hpp"

// The page's print settings screen and print-queue view. Printing itself happens later
// in the queue worker; these commands only read and insert rows.
namespace parvello::commands::printing {

struct PrintJobView {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t ref_id = 0;
  std::optional<std::string> printer;
  std::string status;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> next_attempt_at;
};
PARVELLO_RECORD(PrintJobView, id, kind, ref_id, printer, status, attempts, last_error, created_at, completed_at,
                next_attempt_at)

// The 200 newest jobs, of one status or all.
Result<std::vector<PrintJobView>> list_print_jobs(db::Db& db, const std::optional<std::string>& status);
Result<parvello::printing::PrintSettings> get_print_settings(db::Db& db);
// Validates the label size, stores and returns the settings as read back.
Result<parvello::printing::PrintSettings> save_print_settings(db::Db& db,
                                                              const parvello::printing::PrintSettings& settings);
Result<std::int64_t> print_test_label(db::Db& db);
// The new job id, or none when a label for the item is waiting already.
Result<std::optional<std::int64_t>> reprint_item_label(db::Db& db, std::int64_t item_id);
Result<std::int64_t> print_all_unprinted(db::Db& db);
Result<parvello::printing::queue::QueueStats> print_queue_stats(db::Db& db);
Result<std::int64_t> clear_failed_print_jobs(db::Db& db);

}  // namespace parvello::commands::printing
