// The producers' side of the print queue: inserting jobs and counting them.
#include "printing/queue.hpp"

#include <vector>

#include "db/columns.hpp"
#include "db/db.hpp"

namespace parvello::printing::queue {
namespace {

// Names only three columns; status and the retry fields get the table's own defaults. SQLite
// errors leave as exceptions, so callers wrap it in db::catching.
std::int64_t insert_job(SQLite::Database& conn, const char* kind, std::int64_t ref_id,
                        const std::optional<std::string>& payload) {
  SQLite::Statement q(conn, "INSERT INTO print_jobs (kind, ref_id, payload_path) VALUES (?1, ?2, ?3)");
  q.bind(1, kind);
  q.bind(2, ref_id);
  db::bind_opt(q, 3, payload);
  q.exec();
  // The row id belongs to the connection's latest insert, so the caller's lock must still be held
  // here.
  return conn.getLastInsertRowid();
}

}  // namespace

// Only a pending job blocks a new one, so an item whose label is done or failed can be queued
// again.
Result<std::optional<std::int64_t>> enqueue_item_label(SQLite::Database& conn, std::int64_t item_id) {
  return db::catching([&]() -> Result<std::optional<std::int64_t>> {
    SQLite::Statement pending(
        conn, "SELECT id FROM print_jobs WHERE kind = 'item_label' AND ref_id = ?1 AND status = 'pending'");
    pending.bind(1, item_id);
    if (pending.executeStep()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{insert_job(conn, "item_label", item_id, std::nullopt)};
  });
}

// The 0 refers to no item: the worker renders a sample for this kind.
Result<std::int64_t> enqueue_test_label(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::int64_t> { return insert_job(conn, "test_label", 0, std::nullopt); });
}

// Stores the path, not the contents, so the file must still exist when the worker gets to the job.
// Calling twice queues two prints.
Result<std::int64_t> enqueue_shipping_label(SQLite::Database& conn, std::int64_t shipment_id,
                                            const std::string& label_path) {
  return db::catching(
      [&]() -> Result<std::int64_t> { return insert_job(conn, "shipping_label", shipment_id, label_path); });
}

Result<std::int64_t> enqueue_delivery_note(SQLite::Database& conn, std::int64_t document_id,
                                           const std::string& pdf_path) {
  return db::catching(
      [&]() -> Result<std::int64_t> { return insert_job(conn, "delivery_note", document_id, pdf_path); });
}

// Reviving comes first so that the query below sees those jobs as pending: an item whose label job
// had failed gets that job back, not a second one, and is not counted in the result.
Result<std::int64_t> enqueue_all_unprinted(SQLite::Database& conn) {
  auto ids = db::catching([&]() -> Result<std::vector<std::int64_t>> {
    // Zero attempts grant the full number of tries again, and a NULL next_attempt_at makes the job
    // due at once.
    conn.exec(
        "UPDATE print_jobs SET status = 'pending', attempts = 0, next_attempt_at = NULL, last_error = NULL "
        "WHERE status = 'failed'");
    SQLite::Statement q(conn,
                        "SELECT id FROM order_items WHERE printed_at IS NULL AND id NOT IN "
                        "(SELECT ref_id FROM print_jobs WHERE kind = 'item_label' AND status = 'pending')");
    // The ids are collected before any insert, so the query is finished with print_jobs when new
    // rows go in.
    std::vector<std::int64_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
  });
  if (!ids) return fail(ids.error());
  std::int64_t added = 0;
  for (std::int64_t id : *ids) {
    auto r = enqueue_item_label(conn, id);
    if (!r) return fail(r.error());
    // Counts only jobs really inserted; an empty inner optional means one was already pending.
    if (*r) ++added;
  }
  return added;
}

Result<QueueStats> stats(SQLite::Database& conn) {
  return db::catching([&]() -> Result<QueueStats> {
    auto count = [&](const char* status) {
      SQLite::Statement q(conn, "SELECT count(*) FROM print_jobs WHERE status = ?1");
      q.bind(1, status);
      q.executeStep();
      return q.getColumn(0).getInt64();
    };
    QueueStats s;
    s.pending = count("pending");
    s.failed = count("failed");
    s.done = count("done");
    s.unprinted_items = db::scalar_i64(conn, "SELECT count(*) FROM order_items WHERE printed_at IS NULL");
    s.at_printer = db::scalar_i64(conn, "SELECT count(*) FROM print_jobs WHERE status IN ('sending', 'printing')");
    // A pending job waiting for its retry still carries its error. Newest goes by job id, not by
    // time of failure: with errors on jobs 12 and 15, that of 15 is shown. INDEXED BY makes the
    // statement fail if that index is missing.
    SQLite::Statement err(conn,
                          "SELECT last_error FROM print_jobs INDEXED BY idx_jobs_status "
                          "WHERE status IN ('pending', 'failed') AND last_error IS NOT NULL ORDER BY id DESC LIMIT 1");
    if (err.executeStep()) s.last_error = err.getColumn(0).getString();
    SQLite::Statement wait(conn,
                           "SELECT cups_state FROM print_jobs WHERE status = 'printing' AND cups_state IS NOT NULL "
                           "ORDER BY id ASC LIMIT 1");
    if (wait.executeStep()) s.printer_wait = wait.getColumn(0).getString();
    return s;
  });
}

}  // namespace parvello::printing::queue
