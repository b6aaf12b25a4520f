#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace parvello::testing_support {

// Warnings and errors of this process, for the few checks that something is logged. The
// process has one logger; the first test that asks installs this one.
class CapturingLogger final : public logging::Logger {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(logging::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    if (level <= logging::Level::Warn) lines_.emplace_back(message);
  }
  void flush() override {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The process's capturing logger; none where another logger was installed first.
inline CapturingLogger* capturing_logger() {
  static CapturingLogger logger;
  static const bool installed = [] {
    const bool ok = logging::install(logger);
    if (ok) logging::set_max_level(logging::Level::Warn);
    return ok;
  }();
  return installed ? &logger : nullptr;
}

}  // namespace parvello::testing_support
