// The diagnostics report: program and system facts, counts, accounts, masked settings,
// printing, the last shipments without addresses, and the schema.
#include <charconv>
#include <ctime>

#include "commands/diagnostics/diagnostics.hpp"
#include "config/endpoints.hpp"
#include "db/db.hpp"
#include "platform/device.hpp"
#include "printing/driver_cups.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::commands::diagnostics {
namespace {

// Printed in place of a NULL column through text_or, so a missing account sync time or job printer
// shows as a dash and an empty stored text still shows as empty.
constexpr std::string_view kDash = "–";

// Goes through gmtime_r, which ignores the machine's time zone and fills the caller's own tm, so
// no static buffer is shared between threads. A four-digit year gives 19 characters, well inside
// the 32-byte buffer, and strftime's return value is the length without the terminator.
std::string utc_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

// Shortest text that reads back as the same float, without a trailing ".0".
std::string float_text(float v) {
  // to_chars writes no terminating zero, so the string has to end at r.ptr. 100.0f becomes "100"
  // and 62.5f becomes "62.5", whatever the locale.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Stored values (error bodies from eBay or Sendcloud, settings, printer names) stay on their
// line: a line break inside one must neither spread it nor forge a section of its own.
std::string value(std::string_view s) { return text::one_line(s); }

std::string value(const SQLite::Column& c) { return text::one_line(c.getString()); }

// The NULL test comes first because a NULL and an empty text have to stay distinguishable in the
// report. Only the stored value is put on one line; the fallback is used as given.
std::string text_or(const SQLite::Column& c, std::string_view fallback) {
  return c.isNull() ? std::string(fallback) : value(c);
}

// Decides what the report may show of one setting; the first matching rule wins. Secret names
// match as fragments of the lowercased key, so "API_TOKEN" with a 12-character value prints "<12
// Zeichen>". Personal keys must match exactly and show only whether they are set. A key that fits
// no rule is returned in full, so a new confidential setting needs a matching name or an entry
// here.
std::string shown_value(const std::string& key, const std::string& value) {
  const std::string lower = text::ascii_lower(key);
  for (std::string_view secret : {"token", "secret", "cert", "password", "_sig", "client_id", "_key"})
    if (lower.find(secret) != std::string::npos) return text::cat("<", text::utf8_length(value), " Zeichen>");
  for (std::string_view personal : {"sender_name", "sender_email", "sender_phone", "sender_street",
                                    "sender_house_number", "invoice_vat_id", "invoice_footer", "invoice_tax_number"})
    if (key == personal) return value.empty() ? "" : "<gesetzt>";
  // The tenant id names this installation at the relay; its start is enough for support.
  if (key == "relay_tenant_id" && !value.empty()) return text::abbreviate(value, 8);
  // The parameter hides the value() function inside this body, so line breaks are still in the
  // result. settings() puts it on one line afterwards.
  return value;
}

void app_and_system(std::string& out, SQLite::Database& conn, const std::filesystem::path& data_dir,
                    const SystemFacts& facts) {
  section(out, "App und System");
  out += text::cat("Version: ", config::kVersion, "\n");
  out += text::cat("Betriebssystem: ", config::kSystem, " ", config::kArch, "\n");
  out += text::cat("Gerät: ", value(facts.device), "\n");
  out += text::cat("App-Daten: ", value(data_dir.string()), "\n");
  // This read is not wrapped like the counts below: if it throws, the whole report ends in
  // collect's error.
  out += text::cat("Datenbank-Schema: Version ", db::scalar_i64(conn, "PRAGMA user_version"), "\n");
  std::error_code ec;
  // The error_code overload does not throw on a missing or unreadable file. Its return value is
  // meaningless then, so ec decides and 0 is printed. The division drops the remainder: 5000 bytes
  // show as 4 KB.
  const auto size = std::filesystem::file_size(data_dir / "parvello.db", ec);
  out += text::cat("Datenbank-Größe: ", ec ? std::uintmax_t{0} : size / 1024, " KB\n");
}

void counts_and_accounts(std::string& out, SQLite::Database& conn) {
  section(out, "Bestand (Anzahlen)");
  // Label and query stand side by side, so another count needs only another row. Each query must
  // give a single integer, as scalar_i64 reads one value.
  const std::pair<const char*, const char*> counts[] = {
      {"Konten", "SELECT count(*) FROM accounts"},
      {"Sessions", "SELECT count(*) FROM sessions"},
      {"Bestellungen", "SELECT count(*) FROM orders"},
      {"Positionen", "SELECT count(*) FROM order_items"},
      {"Positionen ohne Etikett", "SELECT count(*) FROM order_items WHERE printed_at IS NULL"},
      {"Käufer", "SELECT count(*) FROM buyers"},
      {"Sendungen", "SELECT count(*) FROM shipments"},
      {"Abholaufträge", "SELECT count(*) FROM pickups"},
      {"Belege", "SELECT count(*) FROM documents"},
      {"Push-Ereignisse", "SELECT count(*) FROM push_events"},
  };
  for (const auto& [label, sql] : counts) {
    // Each count is caught on its own, so one that fails prints -1 and the others still appear. No
    // real count is negative, which keeps -1 distinct from an empty table's 0.
    const auto n = db::catching([&]() -> Result<std::int64_t> { return db::scalar_i64(conn, sql); }).value_or(-1);
    out += text::cat(label, ": ", n, "\n");
  }
  // Unlike the counts, an error here is not caught locally and ends the report through collect.
  // Ordering by id keeps the accounts in the same sequence from one report to the next.
  SQLite::Statement q(conn,
                      "SELECT platform, display_name, marketplace, active, last_sync_at FROM accounts ORDER BY id");
  while (q.executeStep())
    out +=
        text::cat("Konto: ", value(q.getColumn(0)), " / ", value(q.getColumn(1)), " / ", value(q.getColumn(2)),
                  " / aktiv=", q.getColumn(3).getInt64(), " / letzter Abgleich=", text_or(q.getColumn(4), kDash), "\n");
}

void settings(std::string& out, SQLite::Database& conn) {
  section(out, "Einstellungen (Geheimnisse maskiert)");
  SQLite::Statement q(conn, "SELECT key, value FROM settings ORDER BY key");
  while (q.executeStep()) {
    const std::string key = q.getColumn(0).getString();
    // The raw key goes to shown_value, since the masking rules compare against the stored name.
    // Both sides are then put on one line, which keeps one setting to one line of the report.
    out += text::cat(value(key), " = ", value(shown_value(key, q.getColumn(1).getString())), "\n");
  }
}

void printing_state(std::string& out, SQLite::Database& conn, const SystemFacts& facts) {
  section(out, "Druck");
  const auto s = printing::PrintSettings::load(conn);
  out += text::cat("Etikettendrucker: '", value(s.printer_item_label), "' / Versandlabel: '",
                   value(s.printer_shipping_label), "' / A4: '", value(s.printer_packing_list),
                   "' / Modus: ", value(s.label_mode), " / Auto: ", s.auto_print_labels ? "true" : "false",
                   " / Größe: ", float_text(s.label_width_mm), "x", float_text(s.label_height_mm),
                   " mm / Lieferschein-Auto: ", value(s.delivery_note_auto), "\n");
  // The listing was made before the database lock was taken. Its failure is printed as a line of
  // its own, so an error cannot be mistaken for a system without printers, which prints "keine".
  if (facts.printers) {
    std::string names;
    // The separator goes in only once a name is present, so two printers A and B give "A, B" with
    // no comma at either end.
    for (const auto& p : *facts.printers) names += (names.empty() ? "" : ", ") + value(p);
    out += text::cat("Systemdrucker: ", names.empty() ? std::string("keine") : names, "\n");
  } else {
    out += text::cat("Systemdrucker: Fehler ", value(facts.printers.error().text()), "\n");
  }
  // When the statistics cannot be read, the line is left out and the section carries on with the
  // job list.
  if (auto st = printing::queue::stats(conn))
    out += text::cat("Queue: offen=", st->pending, " fehlgeschlagen=", st->failed, " erledigt=", st->done,
                     " ohne Etikett=", st->unprinted_items, "\n");
  // Takes jobs that failed and also jobs in another state that still carry an error text, such as
  // one that succeeded after a retry if its last_error was kept. The highest 25 ids come first,
  // which bounds the length of the section.
  SQLite::Statement q(conn,
                      "SELECT id, kind, ref_id, status, attempts, printer, last_error, created_at FROM print_jobs "
                      "WHERE status = 'failed' OR last_error IS NOT NULL ORDER BY id DESC LIMIT 25");
  while (q.executeStep())
    out += text::cat("Job ", q.getColumn(0).getInt64(), " ", value(q.getColumn(1)), "#", q.getColumn(2).getInt64(), " ",
                     value(q.getColumn(3)), " Versuche=", q.getColumn(4).getInt64(),
                     " Drucker=", text_or(q.getColumn(5), kDash), " ", value(q.getColumn(7)), " — ",
                     text_or(q.getColumn(6), ""), "\n");
}

void shipments(std::string& out, SQLite::Database& conn) {
  section(out, "Sendungen (letzte 10, ohne Adressen)");
  // The privacy promise in the heading rests on this column list: no recipient column is selected.
  // Adding a column here puts its content into the support package.
  SQLite::Statement q(conn,
                      "SELECT id, status, provider, carrier, shipping_option_code, label_error, created_at "
                      "FROM shipments ORDER BY id DESC LIMIT 10");
  while (q.executeStep()) {
    // The marker is added only for a stored error, so a search for "FEHLER" finds exactly the
    // shipments whose label_error is not NULL.
    const std::string label_error = q.getColumn(5).isNull() ? "" : "FEHLER: " + value(q.getColumn(5));
    out += text::cat("#", q.getColumn(0).getInt64(), " ", value(q.getColumn(1)), " ", text_or(q.getColumn(2), ""), " ",
                     text_or(q.getColumn(3), ""), " ", text_or(q.getColumn(4), ""), " ", value(q.getColumn(6)), " ",
                     label_error, "\n");
  }
}

void schema(std::string& out, SQLite::Database& conn) {
  section(out, "Schema");
  // Descending type order puts tables ahead of indexes, because "table" sorts after "index". The
  // name filter drops SQLite's internal objects, such as the sqlite_autoindex entries, which have
  // no SQL text. Views and triggers are not listed.
  SQLite::Statement q(conn,
                      "SELECT name, sql FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                      "'sqlite_%' ORDER BY type DESC, name");
  // The database's own SQL, as it stands, line for line: no stored value, nothing to escape.
  while (q.executeStep()) {
    const SQLite::Column sql = q.getColumn(1);
    out += text::cat("-- ", q.getColumn(0).getString(), "\n", sql.isNull() ? std::string() : sql.getString(), "\n");
  }
}

}  // namespace

// Needs no connection, which is what lets it run before the lock. A failed printer listing travels
// inside SystemFacts as an error and is worded later by printing_state.
SystemFacts gather_facts() { return {platform::device_name(), printing::driver_macos::list_printers()}; }

// The sections end their lines with a line break, so the leading one here leaves an empty line
// between two sections.
void section(std::string& out, std::string_view title) { out += text::cat("\n== ", title, " ==\n"); }

Result<std::string> collect(SQLite::Database& conn, const std::filesystem::path& data_dir, const SystemFacts& facts,
                            std::chrono::system_clock::time_point now) {
  // The sections throw on a failed statement, and this single wrapper turns that into the error
  // result. Text gathered up to then is dropped, so a caller gets either a complete report or an
  // error.
  return db::catching([&]() -> Result<std::string> {
    // Both times come from the same now, so they name one moment: 14:00 local at two hours ahead
    // of UTC stands beside 12:00 UTC.
    std::string out = text::cat("Parvello — Diagnose vom ", text::local_time("%d.%m.%Y %H:%M:%S", now), " (lokal) / ",
                                utc_time(now), " UTC\n");
    app_and_system(out, conn, data_dir, facts);
    counts_and_accounts(out, conn);
    settings(out, conn);
    printing_state(out, conn, facts);
    shipments(out, conn);
    schema(out, conn);
    return out;
  });
}

}  // namespace parvello::commands::diagnostics
