/*
 * Converts between decimal texts and integer cents and does arithmetic on cents that stops at the
 * 64-bit limits. The functions hold no state; parse_cents accepts loosely written amounts, while
 * format_cents writes one fixed form that parse_cents can read back.
 */
#include "commands/money.hpp"

#include <limits>

#include "util/text.hpp"

namespace parvello::commands {

// Characters other than digits, "." and "," are dropped, so "12,5 €" is kept as "12.5", split at
// the first point and padded to "50" cents: 1250. A minus counts only at the front.
std::int64_t parse_cents(std::string_view input) {
  const bool negative = text::trim(input).starts_with('-');
  std::string kept;
  for (char c : input) {
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
    if (c == ',') kept.push_back('.');
  }
  std::string_view euros = kept, fraction = "0";
  if (auto dot = kept.find('.'); dot != std::string::npos) {
    euros = std::string_view(kept).substr(0, dot);
    fraction = std::string_view(kept).substr(dot + 1);
  }
  std::string two(fraction.substr(0, 2));
  while (two.size() < 2) two.push_back('0');
  std::int64_t cents = text::parse_i64(two).value_or(0);
  // A second point can land among the two digits: "12.5.3" gives "5.", so the cents count as 0 and
  // the result is 1200.
  if (two.find_first_not_of("0123456789") != std::string::npos) cents = 0;

  // The cents alone are the result when the euros are empty or unreadable: ".75" gives 75.
  std::int64_t value = cents;
  if (auto e = text::parse_i64(euros); e && !euros.empty()) {
    // Amounts whose cents do not fit 64 bits count as unreadable euros.
    std::int64_t scaled = 0;
    if (!__builtin_mul_overflow(*e, std::int64_t{100}, &scaled) &&
        !__builtin_add_overflow(scaled, cents, &scaled))
      value = scaled;
  }
  // value is never negative here, since kept holds no sign, so the negation cannot overflow.
  return negative ? -value : value;
}

std::string format_cents(std::int64_t cents) {
  // Through the unsigned magnitude, so the smallest 64-bit value is formatted too.
  std::uint64_t magnitude = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string out = cents < 0 ? "-" : "";
  out += text::num(magnitude / 100);
  out += '.';
  // The padding keeps -5 cents from reading as fifty: "-0.05", not "-0.5".
  std::uint64_t rest = magnitude % 100;
  if (rest < 10) out += '0';
  out += text::num(rest);
  return out;
}

// A sum can overflow only when both amounts have the same sign, so the sign of b alone tells which
// limit was passed.
std::int64_t saturating_add_cents(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// An overflowing product has no zero factor, so differing signs mean the lower limit and equal
// signs the upper one.
std::int64_t saturating_mul_cents(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return product;
}

}  // namespace parvello::commands
