/*
 * Keeps one shared picture of the event stream and the network behind a single mutex, with one
 * condition variable for both kinds of waiter. Setters change the state under the lock and notify
 * after releasing it. The waits watch counters and stored keys instead of the flags, so a change
 * that is undone before a waiter wakes is still noticed.
 */
#include "sync/push_link.hpp"

#include <algorithm>

namespace parvello::sync {
namespace {
constexpr std::size_t kKeptKeys = 64;
}

void PushLink::set_connected(bool up) {
  {
    std::lock_guard lock(mutex_);
    // Only the step from up to down counts, so repeated reports of "not up" do not cut sleeps
    // short.
    if (up_ && !up) ++drops_;
    up_ = up;
  }
  changed_.notify_all();
}

bool PushLink::connected() const {
  std::lock_guard lock(mutex_);
  return up_;
}

void PushLink::sleep(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Copied under the lock that the wait releases, so a drop cannot slip in between; drops before
  // this call do not end the sleep.
  const std::uint64_t drops = drops_;
  const std::uint64_t returns = returns_;
  changed_.wait_for(lock, stop, d, [&] { return drops_ != drops || returns_ != returns; });
}

void PushLink::note_unanswered(std::string probe_url) {
  std::lock_guard lock(mutex_);
  failing_ = true;
  if (!probe_url.empty()) probe_url_ = std::move(probe_url);
}

void PushLink::note_answered() {
  {
    std::lock_guard lock(mutex_);
    // An answer while nothing is failing changes nothing, so returns_ rises once per outage and
    // not once per answer.
    if (!failing_) return;
    failing_ = false;
    probe_url_.clear();
    ++returns_;
  }
  changed_.notify_all();
}

bool PushLink::network_failing() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

std::string PushLink::probe_url() const {
  std::lock_guard lock(mutex_);
  return probe_url_;
}

std::uint64_t PushLink::network_returns() const {
  std::lock_guard lock(mutex_);
  return returns_;
}

void PushLink::note_notification(const std::string& kennung) {
  {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(kennung, Clock::now());
    while (seen_.size() > kKeptKeys) seen_.pop_front();
  }
  changed_.notify_all();
}

std::optional<PushLink::Clock::duration> PushLink::wait_for_notification(const std::string& kennung,
                                                                         Clock::time_point since,
                                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Clock::time_point> at;
  changed_.wait_for(lock, timeout, [&] {
    auto it = std::find_if(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == kennung; });
    if (it != seen_.end()) at = it->second;
    return at.has_value();
  });
  if (!at) return std::nullopt;
  // An arrival before `since` gives zero, never a negative duration.
  return std::max(*at - since, Clock::duration::zero());
}

}  // namespace parvello::sync
