/*
 * Composes the text first, then walks it by code point and copies the original bytes of what it
 * keeps.
 */
#include "util/printable_text.hpp"

#include <utf8.h>

#include <iterator>

namespace parvello::unicode {

std::string printable_line(std::string_view s) {
  const std::string text = nfc(s);
  std::string out;
  out.reserve(text.size());
  for (auto it = text.begin(); it != text.end();) {
    const auto start = it;
    const char32_t c = utf8::next(it, text.end());
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
      // Each control gives a blank of its own, so CR LF becomes two blanks.
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      continue;
    } else {
      out.append(start, it);
    }
  }
  return out;
}

}  // namespace parvello::unicode
