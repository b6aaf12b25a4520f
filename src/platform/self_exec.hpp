#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The running program as it was started, so a restart after an update starts the new
// file under the installed path with the same arguments.
namespace parvello::platform {

struct SelfProcess {
  std::filesystem::path executable;  // the installed path, resolved at start
  std::vector<std::string> argv;     // the original arguments, program name first
};

// Reads the executable's path at start: after an update's rename /proc/self/exe names
// the replaced (deleted) file.
SelfProcess record_self(int argc, char** argv);

// Why exec_self would fail before trying it (no known path, not an executable file), as
// the same German text; none when it can be tried.
std::optional<std::string> exec_blocker(const SelfProcess& self);

// Replaces this process by the program at its installed path with its arguments.
// Returns only when that fails, with the German error text.
std::string exec_self(const SelfProcess& self);

}  // namespace parvello::platform
