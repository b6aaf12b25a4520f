#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Reading JSON that comes from outside (eBay, the relay, the page): deep nesting is
// refused before anything recursive touches it, broken UTF-8 is replaced and a number
// beyond the double range makes only that value unreadable (null), not the whole text.
namespace parvello::json_safe {

inline constexpr int kMaxDepth = 256;

// The error text describes what was wrong and where, never the text itself (a body
// can hold a token).
std::expected<nlohmann::json, std::string> parse(std::string_view text, int max_depth = kMaxDepth);

}  // namespace parvello::json_safe
