#include "platform/opener_gio.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

// Only paths that do not exist: nothing is launched on the test machine.
TEST(GioOpener, AMissingFileIsNamedAndNothingIsLaunched) {
  parvello::testing_support::TempDir dir;
  auto opener = parvello::platform::make_gio_opener();
  const auto missing = dir.path() / "packliste-verkäufe.pdf";
  for (auto result : {opener->open_path(missing), opener->reveal(missing)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Datei nicht gefunden: " + missing.string());
  }
}

}  // namespace
