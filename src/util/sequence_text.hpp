#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "util/text.hpp"

namespace parvello::text {

// A sold item's running number as packers read it: "#007", "#123", "#1234"; "#---" without one.
inline std::string sequence_text(std::optional<std::int64_t> sequence_no) {
  if (!sequence_no) return "#---";
  std::string digits = num(*sequence_no);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "#" + digits;
}

}  // namespace parvello::text
