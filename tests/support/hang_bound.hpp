#pragma once
#include <chrono>

namespace parvello::testing_support {

// How long a test waits for something it expects before it gives up. It only ends a test
// that hangs: an expected event comes long before it, on any machine however busy.
inline constexpr std::chrono::seconds kHangBound{120};

}  // namespace parvello::testing_support
