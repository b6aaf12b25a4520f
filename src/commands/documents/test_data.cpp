// Test data leaves the register whole: a document of the demo or mock accounts whose
// number is of the real range (older versions gave them such numbers) stays.
#include <SQLiteCpp/Statement.h>

#include "commands/documents/documents.hpp"
#include "commands/documents/detail.hpp"
#include "util/text.hpp"

namespace parvello::commands::documents {
namespace {

// Numbers of the real range among the test buyers' documents, and what they refer to.
std::vector<std::int64_t> registered(SQLite::Database& conn, const std::string& buyers_sql) {
  SQLite::Statement q(conn, text::cat("SELECT id FROM documents WHERE buyer_id IN (", buyers_sql,
                                      ") AND number NOT LIKE 'TEST-%' UNION SELECT reference_id FROM documents "
                                      "WHERE buyer_id IN (",
                                      buyers_sql, ") AND number NOT LIKE 'TEST-%' AND reference_id IS NOT NULL"));
  std::vector<std::int64_t> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  return ids;
}

std::int64_t archive_account(SQLite::Database& conn) {
  // Inactive, never synced or listed as a channel; "demo" marks its documents as test data.
  conn.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
      "VALUES ('archiv', 'EBAY_DE', 'Testdaten-Belege', 'demo', 0) "
      "ON CONFLICT(platform, marketplace, display_name) DO NOTHING");
  return db::scalar_i64(conn,
                        "SELECT id FROM accounts WHERE platform = 'archiv' AND marketplace = 'EBAY_DE' "
                        "AND display_name = 'Testdaten-Belege'");
}

// The buyer as the document names it, in the archive account.
std::int64_t archived_buyer(SQLite::Database& conn, std::int64_t archive, std::int64_t buyer_id) {
  SQLite::Statement copy(conn,
                         "INSERT INTO buyers (account_id, external_id, full_name, company, street, street_extra, "
                         "postal_code, city, state_province, country_code, email, phone, note) "
                         "SELECT ?1, external_id, full_name, company, street, street_extra, postal_code, city, "
                         "state_province, country_code, email, phone, note FROM buyers WHERE id = ?2 "
                         "ON CONFLICT(account_id, external_id) DO NOTHING");
  copy.bind(1, archive);
  copy.bind(2, buyer_id);
  copy.exec();
  SQLite::Statement q(conn,
                      "SELECT a.id FROM buyers a JOIN buyers b ON b.external_id = a.external_id "
                      "WHERE a.account_id = ?1 AND b.id = ?2");
  q.bind(1, archive);
  q.bind(2, buyer_id);
  if (!q.executeStep()) throw SQLite::Exception("Käufer für das Belegarchiv nicht angelegt");
  return q.getColumn(0).getInt64();
}

}  // namespace

Status keep_registered_test_documents(SQLite::Database& conn, const std::string& buyers_sql) {
  const auto kept = registered(conn, buyers_sql);
  if (kept.empty()) return {};
  const std::int64_t archive = archive_account(conn);
  const auto footer = footer_lines(stored_setting(conn, "invoice_footer").value_or(""));
  for (const std::int64_t id : kept) {
    auto found = read_document(conn, id);
    if (!found) return fail(found.error());
    if (!*found) continue;
    const DocumentView& doc = **found;
    // An invoice issued without stored content keeps what its items said, so a credit
    // note can still reverse it once the items are gone.
    if (doc.kind == "invoice" && doc.tax_not_stored &&
        db::scalar_i64(conn, text::cat("SELECT content IS NULL FROM documents WHERE id = ", id).c_str()) == 1) {
      if (auto rebuilt = legacy_invoice(conn, doc)) {
        rebuilt->seller = seller_from(conn);
        if (auto recipient = recipient_lines(conn, doc.buyer_id)) {
          rebuilt->recipient_lines = std::move(recipient->lines);
          rebuilt->buyer_username = std::move(recipient->username);
        }
        rebuilt->footer_lines = footer;
        SQLite::Statement keep(conn, "UPDATE documents SET content = ?1 WHERE id = ?2");
        keep.bind(1, detail::content_json(*rebuilt, {}));
        keep.bind(2, id);
        keep.exec();
      }
    }
    SQLite::Statement move(conn,
                           "UPDATE documents SET buyer_id = ?1, shipment_id = NULL WHERE id = ?2");
    move.bind(1, archived_buyer(conn, archive, doc.buyer_id));
    move.bind(2, id);
    move.exec();
    SQLite::Statement items(conn, "DELETE FROM document_items WHERE document_id = ?1");
    items.bind(1, id);
    items.exec();
  }
  return {};
}

}  // namespace parvello::commands::documents
