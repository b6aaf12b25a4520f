#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "app/application.hpp"

// Start-up: the configuration, the window shell, the setup hook.
namespace parvello {

struct BackgroundTask {
  const char* name;
  std::function<void(app::AppHandle&)> spawn;
};

// The four background tasks, in the order they start.
std::span<const BackgroundTask> background_tasks();

// Runs once when the window exists: data directory, log, database, shared state,
// background tasks.
std::expected<void, std::string> setup_hook(app::Application& app, std::span<const BackgroundTask> tasks);
// The same, with a data directory chosen by the caller (tests).
std::expected<void, std::string> setup_in(app::Application& app, const std::filesystem::path& data_dir,
                                          std::span<const BackgroundTask> tasks);

// The whole application; returns the event loop's exit code.
int run(int argc, char** argv);

}  // namespace parvello
