/*
 * Keeps a refusal mark and a refresh expiry time as texts in the settings, and reduces the outcome
 * of each write to true or false.
 */
#include "sync/sign_in_state.hpp"

#include "db/settings.hpp"

namespace parvello::sync::sign_in {

// The mere presence of a value counts; the time stored in it is not looked at.
bool refused(SQLite::Database& conn) { return db::settings::get(conn, kRefusedKey).has_value(); }

bool mark_refused(SQLite::Database& conn, TimePoint at) {
  return db::settings::write(conn, kRefusedKey, to_db_time(at)).has_value();
}

bool clear_refused(SQLite::Database& conn) { return db::settings::write(conn, kRefusedKey, "").has_value(); }

std::optional<std::string> refresh_expires_at(SQLite::Database& conn) {
  return db::settings::get(conn, kRefreshExpiresKey);
}

bool store_refresh_expires_at(SQLite::Database& conn, const std::optional<TimePoint>& at) {
  // Without a time an empty text replaces the old value, so an earlier expiry does not linger.
  return db::settings::write(conn, kRefreshExpiresKey, at ? to_db_time(*at) : std::string()).has_value();
}

}  // namespace parvello::sync::sign_in
