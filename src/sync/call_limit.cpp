#include "sync/call_limit.hpp"

#include "db/settings.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::sync::call_limit {

std::optional<TimePoint> paused_until(SQLite::Database& conn, TimePoint now) {
  const auto stored = db::settings::get(conn, kPausedUntilKey);
  if (!stored) return std::nullopt;
  const auto until = from_db_time(*stored);
  // A pause longer than the longest eBay may ask for came from a clock set back since.
  if (!until || *until <= now || *until > now + kLongestPause) return std::nullopt;
  return until;
}

bool pause_until(SQLite::Database& conn, TimePoint until) {
  return db::settings::write(conn, kPausedUntilKey, to_db_time(until)).has_value();
}

std::string resumes_text(TimePoint until) {
  return text::cat("Der Abgleich pausiert bis ", text::local_time("%H:%M", until), " Uhr.");
}

}  // namespace parvello::sync::call_limit
