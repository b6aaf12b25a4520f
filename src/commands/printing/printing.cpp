/*
 * Each command takes a guard on the Db, then either runs one SQL statement on print_jobs or hands
 * the guarded connection to the queue or to PrintSettings. The guard lives until the function
 * returns, so reading and writing within one command happen under the same lock. Only the queue
 * statistics use db.read() in place of db.lock().
 */
#include "commands/printing/printing.hpp"

#include "printing/label.hpp"

namespace parvello::commands::printing {

namespace queue = parvello::printing::queue;
using parvello::printing::PrintSettings;

Result<std::vector<PrintJobView>> list_print_jobs(db::Db& db, const std::optional<std::string>& status) {
  auto g = db.lock();
  return db::catching([&]() -> Result<std::vector<PrintJobView>> {
    SQLite::Statement q(g.conn(),
                        "SELECT id, kind, ref_id, printer, status, attempts, last_error, created_at, completed_at, "
                        "next_attempt_at FROM print_jobs WHERE (?1 IS NULL OR status = ?1) ORDER BY id DESC LIMIT 200");
    // The query names ?1 twice but it is bound once. NULL makes the first test true and lets all
    // rows through; with "failed" bound, only failed jobs remain.
    if (status)
      q.bind(1, *status);
    else
      q.bind(1);
    // Keeps NULL apart from an empty text: a job without a printer gives none, not "".
    auto opt = [&](int i) -> std::optional<std::string> {
      auto c = q.getColumn(i);
      if (c.isNull()) return std::nullopt;
      return c.getString();
    };
    std::vector<PrintJobView> jobs;
    // The values follow the column order of the SELECT and the member order of PrintJobView, so a
    // new column has to be placed alike in all three.
    while (q.executeStep())
      jobs.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(), opt(3),
                      q.getColumn(4).getString(), q.getColumn(5).getInt64(), opt(6), q.getColumn(7).getString(), opt(8),
                      opt(9)});
    return jobs;
  });
}

Result<PrintSettings> get_print_settings(db::Db& db) {
  auto g = db.lock();
  return PrintSettings::load(g.conn());
}

Result<PrintSettings> save_print_settings(db::Db& db, const PrintSettings& settings) {
  // Checked before the lock and before the write, so a refused size leaves the stored settings
  // untouched.
  if (auto ok = parvello::printing::label::validate_label_size(settings.label_width_mm, settings.label_height_mm); !ok)
    return fail(ok.error());
  auto g = db.lock();
  if (auto r = settings.save(g.conn()); !r) return fail(r.error());
  return PrintSettings::load(g.conn());
}

Result<std::int64_t> print_test_label(db::Db& db) {
  auto g = db.lock();
  return queue::enqueue_test_label(g.conn());
}

Result<std::optional<std::int64_t>> reprint_item_label(db::Db& db, std::int64_t item_id) {
  auto g = db.lock();
  return queue::enqueue_item_label(g.conn(), item_id);
}

Result<std::int64_t> print_all_unprinted(db::Db& db) {
  auto g = db.lock();
  return queue::enqueue_all_unprinted(g.conn());
}

Result<queue::QueueStats> print_queue_stats(db::Db& db) {
  auto g = db.read();
  return queue::stats(g.conn());
}

Result<std::int64_t> clear_failed_print_jobs(db::Db& db) {
  auto g = db.lock();
  // exec returns the number of rows the DELETE removed: three failed jobs give 3, none gives 0.
  return db::catching(
      [&]() -> Result<std::int64_t> { return g->exec("DELETE FROM print_jobs WHERE status = 'failed'"); });
}

}  // namespace parvello::commands::printing
