// The item label as ZPL II: the narrow, compact and standard layouts of the PDF label,
// placed in dots of the printhead's resolution.
#include <algorithm>
#include <cmath>
#include <limits>
#include <qrcodegen/qrcodegen.hpp>

#include "printing/label.hpp"
#include "printing/print_settings.hpp"
#include "util/text.hpp"

namespace parvello::printing::label {
namespace {

using pdfkit::kMmPerPoint;

// Font 0 is a condensed font: a character is at most this share of its height wide.
constexpr double kCharWidth = 0.6;
// The QR field data starts with "Q" (error correction level Q), so its size is that of level Q.
constexpr auto kQrEcc = qrcodegen::QrCode::Ecc::QUARTILE;
// ^BQ accepts magnifications 1 to 10.
constexpr std::int64_t kMaxQrMagnification = 10;

std::int64_t clamp_dots(double d) {
  if (std::isnan(d)) return 0;
  constexpr double lo = 0, hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(d, lo, hi));
}

// At most n characters; a longer text keeps n − 1 and gets "…".
std::string cut(const std::string& s, std::size_t n) {
  if (pdfkit::char_count(s) <= n) return s;
  return text::utf8_prefix(s, n == 0 ? 0 : n - 1) + "…";
}

int qr_modules(const std::string& text) {
  try {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    return QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), kQrEcc, 1, 40, -1, false).getSize();
  } catch (const std::exception&) {
    return 177;
  }
}

// Places fields given in the PDF layout's terms (millimetres, y up, text by its baseline)
// on a label of len × across mm. A rotated layout runs up a label that is taller than
// wide, as the PDF label's quarter turn does: fields are written in orientation "B".
class Canvas {
 public:
  Canvas(double len, double across, bool rotated, int dpmm)
      : len_(len), across_(across), rotated_(rotated), dpmm_(dpmm) {}

  std::int64_t dots(double mm) const { return clamp_dots(std::trunc(mm * dpmm_)); }

  // A text block of at most `lines` lines starting at baseline y, spaced `step` mm, held
  // inside the label; each line is cut or wrapped to what fits into the block width.
  void text(double pt, double x, double baseline, double width, std::string_view s, char align = 'L',
            std::size_t lines = 1, double step = 0) {
    const double size = pt * kMmPerPoint;
    std::int64_t hd = std::max<std::int64_t>(dots(size), 10);
    x = std::clamp(x, 0.0, len_);
    width = std::clamp(width, 0.0, len_ - x);
    std::int64_t wd = dots(width);
    if (wd < hd) return;
    const std::string clean = sanitize_zpl(s);
    // A single line that would be cut is first set smaller, down to two thirds of its size:
    // a price such as "2× 12,50 €" stays whole.
    if (lines <= 1) {
      const auto n = static_cast<double>(std::max<std::size_t>(pdfkit::char_count(clean), 1));
      const auto fitting = static_cast<std::int64_t>(static_cast<double>(wd) / (n * kCharWidth));
      hd = std::max({std::min(hd, fitting), hd * 2 / 3, std::int64_t{10}});
    }
    const std::size_t chars = std::max<std::size_t>(static_cast<std::size_t>(wd / (hd * kCharWidth)), 1);
    std::string data;
    if (lines <= 1) {
      data = cut(clean, chars);
    } else {
      // "\&" breaks a line inside ^FB; the wrap already ends a too long text in "…".
      for (const auto& line : pdfkit::wrap(clean, chars, lines)) data += (data.empty() ? "" : "\\&") + line;
    }
    const std::int64_t gap = lines > 1 ? std::max<std::int64_t>(dots(step) - hd, 0) : 0;
    const auto n = static_cast<std::int64_t>(std::max<std::size_t>(lines, 1));
    const std::int64_t extent = n * hd + (n - 1) * gap;
    // Top of the block from the first baseline (the font's ascent is about 0.8 of its size),
    // moved back onto the label where it would stand over an edge.
    std::int64_t top = clamp_dots(std::trunc((across_ - baseline - 0.8 * size) * dpmm_));
    top = std::max<std::int64_t>(std::min(top, dots(across_) - extent), 0);
    const std::string block = text::cat("^FB", wd, ",", n, ",", gap, ",", std::string(1, align), ",0");
    if (rotated_)
      out_ += text::cat("^FO", top, ",", along_top(x, width), block, "^A0B,", hd, ",", hd, "^FD", data, "^FS");
    else
      out_ += text::cat("^FO", dots(x), ",", top, block, "^A0N,", hd, ",", hd, "^FD", data, "^FS");
  }

  // A filled rule from (x0, y0) to (x1, y1), y up.
  void rule(double x0, double y0, double x1, double y1) {
    const std::int64_t t = std::max<std::int64_t>(dots(y1 - y0), 1);
    const std::int64_t top = dots(across_ - y1);
    if (rotated_)
      out_ += text::cat("^FO", top, ",", along_top(x0, x1 - x0), "^GB", t, ",", dots(x1 - x0), ",", t, "^FS");
    else
      out_ += text::cat("^FO", dots(x0), ",", top, "^GB", dots(x1 - x0), ",", t, ",", t, "^FS");
  }

  // The QR code inside the square of side s whose lower-left corner is (x, y): the
  // largest whole magnification that leaves two modules of quiet zone on every side.
  void qr(const std::string& data, double x, double y, double s) {
    const std::int64_t side = dots(s);
    const int n = qr_modules(data);
    const std::int64_t m = std::clamp<std::int64_t>(side / (n + 4), 1, kMaxQrMagnification);
    const std::int64_t pad = (side - m * n) / 2;
    const std::int64_t top = dots(across_ - y - s) + pad;
    const std::int64_t left = rotated_ ? dots(len_ - x - s) + pad : dots(x) + pad;
    const std::int64_t fx = rotated_ ? top : left, fy = rotated_ ? left : top;
    // Field data: error correction level, input mode ("A" = automatic), comma.
    out_ += text::cat("^FO", fx, ",", fy, "^BQN,2,", m, "^FDQA,", data, "^FS");
  }

  std::string take() { return std::move(out_); }

 private:
  // The physical top of a rotated field that spans x .. x + width along the text.
  std::int64_t along_top(double x, double width) const { return dots(len_ - x - width); }

  double len_, across_;
  bool rotated_;
  int dpmm_;
  std::string out_;
};

// The sequence number is never cut: a long one gets a smaller font to fit its width.
void sequence(Canvas& c, const ItemLabel& l, double z, double x, double y, double width) {
  const std::string seq = l.sequence_text();
  const auto digits = static_cast<double>(std::max<std::size_t>(pdfkit::char_count(seq) - 1, 1));
  z = std::min(z, (width - 0.3) / ((0.5 * 0.58 + digits * kCharWidth * 1.02) * kMmPerPoint));
  const double hash = z * 0.5 * 0.58 * kMmPerPoint + 0.3;
  c.text(z / 2.0, x, y, std::max(hash, z / 2.0 * kMmPerPoint * 1.2), "#");
  c.text(z, x + hash, y, width - hash, seq.substr(1));
}

void compact(Canvas& c, const ItemLabel& l, double w, double h) {
  const double p = std::clamp(std::min(h / 40.0, (w - 5.0) / 57.0), 0.5, 1.6);
  const double y0 = h - 2.5 - 7.0 * p;
  const std::string time = l.sold_at_text();
  const double time_w = time.empty() ? 0 : pdfkit::estimated_width_mm(time, 7.0 * p) * 1.2;
  sequence(c, l, 26.0 * p, 2.5, y0, w - 5.0 - time_w);
  if (!time.empty()) c.text(7.0 * p, w - 2.5 - time_w, y0, time_w, time, 'R');
  c.text(7.5 * p, 2.5, y0 - 4.2 * p, w - 5.0, l.buyer_username);
  const std::size_t title_lines = 2;
  c.text(9.5 * p, 2.5, y0 - 8.8 * p, w - 5.0, l.title, 'L', title_lines, 4.0 * p);
  const double y1 = y0 - 8.8 * p - 4.0 * p * static_cast<double>(title_lines);
  const double q = std::max(std::min(y1 - 0.5 * p - 2.5, 20.0 * p), 11.0);
  c.qr(l.item_number(), 2.5, 2.5, q);
  const double right = w - 2.5 - (q + 4.0);
  const std::string fmt = l.format_text();
  const double fmt_w = fmt.empty() ? 0 : pdfkit::estimated_width_mm(fmt, 7.0 * p) * 1.2;
  const double price_y = q + 2.5 - 3.6 * p;
  const std::string price = l.price_text();
  const double price_w = pdfkit::estimated_width_mm(price, 11.0 * p) * 1.2;
  c.text(11.0 * p, q + 4.0, price_y, right, price);
  if (!fmt.empty() && right - price_w > fmt_w + 2.0) c.text(7.0 * p, w - 2.5 - fmt_w, price_y, fmt_w, fmt, 'R');
  c.text(7.0 * p, q + 4.0, 3.0, right, l.item_number());
}

void standard(Canvas& c, const ItemLabel& l, double w, double h) {
  const double s = std::min((w - 12.0) / 89.6, 1.0);
  const double t = h - 6.0;
  const double inner = w - 12.0;
  const std::string time = l.sold_at_text();
  const double time_w = time.empty() ? 0 : pdfkit::estimated_width_mm(time, 10.0 * s) * 1.2;
  sequence(c, l, 56.0 * s, 6.0, t - 17.0 * s, inner - time_w);
  if (!time.empty()) c.text(10.0 * s, w - 6.0 - time_w, t - 5.0 * s, time_w, time, 'R');
  c.text(13.0 * s, 6.0, t - 28.0 * s, inner, l.buyer_username);
  c.rule(6.0, t - 33.0 * s, w - 6.0, t - 33.0 * s + 0.4);
  c.text(16.0 * s, 6.0, t - 43.0 * s, inner, l.title, 'L', 3, 7.0 * s);
  c.text(30.0 * s, 6.0, t - 80.0 * s, inner * 0.7, l.price_text());
  if (auto fmt = l.format_text(); !fmt.empty())
    c.text(11.0 * s, 6.0 + inner * 0.7, t - 80.0 * s, inner * 0.3, fmt, 'R');
  const double q = std::max(34.0 * s, 14.0);
  c.qr(l.item_number(), 6.0, 6.0 + 4.0 * s, q);
  c.text(12.0 * s, q + 9.0, 6.0 + 4.0 * s + 2.0, w - 6.0 - (q + 9.0), l.item_number());
  if (l.session_title) c.text(7.0 * s, q + 9.0, 6.0 + 2.0 * s, w - 6.0 - (q + 9.0), *l.session_title, 'R');
}

// The standard layout stacks the price above the QR code; a label too low for both (such as
// 6 × 4 in lying) takes the compact layout, which sets the price beside the code.
bool standard_fits(double w, double h) {
  const double s = std::min((w - 12.0) / 89.6, 1.0);
  return h >= 13.0 + 86.0 * s + std::max(34.0 * s, 14.0);
}

void narrow(Canvas& c, const ItemLabel& l, double len, double h) {
  const double k = std::clamp((h - 5.0) / 24.0, 0.7, 1.4);
  const double z = 22.0 * k;
  const double e = z * 0.72 * kMmPerPoint;
  const double q = std::clamp(h - 5.0 - e - 1.2, 11.0, 17.0);
  const double b = ((h - 5.0) - (e + 1.2 + q)) * 0.5 + 2.5;
  c.qr(l.item_number(), 2.0, b, q);
  const std::string seq = l.sequence_text();
  const double digits = static_cast<double>(pdfkit::char_count(seq)) - 1.0;
  const double seq_width = z * 0.5 * 0.58 * kMmPerPoint + 0.3 + z * digits * 0.58 * kMmPerPoint;
  const double xt = std::max(seq_width, q) + 4.0;
  // The number keeps to the column left of the texts.
  // Raised by the font's descent: the digits have none, and the QR code's quiet zone stays clear.
  sequence(c, l, z, 2.0, q + b + 1.2 + 0.2 * z * kMmPerPoint, std::max(xt - 3.0, q));
  const double r = len - 2.0 - xt;
  if (r < 14.0) return;
  double baseline = h - 2.5 - 6.5 * k * kMmPerPoint;
  c.text(6.5 * k, xt, baseline, r, l.buyer_username);
  const double step = 7.5 * k * kMmPerPoint * 1.2;
  baseline -= step;
  c.text(7.5 * k, xt, baseline, r, l.title, 'L', 2, step);
  baseline -= step;
  c.text(10.0 * k, xt, 2.9, r, l.price_text());
  const double info_y = 10.0 * k * kMmPerPoint + 3.4;
  if (5.5 * k * kMmPerPoint + info_y < baseline - 0.4) c.text(5.5 * k, xt, info_y, r, l.item_number());
}

}  // namespace

std::string render_zpl(const ItemLabel& item, float width_mm, float height_mm, int dots_per_mm) {
  const ItemLabel label = printable(item);
  const double w = label_side_or_default(width_mm, kDefaultLabelWidthMm);
  const double h = label_side_or_default(height_mm, kDefaultLabelHeightMm);
  const int dpmm = dots_per_mm == 12 ? 12 : 8;
  const bool is_narrow = std::min(w, h) < 34.0, rotated = is_narrow && h > w;
  Canvas c(rotated ? h : w, rotated ? w : h, rotated, dpmm);

  std::string z = text::cat("^XA^CI28", "^PW", c.dots(w), "^LL", c.dots(h), "^LH0,0");
  if (is_narrow)
    narrow(c, label, rotated ? h : w, rotated ? w : h);
  else if (h < 70.0 || !standard_fits(w, h))
    compact(c, label, w, h);
  else
    standard(c, label, w, h);
  z += c.take();
  z += "^XZ";
  return z;
}

}  // namespace parvello::printing::label
