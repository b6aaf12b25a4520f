/*
 * Moves rows of print_jobs from one status to the next. mark_sending takes a pending job to
 * 'sending', record_at_printer takes it on to 'printing', and one of record_success,
 * record_failure, record_refusal or record_maybe_printed ends the attempt. Where a WHERE clause
 * tests the status, the row in the database decides whether the step applies, not the possibly
 * older Job the caller holds. A retry returns to 'pending', from where mark_sending can take the
 * job again.
 */
#include "printing/job_records.hpp"

#include <algorithm>

#include "db/columns.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace parvello::printing::queue::records {
namespace {

constexpr std::string_view kLog = "parvello_lib::printing::queue";

}  // namespace

// The test for 'pending' and the change to 'sending' are one statement, so one changed row proves
// that this call took the job. The CUPS id and state of an earlier attempt are cleared with it, or
// the new attempt would carry the old id.
Result<bool> mark_sending(SQLite::Database& conn, std::int64_t job_id, const std::string& file,
                          const std::optional<std::string>& printer, const std::string& now) {
  return db::catching([&]() -> Result<bool> {
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET status = 'sending', sent_at = ?1, payload_path = ?2, printer = ?3, "
                        "cups_job = NULL, cups_state = NULL WHERE id = ?4 AND status = 'pending'");
    q.bind(1, now);
    q.bind(2, file);
    db::bind_opt(q, 3, printer);
    q.bind(4, job_id);
    return q.exec() == 1;
  });
}

// SQLite evaluates both CASE expressions on the row as it was before the update, so they see the
// old status although the same statement changes it. A job that is not 'sending' and already has
// an id is left alone.
Status record_at_printer(SQLite::Database& conn, std::int64_t job_id, const std::string& cups_job) {
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET cups_job = ?1, "
                        "cups_state = CASE WHEN status = 'sending' THEN ?2 ELSE cups_state END, "
                        "status = CASE WHEN status = 'sending' THEN 'printing' ELSE status END "
                        "WHERE id = ?3 AND (status = 'sending' OR cups_job IS NULL)");
    q.bind(1, cups_job);
    q.bind(2, std::string("wartet auf den Drucker"));
    q.bind(3, job_id);
    q.exec();
    return {};
  });
}

// A late answer about a job that is no longer 'printing' changes no row and still returns success,
// so it cannot put a waiting text back on a settled job.
Status set_cups_state(SQLite::Database& conn, std::int64_t job_id, const std::string& state) {
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn, "UPDATE print_jobs SET cups_state = ?1 WHERE id = ?2 AND status = 'printing'");
    q.bind(1, state);
    q.bind(2, job_id);
    q.exec();
    return {};
  });
}

// The first update is the gate for the rest: if it changes no row, the order and shipment tables
// stay untouched, and a second call counts no further attempt.
Status record_success(SQLite::Database& conn, const Job& job, const std::string& now) {
  return db::catching([&]() -> Status {
    SQLite::Statement done(conn,
                           "UPDATE print_jobs SET status = 'done', completed_at = ?1, cups_state = NULL, "
                           "last_error = NULL, attempts = attempts + 1 WHERE id = ?2 AND status IN ('sending', "
                           "'printing')");
    done.bind(1, now);
    done.bind(2, job.id);
    if (done.exec() == 0) return {};  // removed or settled meanwhile

    if (job.kind == "item_label") {
      // A reprint keeps the time of the first print.
      SQLite::Statement item(conn, "UPDATE order_items SET printed_at = ?1 WHERE id = ?2 AND printed_at IS NULL");
      item.bind(1, now);
      item.bind(2, job.ref_id);
      item.exec();
      // Must run after the item's own update, which the NOT EXISTS test relies on. In an order of
      // two items the first print leaves one printed_at NULL and the order stays 'new'; the second
      // print moves it to 'printed'.
      SQLite::Statement order(conn,
                              "UPDATE orders SET status = 'printed' WHERE status = 'new' "
                              "AND id = (SELECT order_id FROM order_items WHERE id = ?1) "
                              "AND NOT EXISTS (SELECT 1 FROM order_items WHERE order_id = orders.id "
                              "AND printed_at IS NULL)");
      order.bind(1, job.ref_id);
      order.exec();
    } else if (job.kind == "shipping_label") {
      // A shipment already past 'purchased' is not set back by printing its label again.
      SQLite::Statement ship(conn, "UPDATE shipments SET status = 'printed' WHERE id = ?1 AND status = 'purchased'");
      ship.bind(1, job.ref_id);
      ship.exec();
    }
    return {};
  });
}

// The attempt count comes from the job passed in, so that must hold the count from before this
// attempt. Clearing cups_job makes cups_job_recorded stop finding the failed CUPS job under this
// row.
Result<bool> record_failure(SQLite::Database& conn, const Job& job, const error::AppError& err,
                            sync::TimePoint now) {
  const std::string message = err.text();
  logging::warn(kLog, text::cat("Druckqueue: Auftrag ", job.id, " fehlgeschlagen: ", message));
  const std::int64_t n = job.attempts + 1;
  return db::catching([&]() -> Result<bool> {
    if (n < kMaxAttempts) {
      // The count before this attempt picks the delay: 0 gives the first entry, 3 the fourth. The
      // clamp keeps an odd stored count inside the table.
      const std::int64_t idx = std::clamp<std::int64_t>(job.attempts, 0, 3);
      const auto next = now + std::chrono::seconds(kRetryDelaySeconds[idx]);
      SQLite::Statement q(conn,
                          "UPDATE print_jobs SET status = 'pending', attempts = ?1, last_error = ?2, "
                          "next_attempt_at = ?3, cups_job = NULL, cups_state = NULL WHERE id = ?4");
      q.bind(1, n);
      q.bind(2, message);
      q.bind(3, sync::to_db_time(next));
      q.bind(4, job.id);
      q.exec();
      return false;
    }
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET status = 'failed', attempts = ?1, last_error = ?2, cups_job = NULL, "
                        "cups_state = NULL WHERE id = ?3");
    q.bind(1, n);
    q.bind(2, message);
    q.bind(3, job.id);
    return q.exec() == 1;
  });
}

// Unlike record_failure this sets no next attempt, and it leaves a recorded CUPS id in place.
Status record_refusal(SQLite::Database& conn, const Job& job, std::string_view message) {
  logging::warn(kLog, text::cat("Druckqueue: Auftrag ", job.id, " verworfen: ", message));
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET status = 'failed', attempts = attempts + 1, last_error = ?1, "
                        "cups_state = NULL WHERE id = ?2");
    q.bind(1, std::string(message));
    q.bind(2, job.id);
    q.exec();
    return {};
  });
}

// The status test keeps a job that was completed meanwhile as 'done'. The CUPS id stays in the
// row, so cups_job_recorded still finds it.
Status record_maybe_printed(SQLite::Database& conn, const Job& job) {
  logging::warn(kLog, text::cat("Druckqueue: Auftrag ", job.id, " vielleicht gedruckt, nicht erneut gesendet"));
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET status = 'failed', attempts = attempts + 1, last_error = ?1, "
                        "cups_state = NULL WHERE id = ?2 AND status IN ('sending', 'printing')");
    q.bind(1, std::string(kMaybePrinted));
    q.bind(2, job.id);
    q.exec();
    return {};
  });
}

// A row of whatever status counts, as long as its id has not been cleared for a retry.
Result<bool> cups_job_recorded(SQLite::Database& conn, const std::string& cups_job) {
  return db::catching([&]() -> Result<bool> {
    SQLite::Statement q(conn, "SELECT 1 FROM print_jobs WHERE cups_job = ?1 LIMIT 1");
    q.bind(1, cups_job);
    return q.executeStep();
  });
}

}  // namespace parvello::printing::queue::records
