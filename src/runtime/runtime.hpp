#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

// The async runtime: a pool of worker threads for tasks and asynchronous commands,
// a blocking pool for work that waits on files and tools, timers and detached tasks.
namespace parvello::runtime {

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
  void spawn_loop(std::string name, std::function<void()> fn);

  // Stops accepting work and waits for queued work (tests only; the app never joins).
  void join();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs fn, logging an escaped exception under the task's name instead of ending the process.
void run_guarded(const std::string& name, const std::function<void()>& fn);

}  // namespace parvello::runtime
