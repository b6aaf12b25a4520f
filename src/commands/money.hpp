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
// a + b, held at the 64-bit limits: a sum of absurd amounts must not wrap into a wrong sign.
std::int64_t saturating_add_cents(std::int64_t a, std::int64_t b);
// a × b, held at the 64-bit limits likewise.
std::int64_t saturating_mul_cents(std::int64_t a, std::int64_t b);

}  // namespace parvello::commands
