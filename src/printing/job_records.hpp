#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "printing/queue.hpp"
#include "sync/time.hpp"

// What becomes of a print job, recorded in print_jobs on a connection the caller has
// locked: sent, at the printer, printed, failed, refused. Each statement names the states
// it may change, so a job removed or settled meanwhile stays as it is.
namespace parvello::printing::queue::records {

// The failed attempt where it is not known whether CUPS printed the job: never sent again
// by itself, the seller checks the printer and prints again if nothing came out.
inline constexpr std::string_view kMaybePrinted =
    "Vielleicht schon gedruckt — CUPS hat den Auftrag nicht eindeutig bestätigt. Bitte am Drucker nachsehen und "
    "nur bei Bedarf erneut drucken.";

// Marks the job as being sent before lp runs, so a restart never sends it blindly again.
// False when the job is no longer pending (deleted or cancelled meanwhile).
Result<bool> mark_sending(SQLite::Database& conn, std::int64_t job_id, const std::string& file,
                          const std::optional<std::string>& printer, const std::string& now);
// CUPS has the job under that id ("Etiketten-12"): a job being sent is now at the printer;
// a job settled otherwise meanwhile keeps its state and gains the id.
Status record_at_printer(SQLite::Database& conn, std::int64_t job_id, const std::string& cups_job);
// Why a job at the printer waits, in the seller's words.
Status set_cups_state(SQLite::Database& conn, std::int64_t job_id, const std::string& state);
// CUPS completed the job: only now is it done and its item (or shipment) printed.
Status record_success(SQLite::Database& conn, const Job& job, const std::string& now);
// A failed attempt: retried after 5, 15, 60 or 180 s, failed at the fifth. True when the
// job failed for good.
Result<bool> record_failure(SQLite::Database& conn, const Job& job, const error::AppError& err,
                            sync::TimePoint now);
// Failed at once, with the attempt counted and the German reason.
Status record_refusal(SQLite::Database& conn, const Job& job, std::string_view message);
// Failed for good where CUPS may have printed it (kMaybePrinted), the attempt counted.
Status record_maybe_printed(SQLite::Database& conn, const Job& job);
// Whether a print job already holds that CUPS job ("Etiketten-12").
Result<bool> cups_job_recorded(SQLite::Database& conn, const std::string& cups_job);

}  // namespace parvello::printing::queue::records
