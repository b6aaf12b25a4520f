/*
 * Checks the text that collect() builds from the database, the data folder and the system facts
 * handed to it. A fixed time and fixed facts make the output predictable, so the tests can search
 * for whole lines. Test data is written straight into the database; each block that does so gives
 * its lock back before report() takes the lock for itself. The cases cover the layout, the masking
 * of secrets and personal data, the limits of the listings, the escaping of line breaks and the
 * handling of failed reads.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "commands/diagnostics/diagnostics.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "support/test_support.hpp"
#include "util/local_time.hpp"

using namespace parvello;
using commands::diagnostics::SystemFacts;
using testing_support::RecordingApp;

namespace {

// 2026-12-16 09:30:00 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797413400));

// The second member of SystemFacts takes either a list of printers, as here, or an error, which
// one test passes to imitate a failed query.
SystemFacts facts(std::vector<std::string> printers = {"Zebra", "A4-Laser"}) {
  return {"packtisch", std::move(printers)};
}

// Must be called without holding the database lock, since it takes it. A failed collect() is
// recorded as a test failure and yields an empty string, so the test goes on and its searches fail
// too.
std::string report(RecordingApp& app, const SystemFacts& f = facts()) {
  auto g = app.db().lock();
  auto r = commands::diagnostics::collect(g.conn(), app.data_dir(), f, kNow);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r.value_or("");
}

// The report without its schema section.
std::string head(const std::string& r) { return r.substr(0, r.find("\n== Schema ==\n")); }

// The assertion leaves only this helper, not the calling test: a failed write marks the test as
// failed, but its remaining lines still run.
void put(RecordingApp& app, const std::string& key, const std::string& value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value).has_value());
}

}  // namespace

TEST(DiagnosticsReport, FreshDatabaseShowsFactsZeroCountsAndTheWholeSchema) {
  RecordingApp app;
  // An empty printer list, which the report has to show as "keine".
  const std::string r = report(app, facts({}));
  // The local time comes from the same formatter and instant, so the test passes in any time zone,
  // while the UTC half is fixed text.
  const std::string expected = "Parvello — Diagnose vom " + text::local_time("%d.%m.%Y %H:%M:%S", kNow) +
                               " (lokal) / 2026-12-16 09:30:00 UTC\n"
                               "\n== App und System ==\n"
                               "Version: 0.1.7\n"
                               "Betriebssystem: linux x86_64\n"
                               "Gerät: packtisch\n"
                               "App-Daten: " +
                               app.data_dir().string() +
                               "\n"
                               "Datenbank-Schema: Version " +
                               std::to_string(db::kSchemaVersion) + "\n";
  ASSERT_TRUE(r.starts_with(expected)) << r.substr(0, 600);
  // The search starts at " KB" because the size in front of it depends on the database file. From
  // there on the counts must follow in exactly this order.
  EXPECT_NE(r.find(" KB\n\n== Bestand (Anzahlen) ==\nKonten: 0\nSessions: 0\nBestellungen: 0\nPositionen: 0\n"
                   "Positionen ohne Etikett: 0\nKäufer: 0\nSendungen: 0\nAbholaufträge: 0\nBelege: 0\n"
                   "Push-Ereignisse: 0\n\n== Einstellungen"),
            std::string::npos)
      << r;
  // These are the values shown when the test has stored no setting. The shipment section keeps its
  // heading even without rows.
  EXPECT_NE(r.find("\n== Druck ==\nEtikettendrucker: '' / Versandlabel: '' / A4: '' / Modus: pdf / Auto: true / "
                   "Größe: 101.6x152.4 mm / Lieferschein-Auto: off\nSystemdrucker: keine\n"
                   "Queue: offen=0 fehlgeschlagen=0 erledigt=0 ohne Etikett=0\n"
                   "\n== Sendungen (letzte 10, ohne Adressen) ==\n\n== Schema ==\n"),
            std::string::npos)
      << r;
  auto g = app.db().lock();
  // Names starting with sqlite_ belong to SQLite itself and are not expected in the report.
  SQLite::Statement q(g.conn(),
                      "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%'");
  int listed = 0;
  while (q.executeStep()) {
    EXPECT_NE(r.find("\n-- " + q.getColumn(0).getString() + "\n"), std::string::npos) << q.getColumn(0).getString();
    ++listed;
  }
  // Guards the loop above, which would pass without checking anything if the query returned no
  // rows.
  EXPECT_GT(listed, 10);
  // Tables come before indexes.
  EXPECT_LT(r.find("\n-- accounts\n"), r.find("\n-- idx_"));
}

TEST(DiagnosticsReport, SettingsAreMaskedByKeyAndPersonalValuesOnlyMarked) {
  RecordingApp app;
  // Secrets are replaced by their length in characters, not bytes: the five umlauts and accented
  // letters take ten bytes in UTF-8 but show as 5. My_Token_Value is masked despite its capitals,
  // while Sender_Name is printed in full, so the personal keys are matched exactly. A personal
  // value is only marked as set, an empty one stays empty, and the tenant id is cut to its first
  // eight characters.
  struct Case {
    const char* key;
    std::string value;
    const char* shown;
  } cases[] = {
      {"relay_admin_token", "abcdefghij", "<10 Zeichen>"},
      {"sendcloud_public_key", "pk-123", "<6 Zeichen>"},
      {"ebay_client_id", "Client-1", "<8 Zeichen>"},
      {"My_Token_Value", "x", "<1 Zeichen>"},
      {"ebay_cert", "", "<0 Zeichen>"},
      {"secret_umlaut", "äöüßé", "<5 Zeichen>"},
      {"webhook_sig", "s", "<1 Zeichen>"},
      {"ebay_ru_name", "Shop-RuName", "Shop-RuName"},
      {"ebay_use_mock", "1", "1"},
      {"sender_name", "Erika Muster", "<gesetzt>"},
      {"sender_email", "", ""},
      {"Sender_Name", "Erika", "Erika"},
      {"sender_company", "Laden GmbH", "Laden GmbH"},
      {"sender_city", "Köln", "Köln"},
      {"invoice_tax_number", "12/345/67890", "<gesetzt>"},
      {"relay_tenant_id", "7f3c2a91-4b5d-4e8f-9a01-23456789abcd", "7f3c2a91…"},
  };
  for (const auto& c : cases) put(app, c.key, c.value);
  const std::string r = report(app);
  for (const auto& c : cases) {
    // The line breaks at both ends force a match of the complete line, so a value with something
    // left over behind the mask would not pass.
    EXPECT_NE(r.find("\n" + std::string(c.key) + " = " + c.shown + "\n"), std::string::npos) << c.key;
    // Skips values that are meant to be shown and those of one character, since a lone "x" or "s"
    // occurs elsewhere in the text anyway. The rest must not appear in any part of the report, not
    // just in the settings.
    if (c.value.size() > 1 && std::string(c.shown) != c.value) {
      EXPECT_EQ(r.find(c.value), std::string::npos) << "value of " << c.key << " leaked";
    }
  }
}

TEST(DiagnosticsReport, AccountsJobsAndShipmentsWithoutBuyerData) {
  RecordingApp app;
  {
    auto g = app.db().lock();
    // The tables are empty, so the ids count up from 1 in the order written: shipments 1 and 2,
    // jobs 1 to 3. The listings below are checked by these ids.
    g->exec(R"SQL(
      INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active, last_sync_at) VALUES
        ('ebay', 'EBAY_DE', 'laden', 'x', 1, '2026-12-16 09:00:00'), ('demo', 'EBAY_DE', 'Demo-Konto', 'demo', 0, NULL);
      INSERT INTO buyers (account_id, external_id, full_name, street, city) VALUES
        (1, 'kaeufer_geheim', 'Berta Beispiel', 'Geheimweg 7', 'Geheimstadt');
      INSERT INTO shipments (buyer_id, status, provider, carrier, shipping_option_code, label_error, created_at,
                             tracking_number, weight_kg)
        VALUES (1, 'draft', NULL, NULL, NULL, NULL, '2026-12-16 08:00:00', NULL, 1.5),
               (1, 'failed', 'sendcloud', 'dhl', 'dhl:paket', 'Adresse ungültig', '2026-12-16 08:10:00', 'TRK-999', 2);
      INSERT INTO print_jobs (kind, ref_id, status, attempts, printer, last_error, created_at) VALUES
        ('item_label', 4, 'done', 1, 'Zebra', 'einmal Papierstau', '2026-12-16 07:00:00'),
        ('item_label', 5, 'failed', 5, NULL, NULL, '2026-12-16 07:01:00'),
        ('item_label', 6, 'pending', 0, NULL, NULL, '2026-12-16 07:02:00');
    )SQL");
    // Adds jobs 4 to 33, all failed. With job 2 that makes the 31 failed jobs expected in the
    // queue line, which counts all jobs although the listing is limited.
    for (int i = 0; i < 30; ++i)
      g->exec(
          "INSERT INTO print_jobs (kind, ref_id, status, created_at) VALUES "
          "('test_label', 0, 'failed', '2026-12-16 07:03:00')");
  }
  // Sizes are stored as text and printed without padding, so these two give "50x30.5 mm".
  put(app, "label_width_mm", "50");
  put(app, "label_height_mm", "30.5");
  // The failed printer query must turn into one line of the report instead of making collect()
  // fail. The schema is cut off so that the searches see only the data sections.
  const std::string r = head(report(app, {"packtisch", fail_message("Druckerliste nicht lesbar")}));
  EXPECT_NE(r.find("Konten: 2\n"), std::string::npos);
  EXPECT_NE(r.find("Konto: ebay / laden / EBAY_DE / aktiv=1 / letzter Abgleich=2026-12-16 09:00:00\n"
                   "Konto: demo / Demo-Konto / EBAY_DE / aktiv=0 / letzter Abgleich=–\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Größe: 50x30.5 mm"), std::string::npos);
  EXPECT_NE(r.find("Systemdrucker: Fehler Druckerliste nicht lesbar\n"), std::string::npos);
  EXPECT_NE(r.find("Queue: offen=1 fehlgeschlagen=31 erledigt=1"), std::string::npos) << r;
  // Newest first and at most 25: jobs 33 down to 9.
  EXPECT_NE(r.find("\nJob 33 test_label#0 failed Versuche=0 Drucker=– 2026-12-16 07:03:00 — \n"), std::string::npos);
  EXPECT_NE(r.find("\nJob 9 test_label#0 failed"), std::string::npos);
  // The blank after the number matters here and in the next check: without it, "Job 1" would also
  // match jobs 10 to 19.
  EXPECT_EQ(r.find("\nJob 8 "), std::string::npos);
  EXPECT_EQ(r.find("\nJob 1 "), std::string::npos);
  // Null columns are written as empty fields with their separators kept. Shipment 1 has no
  // provider, carrier or option, hence four blanks between its status and its time, and one blank
  // after the time where an error would follow.
  EXPECT_NE(r.find("\n#2 failed sendcloud dhl dhl:paket 2026-12-16 08:10:00 FEHLER: Adresse ungültig\n"
                   "#1 draft    2026-12-16 08:00:00 \n"),
            std::string::npos)
      << r;
  // The buyer's data and the tracking number are in the database, so this shows that they are left
  // out rather than just absent.
  for (const char* personal : {"kaeufer_geheim", "Berta", "Geheimweg", "Geheimstadt", "TRK-999"})
    EXPECT_EQ(r.find(personal), std::string::npos) << personal;
}

// A pretty-printed error body or a crafted setting keeps to its line and cannot add a section.
TEST(DiagnosticsReport, TheSchemaSectionIsTheDatabasesOwnSqlLineForLine) {
  RecordingApp app;
  const std::string r = report(app);
  const std::string heading = "\n== Schema ==\n";
  const auto at = r.find(heading);
  ASSERT_NE(at, std::string::npos) << r;
  std::vector<std::string> shown;
  {
    // The schema is the last section, so everything after its heading belongs to it and can be
    // compared as a whole.
    std::istringstream in(r.substr(at + heading.size()));
    for (std::string line; std::getline(in, line);) shown.push_back(line);
  }
  std::vector<std::string> expected;
  auto g = app.db().lock();
  // Uses the order the report is expected to have: descending by type puts "table" before "index",
  // then by name.
  SQLite::Statement q(g.conn(),
                      "SELECT name, sql FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                      "'sqlite_%' ORDER BY type DESC, name");
  int multi_line = 0;
  while (q.executeStep()) {
    expected.push_back("-- " + q.getColumn(0).getString());
    const std::string sql = q.getColumn(1).isNull() ? "" : q.getColumn(1).getString();
    if (sql.find('\n') != std::string::npos) ++multi_line;
    std::istringstream in(sql);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) expected.push_back(line);
    // getline yields nothing for an empty statement, but the expected listing has an empty line
    // below the name in that case.
    if (lines == 0) expected.push_back("");
  }
  EXPECT_GT(multi_line, 3);  // the tables are written over several lines, so an escape would show
  EXPECT_EQ(shown, expected);
  // Looks for a backslash followed by an n, not for a line break. Stored values are escaped that
  // way, but SQL must stay readable line by line.
  EXPECT_EQ(r.find("\\n", at), std::string::npos);
}

TEST(DiagnosticsReport, LineBreaksInsideStoredValuesAreWrittenAsEscapes) {
  RecordingApp app;
  {
    auto g = app.db().lock();
    // char(10) and char(13) put real line feed and carriage return characters into the values. A
    // backslash sequence in this raw string would reach SQLite as plain text.
    g->exec(R"SQL(
      INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'laden', 'x');
      INSERT INTO buyers (account_id, external_id) VALUES (1, 'k');
      INSERT INTO shipments (buyer_id, status, label_error, created_at)
        VALUES (1, 'draft', '{' || char(10) || '  "error": "x"' || char(13) || char(10) || '}', '2026-12-16 08:00:00');
      INSERT INTO print_jobs (kind, ref_id, status, last_error, created_at)
        VALUES ('item_label', 1, 'failed', 'lp:' || char(10) || '== Schema ==', '2026-12-16 07:00:00');
    )SQL");
  }
  // This setting is printed twice, in the settings list and in the printer line, and both places
  // have to escape it.
  put(app, "printer_item_label", "Zebra\n== Gefälscht ==\nx");
  const std::string r = report(app, {"pack\ntisch", std::vector<std::string>{"Zebra\r\nNeu"}});
  EXPECT_NE(r.find("printer_item_label = Zebra\\n== Gefälscht ==\\nx\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Etikettendrucker: 'Zebra\\n== Gefälscht ==\\nx' / Versandlabel"), std::string::npos) << r;
  // Carriage return and line feed are escaped one by one, so a Windows line end becomes \r\n in
  // visible characters.
  EXPECT_NE(r.find("FEHLER: {\\n  \"error\": \"x\"\\r\\n}\n"), std::string::npos) << r;
  EXPECT_NE(r.find(" — lp:\\n== Schema ==\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Gerät: pack\\ntisch\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Systemdrucker: Zebra\\r\\nNeu\n"), std::string::npos) << r;
  // Every section heading is the report's own.
  std::size_t headings = 0;
  // Counts headings at the start of a line. The stored values contain "== " behind a line break,
  // so a single unescaped one would raise the number above the report's six sections.
  for (auto at = r.find("\n== "); at != std::string::npos; at = r.find("\n== ", at + 1)) ++headings;
  EXPECT_EQ(headings, 6u) << r;
}

TEST(DiagnosticsReport, JobListingAndFailingReadsBehaveAsDocumented) {
  RecordingApp app;
  {
    auto g = app.db().lock();
    g->exec(
        "INSERT INTO print_jobs (kind, ref_id, status, attempts, printer, last_error, created_at) VALUES "
        "('item_label', 4, 'done', 1, 'Zebra', 'einmal Papierstau', '2026-12-16 07:00:00')");
  }
  // The last error is shown even for a job that is done, because it may have failed before it
  // succeeded.
  EXPECT_NE(
      report(app).find("\nJob 1 item_label#4 done Versuche=1 Drucker=Zebra 2026-12-16 07:00:00 — einmal Papierstau\n"),
      std::string::npos);
  {
    auto g = app.db().lock();
    // With foreign keys enforced, SQLite deletes a table's rows before dropping it, which can fail
    // on references. Turning the check off keeps the removal independent of the schema.
    g->exec("PRAGMA foreign_keys = OFF; DROP TABLE push_events");
  }
  EXPECT_NE(report(app).find("Push-Ereignisse: -1\n"), std::string::npos) << "a failed count prints -1";
  {
    auto g = app.db().lock();
    // Losing the table behind one count cost only that number, but without shipments the whole
    // report must fail with a database error.
    g->exec("DROP TABLE shipments");
    // Calls collect() directly because the lock is already held here and because report() would
    // treat the expected failure as an error.
    auto r = commands::diagnostics::collect(g.conn(), app.data_dir(), facts(), kNow);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("Datenbankfehler: ")) << r.error().text();
  }
}
