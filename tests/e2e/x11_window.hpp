#pragma once
#include <sys/types.h>

namespace parvello::e2e {

// Asks the window of `pid` to close as a window manager's close button does
// (WM_DELETE_WINDOW); false while the process has no mapped window yet.
bool close_window_of(pid_t pid);

}  // namespace parvello::e2e
