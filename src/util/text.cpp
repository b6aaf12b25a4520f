/*
 * Turns numbers into text and back through std::to_chars and std::from_chars, which ignore the
 * locale, and trims, cuts, joins and escapes text. The parsers accept a value only if the whole
 * input was consumed. The functions that walk UTF-8 check it first, because utf8::next and
 * utf8::distance throw on invalid bytes.
 */
#include "util/text.hpp"

#include <utf8.h>

#include <array>
#include <cmath>
#include <iterator>

namespace parvello::text {

std::string num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // The largest double needs 309 digits before the point, so 1e308 with 300 decimals overflows the
  // buffer and comes out in the shortest form instead.
  if (r.ec != std::errc()) return num(v);
  return std::string(buf, r.ptr);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars skips no blanks and takes no plus sign, so " 12" and "+12" fail like "12x" and
  // values beyond 64 bits.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view s) {
  double v = 0;
  if (s.empty()) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Exponents such as "1e3" pass, and so do "inf" and "nan".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::size_t utf8_length(std::string_view s) {
  if (!utf8::is_valid(s.begin(), s.end())) return s.size();
  return static_cast<std::size_t>(utf8::distance(s.begin(), s.end()));
}

std::string utf8_prefix(std::string_view s, std::size_t max_chars) {
  if (!utf8::is_valid(s.begin(), s.end())) return std::string(s.substr(0, max_chars));
  auto it = s.begin();
  // Moves by whole code points, so two characters of "aéb" give three bytes.
  for (std::size_t n = 0; n < max_chars && it != s.end(); ++n) utf8::next(it, s.end());
  return std::string(s.begin(), it);
}

std::string abbreviate(std::string_view secret, std::size_t n) { return utf8_prefix(secret, n) + "…"; }

// A text as one line of valid UTF-8: remote answers and page texts reach logs and reports
// as they are, and a line break in one must not forge a line of its own.
std::string sentence_then(std::string_view first, std::string_view second) {
  // "Upload failed: " and "Try again." become "Upload failed. Try again."
  second = trim(second);
  std::string_view head = first;
  const auto ends_with_any = [&head](std::initializer_list<std::string_view> marks) -> std::size_t {
    for (auto m : marks)
      if (head.ends_with(m)) return m.size();
    return 0;
  };
  // Whitespace and marks that lead on to more ("…: ", "… — ") give way to the full stop.
  while (true) {
    head = trim(head);
    const auto n = ends_with_any({":", ";", ",", "—", "–", "-"});
    if (n == 0) break;
    head.remove_suffix(n);
  }
  // A first text of nothing but blanks and marks adds no full stop of its own.
  if (head.empty()) return std::string(second);
  // A closing quote or bracket after the sentence's end leaves it ended.
  std::string_view inner = head;
  // Only inner is shortened for the check; head keeps its quotes and brackets for the output.
  while (true) {
    const auto n = [&inner]() -> std::size_t {
      for (std::string_view q : {"“", "”", "\"", "'", "»", "«", ")"})
        if (inner.ends_with(q)) return q.size();
      return 0;
    }();
    if (n == 0) break;
    inner.remove_suffix(n);
  }
  const bool ended = inner.ends_with(".") || inner.ends_with("!") || inner.ends_with("?") || inner.ends_with("…");
  if (second.empty()) return ended ? std::string(head) : cat(head, ".");
  return cat(head, ended ? " " : ". ", second);
}

std::string one_line(std::string_view s) {
  std::string valid;
  if (!utf8::is_valid(s.begin(), s.end())) {
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(valid), 0xFFFD);
    // s now points into valid, which is declared outside this block so that it outlives the loop
    // below.
    s = valid;
  }
  std::string out;
  out.reserve(s.size());
  auto it = s.begin();
  while (it != s.end()) {
    const auto start = it;
    const char32_t c = utf8::next(it, s.end());
    // C0 and C1 controls, DEL and the Unicode line and paragraph separators.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (!control) {
      out.append(start, it);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  return out;
}

}  // namespace parvello::text
