#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Syncs asked for by the relay's notifications, run one after another on a thread of
// their own: a request that comes while a sync runs or is already queued joins the one
// following sync. While notifications keep pouring in (several during one sync), the
// following sync waits a little, longer each round, so a flood costs a handful of syncs,
// not one per sync's duration. A single sale's notification never waits. The stream is
// read on meanwhile.
namespace parvello::sync::push {

struct BurstPace {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{15000};
  // Waits out one pause; unset, the thread waits itself and an ending burst cuts it short.
  // Tests pass one that notes the pause and returns.
  std::function<void(std::chrono::milliseconds)> wait = {};
};

class SyncBurst {
 public:
  explicit SyncBurst(std::function<void()> run, BurstPace pace = {});
  // Runs a queued request still (unless discarded), then ends the thread.
  ~SyncBurst();
  SyncBurst(const SyncBurst&) = delete;
  SyncBurst& operator=(const SyncBurst&) = delete;

  void request();
  // Drops a queued request (the application ends).
  void discard();
  // Waits until nothing runs and nothing is queued.
  void wait_idle();
  std::uint64_t runs() const;

 private:
  void loop();

  std::function<void()> run_;
  BurstPace pace_;
  std::chrono::milliseconds pause_;
  std::uint64_t during_run_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool queued_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::uint64_t runs_ = 0;
  std::thread thread_;
};

}  // namespace parvello::sync::push
