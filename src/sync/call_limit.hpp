#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "sync/time.hpp"

// eBay's call limit: after a 429 (or a 503 with Retry-After) the account's syncing rests
// for the time eBay asked for, at most an hour, instead of asking again every interval.
namespace parvello::sync::call_limit {

inline constexpr std::string_view kPausedUntilKey = "ebay_sync_paused_until";  // database time
inline constexpr std::chrono::seconds kLongestPause{3600};

// On a locked connection. None when no pause is set or it is over at `now`.
std::optional<TimePoint> paused_until(SQLite::Database& conn, TimePoint now);
bool pause_until(SQLite::Database& conn, TimePoint until);

// "Der Abgleich pausiert bis 14:07 Uhr." (local time)
std::string resumes_text(TimePoint until);

}  // namespace parvello::sync::call_limit
