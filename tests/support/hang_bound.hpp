#pragma once
#include <chrono>
#include <thread>

namespace parvello::testing_support {

// How long a test waits for something it expects before it gives up. It only ends a test
// that hangs: an expected event comes long before it, on any machine however busy.
inline constexpr std::chrono::seconds kHangBound{120};

// A tool's time limit where a test lets a stand-in run into it on purpose: far beyond what
// the stand-in does before it hangs (start, print a line, hand a job to CUPS) on any machine.
inline constexpr std::chrono::seconds kToolLimitReachedLate{10};

// Polls until `done` holds; false only once the bound has passed without it.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds bound = kHangBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace parvello::testing_support
