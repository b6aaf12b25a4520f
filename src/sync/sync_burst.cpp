/*
 * Turns any number of requests into runs on one thread. request() only sets a flag under the
 * mutex; loop() takes the flag, calls the callback with the mutex released, and decides from the
 * requests counted meanwhile whether to pause. One condition variable wakes both loop() and
 * wait_idle().
 */
#include "sync/sync_burst.hpp"

#include <algorithm>

namespace parvello::sync::push {

// thread_ is declared last, so the other members are initialised before loop() starts reading
// them.
SyncBurst::SyncBurst(std::function<void()> run, BurstPace pace)
    : run_(std::move(run)), pace_(pace), pause_(pace.first), thread_([this] { loop(); }) {}

SyncBurst::~SyncBurst() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SyncBurst::request() {
  {
    std::lock_guard lock(mutex_);
    if (running_) ++during_run_;
    queued_ = true;
  }
  changed_.notify_all();
}

void SyncBurst::discard() {
  std::lock_guard lock(mutex_);
  queued_ = false;
}

void SyncBurst::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queued_ && !running_; });
}

std::uint64_t SyncBurst::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void SyncBurst::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return queued_ || stopping_; });
    // Stopping ends the loop only when nothing is queued, which is how a last request still gets
    // its run.
    if (!queued_) return;
    queued_ = false;
    running_ = true;
    during_run_ = 0;
    ++runs_;
    lock.unlock();
    run_();  // the caller's run reports its own failures and never throws
    lock.lock();
    running_ = false;
    // With the default pace, successive floods pause 1000, 2000, 4000, 8000 and then 15000 ms.
    if (queued_ && during_run_ > 1) {
      // A flood: let it gather (an ending listener does not wait).
      if (pace_.wait) {
        lock.unlock();
        pace_.wait(pause_);
        lock.lock();
      } else {
        changed_.wait_for(lock, pause_, [&] { return stopping_; });
      }
      pause_ = std::min(pause_ * 2, pace_.longest);
    } else {
      pause_ = pace_.first;
    }
    changed_.notify_all();
  }
}

}  // namespace parvello::sync::push
