/*
 * Passes log records to one process-wide logger, on the caller's thread; write drops those above
 * the maximum level and those that come before a logger is installed.
 */
#include "logging/log.hpp"

#include <atomic>

namespace parvello::logging {
namespace {
std::atomic<Logger*> installed{nullptr};
std::atomic<int> max{static_cast<int>(Level::Off)};
}  // namespace

// The exchange succeeds only from null, so the first logger stays even when two threads install at
// once.
bool install(Logger& logger) {
  Logger* expected = nullptr;
  return installed.compare_exchange_strong(expected, &logger);
}

void set_max_level(Level level) { max.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(max.load()); }

void write(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > max.load()) return;
  Logger* logger = installed.load();
  if (logger == nullptr) return;
  logger->log(level, target, message);
}

}  // namespace parvello::logging
