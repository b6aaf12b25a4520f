/*
 * Works out where a sync run starts fetching and stores how far it got, using the account's cursor
 * and the mark of its last sweep.
 */
#include "sync/run_overlap.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "db/db.hpp"

namespace parvello::sync::worker {

RunStart run_start(const std::optional<TimePoint>& cursor, const std::optional<TimePoint>& swept, Overlap overlap,
                   TimePoint now) {
  // Only the first run's 90 days are counted on this computer's clock, where an hour
  // either way does not matter; everything else is eBay's time.
  if (!cursor) return {now - kFirstRunSpan, true};
  // With the mark at 12:00:00, a cursor at 12:00:50 is under 60 s ahead and starts at 12:00:45. A
  // cursor at 12:01:00 is not, so the run sweeps from 11:55:00, 300 s before the mark.
  if (overlap == Overlap::Recent && swept && *cursor - *swept < kSweepEvery) return {*cursor - kRecentOverlap, false};
  return {std::min(*cursor, swept.value_or(*cursor)) - kCursorOverlap, true};
}

std::optional<TimePoint> swept_at(SQLite::Database& conn, std::int64_t account_id) {
  auto read = db::catching([&]() -> Result<std::optional<TimePoint>> {
    SQLite::Statement q(conn, "SELECT swept_at FROM accounts WHERE id = ?1");
    q.bind(1, account_id);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::optional<TimePoint>{};
    return from_db_time(q.getColumn(0).getString());
  });
  // A failed read looks like a missing mark, which makes run_start choose a sweep.
  return read ? *read : std::nullopt;
}

Status move_cursor(SQLite::Database& conn, std::int64_t account_id, TimePoint to, bool sweep) {
  return db::catching([&]() -> Status {
    // One statement sets both columns, so the cursor and the mark cannot get out of step.
    SQLite::Statement q(conn,
                        "UPDATE accounts SET last_sync_at = ?1, swept_at = CASE WHEN ?3 THEN ?1 ELSE swept_at END "
                        "WHERE id = ?2");
    q.bind(1, to_db_time(to));
    q.bind(2, account_id);
    q.bind(3, sweep ? 1 : 0);
    q.exec();
    return {};
  });
}

}  // namespace parvello::sync::worker
