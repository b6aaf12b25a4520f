/*
 * Adds one order with its items to a database that already has the tables. Account, buyer and
 * session have the fixed id 1 and are inserted with OR IGNORE, so repeated calls share them while
 * each call adds a new order.
 */
#include "fakes/print_seed.hpp"

#include <SQLiteCpp/Statement.h>

namespace parvello::testing_support {

SeededOrder seed_order(SQLite::Database& conn, int items, const std::string& status) {
  conn.exec(
      "INSERT OR IGNORE INTO accounts (id, platform, marketplace, display_name, keychain_ref) "
      "VALUES (1, 'ebay', 'EBAY_DE', 'Testkonto', 'test')");
  conn.exec(
      "INSERT OR IGNORE INTO buyers (id, account_id, external_id, full_name) "
      "VALUES (1, 1, 'schnaeppchen_jaeger', 'Erika Muster')");
  conn.exec(
      "INSERT OR IGNORE INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsstream', '2026-12-14 17:00:00')");
  // Counts for the whole process, not per database, so a test cannot rely on its first order being
  // "ORDER-1".
  static int counter = 0;
  SQLite::Statement order(conn,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, status, raw_json) VALUES (1, 1, 1, ?1, '2026-12-14 17:05:00', 'paid', ?2, "
                          "'{}')");
  order.bind(1, "ORDER-" + std::to_string(++counter));
  order.bind(2, status);
  order.exec();
  SeededOrder out;
  // Read before the items go in, because each insert replaces the connection's last row id.
  out.order_id = conn.getLastInsertRowid();
  for (int i = 1; i <= items; ++i) {
    SQLite::Statement item(conn,
                           "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price, "
                           "sold_format, sold_at) VALUES (?1, ?2, ?3, ?4, 1, '12.50', 'AUCTION', "
                           "'2026-12-14 17:05:00')");
    item.bind(1, out.order_id);
    item.bind(2, i);
    // The third item of order 2 becomes "LINE-2-3", so items of different orders never share an
    // external id.
    item.bind(3, "LINE-" + std::to_string(counter) + "-" + std::to_string(i));
    item.bind(4, "Artikel " + std::to_string(i));
    item.exec();
    out.item_ids.push_back(conn.getLastInsertRowid());
  }
  return out;
}

}  // namespace parvello::testing_support
