/*
 * Serialises runs with a flag instead of holding the mutex for their whole length. try_run and
 * run_when_free test the flag and hand their still locked mutex to run_marked, which sets it
 * before unlocking, so no second caller gets in between.
 */
#include "sync/sync_gate.hpp"

namespace parvello::sync::worker {

RunOutcome SyncGate::run_marked(std::unique_lock<std::mutex>& lock, const std::function<RunOutcome()>& run) {
  running_ = true;
  // A run must not call run_when_free on the same gate: it would wait for itself.
  lock.unlock();
  // Freed however the run ends, an exception included.
  struct Release {
    SyncGate& gate;
    ~Release() {
      {
        std::lock_guard l(gate.mutex_);
        gate.running_ = false;
      }
      gate.freed_.notify_all();
    }
  } release{*this};
  return run();
}

std::optional<RunOutcome> SyncGate::try_run(const std::function<RunOutcome()>& run) {
  std::unique_lock lock(mutex_);
  if (running_) return std::nullopt;
  return run_marked(lock, run);
}

RunOutcome SyncGate::run_when_free(const std::function<RunOutcome()>& run) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return !running_; });
  return run_marked(lock, run);
}

bool SyncGate::busy() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace parvello::sync::worker
