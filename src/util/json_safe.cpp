/*
 * Parses JSON text after one pass over its bytes that limits nesting and replaces numbers too
 * large for a double. Broken UTF-8 is mended first, then the scan runs, and the nlohmann parser
 * sees the result; its exceptions become error texts. text is pointed at whichever buffer is
 * current, so valid and cleaned must live until the parser is done.
 */
#include "util/json_safe.hpp"

#include <utf8.h>

#include <charconv>
#include <iterator>

#include "util/text.hpp"

namespace parvello::json_safe {
namespace {

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A number token whose value lies beyond the double range (the reader would refuse the
// whole text); a value too small to represent is left to read as zero.
bool overflows(std::string_view token) {
  double v = 0;
  auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc::result_out_of_range) return false;
  const auto e = token.find_first_of("eE");
  // from_chars reports too large and too small alike, so the exponent's sign decides: 1e400 and
  // 1e+400 overflow, 1e-400 does not.
  if (e != std::string_view::npos) return !(e + 1 < token.size() && token[e + 1] == '-');
  std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
  // Without an exponent, a leading 0 means a tiny fraction such as 0.000…1, and other digits mean
  // a huge number.
  return !digits.starts_with('0');
}

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text, int max_depth) {
  std::string valid;
  if (!utf8::is_valid(text.begin(), text.end())) {
    valid.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), 0xFFFD);
    text = valid;
  }

  std::string cleaned;  // only built once a number has to be replaced
  std::size_t copied = 0;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string and brackets or digits
      // inside it are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth)
        return std::unexpected(text::cat("kein gültiges JSON, mehr als ", max_depth, " Ebenen verschachtelt"));
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && number_char(text[end])) ++end;
      if (overflows(text.substr(i, end - i))) {
        // For [1,1e999] this appends "[1," and "null" and sets copied to 8; the rest, "]", follows
        // after the loop.
        cleaned.append(text.substr(copied, i - copied));
        cleaned.append("null");
        copied = end;
      }
      // The loop's own ++i then lands on the first byte after the number.
      i = end - 1;
    }
  }
  if (copied > 0) {
    cleaned.append(text.substr(copied));
    text = cleaned;
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(text::cat("kein gültiges JSON, Syntaxfehler bei Byte ", e.byte));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(text::cat("kein gültiges JSON (Fehler ", e.id, ")"));
  }
}

}  // namespace parvello::json_safe
