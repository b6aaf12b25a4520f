/*
 * Finds which orders of a shipment are cancelled at eBay and words the refusals that follow from
 * it. One query reaches the orders through the shipment's items and puts each into one of two
 * lists, or into neither. Both refusal texts take order ids and share a helper that starts the
 * sentence in singular or plural.
 */
#include "commands/shipping/order_states.hpp"

#include <SQLiteCpp/Statement.h>

#include "platforms/ebay/order_status.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

// "Bestellung A wurde" / "Bestellungen A, B wurden"
std::string orders_were(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
  // Exactly one id takes the singular; an empty list would fall into the plural with no id in it.
  return ids.size() == 1 ? text::cat("Bestellung ", list, " wurde") : text::cat("Bestellungen ", list, " wurden");
}

}  // namespace

ShipmentOrderStates shipment_order_states(SQLite::Database& conn, std::int64_t shipment_id) {
  // DISTINCT, since an order with three items in the shipment would otherwise come back three
  // times.
  SQLite::Statement q(conn, text::cat("SELECT DISTINCT o.external_id, o.payment_status = 'cancelled', ",
                                      platforms::ebay::orders::kCancelRequestedSql,
                                      " FROM order_items i JOIN orders o ON o.id = i.order_id "
                                      "WHERE i.shipment_id = ?1 ORDER BY o.external_id"));
  q.bind(1, shipment_id);
  ShipmentOrderStates states;
  while (q.executeStep()) {
    // Cancelled wins: an order that also has a cancellation request goes into the first list only.
    if (q.getColumn(1).getInt() != 0)
      states.cancelled.push_back(q.getColumn(0).getString());
    else if (q.getColumn(2).getInt() != 0)
      states.cancel_requested.push_back(q.getColumn(0).getString());
  }
  return states;
}

std::string cancelled_label_refusal(const std::vector<std::string>& order_ids) {
  return text::cat(orders_were(order_ids),
                   " bei eBay storniert — für diese Sendung wird kein Label gekauft. Bitte die Artikel aus der "
                   "Sendung nehmen (Sendung verwerfen und neu packen).");
}

std::string cancelled_tracking_refusal(const std::vector<std::string>& order_ids) {
  return text::cat(orders_were(order_ids),
                   " bei eBay storniert — für eine stornierte Bestellung wird kein Tracking gemeldet.");
}

}  // namespace parvello::commands::shipping
