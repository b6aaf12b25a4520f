/*
 * Fills a database in one transaction: first an account, two sessions and the buyers, then one
 * loop that writes an order, its item and a print job per step. Most values are computed from the
 * loop number, so the same arguments give the same spread of rows. It needs empty tables, because
 * account 1, session 1 and buyers from 1 upwards are used as fixed ids, and buyers must be at
 * least 1.
 */
#include "support/season_seed.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "util/text.hpp"

namespace parvello::testing_support {

std::int64_t seed_season(SQLite::Database& c, int items, int buyers) {
  SQLite::Transaction tx(c);
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
      "'Verkäuferkonto', 'ebay_refresh_token')");
  // An older session, so the filter has something to leave out.
  c.exec("INSERT INTO sessions (title, started_at) VALUES ('Verkäufe 01.12.2026', '2026-12-01 18:00:00')");
  c.exec("INSERT INTO sessions (title, started_at) VALUES ('Verkäufe 14.12.2026', '2026-12-14 18:00:00')");
  // Read at once, as the next insert replaces the last row id.
  const std::int64_t session = c.getLastInsertRowid();
  SQLite::Statement buyer(c,
                          "INSERT INTO buyers (account_id, external_id, full_name, city, postal_code, "
                          "country_code) VALUES (1, ?1, ?2, 'Köln', '50667', 'DE')");
  for (int b = 1; b <= buyers; ++b) {
    buyer.reset();
    buyer.bind(1, text::cat("kaeufer_", b));
    buyer.bind(2, text::cat("Käufer Nummer ", b));
    buyer.exec();
  }
  SQLite::Statement order(c,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, "
                          "created_at_remote, payment_status, total_amount, raw_json) VALUES (1, ?1, ?2, ?3, "
                          "datetime('2026-12-14 18:00:00', ?4), ?5, ?6, '{}')");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, "
                         "unit_price, sold_format, sold_at, printed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                         "datetime('now'), ?8)");
  SQLite::Statement job(c, "INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', ?1, 'done')");
  // The 500 extra steps fill the older session: with 1000 items, k from 1001 to 1500 goes to
  // session 1 with sequence numbers 1 to 500.
  for (int k = 1; k <= items + 500; ++k) {
    const bool old = k > items;
    order.reset();
    order.bind(1, old ? std::int64_t{1} : session);
    // Scatters neighbouring orders over the buyers: with 300 buyers, k = 1 gives buyer 120 and k =
    // 2 gives 239. The product is an int, so k may not exceed 271181.
    order.bind(2, (k * 7919) % buyers + 1);
    order.bind(3, text::cat("12-", 10000 + k, "-", 20000 + k));
    order.bind(4, text::cat("+", k % 7200, " seconds"));
    order.bind(5, k % 50 == 0 ? "cancelled" : "paid");
    // Both halves run from 10 to 99, so there are always two decimals: k = 5 gives "15.15".
    order.bind(6, text::cat(10 + k % 90, ".", 10 + k % 90));
    order.exec();
    const auto order_id = c.getLastInsertRowid();
    item.reset();
    item.bind(1, order_id);
    item.bind(2, old ? k - items : k);
    item.bind(3, text::cat("li-", k));
    item.bind(4, text::cat("Nike Air Max 90, Gr. ", 38 + k % 8));
    // Integer arithmetic: k % 3 / 2 is 1 only for remainder 2, so every third item has quantity 2.
    item.bind(5, 1 + k % 3 / 2);
    item.bind(6, text::cat(10 + k % 90, ".", 10 + k % 90));
    item.bind(7, k % 3 == 0 ? "FIXED_PRICE" : "AUCTION");
    if (k % 10 == 0)
      item.bind(8);
    else
      item.bind(8, "2026-12-14 18:30:00");
    item.exec();
    job.reset();
    // This is still the item's id; it must be bound before the job's own insert changes it.
    job.bind(1, c.getLastInsertRowid());
    job.exec();
  }
  // Must come before the checkpoint, which SQLite refuses while this connection has a write
  // transaction open.
  tx.commit();
  c.exec("ANALYZE");
  // A settled database, as after the stream: the write-ahead log copied back into the file.
  c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return session;
}

}  // namespace parvello::testing_support
