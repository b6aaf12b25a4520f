/*
 * Pins the conversion between price texts and integer cents in both directions, up to the edges of
 * the 64-bit range. Parsing is lenient and answers 0 for text without a readable amount; the last
 * test formats values and parses them back to tie both directions together.
 */
#include <gtest/gtest.h>

#include <limits>

#include "commands/money.hpp"

using namespace parvello;

TEST(Money, ParseCentsReadsTextsAsTheSellerWroteThem) {
  // Digits past the second decimal are cut, not rounded: "12.345" gives 1234. The first separator
  // ends the euros, so "1.234,56" reads as 1.23. A minus counts in front but not behind.
  struct Case {
    const char* text;
    std::int64_t cents;
  } cases[] = {
      {"12.50", 1250}, {"12,5", 1250}, {"12", 1200},        {"0,05", 5},     {".5", 50},
      {"-3,20", -320}, {"12.345", 1234}, {"1.234,56", 123}, {"abc", 0},      {"", 0},
      {"  -3,20", -320}, {"3,20-", 320}, {"EUR 7,90", 790}, {"2.", 200},     {"5.x7", 570},
      // Euros that do not fit in 64-bit cents are unreadable: only the cents count.
      {"92233720368547758.08", 8}, {"92233720368547759.00", 0}, {"99999999999999999999.99", 99},
      {"92233720368547758.07", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::parse_cents(c.text), c.cents) << "text: " << c.text;
}

TEST(Money, FormatCentsWritesSignEurosPointAndTwoDigits) {
  struct Case {
    std::int64_t cents;
    const char* text;
  } cases[] = {
      {1250, "12.50"}, {5, "0.05"}, {0, "0.00"}, {-1250, "-12.50"}, {123456, "1234.56"}, {-5, "-0.05"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::format_cents(c.cents), c.text);
}

TEST(Money, FormattedCentsParseBackUnchanged) {
  // Starts at min() + 1 because the magnitude of min() is one more than the largest positive
  // value.
  for (std::int64_t c : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-99}, std::int64_t{123456789},
                         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min() + 1})
    EXPECT_EQ(commands::parse_cents(commands::format_cents(c)), c);
}
