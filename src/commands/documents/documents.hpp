#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "printing/documents.hpp"
#include "util/json.hpp"

namespace parvello::app {
class AppHandle;
}

// Invoices, delivery notes and credit notes: their settings and numbering, their
// creation from sold items, and the list the page shows.
namespace parvello::commands::documents {

using printing::documents::DocumentKind;

// "invoice", "delivery_note", "credit_note": the kind as stored in the table.
std::string_view kind_text(DocumentKind kind);
std::optional<DocumentKind> kind_from_text(std::string_view text);

// ── settings and numbering ──

struct DocumentSettings {
  std::string tax_mode;
  double tax_rate_percent = 19;
  std::string tax_number;
  std::string vat_id;
  std::string footer;
  std::string invoice_prefix;
  std::string delivery_note_prefix;
  std::string credit_note_prefix;
  std::string next_invoice_number;
  std::string next_delivery_note_number;
  std::string next_credit_note_number;
};
PARVELLO_RECORD(DocumentSettings, tax_mode, tax_rate_percent, tax_number, vat_id, footer, invoice_prefix,
                delivery_note_prefix, credit_note_prefix, next_invoice_number, next_delivery_note_number,
                next_credit_note_number)

// Reads the page's record: all eleven keys required, further keys ignored.
std::expected<DocumentSettings, std::string> read_document_settings(const nlohmann::json& j);

// One settings key on a locked connection; a failing read counts as unset.
std::optional<std::string> stored_setting(SQLite::Database& conn, std::string_view key);
Status put_setting(SQLite::Database& conn, std::string_view key, std::string_view value);

// Trimmed and upper-cased, as a prefix is stored; valid() says whether it may be used.
std::string normalize_prefix(std::string_view raw);
bool valid_prefix(std::string_view normalized);

std::string_view default_prefix(DocumentKind kind);
// The kind's stored prefix when it is a valid one, else its default.
std::string prefix(SQLite::Database& conn, DocumentKind kind);
// The next free number PREFIX-YYYY-NNNNN; never one that any stored document has.
Result<std::string> next_number(SQLite::Database& conn, DocumentKind kind, std::string_view prefix, int year);

// With the data folder, the next numbers pass over numbers whose file is still there, as
// drawing a number does.
Result<DocumentSettings> load_settings(SQLite::Database& conn, const std::filesystem::path& data_dir = {});

Result<DocumentSettings> get_document_settings(db::Db& db, const std::filesystem::path& data_dir = {});
Result<DocumentSettings> save_document_settings(db::Db& db, const DocumentSettings& input,
                                                const std::filesystem::path& data_dir = {});

// ── stored documents ──

struct DocumentView {
  std::int64_t id = 0;
  std::string kind;
  std::string number;
  std::int64_t buyer_id = 0;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> shipment_id;
  std::vector<std::string> order_ids;
  std::string issued_on;
  std::string total;
  std::string currency;
  std::string path;
  std::string created_at;
  bool created = false;
  std::optional<std::string> buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> session_title;
  bool file_exists = false;
  std::optional<std::string> reference_number;
  std::optional<std::string> cancelled_by;
  std::optional<std::string> note;
  // Its eBay orders cancelled (or refunded in full) at eBay since: a credit note stays the
  // seller's choice.
  std::vector<std::string> cancelled_orders;
  // Test data with a number of the real range (the register keeps it).
  bool test_data = false;
  // An invoice of an older version whose tax treatment its file does not tell: its
  // credit note asks for it.
  bool tax_choice_needed = false;
  // Its tax treatment is not stored with it (issued before documents kept their content;
  // not sent to the page).
  bool tax_not_stored = false;
};
PARVELLO_RECORD(DocumentView, id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total,
                currency, path, created_at, created, buyer_username, buyer_name, session_title, file_exists,
                reference_number, cancelled_by, note, cancelled_orders, test_data, tax_choice_needed)

// The columns every read of a DocumentView selects, from `documents d`.
extern const char* const kDocumentColumns;
// Maps one row selected with kDocumentColumns (created false, file_exists looked up).
DocumentView map_document(SQLite::Statement& row);
// The view of one stored document, or none.
Result<std::optional<DocumentView>> read_document(SQLite::Database& conn, std::int64_t id);

printing::documents::Seller seller_from(SQLite::Database& conn);

struct Recipient {
  std::string username;
  std::vector<std::string> lines;
};
Result<Recipient> recipient_lines(SQLite::Database& conn, std::int64_t buyer_id);

// "2025-03-14" becomes "14.03.2025"; any other text is returned unchanged.
std::string display_date(std::string_view text);

// The footer setting as lines: trimmed, empty ones dropped.
std::vector<std::string> footer_lines(std::string_view footer);

// ── creation ──

// Creates (or reuses) an invoice or delivery note on a connection the caller has locked.
Result<DocumentView> create_document_in(const std::filesystem::path& data_dir, SQLite::Database& conn,
                                        DocumentKind kind, std::optional<std::int64_t> shipment_id,
                                        std::optional<std::int64_t> buyer_id, std::optional<std::int64_t> session_id);

Result<DocumentView> create_document(app::AppHandle& app, const std::string& kind,
                                     std::optional<std::int64_t> shipment_id, std::optional<std::int64_t> buyer_id,
                                     std::optional<std::int64_t> session_id);

// What the documents view asks of the list beyond its filters: a text found in the
// number, the buyer's user or full name, an order number or "#" and the shipment; a kind;
// and where the page starts (newest first).
struct DocumentQuery {
  std::optional<std::string> search;
  std::optional<std::string> kind;
  std::optional<std::int64_t> offset;
};

Result<std::vector<DocumentView>> list_documents(db::Db& db, std::optional<std::int64_t> shipment_id,
                                                 std::optional<std::int64_t> buyer_id,
                                                 std::optional<std::int64_t> session_id,
                                                 std::optional<std::int64_t> limit, const DocumentQuery& query = {});

// Cancels an invoice once by a credit note.
// An invoice stored before documents kept their content, rebuilt as that version billed
// it: its items, the rest of its total as shipping, its service date and, where its file
// tells, its tax treatment (else none).
Result<printing::documents::Document> legacy_invoice(SQLite::Database& conn, const DocumentView& invoice);

// Before test data is removed: its documents with numbers of the real range stay in the
// register, moved to an inactive archive account (still marked as test data) without
// their items; one issued without content keeps what its items said. `buyers_sql`
// selects the test buyers' ids. On a locked connection inside the caller's transaction.
Status keep_registered_test_documents(SQLite::Database& conn, const std::string& buyers_sql);

// `issued_tax` names the invoice's tax treatment ("kleinunternehmer", "differenz",
// "regular:19") where the invoice itself cannot tell (tax_choice_needed).
Result<DocumentView> create_credit_note(app::AppHandle& app, std::int64_t invoice_id,
                                        const std::optional<std::string>& note,
                                        const std::optional<std::string>& issued_tax = std::nullopt);

}  // namespace parvello::commands::documents
