#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platforms/records.hpp"

// What an eBay order's buyer paid, kept in the order's rows: its shipping, its order
// discount, its total and each line's discount.
namespace parvello::sync::stored_amounts {

// Writes the amounts of a mapped order into its stored order and items; only values
// that differ are written.
void store(SQLite::Database& conn, std::int64_t order_id, const platforms::RawOrder& mapped);

// eBay orders stored before their shipping and discounts were kept, or whose items'
// discounts an update left out, mapped once more from the order JSON eBay sent, so
// whatever needs their amounts (an invoice, a packing list, a parcel's value) sees what
// the buyer paid. Each order is mapped once (`amounts_mapped`); orders of other
// accounts, and those without usable JSON, are left as they are. On a connection the
// caller has locked; SQLite errors are thrown and nothing of the call stays.
void complete(SQLite::Database& conn, std::span<const std::int64_t> order_ids);

// The orders of a session and/or buyer (none: all) not mapped that way yet.
std::vector<std::int64_t> unmapped_orders(SQLite::Database& conn, std::optional<std::int64_t> session_id,
                                          std::optional<std::int64_t> buyer_id);

}  // namespace parvello::sync::stored_amounts
