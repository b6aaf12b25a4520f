#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Syncs asked for by the relay's notifications, run one after another on a thread of
// their own: every notification that comes while a sync runs or is already queued joins
// the one following sync, which starts as soon as the running one ends. A live burst of
// distinct sales therefore never waits beyond the sync under way. Only when nothing but
// repeats of notifications already asked for come in (a relay repeating itself), several
// during one sync, does the following sync wait a little, longer each round, so such a
// flood costs a handful of syncs; a new notification ends that wait at once. The stream
// is read on meanwhile.
namespace parvello::sync::push {

struct BurstPace {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{15000};
  // Waits out one pause; unset, the thread waits itself and a new notification or an
  // ending burst cuts it short. Tests pass one that notes the pause and returns.
  std::function<void(std::chrono::milliseconds)> wait = {};
};

class SyncBurst {
 public:
  // How many notification keys are remembered to tell a repeat from a new one.
  static constexpr std::size_t kRememberedKeys = 256;

  explicit SyncBurst(std::function<void()> run, BurstPace pace = {});
  // Runs a queued request still (unless discarded), then ends the thread.
  ~SyncBurst();
  SyncBurst(const SyncBurst&) = delete;
  SyncBurst& operator=(const SyncBurst&) = delete;

  // Asks for a sync; `key` is the notification's key ("kennung"), empty for a request of
  // no notification (the stream came up), which is never a repeat.
  void request(const std::string& key = {});
  // Drops a queued request (the application ends).
  void discard();
  // Waits until nothing runs and nothing is queued.
  void wait_idle();
  std::uint64_t runs() const;

 private:
  void loop();
  // Notes the key; true when it was asked for before.
  bool repeat(const std::string& key);

  std::function<void()> run_;
  BurstPace pace_;
  std::chrono::milliseconds pause_;
  // Requests since the last sync started: new ones and repeats.
  std::uint64_t fresh_ = 0;
  std::uint64_t repeats_ = 0;
  std::deque<std::string> keys_;
  std::set<std::string, std::less<>> known_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool queued_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::uint64_t runs_ = 0;
  std::thread thread_;
};

}  // namespace parvello::sync::push
