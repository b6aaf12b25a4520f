#pragma once
#include <chrono>
#include <string>

// Times shown to the user or used in file names, in the computer's local time zone.
namespace parvello::text {

// Formats with strftime; only for numeric fields (%Y %m %d %H %M %S), which no locale changes.
std::string local_time(const char* format, std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

}  // namespace parvello::text
