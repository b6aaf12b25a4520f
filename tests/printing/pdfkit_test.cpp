/*
 * Tests the PDF building blocks, from plain text functions up to whole documents. Money formatting
 * and wrapping run through tables of input and expected output. Documents are created, given
 * fonts, drawn on, written to a temporary folder and read back with probe_pdf; fonts must be
 * loaded from the document before any text is drawn. Creation, font loading and writing return
 * results that are checked before use.
 */
#include "printing/pdfkit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "fakes/pdf_probe.hpp"
#include "support/test_support.hpp"

namespace parvello::printing::pdfkit {
namespace {

using testing_support::TempDir;

struct EuroCase {
  std::int64_t cents;
  const char* text;
};

// Cents are padded to two digits, so 5 becomes "0,05", and the sign stays in front even when the
// euro part is zero. The smallest 64-bit value is included because its magnitude doesn't fit in
// the same signed type: simply negating it would overflow.
TEST(PdfKitMoney, EuroDeGroupsThousandsAndKeepsTwoCentDigits) {
  const EuroCase cases[] = {
      {0, "0,00 €"},
      {5, "0,05 €"},
      {-5, "-0,05 €"},
      {99, "0,99 €"},
      {100, "1,00 €"},
      {123456, "1.234,56 €"},
      {-123456, "-1.234,56 €"},
      {999999, "9.999,99 €"},
      {1000000, "10.000,00 €"},
      {100000000, "1.000.000,00 €"},
      {std::numeric_limits<std::int64_t>::max(), "92.233.720.368.547.758,07 €"},
      {std::numeric_limits<std::int64_t>::min(), "-92.233.720.368.547.758,08 €"},
  };
  for (const auto& c : cases) EXPECT_EQ(euro_de(c.cents), c.text) << c.cents;
}

struct AmountCase {
  const char* amount;
  const char* symbol;
  const char* text;
};

TEST(PdfKitMoney, AmountDeReadsStoredDecimalsAndFallsBackToTheText) {
  const AmountCase cases[] = {
      {"87.50", "€", "87,50 €"},
      {"1234.5", "€", "1.234,50 €"},
      {" 12.345 ", "€", "12,35 €"},
      {"12.5", "USD", "12,50 USD"},
      {"12,50", "€", "12,50 €"},
      {"", "€", " €"},
      {"abc.d", "€", "abc,d €"},
      {"0.005", "€", "0,01 €"},
      {"-0.005", "€", "-0,01 €"},
      {"inf", "€", "inf €"},
      {"NaN", "€", "NaN €"},
      {"1e2", "€", "100,00 €"},
      {"+3", "€", "3,00 €"},
      // far beyond the 64-bit range of cents: held at the limits, not undefined
      {"1e300", "€", "92.233.720.368.547.758,07 €"},
      {"-1e300", "€", "-92.233.720.368.547.758,08 €"},
  };
  for (const auto& c : cases) EXPECT_EQ(amount_de(c.amount, c.symbol), c.text) << c.amount;
}

// The width is counted in characters, not bytes, and lines is the upper limit on how many may come
// back; expected may hold fewer.
struct WrapCase {
  const char* text;
  std::size_t width;
  std::size_t lines;
  std::vector<std::string> expected;
};

// The ellipsis takes up room inside the width. "a b c d e f" at width 3 fills "a b" and "c d";
// text is left over, so the last character of the full second line gives way and it becomes "c …".
// "hello" is shorter than its width of 10 and keeps all its letters in "hello…".
TEST(PdfKitWrap, WrapsByCharactersAndMarksCutText) {
  const WrapCase cases[] = {
      {"Kurzer Titel", 20, 2, {"Kurzer Titel"}},
      {"Blaue Lederjacke Größe M", 10, 2, {"Blaue", "Lederjack…"}},
      {"hello world foo", 10, 1, {"hello…"}},
      {"Supercalifragilistic", 8, 2, {"Supercal"}},
      {"Supercalifragilistic", 8, 1, {"Superca…"}},
      {"", 10, 2, {}},
      {"   \t \n ", 10, 2, {}},
      // every word placed, but the extra blanks count towards the total
      {"ab    cd", 2, 2, {"ab", "c…"}},
      {"ab cd", 2, 2, {"ab", "cd"}},
      // umlauts and ß are one character each, never split
      {"ÄÖÜäöüß ÄÖÜ", 7, 2, {"ÄÖÜäöüß", "ÄÖÜ"}},
      {"Größe", 3, 1, {"Gr…"}},
      // no-break space and other Unicode blanks separate words
      {"eins\u00a0zwei\u2003drei", 4, 3, {"eins", "zwei", "drei"}},
      {"Lederjacke", 10, 1, {"Lederjacke"}},
      {"a b c d e f", 3, 2, {"a b", "c …"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.width, c.lines), c.expected) << c.text;
}

TEST(PdfKitWrap, ZeroLinesOrZeroWidthGiveNoLinesWithoutCrashing) {
  EXPECT_TRUE(wrap("ein Titel", 10, 0).empty());
  EXPECT_TRUE(wrap("", 0, 0).empty());
  // width 0: every word is cut to nothing
  for (std::size_t m : {1u, 2u, 3u}) {
    auto lines = wrap("ein Titel", 0, m);
    // The one character allowed leaves room for an ellipsis, even though no letter fits.
    for (const auto& l : lines) EXPECT_LE(char_count(l), 1u);
  }
}

TEST(PdfKitWrap, InvalidUtf8IsCountedAsReplacementCharacters) {
  // Each of the two bad bytes becomes one U+FFFD, so the first word is exactly four characters
  // long, fills the width and pushes "cd" to the next line.
  auto lines = wrap("ab\xff\xfe cd", 4, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ab\uFFFD\uFFFD");
  EXPECT_EQ(lines[1], "cd");
}

TEST(PdfKitErrors, PdfErrWrapsTheCauseInTheGermanText) {
  EXPECT_EQ(pdf_err("Datenträger voll").text(),
            "PDF konnte nicht erzeugt werden (Datenträger voll). Bitte Speicherplatz prüfen.");
}

TEST(PdfKitDocument, PagesTitleFontsAndTextReachTheFile) {
  TempDir dir;
  auto doc = Document::create("Prüfdokument", kA4WidthMm, kA4HeightMm, "Prüfebene");
  ASSERT_TRUE(doc) << doc.error().text();
  auto fonts = Fonts::load(*doc);
  ASSERT_TRUE(fonts) << fonts.error().text();
  doc->text(fonts->condensed_bold, 20, 20, 270, "Überschrift ÄÖÜ");
  doc->text(fonts->regular, 10, 20, 250, "Straße 1 · 12,50 €");
  doc->text(fonts->semibold, 10, 20, 240, "Größe M");
  doc->text(fonts->mono, 9, 20, 230, "#047 ✓");
  doc->fill_rect(20, 225, 190, 225.4);
  doc->stroke_rect(15, 200, 21.5, 206.5);
  doc->line(20, 190, 190, 190);
  // a second page drawn, then the first page drawn on again afterwards
  EXPECT_EQ(doc->add_page(kA4WidthMm, kA4HeightMm), 1u);
  doc->text(fonts->regular, 10, 20, 250, "Zweite Seite");
  for (std::size_t p = 0; p < doc->page_count(); ++p) {
    // Going back to earlier pages is what makes "Seite 1 / 2" possible, since the total is known
    // only after the last page has been added.
    doc->use_page(p);
    doc->text_right(fonts->mono, 8, 195, 10, "Seite " + std::to_string(p + 1) + " / 2");
  }
  auto path = dir.path() / "doc.pdf";
  ASSERT_TRUE(doc->write_file(path));

  auto facts = testing_support::probe_pdf(path);
  EXPECT_EQ(facts.title, "Prüfdokument");
  EXPECT_EQ(facts.pages, 2);
  EXPECT_NEAR(facts.width_pt, 595.28, 0.1);
  EXPECT_NEAR(facts.height_pt, 841.89, 0.1);
  std::vector<std::string> names;
  for (const auto& f : facts.fonts) {
    names.push_back(f.name);
    EXPECT_TRUE(f.embedded) << f.name;
    EXPECT_TRUE(f.subset) << f.name;
  }
  for (const char* want : {"BarlowCondensed-Bold", "Barlow-Regular", "Barlow-SemiBold", "IBMPlexMono-Medium"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  for (const char* want :
       {"Überschrift ÄÖÜ", "Straße 1 · 12,50 €", "Größe M", "#047 ✓", "Seite 1 / 2", "Seite 2 / 2", "Zweite Seite"})
    EXPECT_NE(facts.text.find(want), std::string::npos) << want << "\n" << facts.text;
}

TEST(PdfKitDocument, InvalidUtf8DoesNotStopThePage) {
  TempDir dir;
  auto doc = Document::create("x", 100, 100, "x");
  ASSERT_TRUE(doc);
  auto fonts = Fonts::load(*doc);
  ASSERT_TRUE(fonts);
  // What becomes of the bad byte is left open; the test requires only that text drawn after it
  // still reaches the file.
  doc->text(fonts->regular, 10, 5, 50, "kaputt \xff");
  doc->text(fonts->regular, 10, 5, 30, "danach");
  auto path = dir.path() / "x.pdf";
  ASSERT_TRUE(doc->write_file(path));
  EXPECT_NE(testing_support::probe_pdf(path).text.find("danach"), std::string::npos);
}

TEST(PdfKitDocument, AnUnwritableFileGivesThePdfErrorText) {
  TempDir dir;
  auto doc = Document::create("x", 50, 50, "x");
  ASSERT_TRUE(doc);
  auto r = doc->write_file(dir.path() / "fehlt" / "x.pdf");
  ASSERT_FALSE(r);
  // Only the start and end are compared, because the cause in the brackets depends on the failure
  // reported.
  EXPECT_TRUE(r.error().text().starts_with("PDF konnte nicht erzeugt werden (")) << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with("). Bitte Speicherplatz prüfen.")) << r.error().text();
  // A missing parent folder must not be created as a side effect of the failed write.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fehlt"));
}

}  // namespace
}  // namespace parvello::printing::pdfkit
