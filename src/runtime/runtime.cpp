/*
 * Runs named work on two thread pools, on timers and on detached threads, and counts it so that
 * shutdown can wait for it. Posted work goes through tracked, which ties the count to the life of
 * the wrapped function; loops and fired timers raise and lower running_ themselves. mutex_ guards
 * that count and the stop request, and changed_ wakes both sleeping loops and a waiting shutdown.
 */
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <thread>

#include <asio/post.hpp>

#include "logging/log.hpp"

namespace parvello::runtime {

void run_guarded(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logging::error("parvello_lib::runtime", "Aufgabe " + name + " abgebrochen: " + e.what());
  } catch (...) {
    logging::error("parvello_lib::runtime", "Aufgabe " + name + " abgebrochen");
  }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  {
    // Requesting the stop under the mutex keeps a thread in sleep_for from testing its condition
    // just before the change and then missing the notification.
    std::lock_guard lock(mutex_);
    stop_.request_stop();
  }
  changed_.notify_all();
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

void Runtime::begin_work() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void Runtime::end_work() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

// Work counts from the moment it is handed over, so shutdown also waits for what is queued.
std::function<void()> Runtime::tracked(std::string name, std::function<void()> fn) {
  begin_work();
  // Ends the count when the last copy of the work is gone: run, or dropped unrun.
  std::shared_ptr<void> done(nullptr, [this](void*) { end_work(); });
  // Copies of this closure share done, whose deleter runs once, even for a null pointer.
  return [name = std::move(name), fn = std::move(fn), done] { run_guarded(name, fn); };
}

void Runtime::spawn(std::string name, std::function<void()> fn) {
  asio::post(workers_, tracked(std::move(name), std::move(fn)));
}

void Runtime::spawn_blocking(std::string name, std::function<void()> fn) {
  asio::post(blocking_, tracked(std::move(name), std::move(fn)));
}

void Runtime::after(std::chrono::milliseconds delay, std::string name, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
  // The handler owns the timer: if it were destroyed when this function returns, the wait would be
  // cancelled.
  timer->async_wait([this, timer, name = std::move(name), fn = std::move(fn)](const std::error_code& ec) {
    // A timer that fires while the application ends is dropped.
    if (ec || stopping()) return;
    begin_work();
    run_guarded(name, fn);
    end_work();
  });
}

void Runtime::spawn_loop(std::string name, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return;
    // Counted under the same lock as the stop check, so shutdown either sees this loop or it never
    // starts.
    ++running_;
  }
  std::thread([this, name = std::move(name), fn = std::move(fn)] {
    // Linux refuses thread names longer than 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run_guarded(name, fn);
    end_work();
  }).detach();
}

bool Runtime::stopping() const { return stop_.stop_requested(); }

bool Runtime::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, d, [this] { return stop_.stop_requested(); });
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
  }
  changed_.notify_all();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return running_ == 0; })) return false;
  // Pool threads may still need the mutex to change the count, so holding it during the joins
  // could block them forever.
  lock.unlock();
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
  return true;
}

void Runtime::join() {
  workers_.join();
  blocking_.join();
}

}  // namespace parvello::runtime
