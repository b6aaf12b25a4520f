#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The byte spans of a JSON text's parts without building them: the members of an object,
// the elements of an array. Values are delimited (strings, nesting), not checked; whoever
// needs one reads it with the JSON reader. None where the text is not of that shape, nests
// deeper than `max_depth`, or writes a key with an escape, so the caller reads it whole.
namespace parvello::json_split {

struct Member {
  std::string_view key;    // as written between its quotes
  std::string_view value;  // the value's bytes
};

std::optional<std::vector<Member>> object_members(std::string_view text, int max_depth = 256);
std::optional<std::vector<std::string_view>> array_elements(std::string_view text, int max_depth = 256);

// FNV-1a over the bytes: the same bytes give the same 64 bits on every build.
std::uint64_t fingerprint(std::string_view bytes);

}  // namespace parvello::json_split
