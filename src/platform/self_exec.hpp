#pragma once
#include <filesystem>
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

// Replaces this process by the program at its installed path with its arguments.
// Returns only when that fails, with the German error text.
std::string exec_self(const SelfProcess& self);

}  // namespace parvello::platform
