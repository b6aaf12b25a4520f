/*
 * Reads and writes single rows of the settings table. The connection overloads run the SQL; the Db
 * overloads take the lock and pass the guarded connection on to them. The remaining two readers
 * treat an empty value as unset and differ in what becomes of a failed read.
 */
#include "db/settings.hpp"

namespace parvello::db::settings {

Result<std::optional<std::string>> read(SQLite::Database& conn, std::string_view key) {
  return catching([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(conn, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, std::string(key));
    // No row is a success holding an empty optional, so a caller can tell an unset key from a
    // failed query.
    if (!q.executeStep()) return std::optional<std::string>{};
    return std::optional<std::string>{q.getColumn(0).getString()};
  });
}

Status write(SQLite::Database& conn, std::string_view key, std::string_view value) {
  return catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, std::string(key));
    q.bind(2, std::string(value));
    q.exec();
    return {};
  });
}

Result<std::optional<std::string>> read(Db& db, std::string_view key) {
  auto guard = db.lock();
  return read(guard.conn(), key);
}

Status write(Db& db, std::string_view key, std::string_view value) {
  auto guard = db.lock();
  return write(guard.conn(), key, value);
}

Result<std::optional<std::string>> read_non_empty(Db& db, std::string_view key) {
  auto value = read(db, key);
  // A failed read skips this and is returned with its error; only a stored empty text becomes
  // none.
  if (value && *value && (*value)->empty()) return std::optional<std::string>{};
  return value;
}

std::optional<std::string> get(SQLite::Database& conn, std::string_view key) {
  auto v = read(conn, key);
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

}  // namespace parvello::db::settings
