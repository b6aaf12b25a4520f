#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>
#include <vector>

// Small sold-item worlds for the printing tests: one account, buyer, session and order.
namespace parvello::testing_support {

struct SeededOrder {
  std::int64_t order_id = 0;
  std::vector<std::int64_t> item_ids;
};

// An order of the buyer "schnaeppchen_jaeger" in the session "Sonntagsstream" with the
// given number of items (sequence numbers from 1, titles "Artikel 1", …, price 12.50).
SeededOrder seed_order(SQLite::Database& conn, int items, const std::string& status = "new");

}  // namespace parvello::testing_support
