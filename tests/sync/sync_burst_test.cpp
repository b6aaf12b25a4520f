#include "sync/sync_burst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

using namespace std::chrono_literals;
using parvello::sync::push::BurstPace;
using parvello::sync::push::SyncBurst;

namespace {

// A sync that takes `takes` and can be held at its start.
struct SlowSync {
  std::chrono::milliseconds takes{30};
  std::atomic<int> runs{0};
  std::atomic<bool> hold{false};
  void operator()() {
    runs++;
    while (hold) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(takes);
  }
};

}  // namespace

TEST(SyncBurst, RequestsWhileASyncRunsFoldIntoOneFollowingSync) {
  SlowSync sync;
  sync.hold = true;
  SyncBurst burst([&] { sync(); }, BurstPace{0ms, 0ms});
  burst.request();
  while (sync.runs == 0) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 50; ++i) burst.request();
  sync.hold = false;
  burst.wait_idle();
  EXPECT_EQ(sync.runs, 2);
}

// The pauses a burst took, noted instead of waited.
struct NotedPauses {
  std::mutex m;
  std::vector<std::chrono::milliseconds> taken;
  BurstPace pace(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    return BurstPace{first, longest, [this](std::chrono::milliseconds d) {
                       std::lock_guard lock(m);
                       taken.push_back(d);
                     }};
  }
  std::vector<std::chrono::milliseconds> all() {
    std::lock_guard lock(m);
    return taken;
  }
};

TEST(SyncBurst, ASingleRequestAfterASyncRunsAtOnce) {
  SlowSync sync;
  NotedPauses pauses;
  SyncBurst burst([&] { sync(); }, pauses.pace(2s, 2s));
  for (int i = 0; i < 3; ++i) {
    burst.request();
    burst.wait_idle();
  }
  EXPECT_EQ(sync.runs, 3);
  EXPECT_TRUE(pauses.all().empty()) << "no sale waits for a pause";
}

// Syncs that are each held until the test has sent that round's notifications, so what
// the burst sees does not depend on how fast the machine is.
class HeldSyncs {
 public:
  void run() {
    std::unique_lock lock(m_);
    const int round = ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ >= round; });
  }
  // Waits for the n-th sync to start, asks for these keys during it, then lets it end.
  void round(SyncBurst& burst, int n, const std::vector<std::string>& keys) {
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return started_ >= n; });
    }
    for (const auto& key : keys) burst.request(key);
    {
      std::lock_guard lock(m_);
      released_ = n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int started_ = 0, released_ = 0;
};

std::vector<std::string> repeated(const std::string& key, int n) { return std::vector<std::string>(n, key); }
std::vector<std::string> distinct(int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) out.push_back("12-" + std::to_string(i));
  return out;
}

TEST(SyncBurst, ALiveBurstOfDistinctSalesFoldsIntoTheNextSyncWhichStartsAtOnce) {
  HeldSyncs syncs;
  NotedPauses pauses;
  SyncBurst burst([&] { syncs.run(); }, pauses.pace(50ms, 200ms));
  burst.request("12-0");
  // Many sales during each sync: each round's are served by the one sync that follows.
  for (int n = 1; n <= 5; ++n) syncs.round(burst, n, distinct(n * 100, 40));
  syncs.round(burst, 6, {});
  burst.wait_idle();
  EXPECT_EQ(burst.runs(), 6u) << "201 notifications, six syncs";
  EXPECT_TRUE(pauses.all().empty()) << "no sale of a burst waits for a pause";
}

TEST(SyncBurst, OnlyAFloodOfRepeatsWaitsLongerEachRoundAndANewSaleEndsTheWait) {
  HeldSyncs syncs;
  NotedPauses pauses;
  SyncBurst burst([&] { syncs.run(); }, pauses.pace(50ms, 200ms));
  burst.request("12-1");
  // Five rounds of the same notification over and over, then one repeat during the last.
  for (int n = 1; n <= 5; ++n) syncs.round(burst, n, repeated("12-1", 200));
  syncs.round(burst, 6, {"12-1"});
  syncs.round(burst, 7, {});
  burst.wait_idle();
  EXPECT_EQ(burst.runs(), 7u) << "1,001 notifications, seven syncs";
  EXPECT_EQ(pauses.all(), (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 200ms, 200ms}));

  // Repeats mixed with a new sale: the new sale's sync does not wait.
  const std::size_t before = pauses.all().size();
  burst.request("12-1");
  std::vector<std::string> mixed = repeated("12-1", 50);
  mixed.push_back("12-2");
  syncs.round(burst, 8, mixed);
  syncs.round(burst, 9, {});
  burst.wait_idle();
  EXPECT_EQ(pauses.all().size(), before);

  // After a quiet round a new flood starts at the first pause again.
  burst.request("12-3");
  syncs.round(burst, 10, repeated("12-3", 200));
  syncs.round(burst, 11, {});
  burst.wait_idle();
  EXPECT_EQ(pauses.all().back(), 50ms);
}

TEST(SyncBurst, KeysAreRememberedOnlySoFar) {
  // Far more distinct sales than are remembered: the oldest count as new again, and
  // nothing but the remembered ones is kept.
  HeldSyncs syncs;
  NotedPauses pauses;
  SyncBurst burst([&] { syncs.run(); }, pauses.pace(50ms, 200ms));
  burst.request("12-0");
  syncs.round(burst, 1, distinct(1, static_cast<int>(SyncBurst::kRememberedKeys) + 10));
  // The first ten are forgotten: asked for again, they are new sales, not a flood.
  syncs.round(burst, 2, distinct(1, 10));
  syncs.round(burst, 3, {});
  burst.wait_idle();
  EXPECT_TRUE(pauses.all().empty());
}

TEST(SyncBurst, AQueuedRequestStillRunsWhenItEndsUnlessDiscarded) {
  SlowSync sync;
  sync.hold = true;
  {
    SyncBurst burst([&] { sync(); });
    burst.request();
    while (sync.runs == 0) std::this_thread::sleep_for(1ms);
    burst.request();
    burst.request();
    sync.hold = false;
  }
  EXPECT_EQ(sync.runs, 2);
  SlowSync other;
  other.hold = true;
  {
    SyncBurst burst([&] { other(); });
    burst.request();
    while (other.runs == 0) std::this_thread::sleep_for(1ms);
    burst.request();
    burst.discard();
    other.hold = false;
  }
  EXPECT_EQ(other.runs, 1);
}
