#include "util/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace parvello::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go into a string unchanged: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

void escape_unit(std::string& out, std::uint32_t unit) {
  const char e[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(e, 6);
}

void escape_code_point(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case 0x08:
      out.append("\\b");
      return;
    case 0x09:
      out.append("\\t");
      return;
    case 0x0A:
      out.append("\\n");
      return;
    case 0x0C:
      out.append("\\f");
      return;
    case 0x0D:
      out.append("\\r");
      return;
    case 0x22:
      out.append("\\\"");
      return;
    case 0x5C:
      out.append("\\\\");
      return;
    default:
      break;
  }
  if (cp <= 0xFFFF) {
    escape_unit(out, cp);
  } else {
    escape_unit(out, 0xD7C0u + (cp >> 10));
    escape_unit(out, 0xDC00u + (cp & 0x3FFu));
  }
}

// The allowed range of the second byte after a lead byte (well-formed UTF-8); the
// bytes after it are always 80..BF. Returns the sequence length, 0 for a byte that
// cannot start one.
int sequence(std::uint8_t lead, std::uint8_t& lo, std::uint8_t& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) {
    lo = 0xA0;
    return 3;
  }
  if (lead == 0xED) {
    hi = 0x9F;  // no surrogates
    return 3;
  }
  if (lead >= 0xE1 && lead <= 0xEF) return 3;
  if (lead == 0xF0) {
    lo = 0x90;
    return 4;
  }
  if (lead >= 0xF1 && lead <= 0xF3) return 4;
  if (lead == 0xF4) {
    hi = 0x8F;  // nothing beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void Writer::integer(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  // The tree's own float form, so both write the same digits.
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void Writer::string(std::string_view s) {
  out_.push_back('"');
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && kPlain[p[run]]) ++run;
    if (run > i) {
      out_.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const std::uint8_t lead = p[i];
    if (lead < 0x80) {
      escape_code_point(out_, lead);
      ++i;
      continue;
    }
    std::uint8_t lo, hi;
    const int len = sequence(lead, lo, hi);
    if (len == 0) {
      escape_unit(out_, 0xFFFD);  // a byte that starts nothing
      ++i;
      continue;
    }
    std::uint32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    std::size_t j = i + 1;
    bool broken = false;
    for (int k = 1; k < len; ++k, ++j) {
      if (j == n) {
        broken = true;  // the text ends inside the sequence
        break;
      }
      const std::uint8_t b = p[j];
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
        broken = true;  // this byte is read again as the start of what follows
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (broken) {
      escape_unit(out_, 0xFFFD);
      i = j;
      continue;
    }
    escape_code_point(out_, cp);
    i = j;
  }
  out_.push_back('"');
}

void Writer::tree(const nlohmann::ordered_json& j) {
  out_.append(j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

void Writer::tree(const nlohmann::json& j) {
  out_.append(j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

}  // namespace parvello::json_text
