#include "app/older_versions.hpp"

#include <SQLiteCpp/Statement.h>

#include "commands/documents/issued_tax.hpp"
#include "config/endpoints.hpp"
#include "db/db.hpp"
#include "sync/ebay_connection.hpp"
#include "util/text.hpp"

namespace parvello::app::older_versions {
namespace {

constexpr const char* kTaxCheckedKey = "issued_tax_checked_through";

// An invoice names in its content the orders whose shipping and order discount it
// carries; a program that did not know invoice_charges wrote only the content. Invoices
// that already have their rows are passed over by the index, and one whose content names
// none is passed over by the text alone.
int complete_invoice_charges(SQLite::Database& conn) {
  return conn.exec(
      "INSERT OR IGNORE INTO invoice_charges (order_id, document_id) "
      "SELECT j.value, d.id FROM documents d, "
      "json_each(CASE WHEN json_valid(d.content) AND json_type(d.content, '$.charged_orders') = 'array' "
      "THEN d.content ELSE '{\"charged_orders\":[]}' END, '$.charged_orders') j "
      "WHERE d.kind = 'invoice' AND d.content IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM invoice_charges c WHERE c.document_id = d.id) "
      "AND instr(d.content, '\"charged_orders\":[]') = 0 "
      "AND j.type = 'integer' AND EXISTS (SELECT 1 FROM orders o WHERE o.id = j.value)");
}

// Invoices written without content (by a program that did not keep it) keep the tax
// treatment their own file names while the file is there; each is looked at once.
int complete_issued_taxes(SQLite::Database& conn) {
  std::int64_t through = 0;
  {
    SQLite::Statement q(conn, "SELECT value FROM app_meta WHERE key = ?1");
    q.bind(1, kTaxCheckedKey);
    if (q.executeStep()) through = text::parse_i64(q.getColumn(0).getString()).value_or(0);
  }
  const std::int64_t newest = db::scalar_i64(conn, "SELECT coalesce(max(id), 0) FROM documents");
  if (newest <= through) return 0;
  std::vector<std::pair<std::int64_t, std::string>> open;
  {
    SQLite::Statement q(conn,
                        "SELECT id, path FROM documents WHERE id > ?1 AND kind = 'invoice' AND content IS NULL "
                        "AND issued_tax IS NULL ORDER BY id");
    q.bind(1, through);
    while (q.executeStep()) open.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getString());
  }
  int found = 0;
  for (const auto& [id, path] : open)
    if (commands::documents::issued_tax::of_invoice(conn, id, path)) ++found;
  SQLite::Statement mark(conn,
                         "INSERT INTO app_meta (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  mark.bind(1, kTaxCheckedKey);
  mark.bind(2, text::num(newest));
  mark.exec();
  return found;
}

bool complete_written_by(SQLite::Database& conn) {
  SQLite::Statement q(conn, "INSERT INTO app_meta (key, value) VALUES ('written_by', ?1) ON CONFLICT(key) DO NOTHING");
  q.bind(1, std::string(config::kVersion));
  return q.exec() > 0;
}

}  // namespace

Result<Completed> complete(SQLite::Database& conn) {
  auto done = db::transaction(conn, [&]() -> Result<Completed> {
    Completed d;
    d.invoice_charges = complete_invoice_charges(conn);
    d.issued_taxes = complete_issued_taxes(conn);
    d.written_by = complete_written_by(conn);
    return d;
  });
  if (!done) return done;
  auto released = sync::connection::keep_one_connected(conn);
  if (!released) return fail(std::move(released.error()));
  done->released_accounts = *released;
  return done;
}

}  // namespace parvello::app::older_versions
