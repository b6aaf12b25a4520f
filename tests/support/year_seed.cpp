/*
 * Fills a database with a made-up selling year whose values all come from arithmetic on loop
 * counters, so each run gives the same data. Rows refer to each other by computed ids that count
 * from 1, which is why the tables must be empty beforehand. Sessions and buyers come first, then
 * orders with items and print jobs, then shipments, invoices and push events that point back at
 * them. The inserts share one transaction; statistics and the WAL checkpoint follow the commit.
 */
#include "support/year_seed.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/text.hpp"

namespace parvello::testing_support {
namespace {

// An order as eBay sends it, padded to the size real orders have.
std::string order_json(const std::string& id, const std::string& buyer, int items, int k) {
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < items; ++i)
    lines.push_back({{"lineItemId", text::cat(id, "-L", i)},
                     {"title", text::cat("Vintage Levi's 501 Jeans W32/L34 dunkelblau, sehr guter Zustand #", k)},
                     {"quantity", 1},
                     {"lineItemCost", {{"value", "25.00"}, {"currency", "EUR"}}},
                     {"legacyItemId", text::cat(100000000 + k)},
                     {"soldFormat", "AUCTION"}});
  // The amounts must add up as the orders row does: two items give 50.00 + 4.90 = 54.90, written
  // as 25 * 2 + 4 followed by ".90".
  nlohmann::json o = {{"orderId", id},
                      {"buyer", {{"username", buyer}}},
                      {"orderPaymentStatus", "PAID"},
                      {"pricingSummary",
                       {{"priceSubtotal", {{"value", text::cat(25 * items, ".00")}, {"currency", "EUR"}}},
                        {"deliveryCost", {{"value", "4.90"}, {"currency", "EUR"}}},
                        {"total", {{"value", text::cat(25 * items + 4, ".90")}, {"currency", "EUR"}}}}},
                      {"lineItems", lines},
                      {"fulfillmentStartInstructions", nlohmann::json::array()},
                      {"padding", std::string(1200, 'x')}};
  return o.dump();
}

}  // namespace

std::int64_t seed_year(SQLite::Database& c, const YearShape& shape) {
  // An exception before the commit rolls everything back, and one transaction spares a disk sync
  // per row.
  SQLite::Transaction tx(c);
  // In an empty table this account gets id 1, which the buyers and orders below use as a fixed
  // value.
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
      "'Verkäuferkonto', 'ebay_refresh_token')");
  SQLite::Statement session(c,
                            "INSERT INTO sessions (title, started_at, ended_at, sequence_counter) VALUES (?1, "
                            "datetime('2025-12-16 18:00:00', ?2), ?3, 0)");
  for (int s = 0; s < shape.sessions; ++s) {
    session.reset();
    // Spreads the sessions evenly: with 150 of them, the second starts on day 2 and the last on
    // day 149 * 364 / 150 = 361.
    const int day = s * 364 / shape.sessions;
    session.bind(1, text::cat("Verkäufe Tag ", day));
    session.bind(2, text::cat("+", day, " days"));
    // Only the last session stays open. The null is bound explicitly because reset keeps the value
    // of the previous round.
    if (s + 1 == shape.sessions)
      session.bind(3);
    else
      session.bind(3, "2025-12-16 23:00:00");
    session.exec();
  }
  SQLite::Statement buyer(c,
                          "INSERT INTO buyers (account_id, external_id, full_name, street, city, postal_code, "
                          "country_code) VALUES (1, ?1, ?2, 'Musterweg 1', 'Köln', '50667', 'DE')");
  // Counting from 1 makes the row id equal to b, so kaeufer_7 is buyer 7, and an order's JSON and
  // its buyer_id name the same person.
  for (int b = 1; b <= shape.buyers; ++b) {
    buyer.reset();
    buyer.bind(1, text::cat("kaeufer_", b));
    buyer.bind(2, text::cat("Käufer Nummer ", b));
    buyer.exec();
  }
  SQLite::Statement order(c,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, raw_json, shipping_amount, amounts_mapped) VALUES (1, ?1, ?2, "
                          "?3, datetime((SELECT started_at FROM sessions WHERE id = ?1), ?4), ?5, ?6, ?7, '4.90', 1)");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price, "
                         "sold_format, sold_at, printed_at, packed_at) VALUES (?1, ?2, ?3, ?4, 1, '25.00', 'AUCTION', "
                         "datetime('2025-12-16 18:00:00'), datetime('2025-12-16 18:00:00'), ?5)");
  SQLite::Statement job(c,
                        "INSERT INTO print_jobs (kind, ref_id, status, attempts, completed_at) "
                        "VALUES ('item_label', ?1, 'done', 1, datetime('2025-12-16 18:00:00'))");
  SQLite::Statement counter(c, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2");
  std::int64_t sequence = 0;
  std::int64_t current = 0;
  for (int k = 1; k <= shape.orders; ++k) {
    // Orders fill the sessions in blocks and s never falls: by default orders 1 to 667 go to
    // session 1 and order 668 opens session 2. The cast widens the product before it can overflow
    // an int.
    const std::int64_t s = 1 + static_cast<std::int64_t>(k - 1) * shape.sessions / shape.orders;
    if (s != current) {
      // Leaving a session stores the last sequence number it gave out; 0 means no session has
      // begun yet. Session 1 ends at 800 by default: 667 orders plus 133 second items.
      if (current != 0) {
        counter.reset();
        counter.bind(1, sequence);
        counter.bind(2, current);
        counter.exec();
      }
      current = s;
      sequence = 0;
    }
    const int items = k % 5 == 0 ? 2 : 1;
    const std::string id = text::cat("12-", 10000 + k, "-", 20000 + k);
    // 7919 shares no factor with 8000, so any 8000 orders in a row reach each default buyer once;
    // order 1 goes to buyer 7920. The shape needs at least one buyer.
    const int b = (k * 7919) % shape.buyers + 1;
    order.reset();
    order.bind(1, s);
    order.bind(2, b);
    order.bind(3, id);
    // Orders lie 0 to 5990 seconds after the start of their session, and the pattern repeats after
    // 600 orders.
    order.bind(4, text::cat("+", (k % 600) * 10, " seconds"));
    order.bind(5, k % 50 == 0 ? "cancelled" : "paid");
    order.bind(6, text::cat(25 * items + 4, ".90"));
    order.bind(7, order_json(id, text::cat("kaeufer_", b), items, k));
    order.exec();
    // Read before the items go in, since each insert changes the last row id.
    const auto order_id = c.getLastInsertRowid();
    for (int i = 0; i < items; ++i) {
      item.reset();
      item.bind(1, order_id);
      item.bind(2, ++sequence);
      item.bind(3, text::cat(id, "-L", i));
      item.bind(4, text::cat("Vintage Levi's 501 Jeans W32/L34 dunkelblau, sehr guter Zustand #", k));
      // Items of the open session stay unpacked, though they are printed like the rest.
      if (s == shape.sessions)
        item.bind(5);
      else
        item.bind(5, "2025-12-17 10:00:00");
      item.exec();
      job.reset();
      // The last row id is now that of the item just inserted, which the label job refers to.
      job.bind(1, c.getLastInsertRowid());
      job.exec();
    }
  }
  // The loop stores a counter only when the session changes, so the last one is written here.
  // Without orders, current is 0 and no row matches.
  counter.reset();
  counter.bind(1, sequence);
  counter.bind(2, current);
  counter.exec();

  // Shipments of the older sessions' buyers, bought over the year, one in two with dhl_de.
  SQLite::Statement shipment(c,
                             "INSERT INTO shipments (buyer_id, session_id, weight_kg, carrier, status, provider, "
                             "tracking_number, created_at) VALUES (?1, ?2, 1.2, ?3, 'reported', 'sendcloud', ?4, "
                             "datetime('2025-12-16 20:00:00', ?5))");
  for (int n = 1; n <= shape.shipments; ++n) {
    shipment.reset();
    // Spreads shipments over all sessions but the newest: by default shipment 1 falls in session 1
    // and shipment 15000 in session 149.
    const std::int64_t s = 1 + static_cast<std::int64_t>(n - 1) * (shape.sessions - 1) / shape.shipments;
    shipment.bind(1, (n * 31) % shape.buyers + 1);
    shipment.bind(2, s);
    shipment.bind(3, n % 2 == 0 ? "dhl_de" : "dpd");
    shipment.bind(4, text::cat("TRK", 100000 + n));
    // The same day formula as for the sessions, with s - 1 as the index, so a shipment is created
    // two hours after its session starts.
    shipment.bind(5, text::cat("+", (s - 1) * 364 / shape.sessions, " days"));
    shipment.exec();
  }
  // Items of one order share a shipment: order 1 goes to shipment 2, order 15000 to shipment 1.
  // With no shipments the remainder is NULL in SQLite, and so is the link.
  c.exec("UPDATE order_items SET shipment_id = (order_id % " + std::to_string(shape.shipments) +
         ") + 1 WHERE order_id <= " + std::to_string(shape.invoices));

  // One invoice per order for the first orders, as issued: content naming its charged order.
  SQLite::Statement doc(c,
                        "INSERT INTO documents (kind, number, buyer_id, session_id, order_ids, issued_on, "
                        "total_cents, path, content) SELECT 'invoice', ?1, o.buyer_id, o.session_id, "
                        "json_array(o.external_id), date(o.created_at_remote), 2990, ?2, ?3 FROM orders o WHERE o.id = ?4");
  SQLite::Statement doc_item(c,
                             "INSERT INTO document_items (document_id, order_item_id) "
                             "SELECT ?1, id FROM order_items WHERE order_id = ?2");
  // The second bound matters: for a missing order the SELECT inserts no document, and the last row
  // id would still be that of an earlier row.
  for (int n = 1; n <= shape.invoices && n <= shape.orders; ++n) {
    const std::string number = text::cat("RE-2026-", 100000 + n);
    doc.reset();
    doc.bind(1, number);
    doc.bind(2, text::cat("/nowhere/belege/", number, ".pdf"));
    doc.bind(3, nlohmann::json{{"number", number}, {"charged_orders", {n}}, {"tax_mode", "kleinunternehmer"},
                               {"lines", nlohmann::json::array()}}
                    .dump());
    doc.bind(4, n);
    doc.exec();
    doc_item.reset();
    doc_item.bind(1, c.getLastInsertRowid());
    doc_item.bind(2, n);
    doc_item.exec();
  }

  // The charges are read back from the stored JSON, and only where the schema has this table.
  if (c.tableExists("invoice_charges"))
    c.exec(
        "INSERT OR IGNORE INTO invoice_charges (order_id, document_id) SELECT j.value, d.id FROM documents d, "
        "json_each(d.content, '$.charged_orders') j");

  SQLite::Statement push(c,
                         "INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) VALUES "
                         "('ORDER_CREATED', ?1, datetime('2025-12-16 18:00:00', ?2), datetime('2025-12-16 18:00:01', ?2))");
  for (int n = 1; n <= shape.push_events; ++n) {
    push.reset();
    // Picks the newest orders: 10 events for 100000 orders name orders 99991 to 100000. More
    // events than orders would give numbers that no order has.
    const int k = shape.orders - shape.push_events + n;
    push.bind(1, text::cat("12-", 10000 + k, "-", 20000 + k));
    push.bind(2, text::cat("+", n * 300, " seconds"));
    push.exec();
  }
  // Must come before the checkpoint, which cannot run inside an open write transaction.
  tx.commit();
  // Gives the query planner statistics on the full tables.
  c.exec("ANALYZE");
  // Moves the WAL into the database file and empties it, so measurements do not start with a large
  // log.
  c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Session ids count from 1, so the number of sessions is also the id of the newest.
  return shape.sessions;
}

}  // namespace parvello::testing_support
