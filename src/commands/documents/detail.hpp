#pragma once
// Steps shared by the document commands (invoices, delivery notes, credit notes);
// not for use outside commands/documents*.cpp.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/documents/documents.hpp"
#include "error/app_error.hpp"
#include "printing/documents.hpp"

namespace parvello::commands::documents::detail {

// The condition on an account row `a` for eBay's sandbox: its orders are test data only.
inline constexpr const char* kSandboxAccountSql = "(a.platform = 'ebay' AND a.display_name = 'Sandbox-Konto')";

// Today's local date and year, read once per document.
struct LocalDate {
  int year = 1970;
  std::string iso;     // "%Y-%m-%d", as stored
  std::string german;  // "%d.%m.%Y", as printed
};
LocalDate local_today();

// Checked cent arithmetic: a sum that does not fit is refused instead of wrapping.
std::optional<std::int64_t> add_cents(std::int64_t a, std::int64_t b);
Status too_large();

// Appends one item's table row (quantity below 2 counts as 1, no price gives total 0)
// and adds its total to sum; a total that does not fit is refused.
Status add_line(printing::documents::Document& document, std::int64_t& sum, std::optional<std::int64_t> sequence_no,
                std::string title, std::int64_t quantity, const std::optional<std::string>& unit_price);

// Renders the document into a temporary file in "belege" and syncs it, lets insert_row
// store the row (given the final path; returns the new id), then moves the file into
// place and syncs the folder: the file is on disk before the document is reported, and
// no other file is ever replaced. Should the move fail, the issued row stays; its file
// is written again from the stored content when the document is next asked for.
Result<std::int64_t> write_and_store(const std::filesystem::path& data_dir,
                                     const printing::documents::Document& document,
                                     const std::function<Result<std::int64_t>(const std::string& path)>& insert_row);

// One new row of `documents` with its items.
struct NewDocument {
  std::string_view kind;
  std::string number;
  std::int64_t buyer_id = 0;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> shipment_id;
  std::vector<std::string> order_numbers;
  std::string issued_on;
  std::int64_t total_cents = 0;
  std::string currency;
  std::optional<std::int64_t> reference_id;
  std::optional<std::string> note;
  std::vector<std::int64_t> item_ids;
  std::vector<std::int64_t> charged_orders;  // an invoice's: whose shipping and order discount it carries
  std::string content;  // content_json of the rendered document
};
// Inserts the row and its document_items in one transaction; returns the new id.
Result<std::int64_t> insert_document(SQLite::Database& conn, const NewDocument& row, const std::string& path);

// The stored form of a rendered document, and back (none when unreadable). An invoice
// also names the orders whose shipping and order discount it carries.
std::string content_json(const printing::documents::Document& document,
                         const std::vector<std::int64_t>& charged_orders = {});
std::optional<printing::documents::Document> content_from_json(std::string_view text);

// The next number of the kind that no stored document has and no file in "belege"
// bears: a file left by removed test data is never overwritten.
Result<std::string> draw_number(const std::filesystem::path& data_dir, SQLite::Database& conn, DocumentKind kind,
                                std::string_view prefix, int year);

// An issued document whose file is missing or empty gets it written again from its
// stored content, under its own number, date and amounts.
Status ensure_file(SQLite::Database& conn, const DocumentView& view);

// Renders, stores and reads back the new document (created true).
Result<DocumentView> store_document(const std::filesystem::path& data_dir, SQLite::Database& conn,
                                    const printing::documents::Document& document, const NewDocument& row);

}  // namespace parvello::commands::documents::detail
