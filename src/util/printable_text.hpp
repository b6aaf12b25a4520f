#pragma once
#include <string>
#include <string_view>

#include "util/unicode.hpp"

// Text from a marketplace made fit for a printed line.
namespace parvello::unicode {

// NFC, with line and tab controls (TAB, LF, VT, FF, CR, U+0085, U+2028, U+2029) turned into
// blanks and every other control character (NUL, ESC, DEL, U+0080–U+009F, …) dropped, so a
// printed line is never cut, broken or driven by what a title holds.
std::string printable_line(std::string_view s);

}  // namespace parvello::unicode
