/*
 * Draws the pages top down with one running y in millimetres, measured from the page's bottom
 * edge. Each buyer starts on a new page: the header returns the y of the first row, every row
 * lowers it, and a row that would pass the bottom limit first gets a new page with the header
 * repeated. The footers follow in a second pass, once the page total is known. The file is written
 * last, so an earlier error leaves the path untouched.
 */
#include "printing/packing_list.hpp"

#include <algorithm>

#include "printing/pdfkit.hpp"
#include "util/local_time.hpp"
#include "util/sequence_text.hpp"
#include "util/text.hpp"

namespace parvello::printing::packing_list {
namespace {

using pdfkit::Document;
using pdfkit::Fonts;

constexpr double kLeft = 15.0;
constexpr double kRight = 195.0;
constexpr double kRowHeight = 11.0;
constexpr double kBottom = 19.0;      // no row may reach below this
constexpr double kHeadFactor = 0.45;  // 0.5 × 0.9 for the condensed figures in the header

// Black fill and outline, 0.6 pt lines; the kit keeps them for every page added later.
void prepare_pages(Document& doc) {
  doc.set_fill_rgb(0, 0, 0);
  doc.set_stroke_rgb(0, 0, 0);
  doc.set_line_width_pt(0.6);
}

// The buyer block and the column heads; returns where the first row starts.
double draw_header(Document& doc, const Fonts& f, const std::string& title, const std::string& printed_at,
                   const PackingCustomer& c, bool continuation) {
  doc.text(f.mono, 10, kLeft, 278, "PACKLISTE");
  doc.text_right(f.mono, 9, kRight, 278, title + " · " + printed_at);
  doc.text(f.condensed_bold, 26, kLeft, 266, c.username);
  // Baseline of the next address line; a full name takes 260 itself and moves the address down to
  // 254.5.
  double u = 260.0;
  if (c.full_name) {
    doc.text(f.semibold, 13, kLeft, 260, *c.full_name);
    u = 254.5;
  }
  for (const auto& line : c.address_lines) {
    doc.text(f.regular, 10.5, kLeft, u, line);
    u -= 5.0;
  }
  // text_right places text by an estimated width, not a measured one, so the condensed font needs
  // its own factor to end at the right edge.
  doc.text_right(f.condensed_bold, 22, kRight, 266, text::cat(quantity_sum(c), " Artikel"), kHeadFactor);
  doc.text_right(f.condensed_bold, 16, kRight, 258, pdfkit::euro_de(c.total_cents), kHeadFactor);
  if (continuation) doc.text_right(f.mono, 9, kRight, 252, "Fortsetzung");

  // The column heads sink with a long address but never rise above 242, which keeps them below the
  // totals and "Fortsetzung" on the right. A name and two address lines leave u at 244.5, so the
  // heads stand at 238.5 and the rows start at 234.5.
  const double h = std::min(u - 6.0, 242.0);
  // Barlow has no tick glyph; IBM Plex Mono has one.
  doc.text(f.mono, 9, 16, h, "✓");
  doc.text(f.mono, 9, 27, h, "LAUFNR.");
  doc.text(f.mono, 9, 49, h, "ARTIKEL");
  doc.text(f.mono, 9, 143, h, "FACH");
  doc.text_right(f.mono, 9, kRight, h, "PREIS");
  doc.fill_rect(kLeft, h - 2.0, kRight, h - 1.6);
  return h - 4.0;
}

// y is the row's upper edge; everything drawn here stays within the 8.5 mm below it, inside the
// row height of 11.
void draw_row(Document& doc, const Fonts& f, const PackingItem& it, double y) {
  doc.stroke_rect(15, y - 8.5, 21.5, y - 2);
  doc.text(f.condensed_bold, 18, 26, y - 7.5, text::sequence_text(it.sequence_no));
  // From two pieces on, "2× " precedes both title and price, since the price is that of one piece;
  // in the title it counts towards the 52 characters.
  const std::string times = it.quantity >= 2 ? text::cat(it.quantity, "× ") : std::string();
  // wrap may return no line at all, so the first one is read only after the check.
  if (auto title = pdfkit::wrap(times + it.title, 52, 1); !title.empty())
    doc.text(f.semibold, 11.5, 49, y - 7.5, title[0]);
  if (it.storage_slot) {
    if (auto slot = pdfkit::wrap(*it.storage_slot, 10, 1); !slot.empty()) doc.text(f.mono, 10, 143, y - 7.5, slot[0]);
  }
  // The euro sign whatever the order's currency: the list shows values, not invoices.
  if (it.unit_price) doc.text_right(f.mono, 11, kRight, y - 7.5, times + pdfkit::amount_de(*it.unit_price, "€"));
}

}  // namespace

Result<std::size_t> render_packing_list(const std::string& title, const std::vector<PackingCustomer>& customers,
                                        const std::filesystem::path& path) {
  if (customers.empty()) return fail_message(kNothingToList);

  auto created = Document::create("Packliste", pdfkit::kA4WidthMm, pdfkit::kA4HeightMm, "Packliste");
  if (!created) return fail(created.error());
  Document& doc = *created;
  auto fonts = Fonts::load(doc);
  if (!fonts) return fail(fonts.error());
  const Fonts& f = *fonts;
  // Taken once, so all pages carry the same time.
  const std::string printed_at = text::local_time("%d.%m.%Y %H:%M");

  prepare_pages(doc);
  for (std::size_t ci = 0; ci < customers.size(); ++ci) {
    const PackingCustomer& c = customers[ci];
    // Document::create has already made the first page.
    if (ci > 0) doc.add_page(pdfkit::kA4WidthMm, pdfkit::kA4HeightMm);
    double y = draw_header(doc, f, title, printed_at, c, false);
    for (const auto& it : c.items) {
      // Tested before drawing, so a row is never split. Starting at y = 238, 19 rows fit: the last
      // one ends at 29, and another would reach 18.
      if (y - kRowHeight < kBottom) {
        doc.add_page(pdfkit::kA4WidthMm, pdfkit::kA4HeightMm);
        y = draw_header(doc, f, title, printed_at, c, true);
      }
      draw_row(doc, f, it, y);
      y -= kRowHeight;
      // y is already the next row's top, so this thin rule closes the row just drawn.
      doc.fill_rect(kLeft, y + 0.4, kRight, y + 0.6);
    }
    // After a full page y can be as low as 19; the floor of 17 keeps the sum clear of the footer
    // at 10. Rows and pieces are counted apart: two rows with quantities 1 and 3 give 2 Positionen
    // and 4 Artikel.
    doc.text(f.semibold, 10, kLeft, std::max(y - 6.0, 17.0),
             text::cat(c.items.size(), " Positionen · ", quantity_sum(c), " Artikel · Summe ",
                       pdfkit::euro_de(c.total_cents)));
  }

  const std::size_t pages = doc.page_count();
  for (std::size_t p = 0; p < pages; ++p) {
    doc.use_page(p);
    doc.text(f.mono, 8, kLeft, 10, "Laufnummern aufsteigend = Laufreihenfolge am Schrank");
    doc.text_right(f.mono, 8, kRight, 10, text::cat("Seite ", p + 1, " / ", pages));
  }
  // write_file finishes the document, which works only once, so all drawing must be done by now.
  if (auto written = doc.write_file(path); !written) return fail(written.error());
  return pages;
}

}  // namespace parvello::printing::packing_list
