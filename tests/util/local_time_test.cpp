/*
 * Checks strict parsing of dates and clock times, arithmetic on calendar days, and the step
 * between local time and UTC. Parsing and day arithmetic run without setting a zone, while the
 * zone tests first hold a TzGuard for Europe/Berlin, because their results depend on the zone of
 * the process. A local time that the clock change skips or repeats must come back as an error
 * instead of a guessed instant.
 */
#include "util/local_time.hpp"

#include <gtest/gtest.h>

#include "support/tz_guard.hpp"
#include "sync/time.hpp"

namespace text = parvello::text;
using parvello::testing_support::TzGuard;

namespace {

TEST(LocalTimeParsing, DatesMustBeWholeAndReal) {
  struct Case {
    const char* in;
    std::optional<text::CivilDate> want;
  };
  // The form is four, two and two digits with nothing around them, so 2024-4-5 fails although the
  // day exists. +024-04-05 has the right length and would get past a number parser that accepts a
  // sign.
  const Case cases[] = {
      {"2024-02-29", text::CivilDate{2024, 2, 29}},
      {"2025-12-31", text::CivilDate{2025, 12, 31}},
      {"2023-02-29", std::nullopt},  // no leap year
      {"2024-02-30", std::nullopt},  // mktime would make it 1 March
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-04-00", std::nullopt},
      {"2024-4-5", std::nullopt},
      {"2024-04-05x", std::nullopt},
      {" 2024-04-05", std::nullopt},
      {"2024/04/05", std::nullopt},
      {"+024-04-05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parse_date(c.in), c.want) << c.in;
}

TEST(LocalTimeParsing, TimesOfDayMustBeWholeAndOnTheClock) {
  struct Case {
    const char* in;
    std::optional<text::ClockTime> want;
  };
  // The hour may have one digit or two, the minute needs exactly two: 9:05 passes, 09:0 doesn't.
  // 24:00 is refused and not taken as midnight of the next day.
  const Case cases[] = {
      {"09:00", text::ClockTime{9, 0}}, {"9:05", text::ClockTime{9, 5}},
      {"00:00", text::ClockTime{0, 0}}, {"23:59", text::ClockTime{23, 59}},
      {"24:00", std::nullopt},          {"12:60", std::nullopt},
      {"9 Uhr", std::nullopt},          {"09:00x", std::nullopt},
      {"09:0", std::nullopt},           {"09:000", std::nullopt},
      {" 09:00", std::nullopt},         {"-1:00", std::nullopt},
      {"0900", std::nullopt},           {"", std::nullopt},
      {"123:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parse_clock_time(c.in), c.want) << c.in;
}

TEST(LocalTimeCalendar, DaysAndWeekdays) {
  EXPECT_EQ(text::add_days({2024, 2, 28}, 1), (text::CivilDate{2024, 2, 29}));
  EXPECT_EQ(text::add_days({2024, 12, 31}, 1), (text::CivilDate{2025, 1, 1}));
  // Weekdays count from Sunday as 0, so Saturday is 6 and the count wraps on the next day.
  EXPECT_EQ(text::weekday({2025, 3, 14}), 5);  // a Friday
  EXPECT_EQ(text::weekday({2025, 3, 16}), 0);  // a Sunday
  EXPECT_EQ(text::date_text({2025, 3, 4}), "2025-03-04");
}

TEST(LocalTimeZone, BerlinOffsetsAndClockChanges) {
  TzGuard tz("Europe/Berlin");
  // Folds the result and both errors into one string, so each case below fits on a line.
  auto utc = [](text::CivilDate d, text::ClockTime t) {
    auto r = text::local_to_utc(d, t);
    return r ? parvello::sync::to_db_time(*r)
             : std::string(r.error() == text::LocalTimeGap::Skipped ? "skipped" : "repeated");
  };
  EXPECT_EQ(utc({2025, 1, 15}, {9, 0}), "2025-01-15 08:00:00");  // winter: UTC+1
  EXPECT_EQ(utc({2025, 7, 15}, {9, 0}), "2025-07-15 07:00:00");  // summer: UTC+2
  EXPECT_EQ(utc({2024, 3, 31}, {2, 30}), "skipped");             // 02:00 → 03:00
  // 01:59 at UTC+1 and 03:00 at UTC+2 are only one minute apart in UTC, because the hour between
  // them doesn't exist.
  EXPECT_EQ(utc({2024, 3, 31}, {1, 59}), "2024-03-31 00:59:00");
  EXPECT_EQ(utc({2024, 3, 31}, {3, 0}), "2024-03-31 01:00:00");
  EXPECT_EQ(utc({2024, 10, 27}, {2, 30}), "repeated");  // 03:00 → 02:00
  // Still summer time, so two hours come off and the UTC date is the day before. 03:00 is past the
  // repeated hour and clear again, at UTC+1.
  EXPECT_EQ(utc({2024, 10, 27}, {1, 30}), "2024-10-26 23:30:00");
  EXPECT_EQ(utc({2024, 10, 27}, {3, 0}), "2024-10-27 02:00:00");
}

TEST(LocalTimeZone, LocalDateFollowsTheZone) {
  TzGuard tz("Europe/Berlin");
  auto t = parvello::sync::from_db_time("2025-03-14 23:30:00");  // already Saturday in Berlin
  // Ends the test before the empty result would be dereferenced.
  ASSERT_TRUE(t);
  // In March before the change Berlin is at UTC+1, so 23:30 becomes 00:30 on the 15th.
  EXPECT_EQ(text::local_date(*t), (text::CivilDate{2025, 3, 15}));
}

}  // namespace
