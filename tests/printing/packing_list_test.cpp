/*
 * Checks the packing list from both ends: some tests hand buyers straight to render_packing_list,
 * while the command tests fill a database through SalesRows and send create_packing_list to a
 * RecordingApp. The written PDF is then read back with pdftotext and the probe helpers, so the
 * expectations concern printed text, word positions, fonts and layers. The last group sends
 * print_pdf_a4, comparing the bytes that reach a CUPS queue with the file and checking which paths
 * are refused. Apps and temporary folders are created per test, whereas the CUPS scheduler comes
 * from a shared accessor.
 */
#include "printing/packing_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "fakes/cups_scheduler.hpp"
#include "fakes/pdf_probe.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::printing::packing_list::PackingCustomer;
using parvello::printing::packing_list::PackingItem;
using parvello::printing::packing_list::render_packing_list;
using parvello::testing_support::probe_pdf;
using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
using parvello::testing_support::TempDir;
using parvello::testing_support::tool_output;

namespace {

// Pages count from 1 here, as pdftotext does. Giving the same number to -f and -l limits the
// output to one page, "-" sends it to standard output, and -layout keeps text that stands side by
// side on one line.
std::string page_text(const std::filesystem::path& pdf, int page) {
  return tool_output(
      {"pdftotext", "-layout", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
}

// Builds a buyer with items numbered 1 to rows, one piece each at 1.00. The total is set by hand
// rather than summed, so 45 rows give 4500 cents, printed as 45,00 €; a change of price or
// quantity here must change that line too.
PackingCustomer customer(const std::string& name, int rows) {
  PackingCustomer c;
  c.username = name;
  for (int i = 1; i <= rows; ++i) c.items.push_back({i, "Artikel " + std::to_string(i), "1.00", std::nullopt, 1});
  c.total_cents = rows * 100;
  return c;
}

TEST(PackingListPdf, LongBlocksContinueOnNewPagesAndEveryPageIsCounted) {
  TempDir dir;
  const auto path = dir.path() / "liste.pdf";
  // 19 rows fit under a header without name or address: 45 rows take three pages.
  auto pages = render_packing_list("Verkäufe 14.12.2026", {customer("anna", 45), customer("ben", 1)}, path);
  ASSERT_TRUE(pages) << pages.error().text();
  // The rows of "anna" split 19 + 19 + 7 over three pages, and "ben" begins a page of his own
  // although the third still has room.
  EXPECT_EQ(*pages, 4u);

  auto facts = probe_pdf(path);
  EXPECT_EQ(facts.pages, 4);
  EXPECT_EQ(facts.title, "Packliste");
  // A4 in points: 210 mm / 25.4 × 72 is about 595.3, and 297 mm gives about 841.9.
  EXPECT_NEAR(facts.width_pt, 595.3, 0.5);
  EXPECT_NEAR(facts.height_pt, 841.9, 0.5);

  // Indexed by page number, so slot 0 is a filler that the loop from 1 leaves unread. Pages 2 and
  // 3 carry on the block of "anna"; page 4 opens a new one and must not be marked as a
  // continuation.
  const char* continued[] = {nullptr, "", "Fortsetzung", "Fortsetzung", ""};
  for (int p = 1; p <= 4; ++p) {
    const auto t = page_text(path, p);
    EXPECT_NE(t.find("Seite " + std::to_string(p) + " / 4"), std::string::npos) << p;
    EXPECT_NE(t.find("Laufnummern aufsteigend = Laufreihenfolge am Schrank"), std::string::npos);
    EXPECT_NE(t.find("PACKLISTE"), std::string::npos);
    // Comparing two booleans demands the word on pages 2 and 3 and its absence on pages 1 and 4 in
    // a single check.
    EXPECT_EQ(t.find("Fortsetzung") != std::string::npos, std::string(continued[p]) == "Fortsetzung") << p;
    EXPECT_NE(t.find("Verkäufe 14.12.2026 · "), std::string::npos);
  }
  // Every page of the list, continuation pages included, is one layer "Packliste".
  const auto layers = parvello::testing_support::layers_of(path);
  EXPECT_EQ(layers.version, "1.5");
  EXPECT_EQ(layers.pages, std::vector<std::vector<std::string>>(4, {"Packliste"}));
  EXPECT_EQ(layers.listed, std::vector<std::string>(4, "Packliste"));
  EXPECT_EQ(layers.on, layers.listed);
  EXPECT_TRUE(layers.content_wrapped);
  const auto p1 = page_text(path, 1), p3 = page_text(path, 3), p4 = page_text(path, 4);
  // Both sides of the page break are pinned: row 19 is the last on page 1 and row 20 must have
  // moved on.
  EXPECT_NE(p1.find("#019"), std::string::npos);
  EXPECT_EQ(p1.find("#020"), std::string::npos);
  EXPECT_NE(p3.find("anna"), std::string::npos);  // the buyer block repeats
  EXPECT_NE(p3.find("#045"), std::string::npos);
  EXPECT_NE(p3.find("45 Positionen · 45 Artikel · Summe 45,00 €"), std::string::npos);
  EXPECT_NE(p4.find("ben"), std::string::npos);
  EXPECT_NE(p4.find("1 Position · 1 Artikel · Summe 1,00 €"), std::string::npos);
}

TEST(PackingListPdf, RowsShowNumbersQuantitiesSlotsAndTheTickHeadPrints) {
  TempDir dir;
  const auto path = dir.path() / "liste.pdf";
  PackingCustomer c;
  c.username = "anna_k";
  c.full_name = "Anna Köhler";
  c.address_lines = {"Musterstraße 1", "50667 Köln", "AT"};
  // Each row covers a different form: a missing number prints as "#---", 5 is padded to "#005",
  // and 1234 keeps all its digits. Quantity 3 puts "3×" before both title and price, and the last
  // row has a title and a slot too long for their columns.
  c.items = {
      {std::nullopt, "Mütze ohne Nummer", std::nullopt, std::nullopt, 1},
      {5, "Nike Air Max 90, Gr. 43", "87.50", "A-12", 1},
      {1234, "Jacke", "12.5", std::nullopt, 3},
      {7, "Ein sehr langer Artikeltitel, der weit über zweiundfünfzig Zeichen hinausgeht", "1.00", "Regalfach-Nord-7",
       1},
  };
  // 87,50 plus 3 × 12,50 plus 1,00 makes 126,00 €. The row without a price adds nothing to the sum
  // but still counts as an article, hence 1 + 1 + 3 + 1 = 6 articles in 4 positions.
  c.total_cents = 8750 + 3750 + 100;
  ASSERT_TRUE(render_packing_list("Demo-Stream", {c}, path));

  const auto t = page_text(path, 1);
  for (const char* expected :
       {"✓",          "LAUFNR.",    "ARTIKEL",   "FACH",        "PREIS",
        "#---",       "#005",       "#1234",     "Anna Köhler", "Musterstraße 1",
        "50667 Köln", "AT",         "6 Artikel", "126,00 €",    "87,50 €",
        "3× Jacke",   "3× 12,50 €", "A-12",      "Regalfach…",  "4 Positionen · 6 Artikel · Summe 126,00 €"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  // The title is cut after a whole word, with the ellipsis attached to "über" instead of a
  // fragment of the next word.
  EXPECT_NE(t.find("Ein sehr langer Artikeltitel, der weit über…"), std::string::npos) << t;

  // Stays false when the font is absent from the PDF as well as when it is present but not
  // embedded, so one flag covers both failures.
  bool mono_embedded = false;
  for (const auto& f : probe_pdf(path).fonts)
    if (f.name == "IBMPlexMono-Medium") mono_embedded = f.embedded;
  EXPECT_TRUE(mono_embedded);
}

TEST(PackingListPdf, ALongUserNameAndAddressKeepClearOfTheFiguresAndAnEmojiTitlePrints) {
  TempDir dir;
  const auto path = dir.path() / "liste.pdf";
  auto c = customer("sammlerin_mit_einem_sehr_langen_namen_2024", 1);
  c.full_name = "Internationale Handelsgesellschaft für Sammlerbedarf und Antiquitäten mbH & Co. KG";
  c.items[0].title = "🔥 Vintage Vase ✨ Αθήνα";
  ASSERT_TRUE(render_packing_list("Demo-Stream", {c}, path));
  const auto words = parvello::testing_support::words_of(path);
  // Starts at the full page width in millimetres. If no word matches the filter it stays 210 and
  // the ASSERT_LT below stops the test, so the overlap check never runs against a figure that
  // wasn't found.
  double figures_left = 210;
  for (const auto& w : words)
    if (w.page == 0 && w.y_min > 297 - 276 && w.y_max < 297 - 245 && (w.text == "Artikel" || w.text == "1,00"))
      figures_left = std::min(figures_left, w.x_min);
  ASSERT_LT(figures_left, 210);
  // The same band as above, 21 to 52 mm from the top edge, now for words that begin left of 150
  // mm. Each must end before the leftmost figure. Pages count from 0 in this word list, unlike in
  // page_text.
  for (const auto& w : words)
    if (w.page == 0 && w.y_min > 297 - 276 && w.y_max < 297 - 245 && w.x_min < 150) {
      EXPECT_LT(w.x_max, figures_left) << w.text;
    }
  const auto t = page_text(path, 1);
  EXPECT_NE(t.find("🔥 Vintage Vase ✨ Αθήνα"), std::string::npos) << t;
  std::vector<std::string> names;
  for (const auto& f : probe_pdf(path).fonts) names.push_back(f.name);
  // Extracted text comes from the character mapping and would not show which font draws the
  // symbols, so the font list is checked as well.
  EXPECT_NE(std::find(names.begin(), names.end(), "Symbola"), names.end());
}

TEST(PackingListPdf, NoCustomerWritesNoFile) {
  TempDir dir;
  const auto path = dir.path() / "leer.pdf";
  auto r = render_packing_list("S", {}, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Members are initialised in declaration order: rows needs the database of app, and account needs
// rows. Reordering them would use an object before it is constructed. GoogleTest builds a new
// fixture for each test, so rows from one test don't show up in another.
struct PackingListCommand : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t account = rows.account();

  // An empty optional leaves its key out of the JSON altogether instead of sending null. Without a
  // session the list spans all sessions, and without a buyer it covers all buyers.
  RecordingApp::Answer create(std::optional<std::int64_t> session, std::optional<std::int64_t> buyer = std::nullopt) {
    nlohmann::json args = nlohmann::json::object();
    if (session) args["sessionId"] = *session;
    if (buyer) args["buyerId"] = *buyer;
    return app.call("create_packing_list", args);
  }
  // Needs a successful answer: a failed one holds a plain message string with no "path" to look
  // up, so check ok first.
  std::string text_of(const RecordingApp::Answer& a) {
    return tool_output({"pdftotext", "-layout", a.value["path"].get<std::string>(), "-"});
  }
};

TEST_F(PackingListCommand, BuyersWithMostArticlesFirstThenByUserNameBytes) {
  const auto s = rows.session("Verkäufe 14.12.2026");
  // Each call adds a new buyer with one order and one item, and returns the buyer's id so that a
  // further order can be attached to the same buyer.
  auto sale = [&](const std::string& name, std::int64_t quantity, const std::string& country) {
    const auto b = rows.buyer(account, {.username = name, .city = "Wien", .country = country, .postal_code = "1010"});
    rows.item(rows.order(account, {.session_id = s, .buyer_id = b}),
              {.sequence_no = 1, .quantity = quantity, .unit_price = "5.00"});
    return b;
  };
  sale("anna", 1, "de");
  sale("Zed", 1, "DE");
  sale("ben", 1, "DE");
  sale("most", 0, "DE");
  // The inner call already gives "viel" an order with two articles; this adds a second order. Both
  // must end up in one block, which is why customers and pages stay at 5.
  rows.item(rows.order(account, {.session_id = s, .buyer_id = sale("viel", 2, "DE")}), {.sequence_no = 9});
  // A cancelled order is left out entirely.
  const auto gone = rows.buyer(account, {.username = "storniert"});
  rows.item(rows.order(account, {.session_id = s, .buyer_id = gone, .payment_status = "cancelled"}),
            {.sequence_no = 2});

  auto a = create(s);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["customers"], 5);
  EXPECT_EQ(a.value["pages"], 5);
  const auto path = a.value["path"].get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), app.data_dir() / "packlisten");
  // The session title is lowercased, "ä" becomes "ae", and blanks and dots turn into hyphens.
  // "alle-kunden" stands in for the buyer, followed by eight and six digits that change from run
  // to run.
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex(R"(packliste_verkaeufe-14-12-2026_alle-kunden_\d{8}-\d{6}\.pdf)")))
      << path;

  std::vector<std::string> order;
  for (int p = 1; p <= 5; ++p) {
    const auto t = page_text(path, p);
    // The name has to open a line to count. Names are collected page by page, so the vector
    // records the printed order and a buyer printed on two pages would break the comparison.
    for (const char* name : {"viel", "Zed", "anna", "ben", "most"})
      if (std::regex_search(t, std::regex(std::string("\\n\\s*") + name + "\\s"))) order.push_back(name);
    // "de" is Germany however it is written: no country line on a domestic address.
    if (t.find("anna") != std::string::npos) {
      EXPECT_EQ(t.find("DEUTSCHLAND"), std::string::npos) << t;
    }
    if (t.find("ben") != std::string::npos) {
      EXPECT_EQ(t.find("\nDE\n"), std::string::npos) << t;
    }
    if (t.find("most") != std::string::npos) {
      // This sale was stored with quantity 0 at 5.00, yet the sum is 5,00 €: a zero quantity is
      // charged as one piece.
      EXPECT_NE(t.find("Summe 5,00 €"), std::string::npos) << t;
    }
  }
  // "viel" leads with the most articles. Among the rest bytes decide, so "Zed" precedes "anna"
  // because "Z" (0x5A) is smaller than "a" (0x61).
  EXPECT_EQ(order, (std::vector<std::string>{"viel", "Zed", "anna", "ben", "most"}));
}

TEST_F(PackingListCommand, AHugeBuyerTotalStaysAtTheLimitInsteadOfTurningNegative) {
  const auto s = rows.session("S");
  const auto anna = rows.buyer(account, {.username = "anna"});
  const auto order = rows.order(account, {.session_id = s, .buyer_id = anna});
  // Price × quantity leaves 64-bit cents already; the sum of both rows as well.
  rows.item(order, {.sequence_no = 1, .quantity = 2, .unit_price = "90000000000000000.00"});
  rows.item(order, {.sequence_no = 2, .quantity = 1, .unit_price = "90000000000000000.00"});

  auto a = create(s);
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto t = text_of(a);
  // One price is 9 × 10^18 cents, just under the 64-bit maximum of 9223372036854775807. Doubling
  // it passes that maximum, so the row is held there, and adding the second row must not push the
  // sum over into negative values.
  EXPECT_NE(t.find("Summe 92.233.720.368.547.758,07 €"), std::string::npos) << t;
  EXPECT_EQ(t.find("Summe -"), std::string::npos) << t;
}

TEST_F(PackingListCommand, EmptySelectionsFailWithoutAFile) {
  const auto s = rows.session("S");
  const auto anna = rows.buyer(account, {.username = "anna"});
  const auto ben = rows.buyer(account, {.username = "ben"});
  rows.item(rows.order(account, {.session_id = s, .buyer_id = anna, .payment_status = "cancelled"}),
            {.sequence_no = 1});
  // Three ways to find nothing: a session whose only order is cancelled, a buyer without orders in
  // it, and a session id that was not created.
  for (auto [session, buyer] : std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>{
           {s, std::nullopt}, {s, ben}, {s + 1, std::nullopt}}) {
    auto a = create(session, buyer);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.");
  }
  // This overload of is_empty throws on a missing path, so the folder itself must exist even
  // though no list was written.
  EXPECT_TRUE(std::filesystem::is_empty(app.data_dir() / "packlisten"));
}

TEST_F(PackingListCommand, OneBuyersListIsNamedAfterThemAndAMissingSessionIsSession) {
  const auto s = rows.session("Abend");
  const auto anna = rows.buyer(account, {.username = "Anna.K"});
  rows.item(rows.order(account, {.session_id = s, .buyer_id = anna}), {.sequence_no = 3});
  rows.item(rows.order(account, {.session_id = std::nullopt, .buyer_id = anna}), {.sequence_no = 1});

  auto one = create(s, anna);
  ASSERT_TRUE(one.ok) << one.value.dump();
  EXPECT_TRUE(std::regex_match(std::filesystem::path(one.value["path"].get<std::string>()).filename().string(),
                               std::regex(R"(packliste_abend_anna-k_\d{8}-\d{6}\.pdf)")));
  EXPECT_EQ(text_of(one).find("#001"), std::string::npos);  // the other session's item stays out

  auto all = create(std::nullopt, anna);
  ASSERT_TRUE(all.ok);
  EXPECT_NE(text_of(all).find("Alle Sessions · "), std::string::npos);
  EXPECT_NE(text_of(all).find("#001"), std::string::npos);

  // Orders are detached before the sessions are deleted, so the id in s then has neither orders
  // nor a title row.
  rows.exec("UPDATE orders SET session_id = NULL");
  rows.exec("DELETE FROM sessions");
  auto gone = create(s);
  EXPECT_FALSE(gone.ok);  // nothing left in it, but the title lookup itself is no failure
  EXPECT_EQ(gone.value, "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.");
}

}  // namespace

// Printing any PDF on the A4 printer, through a private CUPS scheduler.
namespace {

using parvello::testing_support::CupsScheduler;

TEST(PrintPdfA4, PrintsTheFileOnThePackingListPrinter) {
  auto* cups = CupsScheduler::shared();
  // A machine that can't start the scheduler skips the test instead of failing it.
  if (cups == nullptr) GTEST_SKIP() << "no private CUPS scheduler: " << CupsScheduler::skip_reason();
  ASSERT_TRUE(cups->add_queue("A4_Buero"));
  RecordingApp app;
  // The blanks around the name are deliberate: the job arrives in "A4_Buero" only if they are
  // trimmed before the queue is chosen.
  ASSERT_TRUE(app.call("set_setting", {{"key", "printer_packing_list"}, {"value", "  A4_Buero "}}).ok);
  const auto path = app.data_dir() / "liste.pdf";
  ASSERT_TRUE(render_packing_list("S", {customer("anna", 2)}, path));

  auto a = app.call("print_pdf_a4", {{"path", path.string()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  auto jobs = cups->wait_for_jobs("A4_Buero", 1);
  ASSERT_EQ(jobs.size(), 1u);
  std::stringstream file;
  file << std::ifstream(path, std::ios::binary).rdbuf();
  // Byte equality shows that the file is handed over as it is, neither rendered again nor
  // converted.
  EXPECT_EQ(jobs[0], file.str());
}

TEST(PrintPdfA4, OnlyAFileOfTheAppByAbsolutePathReachesThePrinter) {
  RecordingApp app;
  TempDir outside;
  const std::string folder = app.data_dir().string();
  const std::string missing = (app.data_dir() / "fehlt.pdf").string();
  std::ofstream(outside.path() / "fremd.pdf") << "%PDF-1.5\n";
  // The link lies in the data folder by name while its target lies outside. Its refusal below
  // shows that the resolved location counts, not the spelling of the path.
  std::filesystem::create_symlink(outside.path() / "fremd.pdf", app.data_dir() / "link.pdf");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"-o raw", "PDF konnte nicht gedruckt werden (kein absoluter Pfad): -o raw"},
      {"liste.pdf", "PDF konnte nicht gedruckt werden (kein absoluter Pfad): liste.pdf"},
      {missing, "PDF konnte nicht gedruckt werden (Datei nicht gefunden): " + missing},
      {folder, "PDF konnte nicht gedruckt werden (keine reguläre Datei): " + folder},
      {"/etc/shadow", "PDF konnte nicht gedruckt werden (Datei liegt nicht im Datenordner der App): /etc/shadow"},
      {folder + "/link.pdf",
       "PDF konnte nicht gedruckt werden (Datei liegt nicht im Datenordner der App): " + folder + "/link.pdf"},
  };
  // Each message carries its own reason and repeats the path as it was given, so the exact text
  // also tells which check refused it.
  for (const auto& c : cases) {
    auto a = app.call("print_pdf_a4", {{"path", c.path}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
}

}  // namespace
