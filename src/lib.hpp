#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "app/application.hpp"
#include "db/db.hpp"
#include "platform/shell.hpp"

// Start-up: the configuration, the window shell, the setup hook.
namespace parvello {

struct BackgroundTask {
  const char* name;
  std::function<void(app::AppHandle&)> spawn;
};

// The four background tasks, in the order they start.
std::span<const BackgroundTask> background_tasks();

// What the start shows over the window while the data are upgraded.
inline constexpr std::string_view kUpgradingText =
    "Daten werden aktualisiert …\nBei vielen Verkäufen dauert das einige Sekunden — bitte Parvello nicht beenden.";

// Runs once when the window exists: data directory, log, database, shared state,
// background tasks. `say` shows a text over the window; `hooks` reach into the
// database's opening (a test holds the upgrade there).
std::expected<void, std::string> setup_hook(app::Application& app, std::span<const BackgroundTask> tasks,
                                            const platform::StartNotice& say = {}, const db::OpenHooks& hooks = {});
// The same, with a data directory chosen by the caller (tests).
std::expected<void, std::string> setup_in(app::Application& app, const std::filesystem::path& data_dir,
                                          std::span<const BackgroundTask> tasks, const platform::StartNotice& say = {},
                                          const db::OpenHooks& hooks = {});

// The whole application; returns the event loop's exit code.
int run(int argc, char** argv);
// The same with hooks into the database's opening (the start test's harness).
int run_with(int argc, char** argv, const db::OpenHooks& hooks);

}  // namespace parvello
