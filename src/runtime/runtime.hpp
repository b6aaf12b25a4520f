#pragma once
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

// The async runtime: a pool of worker threads for tasks and asynchronous commands,
// a blocking pool for work that waits on files and tools, timers and background loops.
// At the end the application stops it: loops see the stop at their next wait, and
// shutdown waits a bounded time for every running piece of work.
namespace parvello::runtime {

// How long the end of the program (closing the window, a restart) waits for running work.
inline constexpr std::chrono::seconds kShutdownLimit{5};

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs fn on a worker thread, detached. Exceptions are caught and logged.
  void spawn(std::string name, std::function<void()> fn);
  // Runs fn on the blocking pool.
  void spawn_blocking(std::string name, std::function<void()> fn);
  // Runs fn on a worker thread after the delay.
  void after(std::chrono::milliseconds delay, std::string name, std::function<void()> fn);
  // Long-running loops get a named thread of their own, so they never starve the pool.
  // Not started once the runtime is stopping.
  void spawn_loop(std::string name, std::function<void()> fn);

  // Whether the application is ending; loops end at their next wait.
  bool stopping() const;
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Waits for the given time; false (at once or early) when the runtime is stopping.
  bool sleep_for(std::chrono::milliseconds d);

  // Asks every loop to stop, drops timers that have not fired, and waits up to `limit`
  // until no loop and no work item runs any more; then the pools are joined. False when
  // something was still running at the limit (the pools are left alone then).
  bool shutdown(std::chrono::milliseconds limit);

  // Stops accepting work and waits for queued work (tests only; the app never joins).
  void join();

 private:
  // The count of running loops and work items.
  void begin_work();
  void end_work();
  std::function<void()> tracked(std::string name, std::function<void()> fn);

  // Declared before the pools: work dropped when a pool ends still reports to them.
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs fn, logging an escaped exception under the task's name instead of ending the process.
void run_guarded(const std::string& name, const std::function<void()>& fn);

}  // namespace parvello::runtime
