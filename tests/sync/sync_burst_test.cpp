#include "sync/sync_burst.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(SyncBurst, ASingleRequestAfterASyncRunsAtOnce) {
  SlowSync sync;
  SyncBurst burst([&] { sync(); }, BurstPace{2s, 2s});
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    burst.request();
    burst.wait_idle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << i;
  }
  EXPECT_EQ(sync.runs, 3);
}

TEST(SyncBurst, AFloodWaitsLongerEachRoundAndCostsAHandfulOfSyncs) {
  SlowSync sync;
  sync.takes = 5ms;
  SyncBurst burst([&] { sync(); }, BurstPace{50ms, 200ms});
  // 1,000 requests over about a second, the way a relay repeating itself sends them.
  for (int i = 0; i < 1000; ++i) {
    burst.request();
    std::this_thread::sleep_for(1ms);
  }
  burst.wait_idle();
  EXPECT_LE(sync.runs, 12);
  EXPECT_GE(sync.runs, 2);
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
