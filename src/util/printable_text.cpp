#include "util/printable_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <utf8.h>

#include <iterator>

namespace parvello::unicode {
namespace {

std::string valid_utf8(std::string_view s) {
  if (utf8::is_valid(s.begin(), s.end())) return std::string(s);
  std::string out;
  utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(out));
  return out;
}

}  // namespace

std::string nfc(std::string_view s) {
  std::string text = valid_utf8(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || norm == nullptr) return text;
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  if (norm->isNormalized(in, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  icu::UnicodeString out = norm->normalize(in, status);
  if (U_FAILURE(status)) return text;
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::string printable_line(std::string_view s) {
  const std::string text = nfc(s);
  std::string out;
  out.reserve(text.size());
  for (auto it = text.begin(); it != text.end();) {
    const auto start = it;
    const char32_t c = utf8::next(it, text.end());
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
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
