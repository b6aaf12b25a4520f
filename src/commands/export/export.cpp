/*
 * Builds a semicolon-separated table with one row per order item and stores it as a new file.
 * export_session_csv first reads the whole table into memory through read_content, whose database
 * guard ends before any folder or file is touched, then picks a folder and a free name, writes the
 * bytes and reveals the file. On its way each value passes cell_text, which shapes it by column
 * position, and then csv_cell, which quotes it. The header, the SELECT list and the Column
 * positions describe the same 17 columns and must change together.
 */
#include "commands/export/export.hpp"

#include "commands/packing/packing.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "platform/opener.hpp"
#include "util/durable_file.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::commands::csv_export {
namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without it the
// umlauts may come out garbled.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader =
    "Laufnummer;Session;Verkaufszeit (UTC);Käufer;Klarname;Artikel;Menge;Einzelpreis;Format;Bestell-ID;Fach;"
    "Etikett gedruckt;Gepackt;Zahlungsstatus;PLZ;Ort;Land\n";

// With a session the statement finds its orders through idx_orders_session; a filter
// that may be NULL would read every item of the year.
constexpr const char* kRowsColumns = R"(
SELECT i.sequence_no, s.title, o.created_at_remote, b.external_id, b.full_name, i.title, i.quantity,
       i.unit_price, i.sold_format, o.external_id, i.storage_slot, i.printed_at, i.packed_at,
       o.payment_status, b.postal_code, b.city, b.country_code
FROM order_items i
JOIN orders o ON o.id = i.order_id
JOIN buyers b ON b.id = o.buyer_id
LEFT JOIN sessions s ON s.id = o.session_id)";
// Orders without a session have no started_at, and SQLite puts NULL first, so they lead the full
// export. The item id settles equal or absent numbers, which keeps repeated exports in the same
// order.
constexpr const char* kRowsOrder = "\nORDER BY s.started_at ASC, i.sequence_no ASC, i.id ASC";

constexpr int kColumns = 17;
// Zero-based positions in the SELECT list of the columns that cell_text treats specially; a column
// inserted before one of them shifts its number.
enum Column { kSequence = 0, kSaleTime = 2, kQuantity = 6, kPrice = 7, kFormat = 8, kPrintedAt = 11, kPackedAt = 12 };

// NULL becomes an empty cell. Columns not named in the switch count as foreign text and go through
// inert_text.
std::string cell_text(const SQLite::Column& c, int index) {
  if (c.isNull()) return {};
  switch (index) {
    case kSequence:
    case kQuantity:
      return c.getString();  // integers read back as their decimal text
    // German settings expect a decimal comma: "12.50" becomes "12,50", which needs no quoting
    // because the separator is ";". The price skips inert_text, so a negative one keeps its plain
    // minus sign.
    case kPrice: {
      std::string price = c.getString();
      for (char& ch : price)
        if (ch == '.') ch = ',';
      return price;
    }
    case kFormat: {
      const std::string f = c.getString();
      if (f == "FIXED_PRICE") return "Sofortkauf";
      if (f == "AUCTION") return "Auktion";
      return {};
    }
    case kSaleTime:
    case kPrintedAt:
    case kPackedAt:
      return c.getString();  // the program's own time stamps
    default:
      return inert_text(c.getString());
  }
}

struct Content {
  std::string bytes;
  std::int64_t rows = 0;
};

// name_part is filled before the rows are read: "alle-sessions" without a session, otherwise the
// title, or "session" when no title is found. An id without orders is no error and gives the
// header alone with rows at 0.
Result<Content> read_content(db::Db& db, std::optional<std::int64_t> session_id, std::string& name_part) {
  auto g = db.read();
  SQLite::Database& conn = g.conn();
  name_part = "alle-sessions";
  if (session_id) {
    // Any failure of the title lookup only costs the name.
    name_part = "session";
    try {
      SQLite::Statement t(conn, "SELECT title FROM sessions WHERE id = ?1");
      t.bind(1, *session_id);
      if (t.executeStep()) name_part = t.getColumn(0).getString();
    } catch (const SQLite::Exception&) {
    }
  }
  return db::catching([&]() -> Result<Content> {
    Content c;
    c.bytes.append(kBom);
    c.bytes.append(kHeader);
    SQLite::Statement q(conn, text::cat(kRowsColumns, session_id ? "\nWHERE o.session_id = ?1" : "", kRowsOrder));
    // ?1 is in the statement only when there is a session; binding it otherwise would throw.
    if (session_id) q.bind(1, *session_id);
    while (q.executeStep()) {
      for (int i = 0; i < kColumns; ++i) {
        if (i > 0) c.bytes.push_back(';');
        // The order matters: "=1;2" first becomes "'=1;2" and is then quoted whole. Quoted first,
        // it would begin with a quote and inert_text would miss the "=".
        c.bytes.append(csv_cell(cell_text(q.getColumn(i), i)));
      }
      c.bytes.push_back('\n');
      ++c.rows;
    }
    return c;
  });
}

Result<std::filesystem::path> target_folder(app::AppHandle& app) {
  if (auto d = app.downloads_dir()) return *d;
  if (app.data_dir().empty()) return fail_message("Zielordner nicht ermittelbar: App-Datenverzeichnis unbekannt");
  return app.data_dir() / "exports";
}

}  // namespace

std::string csv_cell(std::string_view text) {
  // A carriage return breaks rows in spreadsheet programs just like a line feed.
  if (text.find_first_of(";\"\n\r") == std::string_view::npos) return std::string(text);
  // Example: 5" Rohr becomes "5"" Rohr".
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

std::string inert_text(std::string_view text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos)
    return std::string(text);
  return text::cat("'", text);
}

Result<ExportResult> export_session_csv(app::AppHandle& app, std::optional<std::int64_t> session_id) {
  std::string name_part;
  auto content = read_content(app.db(), session_id, name_part);
  if (!content) return fail(content.error());

  auto folder = target_folder(app);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(error::AppError::from(ec));

  // A second export in the same minute gets a name of its own instead of replacing the first.
  const std::string stem = "parvello_" + packing::slug(name_part) + "_" + text::local_time("%Y%m%d-%H%M");
  auto path = *folder / (stem + ".csv");
  // An error of exists() also enters the loop, so that an unreadable folder ends the export
  // instead of passing for a free name. After the plain name, the suffixes -2 to -999 are tried.
  for (int n = 2; std::filesystem::exists(path, ec) || ec; ++n) {
    if (ec || n > 999) return fail(error::AppError::io("Kein freier Dateiname für den CSV-Export in " + folder->string()));
    path = *folder / text::cat(stem, "-", n, ".csv");
  }
  if (auto written = durable::write_file(path, content->bytes); !written) {
    // A full disk keeps its own error, so the caller can still tell it apart; other failures get a
    // message with the path.
    if (written.error().disk_full()) return fail(written.error());
    return fail(error::AppError::io("CSV-Datei konnte nicht geschrieben werden: " + path.string()));
  }
  (void)app.opener().reveal(path);  // not being shown in the file manager is no failure
  return ExportResult{path.string(), content->rows};
}

}  // namespace parvello::commands::csv_export
