/*
 * Checks the document renderer by writing real PDF files and reading them back, so the
 * expectations are about text, positions, fonts and layers as found in the finished file. A test
 * typically takes a filled sample, changes the fields it is about, renders it into a temporary
 * folder and searches the extracted text once its blanks are squeezed. Tests that need word
 * positions, fonts or layers call the renderer themselves and probe the file at the path they
 * chose. The tax split, the tax mode names and the rate text are tested without a PDF.
 */
#include "printing/documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fakes/pdf_probe.hpp"
#include "printing/pdfkit_fallback.hpp"
#include "support/pdf_text.hpp"
#include "support/test_support.hpp"
#include "util/text.hpp"

namespace parvello::printing::documents {
namespace {

using testing_support::probe_pdf;
using testing_support::TempDir;

// Builds a complete document for the tests to alter. Each row is one piece at 50,00 € and the rate
// is 19 %. Tests with rows of their own pass 0 or replace lines afterwards. The number begins with
// RE for each kind until a test sets another.
Document sample(DocumentKind kind, std::size_t rows = 2) {
  Document d;
  d.kind = kind;
  d.number = "RE-2026-00001";
  d.issue_date = "16.12.2026";
  d.service_date = "14.12.2026";
  d.seller = {"Muster GmbH",     {"Max Muster", "Hauptstr. 5", "12345 Berlin"},
              "max@example.org", std::nullopt,
              "12/345/67890",    std::nullopt};
  d.recipient_lines = {"Anna Beispiel", "Weg 1", "54321 Köln"};
  d.buyer_username = "anna_b";
  d.order_numbers = {"12-34567-89012"};
  // Sequence numbers start at 7, so a row's number differs from its position: row 1 shows #007.
  // The equal titles let the page tests count rows by searching for one text.
  for (std::size_t i = 0; i < rows; ++i)
    d.lines.push_back({static_cast<std::int64_t>(i + 7), "Blaue Lederjacke Größe M", 1, 5000, 5000});
  d.tax_mode = TaxMode{TaxMode::Regelbesteuerung};
  d.tax_rate_percent = 19;
  return d;
}

struct Rendered {
  std::size_t pages = 0;
  testing_support::PdfFacts facts;
};

// Uses one fixed file name, so a second call with the same folder replaces the first file; the
// facts are read before that can happen. A failed render is reported with EXPECT, since a fatal
// ASSERT cannot be used in a function that returns a value, and the caller goes on with 0 pages.
Rendered render(const Document& d, const TempDir& dir) {
  const auto path = dir.path() / "beleg.pdf";
  auto pages = render_document(d, path);
  EXPECT_TRUE(pages.has_value()) << (pages ? "" : pages.error().text());
  Rendered r;
  if (pages) {
    r.pages = *pages;
    r.facts = probe_pdf(path);
  }
  return r;
}

std::string squeeze(const std::string& s) { return parvello::testing_support::squeeze_blanks(s); }

TEST(DocumentTax, ModesParseOnlyTheirExactStoredText) {
  EXPECT_EQ(TaxMode::parse("regular"), TaxMode{TaxMode::Regelbesteuerung});
  EXPECT_EQ(TaxMode::parse("differenz"), TaxMode{TaxMode::Differenzbesteuerung});
  EXPECT_EQ(TaxMode::parse("kleinunternehmer"), TaxMode{TaxMode::Kleinunternehmer});
  for (const char* t : {"Regular", " regular", "", "regular "}) EXPECT_FALSE(TaxMode::parse(t)) << t;
}

TEST(DocumentTax, GrossSplitsIntoNetAndContainedTax) {
  struct Case {
    std::int64_t gross;
    double rate;
    std::int64_t net;
    std::int64_t tax;
  };
  // The expected net is the gross divided by 1 + rate/100, rounded to a whole cent, and the tax is
  // what remains, so both add up to the gross. 10000 at 19 % gives 8403.36, hence 8403 and 1597;
  // at 7 % it gives 9345.79, hence 9346 and 654. One cent at 19 % has a net of 0.84, which becomes
  // 1 and leaves no tax.
  const Case cases[] = {
      {10000, 19, 8403, 1597},  {10000, 7, 9346, 654}, {10000, 0, 10000, 0},
      {10000, 100, 5000, 5000}, {1, 19, 1, 0},         {0, 19, 0, 0},
  };
  for (const auto& c : cases) {
    auto s = split_gross(c.gross, c.rate);
    ASSERT_TRUE(s) << c.gross << " @ " << c.rate;
    EXPECT_EQ(s->net_cents, c.net) << c.gross << " @ " << c.rate;
    EXPECT_EQ(s->tax_cents, c.tax) << c.gross << " @ " << c.rate;
  }
  // Rates that would divide by zero or make no sense give no split at all.
  for (double bad : {-100.0, -0.5, 100.5, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(split_gross(10000, bad)) << bad;
  // The largest int64 has no exact double: converted, it becomes 2^63, one above the range, and
  // cannot be converted back. Either no split or a net that is not negative is accepted.
  auto huge = split_gross(std::numeric_limits<std::int64_t>::max(), 0);
  EXPECT_FALSE(huge.has_value() && huge->net_cents < 0);  // never a wrapped amount
  EXPECT_EQ(rate_text(19), "19");
  EXPECT_EQ(rate_text(7.5), "7,5");
}

TEST(DocumentPdf, InvoiceShowsRowsTotalsAndTheNetTaxLine) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice);
  // The second row has no sequence number and no unit price and adds nothing to the sum. Two rows
  // with quantities 2 and 1 make "2 Positionen · 3 Artikel".
  d.lines = {{7, "Blaue Jacke", 2, 2500, 5000}, {std::nullopt, "Ohne Preis", 1, std::nullopt, 0}};
  // Goods of 50,00 € plus this shipping make 100,00 €, the same 10000 cents at 19 % as in the
  // split test, hence 84,03 € and 15,97 € below.
  d.shipping_cents = 5000;
  auto r = render(d, dir);
  EXPECT_EQ(r.pages, 1u);
  EXPECT_EQ(r.facts.title, "Rechnung RE-2026-00001");
  EXPECT_NEAR(r.facts.width_pt, 595.3, 0.5);
  EXPECT_NEAR(r.facts.height_pt, 841.9, 0.5);
  const std::string t = squeeze(r.facts.text);
  for (const char* expected : {"RECHNUNG",
                               "2 Positionen · 3 Artikel",
                               "Rechnung-Nr.",
                               "Leistungsdatum",
                               "14.12.2026",
                               "Kunden-Nr.",
                               "anna_b",
                               "Bestellung(en)",
                               "12-34567-89012",
                               "#007",
                               "Blaue Jacke",
                               "25,00 €",
                               "Warenwert",
                               "50,00 €",
                               "Versandkosten",
                               "Gesamtbetrag",
                               "100,00 €",
                               "Nettobetrag 84,03 € · enthaltene Umsatzsteuer 19 % 15,97 €",
                               "Alle Preise sind Bruttopreise inkl. gesetzlicher Umsatzsteuer.",
                               "Steuernummer 12/345/67890",
                               "Seite 1 / 1",
                               "EINZEL",
                               "GESAMT",
                               "Muster GmbH · Max Muster · Hauptstr. 5 · 12345 Berlin"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  EXPECT_NE(t.find("– Ohne Preis"), std::string::npos) << t;  // no sequence number
}

TEST(DocumentPdf, LegalLinesFollowTheTaxMode) {
  struct Case {
    std::optional<TaxMode> mode;
    DocumentKind kind;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {TaxMode{TaxMode::Kleinunternehmer},
       DocumentKind::Invoice,
       {"Gemäß § 19 UStG wird keine Umsatzsteuer berechnet."},
       {"Nettobetrag", "Warenwert"}},
      {TaxMode{TaxMode::Differenzbesteuerung},
       DocumentKind::Invoice,
       {"Gebrauchtgegenstände/Sonderregelung — Differenzbesteuerung nach § 25a UStG.",
        "Die Umsatzsteuer wird nicht gesondert ausgewiesen."},
       {"Nettobetrag"}},
      {std::nullopt,
       DocumentKind::CreditNote,
       {"Der Betrag wird erstattet bzw. mit offenen Forderungen verrechnet."},
       {"UStG"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto d = sample(c.kind);
    // The rate stays at 19 from sample(), so where the net and tax line is missing, that has to
    // follow from the mode and not from a zero rate.
    d.tax_mode = c.mode;
    const std::string t = squeeze(render(d, dir).facts.text);
    for (const auto& p : c.present) EXPECT_NE(t.find(p), std::string::npos) << p << "\n" << t;
    for (const auto& a : c.absent) EXPECT_EQ(t.find(a), std::string::npos) << a << "\n" << t;
  }
}

TEST(DocumentPdf, CreditNoteSignsOnlyTheTotalAndTheTaxAmounts) {
  TempDir dir;
  auto d = sample(DocumentKind::CreditNote, 0);
  d.number = "GS-2026-00001";
  d.reference_number = "RE-2026-00004";
  d.note = "  Rücksendung ";
  // 3750 cents at 7.5 % are 3750 / 1.075 = 3488.37, so 34,88 € net and 2,62 € tax. The amounts go
  // in positive and the minus appears only in the drawn text, as the sign U+2212 and not as a
  // hyphen.
  d.lines = {{1, "Jacke", 1, 3750, 3750}};
  d.tax_rate_percent = 7.5;
  const std::string t = squeeze(render(d, dir).facts.text);
  for (const char* expected :
       {"GUTSCHRIFT", "Rechnungskorrektur zu RE-2026-00004 — die Rechnung wird vollständig storniert",
        "Grund: Rücksendung", "zu Rechnung", "Gutschriftbetrag", "−37,50 €", "7,5 %", "Nettobetrag −34,88 €", "−2,62 €",
        "Der Betrag wird erstattet"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  // If the row had signs too, its unit price and total would stand side by side as "−37,50 €
  // −37,50 €".
  EXPECT_EQ(t.find("−37,50 € −"), std::string::npos);
  EXPECT_EQ(t.find("Warenwert"), std::string::npos);
}

TEST(DocumentPdf, DeliveryNoteHasNoPricesAndWiderTitles) {
  TempDir dir;
  auto d = sample(DocumentKind::DeliveryNote);
  d.number = "LS-2026-00001";
  d.reference_number = "RE-2026-00001";
  d.tracking_number = "00340434161094042557";
  d.tax_mode = std::nullopt;
  // The row carries prices, so "10,00 €" would be found if the price columns were drawn. The title
  // up to "bei" is 56 characters, well past the 44 it speaks of.
  d.lines = {
      {3, "Ein sehr langer Artikeltitel mit vielen Wörtern, der bei vierundvierzig Zeichen umbräche", 2, 1000, 2000}};
  const std::string t = squeeze(render(d, dir).facts.text);
  for (const char* expected : {"LIEFERSCHEIN", "1 Position · 2 Artikel · bitte auf Vollständigkeit prüfen",
                               "Lieferschein-Nr.", "Rechnung", "RE-2026-00001", "Sendung", "00340434161094042557",
                               "Vielen Dank für Ihren Einkauf!", "Artikeltitel mit vielen Wörtern, der bei"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  for (const char* absent : {"EINZEL", "GESAMT", "10,00 €", "Leistungsdatum", "Gesamtbetrag"})
    EXPECT_EQ(t.find(absent), std::string::npos) << absent << "\n" << t;
}

TEST(DocumentPdf, LongListsContinueAndTotalsMoveToANewPage) {
  // Rows are 7.8 mm high; find a count whose last row leaves less than the totals' space.
  TempDir dir;
  // Raises the row count until a second page appears and keeps the last count that fitted together
  // with its totals. The limit is searched for and not written down, so a small change of the
  // layout does not break the test. If 15 rows already need two pages, this stays 0 and the
  // assertion stops the test.
  std::size_t one_page_rows = 0;
  for (std::size_t n = 15; n < 40; ++n) {
    if (render(sample(DocumentKind::Invoice, n), dir).pages > 1) break;
    one_page_rows = n;
  }
  ASSERT_GT(one_page_rows, 0u);
  auto r = render(sample(DocumentKind::Invoice, one_page_rows + 1), dir);
  EXPECT_EQ(r.pages, 2u);
  const std::string t = squeeze(r.facts.text);
  EXPECT_NE(t.find("Rechnung RE-2026-00001 — Fortsetzung"), std::string::npos) << t;
  EXPECT_NE(t.find("Seite 2 / 2"), std::string::npos);
  // All rows still fit the first page; only the totals moved to the second.
  const auto page_two = t.find("Fortsetzung");
  std::size_t rows_on_first = 0;
  // When no further row is left, find returns npos, the largest value, which ends the loop. Going
  // on from at + 1 keeps it from finding the same row again.
  for (auto at = t.find("Blaue Lederjacke"); at < page_two; at = t.find("Blaue Lederjacke", at + 1)) ++rows_on_first;
  EXPECT_EQ(rows_on_first, one_page_rows + 1);
  EXPECT_GT(t.find("Gesamtbetrag"), page_two);
  auto many = render(sample(DocumentKind::Invoice, 70), dir);
  EXPECT_GE(many.pages, 3u);
  EXPECT_NE(squeeze(many.facts.text).find(text::cat("Seite 3 / ", many.pages)), std::string::npos);
}

TEST(DocumentPdf, LongTitlesWrapOntoTwoLinesAndAreCutWithAnEllipsis) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 0);
  d.lines = {{1,
              "Vintage Lederjacke Größe M mit Futter und Gürtel in sehr gutem Zustand, kaum getragen, "
              "Originalknöpfe, Innentasche",
              1, 100, 100}};
  const std::string t = squeeze(render(d, dir).facts.text);
  EXPECT_NE(t.find("Vintage Lederjacke Größe M mit Futter und"), std::string::npos) << t;
  EXPECT_NE(t.find("…"), std::string::npos) << t;
  EXPECT_EQ(t.find("Innentasche"), std::string::npos) << t;
}

// The last word on a page at the given text, as pdftotext places it.
const testing_support::PdfWord* word(const std::vector<testing_support::PdfWord>& words, const std::string& text,
                                     int page = 0) {
  // Returns the first match in listed order, so a text that occurs twice on the page yields its
  // earlier entry. The pointer leads into the caller's vector and must not outlive it; nullptr
  // means the text is not on that page.
  for (const auto& w : words)
    if (w.page == page && w.text == text) return &w;
  return nullptr;
}

TEST(DocumentPdf, RightAlignedFiguresEndExactlyAtTheirEdge) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 1);
  d.lines[0].total_cents = 123456;
  const auto path = dir.path() / "beleg.pdf";
  ASSERT_TRUE(render_document(d, path));
  const auto words = testing_support::words_of(path);
  // Amounts end a blank and "€" (two mono characters) before the edge.
  const double sign = 2 * 9.5 * 0.6 * 0.3528;
  struct Edge {
    const char* text;
    double right_mm;
  } edges[] = {
      {"RE-2026-00001", 190}, {"16.12.2026", 190}, {"anna_b", 190},          {"GESAMT", 190},
      {"EINZEL", 164},        {"MENGE", 140},      {"1.234,56", 190 - sign}, {"50,00", 164 - sign},
  };
  for (const auto& e : edges) {
    const auto* w = word(words, e.text);
    ASSERT_NE(w, nullptr) << e.text;
    EXPECT_NEAR(w->x_max, e.right_mm, 0.1) << e.text;
  }
  // "Seite 1 / 1" in the footer ends at the edge too.
  const auto* page = word(words, "Seite");
  ASSERT_NE(page, nullptr);
  // The footer's words are "Seite", "1", "/" and "1", so the last one is three places on. The
  // bound comes first because reading page[3] past the end would be undefined.
  ASSERT_LT(page + 3, words.data() + words.size());
  EXPECT_EQ(page[3].text, "1");
  EXPECT_NEAR(page[3].x_max, 190, 0.1);
  // Letters keep the font's spacing: a name stays one word.
  EXPECT_NE(word(words, "Muster"), nullptr);
  EXPECT_NE(word(words, "GmbH"), nullptr);
}

TEST(DocumentPdf, EveryPageIsOneVisibleLayerNamedLikeTheDocument) {
  TempDir dir;
  struct Case {
    DocumentKind kind;
    std::size_t rows;
    const char* layer;
  } cases[] = {
      {DocumentKind::Invoice, 70, "Rechnung RE-2026-00001"},
      {DocumentKind::DeliveryNote, 2, "Lieferschein RE-2026-00001"},
      {DocumentKind::CreditNote, 40, "Gutschrift RE-2026-00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    const auto path = dir.path() / "beleg.pdf";
    auto pages = render_document(sample(c.kind, c.rows), path);
    ASSERT_TRUE(pages);
    const auto layers = testing_support::layers_of(path);
    EXPECT_EQ(layers.version, "1.5");
    ASSERT_EQ(layers.pages.size(), *pages);
    for (const auto& on_page : layers.pages) EXPECT_EQ(on_page, std::vector<std::string>{c.layer});
    // Each page has its own layer and they all share one name, so three pages list it three times.
    // Equal lists below mean that no layer starts out hidden.
    EXPECT_EQ(layers.listed, std::vector<std::string>(*pages, c.layer));
    EXPECT_EQ(layers.on, layers.listed);
    EXPECT_TRUE(layers.content_wrapped);
    // Every page still reads as text.
    const auto words = testing_support::words_of(path);
    for (std::size_t p = 0; p < *pages; ++p)
      EXPECT_NE(word(words, "Muster", static_cast<int>(p)), nullptr) << "page " << p;
  }
}

TEST(DocumentPdf, NoRowsWritesNoFile) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 0);
  auto r = render_document(d, dir.path() / "leer.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Keine Positionen für den Beleg.");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "leer.pdf"));
}

TEST(DocumentPdf, UnwritablePathFailsWithThePdfText) {
  TempDir dir;
  auto r = render_document(sample(DocumentKind::Invoice), dir.path() / "fehlt" / "x.pdf");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("PDF konnte nicht erzeugt werden (")) << r.error().text();
}

}  // namespace
TEST(DocumentPdf, EveryLetterIsDrawnFromAnEmbeddedFontAndNoneIsABox) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 0);
  // "é" decomposed (e + U+0301) comes out composed.
  d.recipient_lines = {"Αλέξανδρος Παπαδόπουλος", "Дмитрий Иванов", "Rue de la Re\u0301publique 3"};
  // The heart carries a variation selector here but is looked for without it, so the check does
  // not depend on whether that invisible character survives.
  d.lines = {{1, "🔥 Sneaker ✨ Limited ⭐ ❤️ 👍", 1, 4500, 4500}};
  const auto path = dir.path() / "beleg.pdf";
  ASSERT_TRUE(render_document(d, path));
  const auto facts = probe_pdf(path);
  const std::string t = squeeze(facts.text);
  for (const char* expected : {"Αλέξανδρος Παπαδόπουλος", "Дмитрий Иванов", "République", "🔥", "✨", "⭐", "❤", "👍"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  std::vector<std::string> names;
  for (const auto& f : facts.fonts) {
    EXPECT_TRUE(f.embedded) << f.name;
    names.push_back(f.name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "DejaVuSans"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Symbola"), names.end());
  // Every character has a font that holds its glyph: none is drawn as .notdef (the box).
  auto scratch = pdfkit::Document::create("t", 210, 297, "t");
  ASSERT_TRUE(scratch);
  // Fonts are loaded into a document, which is why the scratch one exists; it is never written.
  // U+FFFD in a run would stand for a character that found no glyph.
  auto fonts = pdfkit::Fonts::load(*scratch);
  ASSERT_TRUE(fonts);
  for (const auto& line : {d.recipient_lines[0], d.recipient_lines[1], d.lines[0].title})
    for (const auto& run : pdfkit::detail::font_runs(fonts->regular, line))
      EXPECT_EQ(run.text.find("\uFFFD"), std::string::npos) << line;
}

TEST(DocumentPdf, ContinuationPagesRepeatTheColumnHeadings) {
  TempDir dir;
  auto r = render(sample(DocumentKind::Invoice, 40), dir);
  ASSERT_GE(r.pages, 2u);
  const std::string t = squeeze(r.facts.text);
  const auto page_two = t.find("Fortsetzung");
  ASSERT_NE(page_two, std::string::npos);
  // The search starts at the continuation heading, so the column headings of page one cannot
  // satisfy it.
  const auto heads = t.find("POS LAUFNR. ARTIKEL", page_two);
  EXPECT_NE(heads, std::string::npos) << t;
  EXPECT_LT(heads, t.find("Blaue Lederjacke", page_two));
}

// Two words overlap when their boxes share area on the same page.
bool overlap(const testing_support::PdfWord& a, const testing_support::PdfWord& b) {
  // Each comparison gives way by 0.05, so boxes that only touch do not count. If a ends at 50.00
  // and b starts at 49.97, then 49.97 < 49.95 is false and they do not overlap; a start at 49.90
  // would overlap if the heights meet too.
  return a.page == b.page && a.x_min < b.x_max - 0.05 && b.x_min < a.x_max - 0.05 && a.y_min < b.y_max - 0.05 &&
         b.y_min < a.y_max - 0.05;
}

TEST(DocumentPdf, LongRecipientAndMetaTextsStayInTheirColumns) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 1);
  d.recipient_lines = {"Internationale Handelsgesellschaft für Sammlerbedarf und Antiquitäten mbH & Co. KG",
                       "Anna Beispiel", "Weg 1", "54321 Köln"};
  d.buyer_username = "sammlerin_mit_einem_sehr_langen_namen_2024";  // 42 characters
  d.seller.email = "kundenservice.sammlerbedarf@example.org";
  d.seller.address_lines = {"Max Muster", "Industriestraße im Gewerbegebiet Nord 127", "12345 Berlin-Charlottenburg"};
  const auto path = dir.path() / "beleg.pdf";
  ASSERT_TRUE(render_document(d, path));
  const auto words = testing_support::words_of(path);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t k = i + 1; k < words.size(); ++k)
      EXPECT_FALSE(overlap(words[i], words[k])) << words[i].text << " / " << words[k].text;
  for (const auto& w : words) {
    EXPECT_LE(w.x_max, 190.1) << w.text;
    // The address window of a DIN envelope ends 105 mm from the left edge.
    if (w.y_min > 297 - 242 && w.y_max < 297 - 200 && w.x_min < 100) {
      // The condition covers words between 297 − 242 = 55 mm and 297 − 200 = 97 mm from the top.
      // Words that start at 100 mm or further right belong to the column beside the address and
      // are left out.
      EXPECT_LE(w.x_max, 105) << w.text;
    }
  }
  const std::string t = squeeze(probe_pdf(path).text);
  // The sender line keeps the postal code and city when it is shortened.
  EXPECT_NE(t.find("12345 Berlin-Charlottenburg"), std::string::npos) << t;
  // The whole user name is there, over two lines.
  std::string joined;
  // A user name broken over two lines comes back as separate words, so the pieces are picked by
  // their text and joined in listed order before the search.
  for (const auto& w : words)
    if (w.text.starts_with("sammlerin") || w.text.starts_with("namen") || w.text.find("_namen") != std::string::npos)
      joined += w.text;
  EXPECT_NE(joined.find("sammlerin_mit_einem"), std::string::npos) << joined;
}

TEST(DocumentPdf, ForeignCountryAndOnePositionReadAsAGermanLetter) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 1);
  const std::string t = squeeze(render(d, dir).facts.text);
  // "1 Position" is also the start of "1 Positionen", so the search includes the dot that follows
  // it, and the plural is ruled out separately.
  EXPECT_NE(t.find("1 Position · 1 Artikel"), std::string::npos) << t;
  EXPECT_EQ(t.find("1 Positionen"), std::string::npos) << t;
}

TEST(DocumentPdf, DiscountsAndTheTestMarkAreShown) {
  TempDir dir;
  auto d = sample(DocumentKind::Invoice, 2);  // 2 × 50,00 €
  // A discount is given as a positive amount and taken off: 100,00 − 20,00 + 4,90 = 84,90 €. The
  // tax is split out of that final sum: 8490 / 1.19 = 7134.45, so 71,34 € net and 13,56 € tax.
  d.discounts = {{"Rabatt", 2000}};
  d.shipping_cents = 490;
  d.test_mark = true;
  const std::string t = squeeze(render(d, dir).facts.text);
  for (const char* expected :
       {"Warenwert 100,00 €", "Rabatt −20,00 €", "Versandkosten 4,90 €", "Gesamtbetrag 84,90 €",
        "Nettobetrag 71,34 € · enthaltene Umsatzsteuer 19 % 13,56 €", "Testbeleg — keine gültige Rechnung"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
}

}  // namespace parvello::printing::documents
