#pragma once
#include <string>
#include <vector>

// WebKit opens its remote inspector to whoever connects when one of these variables is set
// at the start of a web context: any local user could then drive the page and, through the
// bridge, the core. A release build removes them before its web context exists. WebKit's
// own WebDriver starts the program with --automation and reaches it through a loopback
// inspector server; only that one is kept, and only then.
namespace parvello::platform::inspector_env {

// Removes the inspector variables from this process's environment; returns their names.
std::vector<std::string> remove_inspector_variables(bool automation);

}  // namespace parvello::platform::inspector_env
