/*
 * Turns a finished document into a numbered PDF in the "belege" folder plus a database row, and
 * keeps the two in step. Drawing the number is a separate step that comes first, because the
 * document already carries its number when it is stored. The PDF is then rendered and synced under
 * a temporary name, the row is inserted, and only after that is the file renamed into place, so a
 * failure up to the insert leaves neither a row nor a final file. A file that goes missing later
 * is rendered again from the content kept in its row.
 */
#include "commands/documents/detail.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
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

// Formats one instant three times, so a call around midnight on 31 December cannot pair the old
// year with the new date. A year text that does not parse falls back to 1970.
LocalDate local_today() {
  const auto now = std::chrono::system_clock::now();  // one moment for all three forms
  return {static_cast<int>(text::parse_i64(text::local_time("%Y", now)).value_or(1970)),
          text::local_time("%Y-%m-%d", now), text::local_time("%d.%m.%Y", now)};
}

std::optional<std::int64_t> add_cents(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // The builtin reports overflow through its return value, so the signed overflow that C++ leaves
  // undefined does not occur.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

Status too_large() {
  return fail_message("Die Beträge der Positionen sind zu groß für einen Beleg — bitte Preise und Mengen prüfen.");
}

// Builds the line and the new total in locals and changes sum and document only after both
// overflow checks pass, so a refusal leaves the two as they were. For example, 1250 cents times 3
// gives 3750, and a sum of 1000 becomes 4750.
Status add_line(printing::documents::Document& document, std::int64_t& sum, std::optional<std::int64_t> sequence_no,
                std::string title, std::int64_t quantity, const std::optional<std::string>& unit_price) {
  printing::documents::DocLine line;
  line.sequence_no = sequence_no;
  line.title = std::move(title);
  line.quantity = quantity < 2 ? 1 : quantity;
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
  // An empty number would give the bare file name ".pdf".
  if (number.empty()) return false;
  for (char c : number)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

namespace {

// Has to run directly after the failed system call: errno is captured first, because building the
// message may change it.
Status os_failure(std::string_view what, const fs::path& path) {
  const std::error_code ec(errno, std::generic_category());
  return fail(error::AppError::io(text::cat(what, " ", path.string(), ": ", ec.message())));
}

// Flushes a file's or folder's bytes to the disk.
Status sync_path(const fs::path& path, bool directory) {
  // Linux opens a directory for reading only, and fsync accepts that descriptor. O_DIRECTORY makes
  // the open fail when the path is something else.
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return os_failure("Öffnen", path);
  const int rc = ::fsync(fd);
  // close may overwrite errno, so the value left by fsync is put back before os_failure reads it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != 0) return os_failure("Schreiben auf die Platte", path);
  return {};
}

// Renders into a temporary name beside the target and syncs it: afterwards the bytes
// are on disk and only the rename is left.
Status render_durably(const printing::documents::Document& document, const fs::path& temp_path) {
  // A failed render skips the sync and may leave a partial file; removing it is the caller's task.
  if (auto pages = printing::documents::render_document(document, temp_path); !pages) return fail(pages.error());
  return sync_path(temp_path, false);
}

// Moves the synced file into place and syncs the folder; with no_replace an existing
// file of that name is never touched.
Status place_file(const fs::path& temp_path, const fs::path& final_path, bool no_replace) {
  // RENAME_NOREPLACE lets the kernel check and rename in one step, failing with EEXIST if the name
  // is taken. Plain rename replaces an existing file atomically.
  const int rc = no_replace ? ::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE)
                            : ::rename(temp_path.c_str(), final_path.c_str());
  if (rc != 0) return os_failure("Umbenennen nach", final_path);
  // A rename changes the folder's entries, not the file's bytes, so the folder is what needs
  // syncing here.
  return sync_path(final_path.parent_path(), true);
}

// Used while another error is being returned; a failed removal must not hide that error.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// The order of steps matters: rendering comes before insert_row so that a document that cannot be
// rendered uses up no number, and the rename comes after it so that a refused row leaves no PDF
// under the final name.
Result<std::int64_t> write_and_store(const fs::path& data_dir, const printing::documents::Document& document,
                                     const std::function<Result<std::int64_t>(const std::string& path)>& insert_row) {
  if (!safe_file_stem(document.number))
    return fail_message(text::cat("Ungültige Belegnummer „", document.number, "“."));
  const fs::path folder = data_dir / "belege";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error::AppError::from(ec));
  const fs::path final_path = folder / (document.number + ".pdf");
  // Same folder as the target, so the rename stays within one file system.
  const fs::path temp_path = folder / ("." + document.number + ".pdf.tmp");
  // Stops early, before any rendering. A file that appears after this check is still protected by
  // the no-replace rename.
  if (fs::exists(final_path, ec))
    return fail_message(text::cat("Die Datei ", final_path.string(), " gibt es schon — sie bleibt unverändert."));

  if (auto ok = render_durably(document, temp_path); !ok) {
    remove_quietly(temp_path);
    return fail(ok.error());
  }
  // The row stores the final path although the file still has its temporary name.
  auto id = insert_row(final_path.string());
  if (!id) {
    remove_quietly(temp_path);
    return id;
  }
  // The number is issued now: the row stays even if the file cannot be placed, and the
  // next request for the document writes its file again from the stored content.
  if (auto placed = place_file(temp_path, final_path, true); !placed) {
    remove_quietly(temp_path);
    return fail(placed.error());
  }
  // The rename itself must survive a power cut before the document is reported as made.
  if (auto synced = durable::sync_folder(folder); !synced)
    logging::warn("parvello_lib::commands::documents", synced.error().text());
  return id;
}

// Starts from the database's next number and counts upward past names already used in the folder.
// next_number lies above the running numbers it could read, so going higher needs no second
// database lookup.
Result<std::string> draw_number(const fs::path& data_dir, SQLite::Database& conn, DocumentKind kind,
                                std::string_view prefix, int year) {
  auto number = next_number(conn, kind, prefix, year);
  if (!number) return number;
  const fs::path folder = data_dir / "belege";
  std::string candidate = *number;
  for (;;) {
    std::error_code ec;
    if (!fs::exists(folder / (candidate + ".pdf"), ec) && !ec) return candidate;
    const auto dash = candidate.rfind('-');
    // The text up to the last "-" stays as it is: if "RE-2025-00041.pdf" exists, 41 is parsed and
    // the next candidate is "RE-2025-00042".
    auto running = text::parse_i64(std::string_view(candidate).substr(dash + 1));
    // This bound is what ends the loop when no name turns out to be free.
    if (!running || *running >= 9'999'999) return fail_message("Keine freie Belegnummer mehr in diesem Jahr.");
    std::string digits = text::num(*running + 1);
    while (digits.size() < 5) digits.insert(digits.begin(), '0');
    candidate = candidate.substr(0, dash + 1) + digits;
  }
}

Status ensure_file(SQLite::Database& conn, const DocumentView& view) {
  std::error_code ec;
  const fs::path path(view.path);
  // file_size reports an error as a huge value and sets ec, so ec is tested last, after both
  // calls.
  if (fs::exists(path, ec) && fs::file_size(path, ec) > 0 && !ec) return {};
  SQLite::Statement q(conn, "SELECT content FROM documents WHERE id = ?1");
  q.bind(1, view.id);
  std::optional<printing::documents::Document> document;
  // No row, a NULL content and unreadable content all leave document empty and lead to the same
  // message.
  if (q.executeStep() && !q.getColumn(0).isNull()) document = content_from_json(q.getColumn(0).getString());
  if (!document)
    return fail_message(text::cat("Die Datei von ", view.number, " fehlt und der Beleg ist nicht vollständig ",
                                  "gespeichert — bitte die Datei aus einer Sicherung nach ", view.path,
                                  " zurücklegen.",
                                  view.kind == "invoice" && !view.cancelled_by
                                      ? " Ohne Sicherung: die Rechnung unter „Belege“ per „Gutschrift“ stornieren, "
                                        "dann eine neue Rechnung erstellen."
                                      : ""));
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(error::AppError::from(ec));
  // "RE-2025-00041.pdf" gives ".RE-2025-00041.pdf.tmp", the same pattern write_and_store uses, so
  // a leftover from there is reused.
  const fs::path temp_path = path.parent_path() / ("." + path.filename().string() + ".tmp");
  if (auto ok = render_durably(*document, temp_path); !ok) {
    remove_quietly(temp_path);
    return ok;
  }
  // The same number's file, missing or empty: replacing it loses nothing.
  if (auto placed = place_file(temp_path, path, false); !placed) {
    remove_quietly(temp_path);
    return placed;
  }
  return {};
}

namespace {
// The compact JSON list of the order numbers ("[]" when it cannot be written).
std::string order_ids_json(const std::vector<std::string>& order_numbers) {
  // dump throws when a string is not valid UTF-8.
  try {
    return nlohmann::json(order_numbers).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}
}  // namespace

// The row, its item links and its charged orders are stored together or not at all, so an error in
// a later insert also takes back the document row.
Result<std::int64_t> insert_document(SQLite::Database& conn, const NewDocument& row, const std::string& path) {
  return db::transaction(conn, [&]() -> Result<std::int64_t> {
    SQLite::Statement ins(conn,
                          "INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, "
                          "issued_on, total_cents, currency, path, reference_id, note, content) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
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
    ins.bind(13, row.content);
    ins.exec();
    // Read before the link inserts below, because each successful insert changes the connection's
    // last row id.
    const std::int64_t id = conn.getLastInsertRowid();
    SQLite::Statement link(conn, "INSERT OR IGNORE INTO document_items (document_id, order_item_id) VALUES (?1, ?2)");
    for (auto item_id : row.item_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      link.reset();
      link.bind(1, id);
      link.bind(2, item_id);
      link.exec();
    }
    SQLite::Statement charge(conn, "INSERT OR IGNORE INTO invoice_charges (order_id, document_id) VALUES (?1, ?2)");
    for (auto order_id : row.charged_orders) {
      charge.reset();
      charge.bind(1, order_id);
      charge.bind(2, id);
      charge.exec();
    }
    return id;
  });
}

// insert_document runs inside write_and_store as its callback, between rendering and renaming, so
// row and document must carry the same number.
Result<DocumentView> store_document(const fs::path& data_dir, SQLite::Database& conn,
                                    const printing::documents::Document& document, const NewDocument& row) {
  auto id =
      write_and_store(data_dir, document, [&](const std::string& path) { return insert_document(conn, row, path); });
  if (!id) return fail(id.error());
  auto view = read_document(conn, *id);
  if (!view) return fail(view.error());
  // The outer result tells whether the read failed, the inner optional whether a row was found;
  // both are checked before the view is used.
  if (!*view) return fail_message("Der Beleg wurde gespeichert, ist aber nicht mehr lesbar.");
  (*view)->created = true;
  return std::move(**view);
}

}  // namespace parvello::commands::documents::detail
