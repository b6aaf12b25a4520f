#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/migrations.hpp"

// A data folder's database as the previous release (schema 13) left it, with `orders`
// orders of about 1 KiB each: the upgrade's size grows with them.
namespace parvello::testing_support {

inline void previous_release_file(const std::filesystem::path& file, int orders) {
  SQLite::Database c(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  ASSERT_TRUE(db::migrate(c, db::migrations().subspan(0, 13)));
  c.exec(
      "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES "
      "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token');"
      "INSERT INTO sessions (id, title, started_at) VALUES (1, 'Verkäufe 15.12.2026', '2026-12-15 18:00:00');"
      "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'anna');");
  SQLite::Transaction tx(c);
  SQLite::Statement q(c,
                      "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                      "payment_status, total_amount, raw_json) VALUES (1, 1, 1, ?1, '2026-12-15 18:10:00', 'paid', "
                      "'10.00', ?2)");
  const std::string raw(900, 'x');
  for (int i = 0; i < orders; ++i) {
    q.reset();
    q.bind(1, "O-" + std::to_string(i));
    q.bind(2, "{\"orderId\":\"" + raw + "\"}");
    q.exec();
  }
  tx.commit();
  c.exec("PRAGMA journal_mode = DELETE");  // one file, as a closed database is
}

}  // namespace parvello::testing_support
