#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace parvello::e2e {

// Asks the window of `pid` to close as a window manager's close button does
// (WM_DELETE_WINDOW); false while the process has no mapped window yet.
bool close_window_of(pid_t pid);

// Saves what the window of `pid` shows on the display as a PNG; an error text on failure.
std::optional<std::string> capture_window_of(pid_t pid, const std::filesystem::path& png);

// How many top-level windows of `pid` are mapped (a dialog over the window counts too).
int mapped_windows_of(pid_t pid);

// Types `text` into the window of `pid` as a USB scanner does, through the display's
// keyboard: the window takes the keyboard focus, then each key goes down and up with `gap`
// before it ("\n" is Enter). The X server keeps the pauses (XTest delays), not this
// process, so a busy test machine cannot stretch them. An error text on failure.
std::optional<std::string> type_on_display(pid_t pid, const std::string& text, std::chrono::milliseconds gap);

// The WM_CLASS of the window of `pid` as "name/class"; none while it has no mapped window.
std::optional<std::string> window_class_of(pid_t pid);

}  // namespace parvello::e2e
