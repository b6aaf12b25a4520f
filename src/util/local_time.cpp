/*
 * Parses and formats calendar dates and clock times and converts between local time and
 * system_clock instants. Date arithmetic goes through std::chrono's day count and involves no time
 * zone, while local_time, local_date and local_to_utc use the C library's local zone. local_to_utc
 * returns an instant only if exactly one matches the local fields, otherwise whether the time was
 * skipped or repeated.
 */
#include "util/local_time.hpp"

#include <ctime>
#include <vector>

namespace parvello::text {
namespace {

// There is no overflow check, so callers must keep s short; here they pass at most four digits.
// out is written only on success.
bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::chrono::year_month_day to_ymd(CivilDate d) {
  return std::chrono::year_month_day{std::chrono::year{d.year}, std::chrono::month{static_cast<unsigned>(d.month)},
                                     std::chrono::day{static_cast<unsigned>(d.day)}};
}

CivilDate from_ymd(std::chrono::year_month_day ymd) {
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// The seconds must be 0 as well, because a ClockTime names a full minute.
bool shows(const std::tm& tm, CivilDate d, ClockTime t) {
  return tm.tm_year + 1900 == d.year && tm.tm_mon + 1 == d.month && tm.tm_mday == d.day && tm.tm_hour == t.hour &&
         tm.tm_min == t.minute && tm.tm_sec == 0;
}

}  // namespace

std::string local_time(const char* format, std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime returns 0 if the result doesn't fit in buf with its terminator, which gives an empty
  // string.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<CivilDate> parse_date(std::string_view s) {
  // Checked by hand: strptime stops where the pattern ends and accepts day 30 in February,
  // which mktime then moves into March.
  CivilDate d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s.substr(0, 4), d.year) || !digits(s.substr(5, 2), d.month) || !digits(s.substr(8, 2), d.day))
    return std::nullopt;
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!to_ymd(d).ok()) return std::nullopt;
  return d;
}

std::optional<ClockTime> parse_clock_time(std::string_view s) {
  auto colon = s.find(':');
  // One or two hour digits but exactly two for the minutes: "9:05" passes, "9:5" and "09:05:00" do
  // not.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || s.size() != colon + 3) return std::nullopt;
  ClockTime t;
  if (!digits(s.substr(0, colon), t.hour) || !digits(s.substr(colon + 1), t.minute)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59) return std::nullopt;
  return t;
}

std::string date_text(CivilDate d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

CivilDate add_days(CivilDate d, int days) {
  // Counting in days carries over months and years, and negative days go back: 2024-02-28 plus 2
  // is 2024-03-01.
  return from_ymd(std::chrono::year_month_day{std::chrono::sys_days{to_ymd(d)} + std::chrono::days{days}});
}

int weekday(CivilDate d) {
  // c_encoding counts from 0 for Sunday to 6 for Saturday.
  return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{to_ymd(d)}}.c_encoding());
}

CivilDate local_date(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::expected<std::chrono::system_clock::time_point, LocalTimeGap> local_to_utc(CivilDate d, ClockTime t) {
  // mktime reads the fields once as standard time and once as summer time; a reading counts
  // only when the local clock at the resulting instant shows the same fields again.
  std::vector<std::time_t> found;
  for (int isdst : {0, 1}) {
    // Filled anew for each reading, because mktime rewrites the fields it is given.
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_isdst = isdst;
    const std::time_t at = std::mktime(&tm);
    if (at == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    // Where clocks jump from 02:00 to 03:00, 02:30 read as standard time shows as 03:30 and as
    // summer time as 01:30; both are dropped and the result is Skipped.
    if (localtime_r(&at, &back) == nullptr || !shows(back, d, t)) continue;
    // The same instant from both readings counts once, or a plain time would be reported as
    // Repeated. When clocks go back from 03:00 to 02:00, 02:30 gives two instants an hour apart,
    // and both stay.
    if (found.empty() || found.front() != at) found.push_back(at);
  }
  if (found.empty()) return std::unexpected(LocalTimeGap::Skipped);
  if (found.size() > 1) return std::unexpected(LocalTimeGap::Repeated);
  return std::chrono::system_clock::from_time_t(found.front());
}

}  // namespace parvello::text
