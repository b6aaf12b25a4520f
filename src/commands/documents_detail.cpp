/*
 * Turns a finished document into a PDF in the "belege" folder and a matching database row, and
 * holds the date and cent helpers used while building it. store_document drives the path:
 * write_and_store renders to a temporary file, has insert_document add the row, and then renames
 * the file to its final name. That order keeps the two in step: a failed render or insert discards
 * the temporary file, and a failed rename takes the row back. The new row is read again at the end
 * to give the caller its view.
 */
#include "commands/documents_detail.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/money.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "util/durable_file.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::commands::documents::detail {
namespace fs = std::filesystem;

// Gives the year, the ISO date and the German date, such as 2024, 2024-03-05 and 05.03.2024. A
// year that cannot be parsed becomes 1970.
LocalDate local_today() {
  const auto now = std::chrono::system_clock::now();  // one moment for all three forms
  return {static_cast<int>(text::parse_i64(text::local_time("%Y", now)).value_or(1970)),
          text::local_time("%Y-%m-%d", now), text::local_time("%d.%m.%Y", now)};
}

// Gives nullopt instead of overflowing, which would be undefined for signed integers.
std::optional<std::int64_t> add_cents(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// Functions with another result type pass on the .error() of this Status, so the wording stays in
// one place.
Status too_large() {
  return fail_message("Die Beträge der Positionen sind zu groß für einen Beleg — bitte Preise und Mengen prüfen.");
}

// Three pieces at 450 cents make a line of 1350, which is also added to sum. Both overflow checks
// come before sum and the document are touched, so a failed call leaves them as they were.
Status add_line(printing::documents::Document& document, std::int64_t& sum, std::optional<std::int64_t> sequence_no,
                std::string title, std::int64_t quantity, const std::optional<std::string>& unit_price) {
  printing::documents::DocLine line;
  line.sequence_no = sequence_no;
  line.title = std::move(title);
  // Zero and negative quantities count as one piece.
  line.quantity = quantity < 2 ? 1 : quantity;
  // Without a price the unit amount stays unset and the line keeps its default total.
  if (unit_price) {
    line.unit_cents = parse_cents(*unit_price);
    if (__builtin_mul_overflow(*line.unit_cents, line.quantity, &line.total_cents)) return too_large();
  }
  auto total = add_cents(sum, line.total_cents);
  if (!total) return too_large();
  sum = *total;
  document.lines.push_back(std::move(line));
  return {};
}

namespace {

// A document number only ever holds A–Z, 0–9 and "-"; checked again here because it
// becomes a file name.
bool safe_file_stem(std::string_view number) {
  if (number.empty()) return false;
  // With dots and slashes ruled out, the number cannot point outside the folder.
  for (char c : number)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

// insert_row receives the final path although the file is not there yet; the path becomes valid
// with the rename. It must return the id of the new row, since that id is used to take the row
// back.
Result<std::int64_t> write_and_store(const fs::path& data_dir, SQLite::Database& conn,
                                     const printing::documents::Document& document,
                                     const std::function<Result<std::int64_t>(const std::string& path)>& insert_row) {
  if (!safe_file_stem(document.number))
    return fail_message(text::cat("Ungültige Belegnummer „", document.number, "“."));
  const fs::path folder = data_dir / "belege";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error::AppError::from(ec));
  const fs::path final_path = folder / (document.number + ".pdf");
  // In the same folder as the final file, so the rename stays within one file system and a
  // half-written PDF is not seen under the final name.
  const fs::path temp_path = folder / ("." + document.number + ".pdf.tmp");
  // Errors are swallowed so that the caller gets the failure that led here.
  auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp_path, ignored);
  };

  if (auto pages = printing::documents::render_document(document, temp_path); !pages) {
    discard_temp();
    return fail(pages.error());
  }
  auto id = insert_row(final_path.string());
  if (!id) {
    discard_temp();
    return id;
  }
  fs::rename(temp_path, final_path, ec);
  if (ec) {
    // Without its file the row would be a document that cannot be opened: take it back.
    auto err = error::AppError::from(ec);
    // Its outcome is dropped: the rename error is the one reported, even if this delete fails as
    // well.
    db::catching([&]() -> Status {
      SQLite::Statement del(conn, "DELETE FROM documents WHERE id = ?1");
      del.bind(1, *id);
      del.exec();
      return {};
    });
    discard_temp();
    return fail(err);
  }
  // The rename itself must survive a power cut before the document is reported as made.
  if (auto synced = durable::sync_folder(folder); !synced)
    logging::warn("parvello_lib::commands::documents", synced.error().text());
  // Row and file both exist by now, so a failed folder sync is only logged and the id is still
  // returned.
  return id;
}

namespace {
// The compact JSON list of the order numbers ("[]" when it cannot be written).
std::string order_ids_json(const std::vector<std::string>& order_numbers) {
  try {
    // dump throws on text that is not valid UTF-8; the document is then stored with an empty list
    // rather than refused.
    return nlohmann::json(order_numbers).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}
}  // namespace

// One transaction for the row and its item links, so a failed link does not leave a document
// without its items.
Result<std::int64_t> insert_document(SQLite::Database& conn, const NewDocument& row, const std::string& path) {
  return db::transaction(conn, [&]() -> Result<std::int64_t> {
    SQLite::Statement ins(conn,
                          "INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, "
                          "issued_on, total_cents, currency, path, reference_id, note) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    ins.bind(1, std::string(row.kind));
    ins.bind(2, row.number);
    ins.bind(3, row.buyer_id);
    db::bind_opt(ins, 4, row.session_id);
    db::bind_opt(ins, 5, row.shipment_id);
    ins.bind(6, order_ids_json(row.order_numbers));
    ins.bind(7, row.issued_on);
    ins.bind(8, row.total_cents);
    ins.bind(9, row.currency);
    ins.bind(10, path);
    db::bind_opt(ins, 11, row.reference_id);
    if (row.note)
      ins.bind(12, *row.note);
    else
      ins.bind(12);
    ins.exec();
    // Read before the link inserts, which can change the connection's last row id.
    const std::int64_t id = conn.getLastInsertRowid();
    SQLite::Statement link(conn, "INSERT OR IGNORE INTO document_items (document_id, order_item_id) VALUES (?1, ?2)");
    for (auto item_id : row.item_ids) {
      // A statement that has been stepped must be reset before it takes new values. OR IGNORE
      // above lets a pair that already exists pass without ending the transaction.
      link.reset();
      link.bind(1, id);
      link.bind(2, item_id);
      link.exec();
    }
    return id;
  });
}

Result<DocumentView> store_document(const fs::path& data_dir, SQLite::Database& conn,
                                    const printing::documents::Document& document, const NewDocument& row) {
  auto id = write_and_store(data_dir, conn, document,
                            [&](const std::string& path) { return insert_document(conn, row, path); });
  if (!id) return fail(id.error());
  // Row and file are in place from here on, so an error below does not undo the document.
  auto view = read_document(conn, *id);
  if (!view) return fail(view.error());
  if (!*view) return fail_message("Der Beleg wurde gespeichert, ist aber nicht mehr lesbar.");
  (*view)->created = true;
  return std::move(**view);
}

}  // namespace parvello::commands::documents::detail
