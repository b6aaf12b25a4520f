// The A4 layout of invoices, delivery notes and credit notes.
#include "printing/documents.hpp"

#include <algorithm>
#include <cmath>

#include "printing/pdfkit.hpp"
#include "util/sequence_text.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::documents {
namespace {

namespace kit = pdfkit;

// Positions are millimetres with y growing upwards, so moving down the page subtracts. 20 and 190
// leave equal margins on the 210 mm width of A4.
constexpr double kLeft = 20;
constexpr double kRight = 190;
constexpr double kMetaLabelX = 128;
constexpr double kQtyFactor = 0.475;
// The address window of a DIN envelope: 85 mm wide from the left margin, nine lines.
constexpr double kWindowWidth = 82;
constexpr std::size_t kWindowLines = 9;
constexpr double kSenderWidth = 82;
constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kDash = "\u2013";

// The mixed-case word goes into the PDF title, the number's label and the heading of continuation
// pages; kind_title() has the capitals for the first page. A new kind needs a case in both, or it
// prints as "Beleg".
std::string_view kind_word(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "Rechnung";
    case DocumentKind::DeliveryNote:
      return "Lieferschein";
    case DocumentKind::CreditNote:
      return "Gutschrift";
  }
  return "Beleg";
}

std::string_view kind_title(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "RECHNUNG";
    case DocumentKind::DeliveryNote:
      return "LIEFERSCHEIN";
    case DocumentKind::CreditNote:
      return "GUTSCHRIFT";
  }
  return "BELEG";
}

// Adds and stops at the 64-bit limits instead of overflowing, which would be undefined for signed
// values. A sum can overflow only when both numbers have the same sign, so the sign of b tells
// which limit was passed: INT64_MAX + 1 stays INT64_MAX.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Documents show a dash where packing shows "#---".
std::string seq_label(const std::optional<std::int64_t>& seq) {
  return seq ? text::sequence_text(seq) : std::string(kDash);
}

// "1 Position", "3 Positionen".
std::string positions_text(std::size_t n) { return text::cat(n, n == 1 ? " Position" : " Positionen"); }

// Empty parts keep their separator: {"a", "", "b"} with ", " gives "a, , b". Callers that want no
// gap leave such parts out beforehand, as tax_line() does.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The line under the footer rule that names the seller's tax registration, if any.
std::optional<std::string> tax_line(const Seller& seller) {
  std::vector<std::string> parts;
  if (seller.tax_number && !seller.tax_number->empty()) parts.push_back("Steuernummer " + *seller.tax_number);
  if (seller.vat_id && !seller.vat_id->empty()) parts.push_back("USt-IdNr. " + *seller.vat_id);
  if (parts.empty()) return std::nullopt;
  return join(parts, " · ");
}

// Draws one document onto a PDF whose first page already exists. The constructor prepares the
// footer lines and the sums, because draw() needs the footer's height before it places the first
// row. Document, PDF and fonts are held by reference and must outlive the object. The helpers pass
// the current height along as a return value: each gives the y where the next block may start.
class Layout {
 public:
  Layout(const Document& d, kit::Document& pdf, const kit::Fonts& f) : d_(d), pdf_(pdf), f_(f) {
    // The tax line comes first in the footer and counts like any other line when the room for the
    // footer is worked out.
    if (auto t = tax_line(d.seller)) footer_.push_back(*t);
    footer_.insert(footer_.end(), d.footer_lines.begin(), d.footer_lines.end());
    delivery_ = d.kind == DocumentKind::DeliveryNote;
    for (const auto& line : d.lines) {
      rows_cents_ = sat_add(rows_cents_, line.total_cents);
      quantities_ = sat_add(quantities_, line.quantity);
    }
  }

  // Runs once per object: header, one row per line, totals, and the footers last, because "Seite 1
  // / 3" needs the final page count.
  void draw() {
    init_layer();
    double y = draw_header(false);
    // The lowest y a row may reach. It lies 5 mm above the footer rule that draw_footers() puts at
    // 4 * n + 21: three footer lines give 38 here and a rule at 33. Change the two together.
    const double bottom = 4.0 * static_cast<double>(footer_.size()) + 26;
    // A delivery note has no price columns, so its titles may run longer and the quantity moves to
    // the right margin.
    const std::size_t title_width = delivery_ ? 70 : 44;
    const double qty_x = delivery_ ? kRight : 140;
    std::size_t position = 0;
    for (const auto& line : d_.lines) {
      ++position;
      auto title = kit::wrap(line.title, title_width, 2);
      // A one-line title makes a row of 7.8 mm, a two-line title one of 13 mm. An empty title
      // still counts as one line, so its number and quantity get their room.
      const double h = 5.2 * static_cast<double>(std::max<std::size_t>(title.size(), 1)) + 2.6;
      // Checked before anything of the row is drawn, so a row is not split between two pages. The
      // position number runs on over the break.
      if (bottom > y - h) y = new_page();
      const double b = y - 5.2;
      pdf_.text(f_.regular, 9.5, kLeft, b, text::num(position));
      pdf_.text(f_.mono, 10, 29, b, seq_label(line.sequence_no));
      for (std::size_t i = 0; i < title.size(); ++i)
        pdf_.text(f_.regular, 9.5, 46, b - 5.2 * static_cast<double>(i), title[i]);
      pdf_.text_right(f_.regular, 9.5, qty_x, b, text::num(line.quantity), kQtyFactor);
      if (!delivery_) {
        // A line without a unit price shows a dash there, while its total is printed all the same.
        pdf_.text_right(f_.mono, 9.5, 164, b, line.unit_cents ? kit::euro_de(*line.unit_cents) : std::string(kDash));
        pdf_.text_right(f_.mono, 9.5, kRight, b, kit::euro_de(line.total_cents));
      }
      y -= h;
      // A hairline 0.15 mm high in the 2.6 mm of padding under the title, drawn after y has moved
      // to the row's lower edge.
      pdf_.fill_rect(kLeft, y + 0.8, kRight, y + 0.95);
    }
    draw_totals(y, bottom);
    draw_footers();
  }

 private:
  // Colours and line width belong to the graphics state of a single PDF page and do not carry
  // over, so this runs for the first page and again after each added one.
  void init_layer() {
    pdf_.set_fill_rgb(0, 0, 0);
    pdf_.set_stroke_rgb(0, 0, 0);
    pdf_.set_line_width_pt(0.4);
  }

  // Returns the y for the next row, below the shorter continuation header: headings at 235, rows
  // from 231. Callers must replace their own y with it.
  double new_page() {
    pdf_.add_page(kit::kA4WidthMm, kit::kA4HeightMm);
    init_layer();
    return draw_header(true);
  }

  void draw_letterhead() {
    const auto& s = d_.seller;
    pdf_.text(f_.condensed_bold, 18, kLeft, 273, s.name);
    double y = 267;
    for (const auto& line : s.address_lines) {
      pdf_.text(f_.regular, 9, kLeft, y, line);
      y -= 4.2;
    }
    // Starts level with the name and moves down only for a value that is there, so a phone number
    // without an e-mail address takes the top line.
    double contact = 273;
    for (const auto* value : {&s.email, &s.phone}) {
      if (!*value) continue;
      // Measured, so a long address ends at the margin, not past it.
      for (const auto& line : pdf_.wrap_to_width(f_.regular, 9, **value, 80, 1))
        pdf_.text_right_measured(f_.regular, 9, kRight, contact, line);
      contact -= 4.2;
    }
  }

  // The sender above the address: name and address joined by " · "; when it is too long
  // the front is shortened, so the postal code and city always stay.
  std::string sender_line() {
    std::vector<std::string> front = {d_.seller.name};
    front.insert(front.end(), d_.seller.address_lines.begin(), d_.seller.address_lines.end());
    std::vector<std::string> tail;
    // Moves lines from the back into tail until one starts with a digit, taken as the postal code.
    // Index 0, the name, is never moved. {"Laden", "Hauptstr. 5", "12345 Ort", "Deutschland"}
    // leaves the first two in front and puts the last two in tail.
    for (std::size_t i = front.size(); i-- > 1;) {
      const bool town = !front[i].empty() && front[i][0] >= '0' && front[i][0] <= '9';
      tail.insert(tail.begin(), front[i]);
      front.pop_back();
      if (town) break;
    }
    // No line after the name starts with a digit: there is no town to protect, so everything goes
    // back to front in its old order and a long line loses its end instead.
    if (front.empty() || tail.empty() || tail.front().empty() || tail.front()[0] < '0' || tail.front()[0] > '9') {
      front.insert(front.end(), tail.begin(), tail.end());
      tail.clear();
    }
    const std::string whole = join(front, " · ") + (tail.empty() ? "" : " · " + join(tail, " · "));
    if (pdf_.text_width_mm(f_.regular, 7, whole) <= kSenderWidth) return whole;
    const std::string end = tail.empty() ? "" : " · " + join(tail, " · ");
    // The end is measured with its separator, and what it leaves of the 82 mm is all that the
    // front may fill.
    const double room = kSenderWidth - pdf_.text_width_mm(f_.regular, 7, end);
    auto cut = pdf_.wrap_to_width(f_.regular, 7, join(front, " · "), room, 1);
    return (cut.empty() ? "" : cut.front()) + end;
  }

  std::string subtitle() const {
    std::string counts = text::cat(positions_text(d_.lines.size()), " · ", quantities_, " Artikel");
    switch (d_.kind) {
      case DocumentKind::Invoice:
        return counts;
      case DocumentKind::DeliveryNote:
        return counts + " · bitte auf Vollständigkeit prüfen";
      case DocumentKind::CreditNote:
        return text::cat("Rechnungskorrektur zu ", d_.reference_number.value_or(std::string(kDash)),
                         " — die Rechnung wird vollständig storniert");
    }
    return counts;
  }

  // Draws the meta block and returns where a further entry would stand.
  double draw_meta() {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.emplace_back(text::cat(kind_word(d_.kind), "-Nr."), d_.number);
    pairs.emplace_back("Datum", d_.issue_date);
    // A delivery note has no date of supply in its block; the entries after it move up, since the
    // rows are placed one after another.
    if (!delivery_) pairs.emplace_back("Leistungsdatum", d_.service_date);
    pairs.emplace_back("Kunden-Nr.", d_.buyer_username);
    if (d_.reference_number)
      pairs.emplace_back(d_.kind == DocumentKind::CreditNote ? "zu Rechnung" : "Rechnung", *d_.reference_number);
    if (d_.tracking_number) pairs.emplace_back("Sendung", *d_.tracking_number);
    double y = 240;
    for (const auto& [label, value] : pairs) {
      pdf_.text(f_.regular, 8.5, kMetaLabelX, y, label);
      // A long value (a 42-character user name) wraps within the space right of its label.
      const double room = kRight - (kMetaLabelX + pdf_.text_width_mm(f_.regular, 8.5, label) + 2.5);
      auto lines = pdf_.wrap_to_width(f_.mono, 9.5, value, room, 3);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // Steps down only between the lines of one value; the step after the loop leads to the
        // next label. A value on two lines thus takes 9.6 mm.
        if (i > 0) y -= 4.8;
        pdf_.text_right(f_.mono, 9.5, kRight, y, lines[i]);
      }
      y -= 4.8;
    }
    if (d_.order_numbers.empty()) return y;
    pdf_.text(f_.regular, 8.5, kMetaLabelX, y, "Bestellung(en)");
    double line_y = y - 4.2;
    for (const auto& line : kit::wrap(join(d_.order_numbers, ", "), 30, 4)) {
      pdf_.text_right(f_.mono, 8, kRight, line_y, line);
      line_y -= 3.8;
    }
    return line_y;  // 3.8 below the last order-number line
  }

  double draw_header(bool continuation) {
    draw_letterhead();
    if (continuation) {
      pdf_.text(f_.condensed_bold, 12, kLeft, 243, text::cat(kind_word(d_.kind), " ", d_.number, " — Fortsetzung"));
      pdf_.fill_rect(kLeft, 240, kRight, 240.4);
      return draw_column_heads(235);
    }
    pdf_.text(f_.regular, 7, kLeft, 247, sender_line());
    pdf_.fill_rect(kLeft, 245.5, kRight, 245.7);
    // The recipient stays inside the envelope window: each line wraps within it, and the
    // address block ends after nine lines.
    double a = 240;
    std::size_t printed = 0;
    for (const auto& line : d_.recipient_lines) {
      for (const auto& part : pdf_.wrap_to_width(f_.regular, 10.5, line, kWindowWidth, 2)) {
        // Leaves only the inner loop, but printed stays at nine, so each later recipient line
        // stops here as well. Nine lines put the last baseline at 240 - 8 * 5.2 = 198.4.
        if (printed == kWindowLines) break;
        pdf_.text(f_.regular, 10.5, kLeft, a, part);
        a -= 5.2;
        ++printed;
      }
    }
    const double m = draw_meta();
    // The title hangs below whichever column reaches further down. Four recipient lines end at
    // 219.2 and four one-line entries at 220.8, so the title stands at 209.2, and without a reason
    // line the headings at 196.2.
    const double d = std::min(a, m) - 10;
    pdf_.text(f_.condensed_bold, 22, kLeft, d, kind_title(d_.kind));
    pdf_.text(f_.regular, 9, kLeft, d - 5, subtitle());
    double k = d - 13;
    if (d_.kind == DocumentKind::CreditNote && d_.note) {
      // A note of nothing but white space prints no reason and leaves no gap.
      if (auto reason = unicode::trim(*d_.note); !reason.empty()) {
        for (const auto& line : kit::wrap(text::cat("Grund: ", reason), 110, 1))
          pdf_.text(f_.semibold, 9, kLeft, d - 9.5, line);
        // The reason line stands 4.5 mm below the subtitle, so the table moves down by the same
        // 4.5 mm.
        k = d - 17.5;
      }
    }
    return draw_column_heads(k);
  }

  // The table's column headings at baseline k, on the first page and every continuation.
  double draw_column_heads(double k) {
    // The x positions here are the ones draw() uses for the cells; moving a column means changing
    // both places.
    pdf_.text(f_.mono, 8, kLeft, k, "POS");
    pdf_.text(f_.mono, 8, 29, k, "LAUFNR.");
    pdf_.text(f_.mono, 8, 46, k, "ARTIKEL");
    pdf_.text_right(f_.mono, 8, delivery_ ? kRight : 140, k, "MENGE");
    if (!delivery_) {
      pdf_.text_right(f_.mono, 8, 164, k, "EINZEL");
      pdf_.text_right(f_.mono, 8, kRight, k, "GESAMT");
    }
    pdf_.fill_rect(kLeft, k - 1.8, kRight, k - 1.3);
    // This is the upper edge of the first row, not its baseline, which draw() sets another 5.2 mm
    // lower.
    return k - 4;
  }

  // Without a tax mode no tax sentence is printed; a credit note still gets its sentence about the
  // refund. The sign is used for the net and tax amounts alone.
  std::vector<std::string> legal_lines(std::string_view sign, std::int64_t gross) const {
    std::vector<std::string> lines;
    if (d_.tax_mode) {
      switch (d_.tax_mode->value) {
        case TaxMode::Kleinunternehmer:
          lines.emplace_back("Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.");
          break;
        case TaxMode::Differenzbesteuerung:
          lines.emplace_back("Gebrauchtgegenstände/Sonderregelung — Differenzbesteuerung nach § 25a UStG.");
          lines.emplace_back("Die Umsatzsteuer wird nicht gesondert ausgewiesen.");
          break;
        case TaxMode::Regelbesteuerung:
          // A rate that cannot be split honestly prints no net line rather than a wrong one.
          if (auto split = split_gross(gross, d_.tax_rate_percent))
            lines.push_back(text::cat("Nettobetrag ", sign, kit::euro_de(split->net_cents),
                                      " · enthaltene Umsatzsteuer ", rate_text(d_.tax_rate_percent), " % ", sign,
                                      kit::euro_de(split->tax_cents)));
          lines.emplace_back("Alle Preise sind Bruttopreise inkl. gesetzlicher Umsatzsteuer.");
          break;
      }
    }
    if (d_.kind == DocumentKind::CreditNote)
      lines.emplace_back("Der Betrag wird erstattet bzw. mit offenen Forderungen verrechnet.");
    // The space kept in draw_totals() holds three lines. The longest case now, a credit note with
    // a two-line tax mode, just reaches that; a further sentence would be cut here, so raise the
    // reserved height with the limit.
    if (lines.size() > 3) lines.resize(3);
    return lines;
  }

  void draw_totals(double y, double bottom) {
    const bool parts = d_.shipping_cents > 0 || !d_.discounts.empty();
    const double needed =
        delivery_ ? 16
                  : (parts ? 39 + 5 * static_cast<double>(d_.discounts.size()) - (d_.shipping_cents > 0 ? 0 : 5) : 34);
    // Keeps the totals and the legal lines together on one page. Shipping and two discounts need
    // 39 + 10 = 49 mm, the two discounts alone 44, and a plain total 34.
    if (bottom > y - needed) y = new_page();
    y -= 6;
    if (delivery_) {
      pdf_.text(f_.semibold, 10, kLeft, y, text::cat(positions_text(d_.lines.size()), " · ", quantities_, " Artikel"));
      pdf_.text(f_.regular, 9.5, kLeft, y - 5, "Vielen Dank für Ihren Einkauf!");
      return;
    }
    // The minus is text put before the total and the tax amounts; the figures themselves are not
    // negated, and goods value and shipping are printed without it.
    const std::string_view sign = d_.kind == DocumentKind::CreditNote ? kMinus : std::string_view{};
    double t = 0;
    if (parts) {
      double row = y;
      pdf_.text(f_.regular, 9.5, 120, row, "Warenwert");
      pdf_.text_right(f_.mono, 9.5, kRight, row, kit::euro_de(rows_cents_));
      // A discount reduces the goods value: shown with its minus, whatever the document.
      for (const auto& discount : d_.discounts) {
        row -= 5;
        for (const auto& label : kit::wrap(discount.label, 24, 1)) pdf_.text(f_.regular, 9.5, 120, row, label);
        pdf_.text_right(f_.mono, 9.5, kRight, row, text::cat(kMinus, kit::euro_de(discount.cents)));
      }
      if (d_.shipping_cents > 0) {
        row -= 5;
        pdf_.text(f_.regular, 9.5, 120, row, "Versandkosten");
        pdf_.text_right(f_.mono, 9.5, kRight, row, kit::euro_de(d_.shipping_cents));
      }
      pdf_.fill_rect(120, row - 2, kRight, row - 1.6);
      t = row - 7;
    } else {
      // With neither shipping nor discounts the goods value would equal the total, so a rule and
      // the total are enough.
      pdf_.fill_rect(120, y + 3, kRight, y + 3.4);
      t = y - 2;
    }
    const std::int64_t gross = gross_cents(d_);
    pdf_.text(f_.condensed_bold, 12, 120, t, d_.kind == DocumentKind::CreditNote ? "Gutschriftbetrag" : "Gesamtbetrag");
    pdf_.text_right(f_.condensed_bold, 13, kRight, t, text::cat(sign, kit::euro_de(gross)), kQtyFactor);
    double legal_y = t - 7;
    for (const auto& line : legal_lines(sign, gross)) {
      pdf_.text(f_.regular, 8.5, kLeft, legal_y, line);
      legal_y -= 4.2;
    }
  }

  void draw_footers() {
    const std::size_t pages = pdf_.page_count();
    const double n = static_cast<double>(footer_.size());
    for (std::size_t page = 0; page < pages; ++page) {
      pdf_.use_page(page);
      // The last footer line stands at 18, level with the page number, and the others stack above
      // it: three lines stand at 26, 22 and 18.
      double y = 18 + 4 * (n - 1);
      for (const auto& line : footer_) {
        for (const auto& cut : kit::wrap(line, 120, 1)) pdf_.text(f_.regular, 7.5, kLeft, y, cut);
        y -= 4;
      }
      pdf_.fill_rect(kLeft, 4 * n + 21, kRight, 4 * n + 21.2);
      pdf_.text_right(f_.mono, 7.5, kRight, 18, text::cat("Seite ", page + 1, " / ", pages));
      if (d_.test_mark) pdf_.text(f_.condensed_bold, 14, kLeft, 284, kTestMark);
    }
  }

  const Document& d_;
  kit::Document& pdf_;
  const kit::Fonts& f_;
  std::vector<std::string> footer_;
  bool delivery_ = false;
  // The goods value before discounts and shipping; the amount to pay comes from gross_cents().
  std::int64_t rows_cents_ = 0;
  std::int64_t quantities_ = 0;
};

}  // namespace

std::int64_t gross_cents(const Document& document) {
  // Shipping plus line totals minus discounts: 499 + 2000 - 300 = 2199 cents. Each step goes
  // through sat_add(), so a huge amount stops at the limit instead of changing its sign.
  std::int64_t gross = document.shipping_cents;
  for (const auto& line : document.lines) gross = sat_add(gross, line.total_cents);
  for (const auto& discount : document.discounts) gross = sat_add(gross, -discount.cents);
  return gross;
}

// Matches the stored words exactly, including letter case; anything else gives no mode rather than
// a default. stored_text() is the way back, so a new mode must be added to both with the same
// word.
std::optional<TaxMode> TaxMode::parse(std::string_view text) {
  if (text == "kleinunternehmer") return TaxMode{Kleinunternehmer};
  if (text == "differenz") return TaxMode{Differenzbesteuerung};
  if (text == "regular") return TaxMode{Regelbesteuerung};
  return std::nullopt;
}

std::string_view TaxMode::stored_text() const {
  switch (value) {
    case Kleinunternehmer:
      return "kleinunternehmer";
    case Differenzbesteuerung:
      return "differenz";
    case Regelbesteuerung:
      return "regular";
  }
  return "";
}

// The net amount is rounded to whole cents and the tax is the remainder, so the two always add up
// to the gross: 1999 cents at 19 % give 1680 net and 319 tax. Rounding both separately could miss
// the total by a cent.
std::optional<TaxSplit> split_gross(std::int64_t gross_cents, double rate_percent) {
  // Also refuses NaN and infinity. A rate of 0 is allowed and gives a net equal to the gross with
  // no tax.
  if (!std::isfinite(rate_percent) || rate_percent < 0 || rate_percent > 100) return std::nullopt;
  const double net = std::round(static_cast<double>(gross_cents) / (rate_percent / 100 + 1));
  // 2^63: the first double that no longer fits a signed 64-bit value.
  if (!(std::fabs(net) < 9223372036854775808.0)) return std::nullopt;
  TaxSplit split{static_cast<std::int64_t>(net), 0};
  if (__builtin_sub_overflow(gross_cents, split.net_cents, &split.tax_cents)) return std::nullopt;
  return split;
}

std::string rate_text(double rate_percent) {
  // Minus zero compares equal to 0 and is replaced, so no "-0" can be printed; the decimal point
  // then becomes the German comma.
  std::string out = text::num(rate_percent == 0 ? 0.0 : rate_percent);
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// Draws the whole document in memory, writes it to path and returns its number of pages. A
// document without lines is refused first, and a failure to create the PDF or load the fonts
// returns before write_file() is reached.
Result<std::size_t> render_document(const Document& document, const std::filesystem::path& path) {
  if (document.lines.empty()) return fail_message("Keine Positionen für den Beleg.");
  // Every page, continuation and totals pages too, is one layer named like the document.
  const std::string title = text::cat(kind_word(document.kind), " ", document.number);
  // The title is passed twice, as the name of the document and of its layer.
  auto pdf = kit::Document::create(title, kit::kA4WidthMm, kit::kA4HeightMm, title);
  if (!pdf) return fail(pdf.error());
  auto fonts = kit::Fonts::load(*pdf);
  if (!fonts) return fail(fonts.error());
  Layout(document, *pdf, *fonts).draw();
  const std::size_t pages = pdf->page_count();
  if (auto written = pdf->write_file(path); !written) return fail(written.error());
  return pages;
}

}  // namespace parvello::printing::documents
