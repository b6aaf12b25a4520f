/*
 * Parses strict three-part versions into number arrays, whose built-in comparison goes from the
 * first part to the last.
 */
#include "update/version.hpp"

#include <charconv>

namespace parvello::update {

std::optional<Version> parse_version(std::string_view text) {
  Version v{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // from_chars would accept a leading "-"; only digits make a part.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto r = std::from_chars(p, end, v[i]);
    // A part beyond 64 bits fails here instead of wrapping.
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
  }
  if (p != end) return std::nullopt;
  return v;
}

bool is_newer(std::string_view offered, std::string_view running) {
  auto a = parse_version(offered);
  auto b = parse_version(running);
  // If either text is unreadable the answer is false, so no update is offered.
  return a && b && *a > *b;
}

}  // namespace parvello::update
