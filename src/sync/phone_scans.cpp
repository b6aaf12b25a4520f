/*
 * Keeps a lock-guarded map from session key to end time, so scans can be checked while sessions
 * open and close.
 */
#include "sync/phone_scans.hpp"

#include <algorithm>

namespace parvello::sync {

void PhoneScans::open(const std::string& key, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  until_[key] = until;
}

void PhoneScans::close(const std::string& key) {
  std::lock_guard lock(mutex_);
  until_.erase(key);
}

bool PhoneScans::any_open(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // The end itself is excluded.
  return std::any_of(until_.begin(), until_.end(), [&](const auto& s) { return now < s.second; });
}

}  // namespace parvello::sync
