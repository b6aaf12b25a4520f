#include "sync/stored_amounts.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "db/columns.hpp"
#include "platforms/ebay/orders.hpp"

namespace parvello::sync::stored_amounts {

void store(SQLite::Database& conn, std::int64_t order_id, const platforms::RawOrder& mapped) {
  // The order's own shipping and discounts only when the mapping knows them; a total it
  // could not work out keeps the stored one.
  SQLite::Statement order(conn,
                          "UPDATE orders SET shipping_amount = coalesce(?1, shipping_amount), discount_amount = ?2, "
                          "total_amount = coalesce(?3, total_amount) WHERE id = ?4 AND (shipping_amount IS NOT "
                          "coalesce(?1, shipping_amount) OR discount_amount IS NOT ?2 OR total_amount IS NOT "
                          "coalesce(?3, total_amount))");
  db::bind_opt(order, 1, mapped.shipping_amount);
  db::bind_opt(order, 2, mapped.discount_amount);
  db::bind_opt(order, 3, mapped.total_amount);
  order.bind(4, order_id);
  order.exec();
  SQLite::Statement line(conn,
                         "UPDATE order_items SET discount_amount = ?1 WHERE order_id = ?2 AND external_id = ?3 "
                         "AND discount_amount IS NOT ?1");
  for (const auto& item : mapped.items) {
    line.reset();
    line.clearBindings();
    db::bind_opt(line, 1, item.discount_amount);
    line.bind(2, order_id);
    line.bind(3, item.external_id);
    line.exec();
  }
}

void complete(SQLite::Database& conn, std::span<const std::int64_t> order_ids) {
  SQLite::Statement raw(conn,
                        "SELECT o.raw_json FROM orders o JOIN accounts a ON a.id = o.account_id "
                        "WHERE o.id = ?1 AND a.platform = 'ebay' AND o.amounts_mapped IS NULL");
  SQLite::Statement mark(conn, "UPDATE orders SET amounts_mapped = ?1 WHERE id = ?2");
  // One savepoint for all: a session's worth of orders is one commit, not one each, and
  // it nests inside a caller's transaction.
  conn.exec("SAVEPOINT stored_amounts");
  try {
    std::vector<std::int64_t> done;
    for (const std::int64_t id : order_ids) {
      if (std::find(done.begin(), done.end(), id) != done.end()) continue;
      done.push_back(id);
      raw.reset();
      raw.bind(1, id);
      if (!raw.executeStep()) continue;
      auto parsed = nlohmann::json::parse(raw.getColumn(0).getString(), nullptr, false);
      raw.reset();
      std::vector<platforms::RawOrder> mapped;
      if (parsed.is_object())
        mapped = platforms::ebay::orders::parse_orders_json(nlohmann::json{{"orders", nlohmann::json::array({parsed})}});
      // An order JSON that no longer maps (or maps without its delivery cost) says nothing
      // better than what is stored; it is not read again.
      const bool usable = mapped.size() == 1 && mapped.front().shipping_amount;
      if (usable) store(conn, id, mapped.front());
      mark.reset();
      mark.bind(1, usable ? 1 : 0);
      mark.bind(2, id);
      mark.exec();
    }
    conn.exec("RELEASE stored_amounts");
  } catch (...) {
    conn.exec("ROLLBACK TO stored_amounts");
    conn.exec("RELEASE stored_amounts");
    throw;
  }
}

std::vector<std::int64_t> unmapped_orders(SQLite::Database& conn, std::optional<std::int64_t> session_id,
                                          std::optional<std::int64_t> buyer_id) {
  SQLite::Statement q(conn,
                      "SELECT id FROM orders WHERE amounts_mapped IS NULL AND (?1 IS NULL OR session_id = ?1) "
                      "AND (?2 IS NULL OR buyer_id = ?2)");
  db::bind_opt(q, 1, session_id);
  db::bind_opt(q, 2, buyer_id);
  std::vector<std::int64_t> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  return ids;
}

}  // namespace parvello::sync::stored_amounts
