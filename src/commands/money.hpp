#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Amounts are decimal texts; sums are formed in integer cents.
namespace parvello::commands {

// Never fails: what cannot be read counts as 0. The fraction is cut after two digits.
std::int64_t parse_cents(std::string_view text);
// Sign, euros, ".", two-digit cents ("-12.50").
std::string format_cents(std::int64_t cents);

}  // namespace parvello::commands
