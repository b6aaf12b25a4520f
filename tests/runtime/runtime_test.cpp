#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using parvello::runtime::Runtime;

TEST(RuntimeShutdown, LoopsWakeFromTheirSleepAndQueuedWorkStillRuns) {
  Runtime rt(2, 2);
  std::atomic<int> loop_passes{0}, work_done{0}, timer_runs{0};
  std::promise<void> started;
  rt.spawn_loop("loop", [&] {
    started.set_value();
    while (rt.sleep_for(1h)) loop_passes++;
  });
  started.get_future().wait();
  // Work already handed over counts: it runs before shutdown returns.
  for (int i = 0; i < 4; ++i)
    rt.spawn_blocking("work", [&] {
      std::this_thread::sleep_for(50ms);
      work_done++;
    });
  rt.after(1h, "timer", [&] { timer_runs++; });

  // The loop's hour-long sleep ends at once; the bound only catches a hang.
  EXPECT_TRUE(rt.shutdown(120s));
  EXPECT_EQ(loop_passes, 0);
  EXPECT_EQ(work_done, 4);
  EXPECT_EQ(timer_runs, 0);
  EXPECT_TRUE(rt.stopping());
  EXPECT_FALSE(rt.sleep_for(1h));
  EXPECT_TRUE(rt.stop_token().stop_requested());

  // Nothing new starts once the runtime has stopped.
  std::atomic<bool> late{false};
  rt.spawn_loop("late", [&] { late = true; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late);
}

TEST(RuntimeShutdown, ALoopThatDoesNotStopMakesTheBoundedWaitFail) {
  auto rt = std::make_unique<Runtime>(1, 1);
  std::atomic<bool> release{false};
  rt->spawn_loop("stubborn", [&] {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt->shutdown(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  release = true;
  std::this_thread::sleep_for(50ms);
}
