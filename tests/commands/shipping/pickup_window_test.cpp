/*
 * Checks how a pickup date and two clock times become a UTC window, and which day is suggested for
 * a pickup. Each test pins the zone to Berlin, then walks a table of cases and compares results as
 * text, so that a window and a refusal message can share one column. The current time is handed in
 * as an argument, so the wall clock plays no part.
 */
#include <gtest/gtest.h>

#include "commands/shipping/pickups.hpp"
#include "support/tz_guard.hpp"
#include "sync/time.hpp"

namespace ship = parvello::commands::shipping;
using parvello::testing_support::TzGuard;

namespace {

// Returns a value, so ASSERT_TRUE cannot be used here; an unreadable text is reported by
// EXPECT_TRUE and the test goes on with the epoch.
std::chrono::system_clock::time_point utc(const char* text) {
  auto t = parvello::sync::from_db_time(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(std::chrono::system_clock::time_point{});
}

TEST(PickupWindow, ChecksInOrderAndPlacesTheWindowInUtc) {
  TzGuard tz("Europe/Berlin");
  const auto now = utc("2025-03-14 10:30:00");  // Friday 11:30 in Berlin
  struct Case {
    const char* date;
    const char* from;
    const char* until;
    const char* want;  // "start|end" in UTC, or the message
  };
  // The row with "9 Uhr" and "x" has three bad fields and expects the date message, which pins the
  // order of the checks. On 2025-10-26 the clocks go back: 00:30 is still UTC+2 (22:30 the day
  // before), 03:00 is already UTC+1 (02:00), so the window lasts 3.5 hours, not 2.5.
  const Case cases[] = {
      {"2025-03-17", "09:00", "17:00", "2025-03-17 08:00:00|2025-03-17 16:00:00"},  // winter: UTC+1
      {"2025-07-01", "09:00", "17:00", "2025-07-01 07:00:00|2025-07-01 15:00:00"},  // summer: UTC+2
      {"2024-13-01", "09:00", "17:00", "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT)."},
      {"2024-02-30", "09:00", "17:00", "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT)."},
      {"", "09:00", "17:00", "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT)."},
      {"2024-13-01", "9 Uhr", "x", "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT)."},
      {"2025-03-17", "9 Uhr", "17:00", "Zeitfenster-Beginn fehlt oder ist ungültig (Format HH:MM)."},
      {"2025-03-17", "09:00x", "17:00", "Zeitfenster-Beginn fehlt oder ist ungültig (Format HH:MM)."},
      {"2025-03-17", "09:00", "25:00", "Zeitfenster-Ende fehlt oder ist ungültig (Format HH:MM)."},
      {"2025-03-17", "17:00", "09:00", "Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00)."},
      {"2025-03-17", "09:00", "09:00", "Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00)."},
      {"2025-03-14", "08:00", "11:30", "Das Zeitfenster liegt in der Vergangenheit."},            // ended right now
      {"2025-03-14", "08:00", "11:31", "2025-03-14 07:00:00|2025-03-14 10:31:00"},                // begun, not ended
      {"2025-03-30", "02:30", "05:00", "Zeitfenster liegt in einer ungültigen Zeitumstellung."},  // spring gap
      {"2025-10-26", "00:30", "02:30", "Zeitfenster liegt in einer ungültigen Zeitumstellung."},  // autumn overlap
      {"2025-10-26", "00:30", "03:00", "2025-10-25 22:30:00|2025-10-26 02:00:00"},
      {"2024-03-31", "09:00", "17:00", "Das Zeitfenster liegt in der Vergangenheit."},
  };
  for (const auto& c : cases) {
    auto w = ship::local_window(c.date, c.from, c.until, now);
    std::string got =
        w ? parvello::sync::to_db_time(w->start) + "|" + parvello::sync::to_db_time(w->end) : w.error().text();
    EXPECT_EQ(got, c.want) << c.date << " " << c.from << "–" << c.until;
  }
}

TEST(PickupWindow, SuggestedDateIsTheNextWorkingDay) {
  TzGuard tz("Europe/Berlin");
  struct Case {
    const char* now_utc;
    const char* want;
  };
  // The day is counted from the local date: 2025-03-13 23:30 UTC is 00:30 on Friday in Berlin,
  // hence Monday the 17th. Counting from the UTC date, a Thursday, would give the 14th.
  const Case cases[] = {
      {"2025-03-14 12:00:00", "2025-03-17"},  // Friday → Monday
      {"2025-03-15 12:00:00", "2025-03-17"},  // Saturday → Monday
      {"2025-03-16 12:00:00", "2025-03-17"},  // Sunday → Monday
      {"2025-03-17 12:00:00", "2025-03-18"},  // Monday → Tuesday
      {"2025-03-13 23:30:00", "2025-03-17"},  // already Friday in Berlin
      {"2025-12-31 12:00:00", "2026-01-01"},  // holidays are not considered
  };
  for (const auto& c : cases) EXPECT_EQ(ship::suggested_pickup_date(utc(c.now_utc)), c.want) << c.now_utc;
}

}  // namespace
