#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "platform/self_exec.hpp"

// The native window shell: GTK 3 + WebKitGTK on Linux. Nothing above src/platform
// includes GTK.
namespace parvello::platform {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (end-to-end tests).
  bool automation = false;
  // WebKit's own drawing (on the GPU where it can) instead of the CPU, for benchmarks.
  bool hardware_acceleration = false;
  // Where a second start of the program asks this one to bring its window to the front.
  std::optional<std::filesystem::path> present_socket;
  // The program as started, for the restart after an update.
  SelfProcess self;
  // Replaces the update feed's address (tests point it at a loopback fake); never the key.
  std::optional<std::string> update_feed;
};

// Tells the user, in a small window where there is a display, that the program is
// already running on this data folder.
void show_already_running(const std::string& text);

// Shows a text over the window while the start runs (the data being upgraded); callable
// from any thread.
using StartNotice = std::function<void(std::string_view text)>;
// Called once after the window exists and before any command is served, on a thread of
// its own while the window's loop paints; an error text is fatal (said in a dialog over
// the window, with nothing of the page to press behind it).
using SetupHook = std::function<std::expected<void, std::string>(app::Application&, const StartNotice&)>;
// Routes one page call; false when the name is not a command.
using CommandHandler = std::function<bool(app::AppHandle&, std::string_view, commands::Payload, commands::Responder)>;

// Builds the window from the configuration, runs the setup hook, serves commands and
// returns the event loop's exit code. Fatal errors before the loop end the program.
int run_shell(const config::AppConfig& config, const ShellOptions& options, SetupHook setup, CommandHandler handler);

}  // namespace parvello::platform
