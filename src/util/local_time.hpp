#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Times shown to the user or used in file names, and local dates and times of day that the
// user types, in the computer's local time zone (TZ; g++ 12 has no time-zone database).
namespace parvello::text {

// Formats with strftime; only for numeric fields (%Y %m %d %H %M %S), which no locale changes.
std::string local_time(const char* format, std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

// A calendar date without a time zone.
struct CivilDate {
  int year = 1970;
  int month = 1;  // 1–12
  int day = 1;    // 1–31
  bool operator==(const CivilDate&) const = default;
};

// A time of day on the wall clock.
struct ClockTime {
  int hour = 0;    // 0–23
  int minute = 0;  // 0–59
  bool operator==(const ClockTime&) const = default;
  auto operator<=>(const ClockTime&) const = default;
};

// The whole text "YYYY-MM-DD" naming a day that exists (2024-02-29 yes, 2023-02-29 and 2024-02-30 no).
std::optional<CivilDate> parse_date(std::string_view s);
// The whole text "HH:MM" (hour 0–23, one digit allowed; minute always two digits, 00–59).
std::optional<ClockTime> parse_clock_time(std::string_view s);

// "YYYY-MM-DD".
std::string date_text(CivilDate d);
CivilDate add_days(CivilDate d, int days);
// 0 = Sunday … 6 = Saturday.
int weekday(CivilDate d);

// The local calendar date at an instant.
CivilDate local_date(std::chrono::system_clock::time_point t);

// Why a local date and time cannot be placed on the UTC time line.
enum class LocalTimeGap {
  Skipped,   // the clock jumped over it (spring change)
  Repeated,  // the clock showed it twice (autumn change)
};

// The one instant at which the local clock shows that date and time.
std::expected<std::chrono::system_clock::time_point, LocalTimeGap> local_to_utc(CivilDate d, ClockTime t);

}  // namespace parvello::text
