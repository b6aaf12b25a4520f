#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Locale-free text helpers: GTK sets the process locale, so nothing here may use
// printf/strtod-style functions for numbers that leave or enter the program.
namespace parvello::text {

template <std::integral I>
std::string num(I v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Shortest text that reads back as the same double ("0.5", "12", "1e+30").
std::string num(double v);
// Fixed number of decimals, with a point.
std::string fixed(double v, int decimals);

namespace detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
inline void append(std::string& out, char c) { out.push_back(c); }
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void append(std::string& out, I v) { out.append(num(v)); }
inline void append(std::string& out, double v) { out.append(num(v)); }
}  // namespace detail

// Concatenates texts and numbers.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (detail::append(out, parts), ...);
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<double> parse_f64(std::string_view s);

std::string_view trim(std::string_view s);
// A-Z to a-z, every other byte as it is (for schemes, extensions and other ASCII names).
std::string ascii_lower(std::string_view s);

// Counting and cutting by Unicode code point (invalid UTF-8 counts byte-wise).
std::size_t utf8_length(std::string_view s);
std::string utf8_prefix(std::string_view s, std::size_t max_chars);

// A token or id as it may appear in logs: its first n characters and an ellipsis.
std::string abbreviate(std::string_view secret, std::size_t n);

// One line of valid UTF-8: invalid sequences become U+FFFD, line feed and carriage return
// are written as "\n" and "\r", every other control character as "\uXXXX".
std::string one_line(std::string_view s);

// Two texts as two sentences: the first ends with a full stop unless it ends a sentence
// already (a trailing colon, dash or comma gives way to it), then a space and the second.
std::string sentence_then(std::string_view first, std::string_view second);

}  // namespace parvello::text
