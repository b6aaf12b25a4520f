#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>

namespace parvello::db {

// The lowest id among the `count` newest rows of `table` (0 when it is empty): lists over
// all sessions read from there on. `table` is one of the program's own table names.
std::int64_t first_of_newest(SQLite::Database& conn, const char* table, std::int64_t count);

}  // namespace parvello::db
