#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "error/app_error.hpp"
#include "sync/time.hpp"

// Where a sync run starts fetching. Every run looks back before its cursor, because eBay's
// search may show a change later than it was made. Looking back the full 300 s on every
// run costs each sale of a busy stream every order of the last five minutes, so a run for
// a notification looks back only a few seconds, and a sweep over the full overlap follows
// once a minute at most. Each sweep starts 300 s before the cursor of the sweep before it,
// so every change is still asked for again at least 300 s after it was made, as if every
// run had taken the full overlap.
namespace parvello::sync::worker {

inline constexpr std::chrono::seconds kCursorOverlap{300};
inline constexpr std::chrono::seconds kRecentOverlap{5};
inline constexpr std::chrono::seconds kSweepEvery{60};
inline constexpr std::chrono::seconds kFirstRunSpan{7'776'000};  // 90 days

// How far back a run looks: the worker's runs and "sync_now" take the full overlap, a
// notification's run the recent seconds unless a sweep is due.
enum class Overlap { Full, Recent };

struct RunStart {
  TimePoint since;
  bool sweep = false;  // the run covers the full overlap; its end becomes the sweep's mark
};

// `cursor` and `swept` are the account's `last_sync_at` and `swept_at`.
RunStart run_start(const std::optional<TimePoint>& cursor, const std::optional<TimePoint>& swept, Overlap overlap,
                   TimePoint now);

// ── on a locked connection ──
std::optional<TimePoint> swept_at(SQLite::Database& conn, std::int64_t account_id);
// The cursor goes to `to`; after a sweep the sweep's mark too.
Status move_cursor(SQLite::Database& conn, std::int64_t account_id, TimePoint to, bool sweep);

}  // namespace parvello::sync::worker
