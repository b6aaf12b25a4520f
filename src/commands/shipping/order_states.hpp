#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>
#include <vector>

// What eBay says of a shipment's orders after they were stored: cancelled (or refunded in
// full), or with a cancellation asked for and not yet decided. A label must not be bought
// and no tracking reported for a cancelled order.
namespace parvello::commands::shipping {

struct ShipmentOrderStates {
  std::vector<std::string> cancelled;         // eBay order ids, ascending
  std::vector<std::string> cancel_requested;  // eBay order ids, ascending
};

// The caller holds the Db lock.
ShipmentOrderStates shipment_order_states(SQLite::Database& conn, std::int64_t shipment_id);

// "Bestellung 12-345 wurde bei eBay storniert — …" for the label purchase.
std::string cancelled_label_refusal(const std::vector<std::string>& order_ids);
// "Bestellung 12-345 wurde bei eBay storniert — …" for a tracking report with nothing left to report.
std::string cancelled_tracking_refusal(const std::vector<std::string>& order_ids);

}  // namespace parvello::commands::shipping
