/*
 * Holds a restart back while work runs, by polling the list of running work and reporting its text
 * when that changes. begin() admits one restart at a time, go_now() ends a wait from another
 * thread, and end() clears both flags for the next attempt.
 */
#include "platform/restart_wait.hpp"

#include "util/text.hpp"

namespace parvello::platform {

std::string restart_waiting_text(const std::vector<std::string>& running) {
  if (running.empty()) return {};
  std::string list;
  for (const auto& what : running) list += (list.empty() ? "" : ", ") + what;
  return text::cat("Der Neustart wartet, bis das fertig ist: ", list,
                   ". Parvello startet danach von selbst neu — bitte so lange nicht beenden.");
}

bool RestartWait::begin() {
  std::lock_guard lock(mutex_);
  if (begun_) return false;
  begun_ = true;
  return true;
}

void RestartWait::end() {
  std::lock_guard lock(mutex_);
  begun_ = false;
  now_ = false;
}

void RestartWait::go_now() {
  {
    std::lock_guard lock(mutex_);
    now_ = true;
  }
  changed_.notify_all();
}

bool RestartWait::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

RestartWait::Ended RestartWait::wait(const std::function<std::vector<std::string>()>& running,
                                     const std::function<void(const std::string&)>& report,
                                     const std::function<bool()>& abandoned, std::chrono::milliseconds look_every) {
  std::string said;
  for (;;) {
    // The order decides ties: a request to go now wins over abandonment, and both win over an
    // empty list.
    if (now()) return Ended::Now;
    if (abandoned()) return Ended::Abandoned;
    const std::string text = restart_waiting_text(running());
    if (text.empty()) return Ended::Quiet;
    if (text != said) report(said = text);
    // Marks end without a signal here; a short look again keeps this module apart from them.
    std::unique_lock lock(mutex_);
    // The callbacks above ran without the mutex. The predicate checks the flag under it, so a
    // go_now() that came in between is not missed.
    changed_.wait_for(lock, look_every, [&] { return now_; });
  }
}

}  // namespace parvello::platform
