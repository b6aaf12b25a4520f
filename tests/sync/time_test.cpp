// Stored time texts: writing drops fractions, reading takes the database form or RFC 3339.
#include "sync/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace parvello::sync {
namespace {

using namespace std::chrono;

// Nearest-second rounding would turn 5.9 s into 18:30:06, so expecting :05 pins plain truncation.
TEST(DbTime, WritingDropsFractionsOfASecond) {
  const TimePoint t = sys_days(2024y / May / 1) + 18h + 30min + 5s + 900ms;
  EXPECT_EQ(to_db_time(t), "2024-05-01 18:30:05");
}

TEST(DbTime, ReadingTakesTheStoredFormOrRfc3339AndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> utc;
  } cases[] = {
      {"2024-05-01 18:30:05", "2024-05-01 18:30:05"},
      {"2024-05-01T20:30:05+02:00", "2024-05-01 18:30:05"},
      {"2024-05-01T18:30:05.250Z", "2024-05-01 18:30:05"},
      {"01.05.2024", std::nullopt},
      {"2024-02-30 10:00:00", std::nullopt},
      {"", std::nullopt},
      // Years the clock cannot hold are unreadable, not some other time.
      {"2300-01-01 00:00:00", std::nullopt},
      {"1600-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31 23:59:59", std::nullopt},
      {"2261-12-31 23:59:59", "2261-12-31 23:59:59"},
      {"1700-01-01 00:00:00", "1700-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    // Each readable text is parsed and written back, so the table checks the offset arithmetic
    // too: 20:30:05+02:00 less two hours gives 18:30:05.
    auto t = from_db_time(c.text);
    ASSERT_EQ(t.has_value(), c.utc.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(to_db_time(*t), *c.utc) << c.text;
    }
  }
  // The table cannot show whether reading keeps a fraction, because writing drops it. The parsed
  // instant itself still carries the 250 ms.
  auto with_fraction = from_db_time("2024-05-01T18:30:05.250Z");
  ASSERT_TRUE(with_fraction);
  EXPECT_EQ(with_fraction->time_since_epoch() % 1s, 250ms);
}

TEST(DbTime, SecondsBetweenFarApartInstantsSaturate) {
  const TimePoint a = *from_db_time("2024-05-01 18:00:00");
  EXPECT_EQ(whole_seconds_between(a, a + 4h), 14'400);
  EXPECT_EQ(whole_seconds_between(a, a + 4h - 1ns), 14'399);
  // The difference is minus half a second and is cut toward zero; rounding down would give -1.
  EXPECT_EQ(whole_seconds_between(a + 500ms, a), 0);
  const TimePoint old = *from_db_time("1700-01-01 00:00:00");
  const TimePoint late = *from_db_time("2261-01-01 00:00:00");
  // These instants lie 561 years apart, while signed 64-bit nanoseconds span about 292 years
  // either way. The result is pinned to the end of the range on the matching side instead of
  // wrapping.
  EXPECT_EQ(whole_seconds_between(old, late), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(whole_seconds_between(late, old), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace parvello::sync
