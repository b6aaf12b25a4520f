/*
 * Cuts a JSON object or array into views of its direct parts in one forward pass. parts walks the
 * brackets and commas and hands each start position to a callback, which finds the end with
 * string_end or value_end and stores the span. kNone from a callback ends the walk, and the caller
 * gets nullopt instead of a partial list. The views point into the text passed in, which must
 * outlive them.
 */
#include "util/json_split.hpp"

namespace parvello::json_split {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && space(t[i])) ++i;
  return i;
}

// After the closing quote of the string that opens at t[i].
std::size_t string_end(std::string_view t, std::size_t i) {
  // An escape skips two bytes, so \" doesn't close the string; a text that ends first gives kNone.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return kNone;
}

// After the last byte of the value that begins at t[i]; the value's own brackets count
// towards the depth.
std::size_t value_end(std::string_view t, std::size_t i, int max_depth) {
  if (i >= t.size()) return kNone;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        // Strings are jumped over whole, so brackets inside them don't change the depth.
        i = string_end(t, i);
        if (i == kNone) return kNone;
        continue;
      }
      if (c == '{' || c == '[') {
        if (++depth > max_depth) return kNone;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return kNone;
  }
  std::size_t end = i;
  while (end < t.size() && !space(t[end]) && t[end] != ',' && t[end] != '}' && t[end] != ']') ++end;
  // An empty token is no value, which is how the trailing comma in [1,] gets refused.
  return end > i ? end : kNone;
}

// The parts between `open` and `close`, each read by `part` from its first byte; it
// returns where the part ended, or none.
template <class Part>
bool parts(std::string_view t, char open, char close, Part&& part) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != open) return false;
  i = skip_space(t, i + 1);
  // An empty object or array counts as well formed, but only if nothing except space follows it.
  if (i < t.size() && t[i] == close) return skip_space(t, i + 1) == t.size();
  while (true) {
    // i can equal t.size() here, as after "[1,", so part has to check the bound before it reads.
    const std::size_t end = part(i);
    if (end == kNone) return false;
    i = skip_space(t, end);
    if (i >= t.size()) return false;
    if (t[i] == close) return skip_space(t, i + 1) == t.size();
    if (t[i] != ',') return false;
    i = skip_space(t, i + 1);
  }
}

}  // namespace

std::optional<std::vector<Member>> object_members(std::string_view t, int max_depth) {
  std::vector<Member> out;
  const bool ok = parts(t, '{', '}', [&](std::size_t i) -> std::size_t {
    if (i >= t.size() || t[i] != '"') return kNone;
    const std::size_t key_end = string_end(t, i);
    if (key_end == kNone) return kNone;
    // key_end lies after the closing quote: for {"ab":1}, i is 1 and key_end 5, so 2 bytes are
    // taken from position 2.
    const std::string_view key = t.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return kNone;
    std::size_t v = skip_space(t, key_end);
    if (v >= t.size() || t[v] != ':') return kNone;
    v = skip_space(t, v + 1);
    // The outer object uses up one level: with max_depth 1, {"a":1} is split but {"a":[]} is not.
    const std::size_t end = value_end(t, v, max_depth - 1);
    if (end == kNone) return kNone;
    out.push_back({key, t.substr(v, end - v)});
    return end;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string_view>> array_elements(std::string_view t, int max_depth) {
  std::vector<std::string_view> out;
  const bool ok = parts(t, '[', ']', [&](std::size_t i) -> std::size_t {
    const std::size_t end = value_end(t, i, max_depth - 1);
    if (end != kNone) out.push_back(t.substr(i, end - i));
    return end;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::uint64_t fingerprint(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Through unsigned char, since a signed char of 0x80 or more would be sign-extended and change
    // the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace parvello::json_split
