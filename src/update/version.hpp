#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Release versions as the updater compares them: exactly X.Y.Z, each part decimal.
namespace parvello::update {

using Version = std::array<std::uint64_t, 3>;

// "0.1.10" → {0, 1, 10}; anything else (a "v", a suffix, a missing part) is none.
std::optional<Version> parse_version(std::string_view text);
// Numeric order part by part: 0.1.10 is newer than 0.1.9.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace parvello::update
