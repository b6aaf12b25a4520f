#include "sync/sync_burst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

TEST(SyncBurst, AFloodWaitsLongerEachRoundAndCostsAHandfulOfSyncs) {
  // Each sync is held until the test has sent that round's notifications, so what the
  // burst sees does not depend on how fast the machine is.
  std::mutex m;
  std::condition_variable cv;
  int started = 0, released = 0;
  auto run = [&] {
    std::unique_lock lock(m);
    const int round = ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= round; });
  };
  NotedPauses pauses;
  SyncBurst burst(run, pauses.pace(50ms, 200ms));
  auto round = [&](int n, int requests) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return started >= n; });
    }
    for (int i = 0; i < requests; ++i) burst.request();
    {
      std::lock_guard lock(m);
      released = n;
    }
    cv.notify_all();
  };
  burst.request();
  // Five rounds of a flood (many notifications during each sync), then one during the last.
  for (int n = 1; n <= 5; ++n) round(n, 200);
  round(6, 1);
  round(7, 0);
  burst.wait_idle();
  EXPECT_EQ(burst.runs(), 7u) << "1,001 notifications, seven syncs";
  EXPECT_EQ(pauses.all(), (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms, 200ms, 200ms}));

  // After a quiet round a new flood starts at the first pause again.
  burst.request();
  round(8, 200);
  round(9, 0);
  burst.wait_idle();
  EXPECT_EQ(pauses.all().back(), 50ms);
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
