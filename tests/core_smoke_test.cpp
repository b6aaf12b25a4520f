/*
 * Sends one command through a test application and expects a handled, successful array answer.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

TEST(CoreSmoke, RecentLogAnswersThroughTheDispatcher) {
  parvello::testing_support::RecordingApp app;
  auto a = app.call("recent_log", {});
  ASSERT_TRUE(a.handled);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_array());
}
