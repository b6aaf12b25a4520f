#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Stored time stamps are UTC texts "%Y-%m-%d %H:%M:%S".
namespace parvello::sync {

using TimePoint = std::chrono::system_clock::time_point;

std::string to_db_time(TimePoint t);
// Reads the database form and RFC 3339 ("2024-05-01T18:00:00.000Z", "+02:00" offsets).
std::optional<TimePoint> from_db_time(std::string_view text);

// `to` minus `from` in whole seconds, cut toward zero. Instants too far apart for the
// clock's nanoseconds give the largest or smallest value instead of overflowing.
std::int64_t whole_seconds_between(TimePoint from, TimePoint to);

// An injectable source of the current time.
using Clock = std::function<TimePoint()>;
Clock system_clock();

}  // namespace parvello::sync
