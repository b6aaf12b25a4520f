#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>

// A season of sales for benchmarks: one eBay account, `buyers` buyers, an older session
// of 500 items and the newest session of `items` items, every item its own order with a
// printed item-label job, as ingest leaves them; analysed and checkpointed.
namespace parvello::testing_support {

// Returns the id of the newest session.
std::int64_t seed_season(SQLite::Database& conn, int items, int buyers);

}  // namespace parvello::testing_support
