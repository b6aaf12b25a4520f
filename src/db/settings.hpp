#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "db/db.hpp"
#include "error/app_error.hpp"

// The settings table: key/value texts. Each module owns its keys and applies its own
// defaults (and decides whether an empty value counts as unset).
namespace parvello::db::settings {

// On an already locked connection.
Result<std::optional<std::string>> read(SQLite::Database& conn, std::string_view key);
Status write(SQLite::Database& conn, std::string_view key, std::string_view value);

// Takes the Db lock for the one statement.
Result<std::optional<std::string>> read(Db& db, std::string_view key);
Status write(Db& db, std::string_view key, std::string_view value);

// An unset or empty value reads as none.
Result<std::optional<std::string>> read_non_empty(Db& db, std::string_view key);

// The reader of modules whose settings degrade instead of failing: no row, an empty
// value and a failing read all count as unset, and nothing is reported.
std::optional<std::string> get(SQLite::Database& conn, std::string_view key);

}  // namespace parvello::db::settings
