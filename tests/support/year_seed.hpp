#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>

namespace parvello::testing_support {

// A seller's year for benchmarks: `sessions` streams spread over the year before
// 2026-12-15, `orders` eBay orders (one in five with two items) with order JSON of about
// 1.8 KB each, `buyers` buyers, bought shipments with carriers, invoices with stored content
// naming the orders they charge, finished print jobs and push events. The newest session
// is open. Returns its id.
struct YearShape {
  int sessions = 150;
  int orders = 100000;
  int buyers = 8000;
  int shipments = 15000;
  int invoices = 15000;
  int push_events = 100000;
};
std::int64_t seed_year(SQLite::Database& conn, const YearShape& shape = {});

}  // namespace parvello::testing_support
