#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "e2e/webdriver.hpp"
#include "support/test_support.hpp"

namespace parvello::e2e {

// One window for a whole test suite (a start takes about a second): private folders,
// the driver, the program in its window with the page loaded. Suite names the fixture,
// so every suite has its own window.
template <class Suite>
class WindowSuite : public ::testing::Test {
 protected:
  // `prepare` runs after the private folders exist and before the program starts.
  static void start(const std::string& binary, const std::function<void()>& prepare = {}) {
    home_ = std::make_unique<testing_support::TempDir>();
    app_ = std::make_unique<AppUnderDriver>(home_->path());
    if (prepare) prepare();
    if (auto e = open_window(*app_, binary)) {
      app_.reset();
      FAIL() << *e;
    }
  }
  static void TearDownTestSuite() {
    app_.reset();
    home_.reset();
  }
  void SetUp() override {
    if (app_ == nullptr) GTEST_SKIP() << "Fenster nicht gestartet";
  }
  static nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    return call_through_page(*app_, cmd, args);
  }

  static inline std::unique_ptr<testing_support::TempDir> home_;
  static inline std::unique_ptr<AppUnderDriver> app_;
};

}  // namespace parvello::e2e
