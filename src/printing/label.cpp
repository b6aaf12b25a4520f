// Item label texts, the size rule and the ZPL form.
#include "printing/label.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "printing/print_settings.hpp"
#include "util/printable_text.hpp"
#include "util/text.hpp"

namespace parvello::printing::label {
namespace {

// Dots at 8 per mm, truncated towards zero; held inside the 32-bit range, so the sums
// and differences below never overflow.
std::int64_t dots(float mm, float fallback) {
  const double d = std::trunc(static_cast<double>(label_side_or_default(mm, fallback)) * 8.0);
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(d, lo, hi));
}

}  // namespace

std::string ItemLabel::sold_at_text() const {
  if (!sold_at) return {};
  std::time_t secs = std::chrono::system_clock::to_time_t(*sold_at);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%y  %H:%M", &tm);
  return std::string(buf, n);
}

std::string ItemLabel::price_text() const {
  if (!unit_price) return {};
  const std::string symbol = currency == "EUR" ? "€" : currency;
  std::string amount = pdfkit::amount_de(*unit_price, symbol);
  if (quantity >= 2) return text::cat(quantity, "× ", amount);
  return amount;
}

std::string ItemLabel::format_text() const {
  if (sold_format == "AUCTION") return "AUKTION";
  if (sold_format == "FIXED_PRICE") return "SOFORTKAUF";
  return {};
}

std::string ItemLabel::item_number() const {
  std::string s = text::num(item_id);
  const std::size_t sign = item_id < 0 ? 1 : 0;
  if (s.size() < 8) s.insert(sign, 8 - s.size(), '0');
  return s;
}

std::string ItemLabel::sequence_text() const {
  if (!sequence_no) return "#---";
  return text::cat("#", *sequence_no);
}

ItemLabel ItemLabel::sample() {
  ItemLabel l;
  l.sequence_no = 47;
  l.item_id = 47;
  l.buyer_username = "sneakerfan_koeln";
  l.buyer_name = "Jana Beispiel";
  l.title = "Nike Air Max 90 Herren-Sneaker, Weiß/Grau, Gr. 44 — Testetikett";
  l.quantity = 1;
  l.unit_price = "87.50";
  l.currency = "EUR";
  l.sold_format = "AUCTION";
  l.sold_at = std::chrono::system_clock::now();
  l.session_title = "Testdruck";
  return l;
}

Status validate_label_size(float width_mm, float height_mm) {
  width_mm = label_side_or_default(width_mm, kDefaultLabelWidthMm);
  height_mm = label_side_or_default(height_mm, kDefaultLabelHeightMm);
  const float small = std::min(width_mm, height_mm);
  const float large = std::max(width_mm, height_mm);
  if (small < 25.0f) return fail_message("Etikettengröße: beide Seiten müssen mindestens 25 mm haben.");
  if (small < 34.0f && large < 50.0f)
    return fail_message("Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm.");
  return {};
}

ItemLabel printable(const ItemLabel& label) {
  ItemLabel l = label;
  l.buyer_username = unicode::printable_line(l.buyer_username);
  l.title = unicode::printable_line(l.title);
  if (l.session_title) l.session_title = unicode::printable_line(*l.session_title);
  if (l.unit_price) l.unit_price = unicode::printable_line(*l.unit_price);
  l.currency = unicode::printable_line(l.currency);
  return l;
}

std::string sanitize_zpl(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\' || c == '^' || c == '~') c = ' ';
  return out;
}

std::string render_zpl(const ItemLabel& item, float width_mm, float height_mm) {
  const ItemLabel label = printable(item);
  const std::int64_t W = dots(width_mm, kDefaultLabelWidthMm);
  const std::int64_t H = dots(height_mm, kDefaultLabelHeightMm);
  constexpr std::int64_t X = 48;
  const std::int64_t F = W - 96;
  const std::string number = label.item_number();
  const std::string digits = label.sequence_text().substr(1);

  std::string z = text::cat("^XA^CI28", "^PW", W, "^LL", H, "^LH0,0");
  z += text::cat("^FO", X, ",115^A0N,75,75^FD#^FS");
  z += text::cat("^FO", X + 45, ",40^A0N,150,150^FD", sanitize_zpl(digits), "^FS");
  z += text::cat("^FO", X, ",60^FB", F, ",1,0,R,0^A0N,30,30^FD", sanitize_zpl(label.sold_at_text()), "^FS");
  z += text::cat("^FO", X, ",230^A0N,42,42^FD", sanitize_zpl(label.buyer_username), "^FS");
  z += text::cat("^FO", X, ",290^GB", F, ",3,3^FS");
  // The title is wrapped here, so a long one ends in "…" instead of running over the
  // block's last line; "\&" breaks a line inside ^FB.
  const auto title_chars = static_cast<std::size_t>(std::max<std::int64_t>(F * 100 / (46 * 55), 8));
  std::string title;
  for (const auto& line : pdfkit::wrap(sanitize_zpl(label.title), title_chars, 3))
    title += (title.empty() ? "" : "\\&") + line;
  z += text::cat("^FO", X, ",320^FB", F, ",3,0,L,0^A0N,46,46^FD", title, "^FS");
  z += text::cat("^FO", X, ",560^A0N,90,90^FD", sanitize_zpl(label.price_text()), "^FS");
  if (auto f = label.format_text(); !f.empty())
    z += text::cat("^FO", X, ",600^FB", F, ",1,0,R,0^A0N,32,32^FD", f, "^FS");
  // Field data of a QR code: error correction level, input mode ("A" = automatic), comma.
  z += text::cat("^FO", X, ",760^BQN,2,8^FDQA,", number, "^FS");
  z += text::cat("^FO", X + 220, ",800^A0N,40,40^FD", number, "^FS");
  if (label.session_title)
    z += text::cat("^FO", X, ",", H - 60, "^FB", F, ",1,0,R,0^A0N,22,22^FD", sanitize_zpl(*label.session_title), "^FS");
  z += "^XZ";
  return z;
}

}  // namespace parvello::printing::label
