#pragma once
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace parvello::testing_support {

// Warnings and errors of this process, for the checks that something went to the log.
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
  // Whether a logged line holds every one of the parts.
  bool logged(std::initializer_list<std::string_view> parts) const {
    for (const auto& line : lines()) {
      bool all = true;
      for (auto p : parts) all = all && line.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The process's capturing logger, installed at the first call; none where another logger
// was installed first (a test then skips its look at the log).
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
