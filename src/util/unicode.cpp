/*
 * Trims, upper-cases and composes text, walking code points with utf8cpp and leaving full case
 * mapping and normalization to ICU. Functions that take text deal with invalid UTF-8 before
 * anything else, by a byte-wise fallback, an unchanged copy or replacement characters, since the
 * checked iterators would throw on it.
 */
#include "util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <utf8.h>

#include <iterator>

#include "util/text.hpp"

namespace parvello::unicode {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  if (!utf8::is_valid(s.begin(), s.end())) return text::trim(s);
  auto begin = s.begin();
  while (begin != s.end()) {
    auto next = begin;
    if (!is_white_space(utf8::next(next, s.end()))) break;
    // next is already past the character; begin follows it only once that character has proved to
    // be white space.
    begin = next;
  }
  auto end = s.end();
  // Stops at begin, so a text of white space alone gives an empty view.
  while (end != begin) {
    auto prev = end;
    if (!is_white_space(utf8::prior(prev, begin))) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin - s.begin()), static_cast<std::size_t>(end - begin));
}

std::string upper_ascii_folding(std::string_view s) {
  if (!utf8::is_valid(s.begin(), s.end())) return std::string(s);
  std::string out;
  for (auto it = s.begin(); it != s.end();) {
    auto start = it;
    char32_t c = utf8::next(it, s.end());
    const char* folded = nullptr;
    // One code point may leave as several letters: "straße" becomes "STRASSE".
    switch (c) {
      case 0x00DF:
        folded = "SS";
        break;
      case 0x017F:
        folded = "S";
        break;
      case 0x0131:
        folded = "I";
        break;
      case 0xFB00:
        folded = "FF";
        break;
      case 0xFB01:
        folded = "FI";
        break;
      case 0xFB02:
        folded = "FL";
        break;
      case 0xFB03:
        folded = "FFI";
        break;
      case 0xFB04:
        folded = "FFL";
        break;
      case 0xFB05:
      case 0xFB06:
        folded = "ST";
        break;
      default:
        break;
    }
    if (folded != nullptr)
      out += folded;
    else if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    else
      out.append(start, it);
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string valid;
  if (!utf8::is_valid(s.begin(), s.end())) {
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(valid));
    s = valid;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Under a Turkish locale "i" would become "İ"; the root locale gives "I" on every computer.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string nfc(std::string_view s) {
  std::string text;
  if (utf8::is_valid(s.begin(), s.end())) {
    text = std::string(s);
  } else {
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(text));
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  // Without ICU's normalization data the text is still returned, valid but not composed.
  if (U_FAILURE(status) || norm == nullptr) return text;
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  if (norm->isNormalized(in, status) && U_SUCCESS(status)) return text;
  // ICU functions do nothing when handed a failure code, so an error left by the check is cleared
  // before normalizing.
  status = U_ZERO_ERROR;
  icu::UnicodeString out = norm->normalize(in, status);
  if (U_FAILURE(status)) return text;
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace parvello::unicode
