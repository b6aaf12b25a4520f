/*
 * Checks the sale label from its data to its two printed forms, ZPL text and PDF. Nearly every
 * test starts from the same sold item, changes a few fields and compares the derived texts or the
 * rendered output. ZPL is compared as text or measured as boxes in printer dots, while PDFs are
 * written to a temporary directory and read back with probing tools and a QR decoder. Sale times
 * depend on the process-wide time zone, so tests that compare them run in a fixture that sets it
 * and puts it back.
 */
#include "printing/label.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <qrcodegen/qrcodegen.hpp>
#include <thread>
#include <vector>

#include "fakes/pdf_probe.hpp"
#include "printing/zpl_resolution.hpp"
#include "support/test_support.hpp"
#include "util/text.hpp"

namespace parvello::printing::label {
namespace {

using testing_support::TempDir;

// Sale times are shown in the computer's zone; the tests pin it.
class BerlinTime : public ::testing::Test {
 protected:
  // Remembers the zone found, then switches. tzset() makes the C library take over the changed
  // variable.
  void SetUp() override {
    // The value is copied into a string, because the pointer from getenv may no longer hold after
    // setenv.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // A variable that was not set before is removed again, not left empty, since an empty TZ has a
  // meaning of its own.
  void TearDown() override {
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> old_tz_;
};

// The common starting item. Its texts hold umlauts and an underscore, and the expected strings
// throughout the tests are derived from these values, so a change here reaches many of them.
ItemLabel sold_item() {
  ItemLabel l;
  l.sequence_no = 47;
  l.item_id = 1234;
  l.buyer_username = "schnaeppchen_jaeger";
  l.buyer_name = "Erika Muster";
  l.title = "Vintage Lederjacke braun Größe M";
  l.quantity = 1;
  l.unit_price = "87.50";
  l.currency = "EUR";
  l.sold_format = "AUCTION";
  l.sold_at = sync::from_db_time("2026-12-14 17:05:00");  // 18:05 in Berlin
  l.session_title = "Sonntagsstream";
  return l;
}

using ItemLabelTexts = BerlinTime;

// The stored time is UTC and Berlin is one hour ahead in December, so 17:05 becomes 18:05.
TEST_F(ItemLabelTexts, SaleTimeIsLocalWithTwoBlanksAndEmptyWithoutTime) {
  auto l = sold_item();
  EXPECT_EQ(l.sold_at_text(), "14.12.26  18:05");
  l.sold_at.reset();
  EXPECT_EQ(l.sold_at_text(), "");
}

TEST_F(ItemLabelTexts, PriceFormatNumberAndSequence) {
  struct Case {
    std::optional<std::string> price;
    std::string currency;
    std::int64_t quantity;
    std::string expected;
  };
  // The price is that of one piece and is not multiplied: 12.5 with quantity 3 reads "3× 12,50 €".
  // The count appears from 2 upwards, a point and a comma both work as decimal sign, and without a
  // price the text is empty whatever the quantity.
  const Case cases[] = {
      {"87.50", "EUR", 1, "87,50 €"}, {"12.5", "EUR", 3, "3× 12,50 €"}, {"12.5", "EUR", 2, "2× 12,50 €"},
      {"12,50", "EUR", 1, "12,50 €"}, {"12.5", "USD", 1, "12,50 USD"},  {std::nullopt, "EUR", 3, ""},
  };
  for (const auto& c : cases) {
    auto l = sold_item();
    l.unit_price = c.price;
    l.currency = c.currency;
    l.quantity = c.quantity;
    EXPECT_EQ(l.price_text(), c.expected) << c.price.value_or("none");
  }

  auto l = sold_item();
  EXPECT_EQ(l.format_text(), "AUKTION");
  l.sold_format = "FIXED_PRICE";
  EXPECT_EQ(l.format_text(), "SOFORTKAUF");
  // The format is matched by exact case, so the lower-case spelling counts as unknown and gives no
  // text.
  l.sold_format = "auction";
  EXPECT_EQ(l.format_text(), "");

  // The item number is padded with zeros to eight digits. A longer one such as 123456789 is kept
  // whole, not cut.
  EXPECT_EQ(l.item_number(), "00001234");
  l.item_id = 123456789;
  EXPECT_EQ(l.item_number(), "123456789");
  EXPECT_EQ(l.sequence_text(), "#47");
  l.sequence_no = 1000;
  EXPECT_EQ(l.sequence_text(), "#1000");
  // A missing sequence number still gives a text, with dashes in place of the digits.
  l.sequence_no.reset();
  EXPECT_EQ(l.sequence_text(), "#---");
}

TEST(LabelSize, BoundariesOfTheSizeRule) {
  const std::string too_small = "Etikettengröße: beide Seiten müssen mindestens 25 mm haben.";
  const std::string narrow = "Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm.";
  struct Case {
    float w, h;
    std::string error;  // empty = accepted
  };
  // Two limits meet here. Each side needs 25 mm, and if the shorter side is below 34 mm the longer
  // one needs 50 mm. So 33.9 × 49.9 is refused as narrow while 34 × 34 passes, and swapping the
  // sides changes nothing.
  const Case cases[] = {
      {24.0f, 80.0f, too_small}, {24.9f, 100.0f, too_small}, {100.0f, 24.9f, too_small}, {25.0f, 50.0f, ""},
      {25.0f, 49.9f, narrow},    {33.0f, 49.0f, narrow},     {49.0f, 33.0f, narrow},     {33.9f, 49.9f, narrow},
      {34.0f, 34.0f, ""},        {29.0f, 62.0f, ""},         {62.0f, 29.0f, ""},         {40.0f, 50.0f, ""},
      {101.6f, 152.4f, ""},
  };
  for (const auto& c : cases) {
    // An unexpected success is compared as an empty text, so the error is read only when there is
    // one.
    auto r = validate_label_size(c.w, c.h);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.w << "x" << c.h;
    else
      EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.w << "x" << c.h;
  }
}

using ZplLabel = BerlinTime;

TEST_F(ZplLabel, DefaultLabelMatchesTheExpectedText) {
  // At the default 8 dots per mm, 101.6 mm gives 812.8 and 152.4 mm gives 1219.2, both cut to
  // whole dots. The left margin is 48 dots, and the title block of 716 dots ends at 764, 48 short
  // of the right edge. The sequence "#" and its digits are two fields of different height, and
  // "\&" is the line break inside a ^FB block.
  const std::string expected =
      "^XA^CI28^PW812^LL1219^LH0,0"
      "^FO48,120^FB94,1,0,L,0^A0N,79,79^FD#^FS"
      "^FO96,57^FB363,1,0,L,0^A0N,158,158^FD47^FS"
      "^FO459,65^FB304,1,0,R,0^A0N,28,28^FD14.12.26  18:05^FS"
      "^FO48,242^FB716,1,0,L,0^A0N,36,36^FDschnaeppchen_jaeger^FS"
      "^FO48,308^GB716,3,3^FS"
      "^FO48,355^FB716,3,10,L,0^A0N,45,45^FDVintage Lederjacke braun\\&Größe M^FS"
      "^FO48,620^FB501,1,0,L,0^A0N,84,84^FD87,50 €^FS"
      "^FO549,663^FB215,1,0,R,0^A0N,31,31^FDAUKTION^FS"
      "^FO78,897^BQN,2,10^FDQA,00001234^FS"
      "^FO343,1096^FB420,1,0,L,0^A0N,33,33^FD00001234^FS"
      "^FO343,1139^FB420,1,0,R,0^A0N,19,19^FDSonntagsstream^FS"
      "^XZ";
  EXPECT_EQ(render_zpl(sold_item(), 101.6f, 152.4f), expected);
}

TEST_F(ZplLabel, MissingPiecesAreLeftOutAndControlCharactersBecomeBlanks) {
  auto l = sold_item();
  l.sequence_no.reset();
  l.sold_at.reset();
  l.unit_price.reset();
  l.sold_format = "OTHER";
  l.session_title.reset();
  // Caret and tilde start ZPL commands and the backslash is an escape within a block, so each is
  // replaced by a blank. In the title, the blank left by the leading caret is trimmed away.
  l.buyer_username = "a^b~c\\d";
  l.title = "^XZ~JA Titel";
  const std::string z = render_zpl(l, 62.0f, 29.0f);
  // 62 and 29 mm at 8 dots per mm.
  EXPECT_NE(z.find("^PW496^LL232^"), std::string::npos) << z;
  EXPECT_NE(z.find("^A0N,62,62^FD---^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FDa b c d^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FDXZ JA Titel^FS"), std::string::npos) << z;
  // A missing price keeps its field with empty data, whereas the format and the session title lose
  // theirs.
  EXPECT_NE(z.find("^A0N,28,28^FD^FS"), std::string::npos) << z;  // the empty price
  EXPECT_EQ(z.find("AUKTION"), std::string::npos);
  EXPECT_EQ(z.find("SOFORTKAUF"), std::string::npos);
  EXPECT_EQ(z.find("Sonntagsstream"), std::string::npos);
  EXPECT_TRUE(z.ends_with("^A0N,15,15^FD00001234^FS^XZ")) << z;
  // exactly one ^XA and one ^XZ: nothing from the texts ends the label early
  EXPECT_EQ(z.find("^XA", 1), std::string::npos);
  EXPECT_EQ(z.find("^XZ"), z.size() - 3);
}

TEST_F(ZplLabel, TextsAreNfcWithoutControlsAndALongTitleEndsInAnEllipsis) {
  auto l = sold_item();
  // The e and its combining accent become one character, and tab, CR and LF act as white space,
  // with CR LF giving a single blank. Escape and DEL vanish without a blank, so the harmless rest
  // "[0m" stays.
  l.title = "Cafe\u0301\tTasse\r\nNeu\x1b[0m\x7f";
  // The length is given because the NUL would otherwise end the literal after "anna".
  l.buyer_username = std::string("anna\0x", 6);
  std::string z = render_zpl(l, 101.6f, 152.4f);
  EXPECT_NE(z.find("^FDCaf\u00e9 Tasse Neu[0m^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FDannax^FS"), std::string::npos) << z;
  EXPECT_EQ(z.find('\x1b'), std::string::npos);
  EXPECT_EQ(z.find('\0'), std::string::npos);

  std::string long_title;
  // The title grows to 390 characters, far more than the block's three lines can take.
  for (int i = 0; i < 30; ++i) long_title += "Sammlerstück ";
  l.title = long_title;
  z = render_zpl(l, 101.6f, 152.4f);
  const auto at = z.find("^A0N,45,45^FD");
  ASSERT_NE(at, std::string::npos);
  // The searched prefix is 13 characters long, so this is the field data alone, up to its ^FS.
  const std::string block = z.substr(at + 13, z.find("^FS", at) - at - 13);
  // three lines, broken inside the block, the last one cut with "…"
  EXPECT_EQ(std::count(block.begin(), block.end(), '&'), 2) << block;
  EXPECT_TRUE(block.ends_with("…")) << block;
}

TEST_F(ZplLabel, SizesThatAreNotFiniteCountAsUnsetAndHugeOnesSaturate) {
  const auto l = sold_item();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and infinity both fall back to the standard 101.6 × 152.4 mm.
  EXPECT_EQ(render_zpl(l, nan, inf), render_zpl(l, 101.6f, 152.4f));
  // 3e38 is still a finite float, so it is taken as a size. In dots it exceeds the integer range
  // and ends at the largest 32-bit value.
  const std::string huge = render_zpl(l, 3e38f, 3e38f);
  EXPECT_NE(huge.find("^PW2147483647^LL2147483647^"), std::string::npos) << huge.substr(0, 60);
}

// No ZPL renderer ships with Debian, so the fields are measured from the ZPL itself: each
// text block by its ^FB width, lines and font height (turned for orientation "B"), each rule
// by its ^GB box, the QR code by its ^BQ magnification and the module count of its data.
struct ZplBox {
  // All measures are in dots, with x and y at the upper left corner.
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  std::string kind, data;
  // Stays 0 unless the field is a QR code.
  std::int64_t module = 0;
};

// Reads the number at the given position and moves past it and one following comma, so repeated
// calls walk through a parameter list. On "48,120" the first call returns 48 and leaves the
// position at the 1. A position without a number makes stoll throw.
std::int64_t zpl_num(const std::string& s, std::size_t& at) {
  std::size_t used = 0;
  const long long v = std::stoll(s.substr(at), &used);
  at += used;
  if (at < s.size() && s[at] == ',') ++at;
  return v;
}

// Walks from caret to caret and gathers the state of the current field until ^FD, where the
// finished box is added. It depends on ^FO opening each field, with ^FB, ^A0 or ^BQ before the
// data. The label's width and height are returned through pw and ll.
std::vector<ZplBox> zpl_fields(const std::string& z, std::int64_t& pw, std::int64_t& ll) {
  std::vector<ZplBox> out;
  ZplBox f;
  std::int64_t fb_w = 0, fb_lines = 1, fb_gap = 0, font = 0;
  char orient = 'N';
  std::size_t at = 0;
  while ((at = z.find('^', at)) != std::string::npos) {
    ++at;
    // The command is the two characters after the caret, and p stands on its first parameter. This
    // needs field data without carets, which the renderer ensures by blanking them.
    const std::string cmd = z.substr(at, 2);
    std::size_t p = at + 2;
    if (cmd == "PW") pw = zpl_num(z, p);
    if (cmd == "LL") ll = zpl_num(z, p);
    if (cmd == "FO") {
      // A new origin clears everything, so no block width or font carries over from the field
      // before.
      f = {};
      fb_w = 0, fb_lines = 1, fb_gap = 0, font = 0;
      f.x = zpl_num(z, p);
      f.y = zpl_num(z, p);
    }
    if (cmd == "FB") fb_w = zpl_num(z, p), fb_lines = zpl_num(z, p), fb_gap = zpl_num(z, p);
    // In "^A0N,45,45" the letter is the orientation. Skipping it and its comma leads to the font
    // height.
    if (cmd == "A0") orient = z[p], p += 2, font = zpl_num(z, p);
    if (cmd == "GB") f.kind = "rule", f.w = zpl_num(z, p), f.h = zpl_num(z, p);
    // In "^BQN,2,10" four characters, "N,2,", come before the magnification.
    if (cmd == "BQ") p += 4, f.kind = "qr", f.module = zpl_num(z, p);
    if (cmd == "FD") {
      const std::size_t end = z.find("^FS", p);
      f.data = z.substr(p, end - p);
      if (f.kind.empty()) {
        EXPECT_GT(fb_w, 0) << "text without a block: " << f.data;
        // The height is that of all lines the block may use, not of those the text fills: three
        // lines of 45 with gaps of 10 make 155 dots.
        const std::int64_t across = fb_lines * font + (fb_lines - 1) * fb_gap;
        f.kind = "text";
        // Turned text stacks its lines across the label, so width and height change places.
        f.w = orient == 'B' ? across : fb_w;
        f.h = orient == 'B' ? fb_w : across;
      }
      if (f.kind == "qr") {
        // Drops the "QA," in front, which belongs to the ZPL command and not to the encoded text.
        f.data = f.data.substr(3);
        // The data is encoded again just to learn the number of modules. "00001234" gives 21, so
        // at magnification 10 the box with its quiet zone is 250 dots wide and starts 20 dots
        // before the field's origin.
        const int n = qrcodegen::QrCode::encodeText(f.data.c_str(), qrcodegen::QrCode::Ecc::QUARTILE).getSize();
        // the code with its quiet zone of two modules on every side
        f.x -= 2 * f.module, f.y -= 2 * f.module, f.w = f.h = (n + 4) * f.module;
      }
      out.push_back(f);
    }
  }
  return out;
}

TEST(ZplLayout, EveryAcceptedSizeKeepsAllFieldsOnTheLabelAt203And300Dpi) {
  struct Case {
    float w, h;
  };
  const Case sizes[] = {{57, 32}, {50, 25}, {25, 50}, {62, 40}, {62, 29},  {29, 62},         {102, 51},
                        {40, 50}, {34, 40}, {36, 60}, {76, 51}, {100, 70}, {101.6f, 152.4f}, {152.4f, 101.6f}};
  // A four-digit number, a count before the price and a title too long for its block put the
  // layout under pressure at each size.
  auto l = sold_item();
  l.sequence_no = 1234;
  l.quantity = 2;
  l.title = "Sehr langer Titel eines Sammlerstücks mit vielen Wörtern, der nie über den Preis laufen darf";
  // 8 and 12 dots per mm stand for 203 and 300 dpi. The module limit below then means at least 2
  // and 3 dots.
  for (const int dpmm : {8, 12}) {
    for (const auto& c : sizes) {
      ASSERT_TRUE(validate_label_size(c.w, c.h)) << c.w << "x" << c.h;
      const std::string z = render_zpl(l, c.w, c.h, dpmm);
      const std::string where = text::cat(c.w, "x", c.h, " mm at ", dpmm, " dots/mm: ", z);
      std::int64_t pw = 0, ll = 0;
      const auto fields = zpl_fields(z, pw, ll);
      // Fractions of a dot are cut, not rounded: 101.6 mm at 8 dots is 812.
      EXPECT_EQ(pw, static_cast<std::int64_t>(c.w * dpmm)) << where;
      EXPECT_EQ(ll, static_cast<std::int64_t>(c.h * dpmm)) << where;
      std::string texts;
      // Points into fields, which is const and outlives it within this pass of the loop.
      const ZplBox* qr = nullptr;
      for (const auto& f : fields) {
        // A box may touch the edge of the label but not cross it.
        EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.w <= pw && f.y + f.h <= ll)
            << f.kind << " " << f.data << " at " << f.x << "," << f.y << " size " << f.w << "x" << f.h << " in "
            << where;
        if (f.kind == "qr") qr = &f;
        // The bars let the checks below match whole fields. "|1234|" finds the sequence number but
        // not the item number 00001234, which ends in the same digits.
        if (f.kind == "text") texts += f.data + "|";
      }
      ASSERT_NE(qr, nullptr) << where;
      EXPECT_EQ(qr->data, "00001234");
      // a module of at least 0.25 mm, as a handheld scanner reads it
      EXPECT_GE(qr->module * 4, dpmm) << where;
      for (const auto& f : fields) {
        if (&f == qr) continue;
        // Two boxes are apart if one lies wholly to the left, right, above or below the other. A
        // shared edge still counts as apart.
        const bool apart = f.x >= qr->x + qr->w || f.x + f.w <= qr->x || f.y >= qr->y + qr->h || f.y + f.h <= qr->y;
        EXPECT_TRUE(apart) << f.kind << " " << f.data << " lies in the QR code's quiet zone in " << where;
      }
      EXPECT_NE(texts.find("|1234|"), std::string::npos) << where;
      EXPECT_NE(texts.find("Sehr"), std::string::npos) << where;
      EXPECT_NE(texts.find("|2× 87,50 €|"), std::string::npos) << where;
    }
  }
}

TEST(ZplLayout, At300DpiTheLabelIsTheSameSizeInFinerDots) {
  const auto l = sold_item();
  const std::string z8 = render_zpl(l, 62, 40, 8), z12 = render_zpl(l, 62, 40, 12);
  EXPECT_NE(z8.find("^PW496^LL320^"), std::string::npos) << z8;
  EXPECT_NE(z12.find("^PW744^LL480^"), std::string::npos) << z12;
  std::int64_t pw = 0, ll = 0;
  // Gives the box height in dots of the field holding the sequence digits. One dot at 8 per mm is
  // 0.125 mm, so the tolerance of 0.15 mm leaves room for rounding to whole dots.
  auto seq = [&](const std::string& z) {
    for (const auto& f : zpl_fields(z, pw, ll))
      if (f.data == "47") return f.h;
    return std::int64_t{0};
  };
  // the number's height in millimetres stays (within a dot)
  EXPECT_NEAR(seq(z8) / 8.0, seq(z12) / 12.0, 0.15);
}

TEST(ZplResolution, ShippingZplIsConvertedFrom203DpiOnlyFor300DpiPrinters) {
  struct Case {
    const char* zpl;
    int dpi;
    const char* sent;
  };
  // The ^MU command right after ^XA makes the printer scale dot values from 200 to 300 dpi. It is
  // repeated for each format, and the original case of ^xa is kept. Input too short to hold a ^XA
  // passes through unchanged, as does everything for 203 dpi.
  const Case cases[] = {
      {"^XA^FO10,10^FDa^FS^XZ", 203, "^XA^FO10,10^FDa^FS^XZ"},
      {"^XA^FO10,10^FDa^FS^XZ", 300, "^XA^MUd,200,300^FO10,10^FDa^FS^XZ"},
      // every format of a label with several, in either case
      {"^XA^FDa^FS^XZ\n^xa^FDb^FS^xz", 300, "^XA^MUd,200,300^FDa^FS^XZ\n^xa^MUd,200,300^FDb^FS^xz"},
      {"^X", 300, "^X"},
      {"", 300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zpl_resolution::for_printer(c.zpl, c.dpi), c.sent) << c.zpl;
}

struct LayoutCase {
  float w, h;
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class PdfLabel : public BerlinTime, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PdfLabel, PageSizeTitleFontsTextAndAReadableQrCode) {
  const auto c = GetParam();
  TempDir dir;
  const auto path = dir.path() / "label.pdf";
  auto r = render_pdf(sold_item(), path, c.w, c.h);
  ASSERT_TRUE(r) << r.error().text();

  auto facts = testing_support::probe_pdf(path);
  EXPECT_EQ(facts.title, "Verkaufsetikett");
  EXPECT_EQ(facts.pages, 1);
  // Millimetres become points at 72 per 25.4 mm: 101.6 mm is 288 pt and 152.4 mm is 432 pt.
  EXPECT_NEAR(facts.width_pt, c.w * 72 / 25.4, 0.05);
  EXPECT_NEAR(facts.height_pt, c.h * 72 / 25.4, 0.05);
  ASSERT_FALSE(facts.fonts.empty());
  // With its fonts embedded the label does not depend on those installed where it is printed, and
  // subsets keep only the glyphs used.
  for (const auto& f : facts.fonts) {
    EXPECT_TRUE(f.embedded) << f.name;
    EXPECT_TRUE(f.subset) << f.name;
  }
  EXPECT_NE(facts.text.find("47"), std::string::npos) << facts.text;
  EXPECT_NE(facts.text.find("87,50 €"), std::string::npos) << facts.text;
  EXPECT_NE(facts.text.find("00001234"), std::string::npos) << facts.text;
  // The decoder ends its output with a line feed, so this compares the complete content of the
  // code.
  EXPECT_EQ(testing_support::decode_qr(path), "00001234\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PdfLabel,
                         ::testing::Values(LayoutCase{29.0f, 62.0f, "NarrowRotated"},
                                           LayoutCase{62.0f, 29.0f, "Narrow"}, LayoutCase{40.0f, 50.0f, "Compact"},
                                           LayoutCase{35.0f, 50.0f, "CompactAtTheQrBoundConflict"},
                                           LayoutCase{101.6f, 152.4f, "Standard"}),
                         [](const auto& test) { return std::string(test.param.name); });

using PdfLabelLayout = BerlinTime;

// The first title line holds 30 characters. Adding " M" would make 32, over the limit of 31, hence
// the line feed in the expected text. Date and time are searched separately, as are "#" and the
// digits.
TEST_F(PdfLabelLayout, StandardLabelShowsEveryPiece) {
  TempDir dir;
  const auto path = dir.path() / "label.pdf";
  ASSERT_TRUE(render_pdf(sold_item(), path, 101.6f, 152.4f));
  const auto text = testing_support::probe_pdf(path).text;
  // the title wraps at 31 characters on this size
  for (const char* want : {"#", "47", "14.12.26", "18:05", "schnaeppchen_jaeger", "Vintage Lederjacke braun Größe\nM",
                           "87,50 €", "AUKTION", "00001234", "Sonntagsstream"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(PdfLabelLayout, RotatedNarrowLabelRunsTheTextAlongTheLongSide) {
  TempDir dir;
  const auto path = dir.path() / "label.pdf";
  ASSERT_TRUE(render_pdf(sold_item(), path, 29.0f, 62.0f));
  // The rotated page read back upright (as the printer feeds it) holds the text in lines.
  const auto bbox = testing_support::tool_output({"pdftotext", "-bbox", path.string(), "-"});
  // A word on a quarter-turned line is taller than wide.
  auto pos = bbox.find(">schnaeppchen_jaeger<");
  ASSERT_NE(pos, std::string::npos) << bbox;
  // Goes back from the word to the start of its element, so attrs holds the coordinates of this
  // word and no other.
  auto line_start = bbox.rfind("<word", pos);
  auto attrs = bbox.substr(line_start, pos - line_start);
  auto num = [&](const std::string& key) {
    // Skips the key, the equals sign and the opening quote. stod then stops by itself at the
    // closing quote.
    auto k = attrs.find(key + "=\"");
    return std::stod(attrs.substr(k + key.size() + 2));
  };
  EXPECT_GT(num("yMax") - num("yMin"), num("xMax") - num("xMin")) << attrs;
}

TEST_F(PdfLabelLayout, NarrowLabelWithoutRoomForTextShowsOnlyQrAndSequence) {
  TempDir dir;
  auto l = sold_item();
  // Seven digits take so much of the width at 50 × 33 mm that buyer and price are dropped, while
  // the QR code stays readable.
  l.sequence_no = 1234567;
  const auto path = dir.path() / "label.pdf";
  ASSERT_TRUE(render_pdf(l, path, 50.0f, 33.0f));
  const auto text = testing_support::probe_pdf(path).text;
  EXPECT_NE(text.find("1234567"), std::string::npos) << text;
  EXPECT_EQ(text.find("schnaeppchen"), std::string::npos) << text;
  EXPECT_EQ(text.find("87,50"), std::string::npos) << text;
  EXPECT_EQ(testing_support::decode_qr(path), "00001234\n");
}

TEST_F(PdfLabelLayout, ZplControlCharactersStayUnchangedInPdf) {
  TempDir dir;
  auto l = sold_item();
  // These characters are commands only in ZPL, so the PDF shows them as typed where the ZPL label
  // has blanks.
  l.buyer_username = "a^b~c";
  const auto path = dir.path() / "label.pdf";
  ASSERT_TRUE(render_pdf(l, path, 101.6f, 152.4f));
  EXPECT_NE(testing_support::probe_pdf(path).text.find("a^b~c"), std::string::npos);
}

TEST_F(PdfLabelLayout, TitlesAreNfcAndANulNoLongerCutsThem) {
  TempDir dir;
  auto l = sold_item();
  // The length counts bytes: the combining accent takes two and the NUL one, which makes 25. The
  // text after the NUL must survive, and the tab must become a blank.
  l.title = std::string("Cafe\u0301 Tasse\0 Jacke\tbraun", 25);
  const auto path = dir.path() / "label.pdf";
  ASSERT_TRUE(render_pdf(l, path, 101.6f, 152.4f));
  const auto text = testing_support::probe_pdf(path).text;
  EXPECT_NE(text.find("Caf\u00e9 Tasse"), std::string::npos) << text;
  EXPECT_NE(text.find("Jacke braun"), std::string::npos) << text;
}

TEST_F(PdfLabelLayout, CompactLabelTextsEndAtTheirEdgeOnOneLayer) {
  TempDir dir;
  const auto path = dir.path() / "label.pdf";
  auto l = sold_item();
  l.sold_format = "FIXED_PRICE";
  l.unit_price = "5";
  ASSERT_TRUE(render_pdf(l, path, 40.0f, 50.0f));
  const auto words = testing_support::words_of(path);
  for (const char* right_aligned : {"SOFORTKAUF", "18:05"}) {
    auto w = std::find_if(words.begin(), words.end(), [&](const auto& word) { return word.text == right_aligned; });
    ASSERT_NE(w, words.end()) << right_aligned;
    // The right edge of both words is the 40 mm width less a margin of 2.5 mm.
    EXPECT_NEAR(w->x_max, 37.5, 0.1) << right_aligned;
  }
  const auto layers = testing_support::layers_of(path);
  // Layers are optional content, which PDF has had since version 1.5.
  EXPECT_EQ(layers.version, "1.5");
  EXPECT_EQ(layers.pages, std::vector<std::vector<std::string>>{{"Etikett"}});
  EXPECT_EQ(layers.listed, std::vector<std::string>{"Etikett"});
  EXPECT_EQ(layers.on, layers.listed);
  EXPECT_TRUE(layers.content_wrapped);
  EXPECT_EQ(testing_support::decode_qr(path), "00001234\n");
}

TEST_F(PdfLabelLayout, AFileThatCannotBeCreatedGivesThePdfErrorAndNoFile) {
  TempDir dir;
  // The parent directory does not exist, so the file cannot be opened. The check covers only the
  // fixed start of the message, as the reason in brackets may differ.
  auto r = render_pdf(sold_item(), dir.path() / "nicht-da" / "label.pdf", 101.6f, 152.4f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("PDF konnte nicht erzeugt werden (")) << r.error().text();
}

TEST(PdfLabelThreads, LabelsRenderOnSeveralThreadsAtOnce) {
  // The worker renders labels while a command renders a document on another thread;
  // both share the built-in fonts.
  std::vector<std::string> outputs(4);
  // An array and not a vector<bool>, whose packed bits would let threads writing neighbouring
  // entries race. Each thread writes only its own entry here and in outputs, so no lock is needed.
  std::array<bool, 4> ok{};
  {
    // The threads join when this vector goes out of scope, which must happen before ok and outputs
    // are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        bool all = true;
        for (int i = 0; i < 10; ++i) {
          // Even threads render the standard size and odd ones the narrow size, so two layouts use
          // the fonts at the same time.
          auto pdf = render_pdf_bytes(ItemLabel::sample(), t % 2 ? 62.0f : 101.6f, t % 2 ? 29.0f : 152.4f);
          all = all && pdf && pdf->starts_with("%PDF-");
          if (pdf) outputs[t] = *pdf;
        }
        ok[t] = all;
      });
  }
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // decoder opens it.
  std::ofstream(dir.path() / "t.pdf", std::ios::binary) << outputs[0];
  EXPECT_EQ(testing_support::decode_qr(dir.path() / "t.pdf"), "00000047\n");
}

// Pins the sample's values, since other tests build on them: item id 47 is why the thread test
// decodes 00000047. The sale time is checked only for being present.
TEST(SampleLabel, IsTheFixedTestPrint) {
  const auto s = ItemLabel::sample();
  EXPECT_EQ(s.sequence_no, 47);
  EXPECT_EQ(s.item_id, 47);
  EXPECT_EQ(s.quantity, 1);
  EXPECT_EQ(s.unit_price, "87.50");
  EXPECT_EQ(s.currency, "EUR");
  EXPECT_EQ(s.sold_format, "AUCTION");
  EXPECT_EQ(s.session_title, "Testdruck");
  EXPECT_TRUE(s.sold_at.has_value());
  EXPECT_TRUE(s.title.ends_with(" — Testetikett"));
  EXPECT_FALSE(s.buyer_username.empty());
}

}  // namespace
}  // namespace parvello::printing::label
