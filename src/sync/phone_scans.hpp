#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>

// The phone-scan sessions this process opened at the relay and has not ended. A scan
// from the stream is taken only while one of them is open: after "Sitzung beenden", or
// once a session's validity is over, a phone that still holds the link packs nothing.
namespace parvello::sync {

class PhoneScans {
 public:
  using Clock = std::chrono::system_clock;

  void open(const std::string& key, Clock::time_point until);
  void close(const std::string& key);
  bool any_open(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> until_;
};

}  // namespace parvello::sync
