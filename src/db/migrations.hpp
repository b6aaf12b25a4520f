#pragma once
#include <SQLiteCpp/Database.h>

#include <functional>
#include <span>
#include <string>

#include "error/app_error.hpp"

namespace parvello::db {

struct Migration {
  int version;
  std::string script;
};

// The migrations, in ascending order; the last one's version is kSchemaVersion.
std::span<const Migration> migrations();

// Brings the connection's schema to the newest version; each migration runs in its
// own transaction together with its version bump.
// `before` is called with each migration's version before its script runs.
Status migrate(SQLite::Database& conn);
Status migrate(SQLite::Database& conn, std::span<const Migration> list,
               const std::function<void(int version)>& before = {});

}  // namespace parvello::db
