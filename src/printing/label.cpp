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

// localtime_r fills a local tm, so calls from several threads do not share a buffer. A time it
// cannot convert gives an empty text, which the layouts skip.
std::string ItemLabel::sold_at_text() const {
  if (!sold_at) return {};
  std::time_t secs = std::chrono::system_clock::to_time_t(*sold_at);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%y  %H:%M", &tm);
  return std::string(buf, n);
}

// The amount is the price of one piece and is not multiplied: quantity 2 at "12.50" gives "2×
// 12,50 €". A quantity below 2 shows the amount alone.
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
  // The zeros go behind a minus sign: 47 becomes "00000047" and -47 becomes "-0000047". Longer
  // numbers are not cut.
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
  // 29 × 62 mm passes and 30 × 45 mm fails here, while 34 × 40 mm is no longer narrow. The bound
  // of 34 is the one draw_label uses to choose the narrow layout, so change both together.
  if (small < 34.0f && large < 50.0f)
    return fail_message("Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm.");
  return {};
}

// Works on a copy, the caller's label stays as it is. buyer_name is left out because it is not
// printed, and sold_format because format_text only compares it with fixed words.
ItemLabel printable(const ItemLabel& label) {
  ItemLabel l = label;
  l.buyer_username = unicode::printable_line(l.buyer_username);
  l.title = unicode::printable_line(l.title);
  if (l.session_title) l.session_title = unicode::printable_line(*l.session_title);
  if (l.unit_price) l.unit_price = unicode::printable_line(*l.unit_price);
  l.currency = unicode::printable_line(l.currency);
  return l;
}

// One byte replaces one byte, so the length stays the same. Multi-byte UTF-8 characters are not
// damaged, as their bytes are all above the ASCII range.
std::string sanitize_zpl(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\' || c == '^' || c == '~') c = ' ';
  return out;
}

}  // namespace parvello::printing::label
