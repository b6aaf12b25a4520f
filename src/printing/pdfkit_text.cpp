// German money texts and the character-counting word wrap of the PDF kit.
#include <utf8.h>

#include <cmath>
#include <limits>

#include "printing/pdfkit.hpp"
#include "util/text.hpp"

namespace parvello::printing::pdfkit {
namespace {

// The White_Space code points of Unicode.
bool is_unicode_space(char32_t c) {
  // The no-break spaces U+00A0 and U+202F count too, so wrap may break a line at them and joins
  // words with a plain space instead.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of a text; invalid bytes become U+FFFD so counting never splits a character.
std::u32string code_points(std::string_view s) {
  // Declared outside the if because s may be redirected to it and must still be readable in the
  // return.
  std::string valid;
  if (!utf8::is_valid(s.begin(), s.end())) {
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(valid));
    s = valid;
  }
  return utf8::utf8to32(s);
}

std::string to_utf8(std::u32string_view s) { return utf8::utf32to8(s); }

// value × 100 rounded half away from zero, held inside the 64-bit range.
std::int64_t saturating_cents(double value) {
  double r = std::round(value * 100.0);
  // NaN fails every comparison, so without this test it would reach the cast, which is undefined
  // for it.
  if (std::isnan(r)) return 0;
  // 2^63 is exact as a double while the largest 64-bit value is not, hence >= here. -2^63 itself
  // fits, hence < below. A product that overflowed to infinity is caught here as well.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

error::AppError pdf_err(std::string_view cause) {
  return error::AppError::message(
      text::cat("PDF konnte nicht erzeugt werden (", cause, "). Bitte Speicherplatz prüfen."));
}

std::string euro_de(std::int64_t cents) {
  // The magnitude as unsigned, so the smallest 64-bit value has one too.
  const std::uint64_t mag =
      cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  const std::string euros = text::num(mag / 100);
  std::string out = cents < 0 ? "-" : "";
  // Length of the first digit group, 1 to 3, so that the rest divides into threes: "1234" has lead
  // 1 and gives "1" then ".234".
  const std::size_t lead = euros.size() % 3 == 0 ? 3 : euros.size() % 3;
  out += euros.substr(0, lead);
  for (std::size_t i = lead; i < euros.size(); i += 3) out += "." + euros.substr(i, 3);
  const unsigned rest = static_cast<unsigned>(mag % 100);
  out += ',';
  // Two separate digits keep the leading zero: 5 cents give "0" and "5".
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  out += " €";
  return out;
}

std::string amount_de(std::string_view amount, std::string_view symbol) {
  std::string_view t = text::trim(amount);
  // An explicit plus sign is a valid decimal number too.
  if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  const auto value = text::parse_f64(t);
  if (!value || !std::isfinite(*value)) {
    // Starts from the untrimmed argument, so surrounding blanks and a plus sign stay visible.
    std::string shown(amount);
    for (char& c : shown)
      if (c == '.') c = ',';
    return text::cat(shown, " ", symbol);
  }
  std::string e = euro_de(saturating_cents(*value));
  if (symbol == "€") return e;
  constexpr std::string_view suffix = " €";
  // Swaps the euro sign for the symbol: "12.50" becomes 1250 cents, then "12,50 €", "12,50" and
  // "12,50 USD".
  while (e.size() >= suffix.size() && std::string_view(e).substr(e.size() - suffix.size()) == suffix)
    e.resize(e.size() - suffix.size());
  return text::cat(e, " ", symbol);
}

std::size_t char_count(std::string_view text) { return code_points(text).size(); }

double estimated_width_mm(std::string_view text, double size_pt, double factor) {
  // Ten characters at 10 pt with factor 0.6 give 10 × 10 × 0.6 × 0.3528 = 21.168 mm.
  return size_pt * static_cast<double>(char_count(text)) * factor * kMmPerPoint;
}

std::vector<std::string> wrap(std::string_view text, std::size_t width, std::size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0) return lines;
  const std::u32string all = code_points(text);

  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : all) {
    if (is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::u32string> done;
  std::u32string current;
  for (const auto& w : words) {
    // The 1 is the space that would join the word to the line.
    const std::size_t candidate_len = current.empty() ? w.size() : current.size() + 1 + w.size();
    if (candidate_len <= width) {
      if (!current.empty()) current.push_back(U' ');
      current += w;
      continue;
    }
    if (!current.empty()) done.push_back(current);
    current = w.substr(0, width);
    // All lines are used up, so the line just begun is dropped.
    if (done.size() >= max_lines) {
      current.clear();
      break;
    }
  }
  if (!current.empty() && done.size() < max_lines) done.push_back(current);

  if (done.size() == max_lines) {
    std::size_t placed = 0;
    for (const auto& l : done) placed += l.size();
    // Allows one character per line for white space lost at breaks. "ab cd ef" in two lines of
    // width 2 places 4 characters; 8 > 4 + 2, so "cd" becomes "c…".
    if (all.size() > placed + max_lines) {
      auto& last = done.back();
      last = last.substr(0, width == 0 ? 0 : width - 1);
      last.push_back(U'\u2026');
    }
  }
  lines.reserve(done.size());
  for (const auto& l : done) lines.push_back(to_utf8(l));
  return lines;
}

}  // namespace parvello::printing::pdfkit
