/*
 * Writes shipments and documents, ties order items to a shipment and reads single values back as
 * text for comparison. The inserts bind their values, while set, link and column join theirs into
 * the SQL and run it through exec or value. Each call locks the database for one statement only.
 * Buyer, session and item ids come from the caller, so those rows are written first.
 */
#pragma once
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/columns.hpp"
#include "db/db.hpp"

// Shipment rows and their documents for the shipping tests, beside SalesRows.
namespace parvello::testing_support {

class ShipmentRows {
 public:
  explicit ShipmentRows(db::Db& db) : db_(db) {}

  // Without a session the column is stored as NULL; the status is written as given, with no check
  // here.
  std::int64_t shipment(std::int64_t buyer_id, std::optional<std::int64_t> session_id = std::nullopt,
                        const std::string& status = "draft", const std::string& created_at = "2026-03-01 19:00:00") {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(),
                        "INSERT INTO shipments (buyer_id, session_id, status, created_at) VALUES (?1, ?2, ?3, ?4)");
    q.bind(1, buyer_id);
    db::bind_opt(q, 2, session_id);
    q.bind(3, status);
    q.bind(4, created_at);
    q.exec();
    return g.conn().getLastInsertRowid();
  }

  // Sets columns of a shipment: set(7, "tracking_number = 'T1', carrier = 'dhl'").
  void set(std::int64_t shipment_id, const std::string& assignments) {
    // An UPDATE that matches no row is no error in SQLite, so a wrong id goes unnoticed here and
    // in link.
    exec("UPDATE shipments SET " + assignments + " WHERE id = " + std::to_string(shipment_id));
  }
  void link(std::int64_t item_id, std::int64_t shipment_id) {
    exec("UPDATE order_items SET shipment_id = " + std::to_string(shipment_id) +
         " WHERE id = " + std::to_string(item_id));
  }

  std::int64_t document(const std::string& kind, const std::string& number, std::int64_t buyer_id,
                        std::optional<std::int64_t> shipment_id,
                        std::optional<std::int64_t> reference_id = std::nullopt) {
    auto g = db_.lock();
    SQLite::Statement q(
        g.conn(),
        "INSERT INTO documents (kind, number, buyer_id, shipment_id, order_ids, issued_on, total_cents, "
        "path, reference_id) VALUES (?1, ?2, ?3, ?4, '[]', '2026-03-02', 0, ?5, ?6)");
    q.bind(1, kind);
    q.bind(2, number);
    q.bind(3, buyer_id);
    db::bind_opt(q, 4, shipment_id);
    // Only the path is stored, no file is written: number "R-1" gives /belege/R-1.pdf.
    q.bind(5, "/belege/" + number + ".pdf");
    db::bind_opt(q, 6, reference_id);
    q.exec();
    return g.conn().getLastInsertRowid();
  }

  // One value as text, "<null>" for NULL and "<none>" without a row.
  std::string value(const std::string& sql) {
    auto g = db_.lock();
    SQLite::Statement q(g.conn(), sql);
    // Has to come before getColumn, which throws when there is no row. Only the first column of
    // the first row is read.
    if (!q.executeStep()) return "<none>";
    if (q.getColumn(0).isNull()) return "<null>";
    return q.getColumn(0).getString();
  }
  // The name is joined into the SELECT, so an expression over the shipment's columns works too.
  std::string column(std::int64_t shipment_id, const std::string& name) {
    return value("SELECT " + name + " FROM shipments WHERE id = " + std::to_string(shipment_id));
  }

  void exec(const std::string& sql) {
    auto g = db_.lock();
    g.conn().exec(sql);
  }

 private:
  db::Db& db_;
};

}  // namespace parvello::testing_support
