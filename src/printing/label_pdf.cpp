// The item label as a one-page PDF: a narrow, a compact and a standard layout.
#include <algorithm>
#include <cmath>
#include <qrcodegen/qrcodegen.hpp>

#include "printing/label.hpp"
#include "printing/print_settings.hpp"
#include "util/text.hpp"

namespace parvello::printing::label {
namespace {

using pdfkit::Document;
using pdfkit::estimated_width_mm;
using pdfkit::Fonts;
using pdfkit::kMmPerPoint;

// The integer part of v, held inside [lo, hi] before it becomes a count.
std::size_t count_within(double v, double lo, double hi) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined. Infinity needs no
  // such case, it is clamped to a bound.
  if (std::isnan(v)) return static_cast<std::size_t>(lo);
  return static_cast<std::size_t>(std::floor(std::clamp(v, lo, hi)));
}

// At most n characters; a longer text keeps n − 1 and gets "…".
std::string cut(const std::string& s, std::size_t n) {
  if (pdfkit::char_count(s) <= n) return s;
  return text::utf8_prefix(s, n == 0 ? 0 : n - 1) + "…";
}

// The header and title are placed downwards from the top edge, the QR code and the texts beside it
// upwards from the bottom edge.
Status draw_compact(Document& doc, const Fonts& f, const ItemLabel& l, double w, double h) {
  // Scale 1 belongs to 62 × 40 mm; the tighter side decides. There y0 is 40 - 2.5 - 7 = 30.5 mm.
  const double p = std::clamp(std::min(h / 40.0, (w - 5.0) / 57.0), 0.5, 1.6);
  const double y0 = h - 2.5 - 7.0 * p;
  draw_sequence(doc, f, l.sequence_text(), 26.0 * p, 2.5, y0);
  if (auto t = l.sold_at_text(); !t.empty()) doc.text_right(f.mono, 7.0 * p, w - 2.5, y0, t);

  // Character counts come from an assumed mean glyph width, here 0.55 of the font size. At 62 × 40
  // mm this gives about 57 / 1.46, so 39 characters.
  const std::size_t name_chars = count_within((w - 5.0) / (7.5 * p * 0.55 * kMmPerPoint), 10, 1e6);
  doc.text(f.regular, 7.5 * p, 2.5, y0 - 4.2 * p, cut(l.buyer_username, name_chars));

  const std::size_t title_chars = count_within((w - 5.0) / (9.5 * p * 0.5 * kMmPerPoint), 12, 60);
  const auto lines = pdfkit::wrap(l.title, title_chars, 2);
  for (std::size_t i = 0; i < lines.size(); ++i)
    doc.text(f.semibold, 9.5 * p, 2.5, y0 - 8.8 * p - 4.0 * p * static_cast<double>(i), lines[i]);

  // The QR code fills the room below the title; on labels about 34 to 36 mm wide the room
  // bound (20p) falls under the smallest side that still scans well (11 mm), which wins.
  const double y1 = y0 - 8.8 * p - 4.0 * p * static_cast<double>(lines.size());
  // At 62 × 40 mm with two title lines y1 is 13.7, which leaves 10.7 mm, so the code is drawn at
  // 11 mm and ends at 13.5, still below y1.
  const double q = std::max(std::min(y1 - 0.5 * p - 2.5, 20.0 * p), 11.0);
  if (auto r = draw_qr(doc, l.item_number(), 2.5, 2.5, q); !r) return r;

  const std::string price = l.price_text();
  // The code's top edge is at q + 2.5, so the price hangs from that edge and moves with the code's
  // size.
  const double price_y = q + 2.5 - 3.6 * p;
  doc.text(f.condensed_bold, 11.0 * p, q + 4.0, price_y, price);
  if (auto fmt = l.format_text(); !fmt.empty()) {
    const double left = w - 2.5 - estimated_width_mm(fmt, 7.0 * p);
    const double price_end = q + 4.0 + estimated_width_mm(price, 11.0 * p);
    // The price has priority: the sale format is left out unless about 2 mm stay free between
    // them. Both widths are estimates.
    if (left > price_end + 2.0) doc.text_right(f.mono, 7.0 * p, w - 2.5, price_y, fmt);
  }
  doc.text(f.mono, 7.0 * p, q + 4.0, 3.0, l.item_number());
  return {};
}

Status draw_standard(Document& doc, const Fonts& f, const ItemLabel& l, double w, double h) {
  // Full size is reached at a width of 101.6 mm and not exceeded on wider labels; 100 mm gives 88
  // / 89.6, about 0.98.
  const double s = std::min((w - 12.0) / 89.6, 1.0);
  const double t = h - 6.0;
  draw_sequence(doc, f, l.sequence_text(), 56.0 * s, 6.0, t - 17.0 * s);
  if (auto st = l.sold_at_text(); !st.empty()) doc.text_right(f.mono, 10.0 * s, w - 6.0, t - 5.0 * s, st);
  doc.text(f.mono, 13.0 * s, 6.0, t - 28.0 * s, l.buyer_username);
  doc.fill_rect(6.0, t - 33.0 * s, w - 6.0, t - 33.0 * s + 0.4);

  const std::size_t title_chars = count_within((w - 12.0) / (16.0 * s * 0.5 * kMmPerPoint), 12, 40);
  const auto lines = pdfkit::wrap(l.title, title_chars, 3);
  for (std::size_t i = 0; i < lines.size(); ++i)
    doc.text(f.semibold, 16.0 * s, 6.0, t - 43.0 * s - 7.0 * s * static_cast<double>(i), lines[i]);

  doc.text(f.condensed_bold, 30.0 * s, 6.0, t - 80.0 * s, l.price_text());
  if (auto fmt = l.format_text(); !fmt.empty()) doc.text_right(f.mono, 11.0 * s, w - 6.0, t - 80.0 * s, fmt);

  // The lower bound takes over below a scale of about 0.41, a label roughly 49 mm wide, to keep
  // the modules large enough to scan.
  const double q = std::max(34.0 * s, 14.0);
  if (auto r = draw_qr(doc, l.item_number(), 6.0, 6.0 + 4.0 * s, q); !r) return r;
  doc.text(f.mono, 12.0 * s, q + 9.0, 6.0 + 4.0 * s + 2.0, l.item_number());
  if (l.session_title) {
    // Right-aligned by its estimated width; a longer title starts at the left margin instead of
    // outside the page.
    const double x = std::max(w - 6.0 - estimated_width_mm(*l.session_title, 7.0 * s), 6.0);
    doc.text(f.mono, 7.0 * s, x, 6.0 + 2.0 * s, *l.session_title);
  }
  return {};
}

Result<Document> draw_label(const ItemLabel& label, double w, double h) {
  auto doc = Document::create("Verkaufsetikett", w, h, "Etikett");
  if (!doc) return fail(doc.error());
  auto fonts = Fonts::load(*doc);
  if (!fonts) return fail(fonts.error());
  doc->set_fill_rgb(0, 0, 0);

  Status drawn;
  // The smaller side is tested first, so a roll label is narrow whichever way round its sides are
  // given. 29 × 62 mm is narrow and turned, 62 × 29 mm narrow and upright, 62 × 40 mm compact, 100
  // × 150 mm standard.
  if (std::min(w, h) < 34.0) {
    if (h > w) {
      // A quarter turn counter-clockwise, moved right by the page width: the text runs up the label.
      doc->save();
      // A point (x, y) lands at (w - y, x), so the layout's origin becomes the page's bottom right
      // corner. This fits only because the sides are passed swapped to draw_layout_narrow: a 29 ×
      // 62 mm page is drawn with length 62 and height 29.
      doc->transform_pt(0, 1, -1, 0, w * pdfkit::kPointsPerMm, 0);
      drawn = draw_layout_narrow(*doc, *fonts, label, h, w);
      doc->restore();
    } else {
      drawn = draw_layout_narrow(*doc, *fonts, label, w, h);
    }
  } else if (h < 70.0) {
    drawn = draw_compact(*doc, *fonts, label, w, h);
  } else {
    drawn = draw_standard(*doc, *fonts, label, w, h);
  }
  if (!drawn) return fail(drawn.error());
  return doc;
}

}  // namespace

void draw_sequence(Document& doc, const Fonts& fonts, std::string_view sequence, double z, double x, double y) {
  if (sequence.starts_with("#")) {
    doc.text(fonts.condensed_bold, z / 2.0, x, y, "#");
    // The digits start after the estimated width of the half-size "#" plus 0.3 mm, at size 26
    // about 3 mm to the right. draw_layout_narrow repeats this formula for its text column; keep
    // the two equal.
    doc.text(fonts.condensed_bold, z, x + z * 0.5 * 0.58 * kMmPerPoint + 0.3, y, sequence.substr(1));
  } else {
    doc.text(fonts.condensed_bold, z, x, y, sequence);
  }
}

Status draw_qr(Document& doc, const std::string& text, double x, double y, double s) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  // Held in an optional because QrCode has no default constructor and must outlive the try block.
  // The encoder throws when the text is too long for the largest version.
  std::optional<QrCode> qr;
  try {
    // Level M stays M: no boosting, the smallest version that holds the text.
    qr.emplace(QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), QrCode::Ecc::MEDIUM, 1, 40, -1, false));
  } catch (const std::exception& e) {
    return fail_message(text::cat("QR-Code konnte nicht erzeugt werden: ", e.what()));
  }
  const int n = qr->getSize();
  // Two blank modules on each side add four to the count. An eight-digit number needs 21 modules,
  // so a side of 11 mm gives 11 / 25 = 0.44 mm per module.
  const double m = s / (n + 4);
  for (int i = 0; i < n; ++i) {
    const double top = y + s - 2 * m - m * i;
    for (int j = 0; j < n;) {
      if (!qr->getModule(j, i)) {
        ++j;
        continue;
      }
      // Neighbouring dark modules of a row become one rectangle, which leaves no seams between
      // them for a renderer to show as fine light lines.
      int k = j;
      while (k < n && qr->getModule(k, i)) ++k;
      doc.fill_rect(x + 2 * m + m * j, top - m, x + 2 * m + m * k, top);
      j = k;
    }
  }
  return {};
}

// The left column holds the sequence above the QR code, the rest of the length holds the texts. At
// a height of 29 mm the scale is 1.
Status draw_layout_narrow(Document& doc, const Fonts& f, const ItemLabel& l, double len, double h) {
  const double k = std::clamp((h - 5.0) / 24.0, 0.7, 1.4);
  const double z = 22.0 * k;
  const double e = z * 0.72 * kMmPerPoint;
  // The code takes the height left by the sequence's capitals and the 1.2 mm gap. At 29 mm that is
  // 24 - 5.6 - 1.2 = 17.2, held to 17.
  const double c = std::clamp(h - 5.0 - e - 1.2, 11.0, 17.0);
  // Centres the column between the 2.5 mm margins; at 29 mm it starts at about 2.6.
  const double b = ((h - 5.0) - (e + 1.2 + c)) * 0.5 + 2.5;
  if (auto r = draw_qr(doc, l.item_number(), 2.0, b, c); !r) return r;
  const std::string seq = l.sequence_text();
  draw_sequence(doc, f, seq, z, 2.0, c + b + 1.2);

  const double digits = static_cast<double>(pdfkit::char_count(seq)) - (seq.starts_with("#") ? 1.0 : 0.0);
  const double seq_width = z * 0.5 * 0.58 * kMmPerPoint + 0.3 + z * digits * 0.58 * kMmPerPoint;
  // The wider of sequence and code sets the column. "#47" at 29 mm is about 11.5 mm wide, so the
  // code's 17 counts and the texts start at 21, which leaves 39 mm on a 62 mm label.
  const double xt = std::max(seq_width, c) + 4.0;
  const double r = len - 2.0 - xt;
  // A long sequence number can use up the length. The label then carries just the sequence and the
  // code, and that counts as success.
  if (r < 14.0) return {};

  double baseline = h - 2.5 - 6.5 * k * kMmPerPoint;
  const std::size_t name_chars = count_within(r / (6.5 * k * 0.55 * kMmPerPoint), 6, 1e6);
  doc.text(f.regular, 6.5 * k, xt, baseline, cut(l.buyer_username, name_chars));

  const std::size_t title_chars = count_within(r / (7.5 * k * 0.5 * kMmPerPoint), 8, 40);
  for (const auto& line : pdfkit::wrap(l.title, title_chars, 2)) {
    // baseline moves down with each title line and afterwards marks the lowest one, which the
    // check for the info line needs.
    baseline -= 7.5 * k * kMmPerPoint * 1.2;
    doc.text(f.semibold, 7.5 * k, xt, baseline, line);
  }
  doc.text(f.condensed_bold, 10.0 * k, xt, 2.9, l.price_text());

  const double info_y = 10.0 * k * kMmPerPoint + 3.4;
  // The info line sits above the price and is drawn only if its full font size stays below the
  // title. If it is dropped, the item number is still in the QR code.
  if (5.5 * k * kMmPerPoint + info_y < baseline - 0.4) {
    std::string info = l.item_number();
    if (auto t = l.sold_at_text(); !t.empty()) {
      std::string both = info + " " + t;
      // The sale time is the first to go when the column is too short for both.
      if (estimated_width_mm(both, 5.5 * k) <= r) info = both;
    }
    doc.text(f.mono, 5.5 * k, xt, info_y, info);
  }
  return {};
}

// The texts are cleaned here, before drawing, since the drawing steps take them as they come.
Result<std::string> render_pdf_bytes(const ItemLabel& label, float width_mm, float height_mm) {
  auto doc = draw_label(printable(label), label_side_or_default(width_mm, kDefaultLabelWidthMm),
                        label_side_or_default(height_mm, kDefaultLabelHeightMm));
  if (!doc) return fail(doc.error());
  return doc->finish();
}

// The bytes are complete before the file is touched, so a failed drawing leaves an existing file
// as it was.
Status render_pdf(const ItemLabel& label, const std::filesystem::path& file, float width_mm, float height_mm) {
  auto bytes = render_pdf_bytes(label, width_mm, height_mm);
  if (!bytes) return fail(bytes.error());
  return pdfkit::write_pdf_bytes(file, *bytes);
}

}  // namespace parvello::printing::label
