#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "platforms/records.hpp"
#include "util/json.hpp"

// Order ingest: fetched marketplace orders become buyers, sessions, orders, numbered
// items and item-label print jobs.
namespace parvello::sync::ingest {

struct IngestStats {
  std::int64_t new_orders = 0;
  std::int64_t new_items = 0;
  std::int64_t updated_orders = 0;
  std::int64_t enqueued_labels = 0;
  // Orders that can never be stored as they are (a constraint, a value SQLite refuses):
  // rolled back, logged with their eBay order id, and passed over.
  std::int64_t skipped_orders = 0;
  bool operator==(const IngestStats&) const = default;
  IngestStats& operator+=(const IngestStats& other);
};
PARVELLO_RECORD(IngestStats, new_orders, new_items, updated_orders, enqueued_labels, skipped_orders)

// A session ends when an order comes this long after its newest order.
inline constexpr std::int64_t kSessionGapSecs = 4 * 60 * 60;

// Quantities are stored within these bounds, so no sum over them can overflow.
inline constexpr std::int64_t kMaxQuantity = 1'000'000;

// On a connection the caller has locked for the whole call. Each order is stored in
// its own transaction, oldest first. An order that fails for good is rolled back,
// logged and counted in `skipped_orders`, and the next one follows; a failure that may
// pass (busy, disk full, I/O) rolls back the order and ends the call with its error,
// earlier orders staying stored. A line item id given twice in one order is stored once.
Result<IngestStats> ingest_orders(SQLite::Database& conn, std::int64_t account_id, bool auto_print,
                                  std::span<const platforms::RawOrder> orders);

// What store_orders lets a caller see between two orders (tests hold it there).
struct StoreHooks {
  // Before each order is stored, without the Db lock.
  std::function<void(const platforms::RawOrder&)> before_order;
};

// The same for a sync run, which does not hold the lock: it is taken for each order's
// own transaction only, so the page and the print queue get the database between two
// orders however many a run brings.
Result<IngestStats> store_orders(db::Db& db, std::int64_t account_id, bool auto_print,
                                 std::span<const platforms::RawOrder> orders, const StoreHooks& hooks = {});

// Unit prices are stored with two decimals when they read as a finite number,
// otherwise as the trimmed text ("12.5" → "12.50", "12,50" stays).
std::optional<std::string> normalise_unit_price(const std::optional<std::string>& price);

}  // namespace parvello::sync::ingest
