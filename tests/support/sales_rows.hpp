/*
 * Inserts accounts, sessions, buyers, orders and items and returns the id of each new row, which
 * the caller passes to the next builder. An order takes the ids of an account and a buyer and may
 * take a session; an item takes the id of its order. Each call locks the database for its own
 * statement, so nothing is held between calls. Orders and items share one counter for their
 * external ids.
 */
#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/columns.hpp"
#include "db/db.hpp"

// Small builders for sales rows, so each test writes exactly the world it needs.
namespace parvello::testing_support {

class SalesRows {
 public:
  // Only a reference is kept, so the database must outlive this object.
  explicit SalesRows(db::Db& db) : db_(db) {}

  // The INSERT names no id, so SQLite assigns it; the other four builders compute theirs with
  // next_id.
  std::int64_t account(const std::string& platform = "ebay", const std::string& display_name = "Verkäuferkonto") {
    return insert(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES (?1, 'EBAY_DE', ?2, "
        "'ebay_refresh_token')",
        platform, display_name);
  }

  std::int64_t session(const std::string& title, const std::string& started_at = "2026-03-01 18:00:00") {
    return insert("INSERT INTO sessions (id, title, started_at) VALUES (" + next_id("sessions") + ", ?1, ?2)", title,
                  started_at);
  }

  // Only username has to be given, and it is stored as external_id. An optional left empty becomes
  // NULL, but country starts as "DE", so a buyer without a country needs an explicit std::nullopt.
  struct Buyer {
    std::string username;
    std::optional<std::string> full_name = std::nullopt;
    std::optional<std::string> city = std::nullopt;
    std::optional<std::string> country = "DE";
    std::optional<std::string> postal_code = std::nullopt;
    std::optional<std::string> street = std::nullopt;
    std::optional<std::string> company = std::nullopt;
    std::optional<std::string> street_extra = std::nullopt;
  };
  std::int64_t buyer(std::int64_t account_id, const Buyer& b) {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO buyers (id, account_id, external_id, full_name, city, country_code, postal_code, "
                        "street, company, street_extra) VALUES (" +
                            next_id("buyers") + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    q.bind(1, account_id);
    q.bind(2, b.username);
    bind(q, 3, b.full_name);
    bind(q, 4, b.city);
    bind(q, 5, b.country);
    bind(q, 6, b.postal_code);
    bind(q, 7, b.street);
    bind(q, 8, b.company);
    bind(q, 9, b.street_extra);
    q.exec();
    // The id is read while g still holds the connection, before another insert through the lock
    // can replace it.
    return g.conn().getLastInsertRowid();
  }

  // buyer_id has to be set: ids from buyer() start at 500, so the 0 here matches none of them.
  // Amounts are texts such as "12.50", and an empty total is stored as NULL.
  struct Order {
    std::optional<std::int64_t> session_id;
    std::int64_t buyer_id = 0;
    std::optional<std::string> total = std::nullopt;
    std::string payment_status = "paid";
    std::string created_at = "2026-03-01 18:05:00";
    std::optional<std::string> currency = "EUR";
  };
  std::int64_t order(std::int64_t account_id, const Order& o) {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                        "payment_status, total_amount, currency, raw_json) VALUES (" +
                            next_id("orders") + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '{}')");
    q.bind(1, account_id);
    // The bind helper below takes optional texts only, so an optional number is handled here; bind
    // with just an index binds NULL.
    if (o.session_id)
      q.bind(2, *o.session_id);
    else
      q.bind(2);
    q.bind(3, o.buyer_id);
    // The number comes from the counter shared with item(): an order followed by its item gives
    // ORD-1 and LI-2. A second SalesRows on the same database would begin at ORD-1 again.
    q.bind(4, "ORD-" + std::to_string(++counter_));
    q.bind(5, o.created_at);
    q.bind(6, o.payment_status);
    bind(q, 7, o.total);
    bind(q, 8, o.currency);
    q.exec();
    return g.conn().getLastInsertRowid();
  }

  struct Item {
    std::optional<std::int64_t> sequence_no;
    std::string title = "Artikel";
    std::int64_t quantity = 1;
    std::optional<std::string> unit_price = std::nullopt;
    std::optional<std::string> sold_format = std::nullopt;
    std::optional<std::string> storage_slot = std::nullopt;
    std::optional<std::string> printed_at = std::nullopt;
    std::optional<std::string> packed_at = std::nullopt;
  };
  std::int64_t item(std::int64_t order_id, const Item& it) {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity, unit_price, "
                        "sold_format, storage_slot, printed_at, packed_at) VALUES (" +
                            next_id("order_items") + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    q.bind(1, order_id);
    if (it.sequence_no)
      q.bind(2, *it.sequence_no);
    else
      q.bind(2);
    q.bind(3, "LI-" + std::to_string(++counter_));
    q.bind(4, it.title);
    q.bind(5, it.quantity);
    bind(q, 6, it.unit_price);
    bind(q, 7, it.sold_format);
    bind(q, 8, it.storage_slot);
    bind(q, 9, it.printed_at);
    bind(q, 10, it.packed_at);
    q.exec();
    return g.conn().getLastInsertRowid();
  }

  void exec(const std::string& sql) {
    auto g = db_.lock();
    g.conn().exec(sql);
  }
  // Takes a whole query, not a table name or a condition, so the caller writes the SELECT COUNT(*)
  // itself.
  std::int64_t count(const std::string& sql) {
    auto g = db_.lock();
    return db::scalar_i64(g.conn(), sql.c_str());
  }

 private:
  static void bind(SQLite::Statement& q, int i, const std::optional<std::string>& v) { db::bind_opt(q, i, v); }
  // Each table counts from a base of its own, so a session, a buyer, an order and an item
  // never share an id in a test: a command that mixes two of them up fails.
  static std::string next_id(std::string_view table) {
    // Any name other than the first three falls through to 3000, the base meant for order_items. A
    // further table needs its own branch to keep its ids apart.
    const char* base = table == "sessions" ? "100" : table == "buyers" ? "500" : table == "orders" ? "1000" : "3000";
    // The result is a subquery placed inside the INSERT. MAX over an empty table is NULL, so
    // COALESCE takes the base: the first buyer gets 500, the next 501. The table name is joined in
    // as text because SQL parameters cannot stand for names.
    return "(SELECT COALESCE(MAX(id) + 1, " + std::string(base) + ") FROM " + std::string(table) + ")";
  }
  template <class... T>
  std::int64_t insert(const std::string& sql, const T&... values) {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(), sql);
    // The fold over the comma runs from left to right, so the first value goes to ?1, the second
    // to ?2. The values must come in the order of the parameters in the SQL.
    int i = 0;
    (q.bind(++i, values), ...);
    q.exec();
    return g.conn().getLastInsertRowid();
  }
  db::Db& db_;
  int counter_ = 0;
};

}  // namespace parvello::testing_support
