/*
 * Converts between clock instants and the stored UTC texts, and measures the distance between two
 * instants. from_db_time checks the fixed 19-character part by position, then reads an optional
 * fraction and an optional zone, and rejects the whole text at the first mismatch. Values outside
 * the clock's range give none there and are clamped in whole_seconds_between.
 */
#include "sync/time.hpp"

#include <ctime>
#include <limits>

#include "util/text.hpp"

namespace parvello::sync {
namespace {

// Reads exactly n ASCII digits; on a short text or another character, out stays untouched.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string to_db_time(TimePoint t) {
  // Floor rounds towards the past, so half a second before 1970 gives 23:59:59 of the day before,
  // not 00:00:00.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::optional<TimePoint> from_db_time(std::string_view s) {
  s = text::trim(s);
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the
  // next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::int64_t scale = 100'000'000, ns = 0;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // For ".25" this adds 200,000,000 and 50,000,000 ns. From the tenth digit on, scale is 0 and
      // digits are skipped.
      if (scale > 0) ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  std::chrono::seconds offset{0};
  if (pos < s.size()) {
    char c = s[pos];
    if ((c == 'Z' || c == 'z') && pos + 1 == s.size()) {
    } else if ((c == '+' || c == '-') && s.size() == pos + 6 && s[pos + 3] == ':') {
      int oh, om;
      if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om)) return std::nullopt;
      // The offset is subtracted later: 18:00 at "+02:00" is 16:00 UTC. Without a zone it stays
      // zero, meaning UTC.
      offset = std::chrono::hours(oh) + std::chrono::minutes(om);
      if (c == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
  }
  using namespace std::chrono;
  auto date = year_month_day{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Catches days the month lacks, such as 30 February, which the range test above lets pass.
  if (!date.ok()) return std::nullopt;
  // Whole seconds first: a year the clock cannot hold (before 1678 or after 2261)
  // would overflow its nanoseconds and come back as some other time.
  const seconds whole = sys_days(date).time_since_epoch() + hours(h) + minutes(mi) + seconds(se) - offset;
  constexpr seconds earliest = ceil<seconds>(TimePoint::min().time_since_epoch());
  // One second is held back so that adding the fraction cannot overflow.
  constexpr seconds latest = floor<seconds>(TimePoint::max().time_since_epoch()) - seconds(1);
  if (whole < earliest || whole > latest) return std::nullopt;
  return TimePoint(duration_cast<system_clock::duration>(whole) + duration_cast<system_clock::duration>(frac));
}

std::int64_t whole_seconds_between(TimePoint from, TimePoint to) {
  TimePoint::rep diff = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &diff))
    return to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration(diff)).count();
}

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace parvello::sync
