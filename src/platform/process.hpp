#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <vector>

// Runs a program as a child process: an argument vector (never a shell), found through
// the search path, with the application's environment, standard input from /dev/null,
// standard output and error collected completely, and a time limit after which the
// child is killed by its pid.
namespace parvello::platform {

struct ProcessOutput {
  int exit_status = 0;     // valid when the child exited on its own
  bool exited = false;     // false when it ended by a signal (or was killed at the limit)
  bool timed_out = false;  // killed because the limit passed
  std::string out;
  std::string err;

  bool success() const { return exited && exit_status == 0 && !timed_out; }
};

struct ProcessOptions {
  // The child is killed when the calling thread ends, the application's end (a crash
  // included) among it: a tool that may act on an outside service never outlives the
  // application that would have to learn its outcome (on Linux; elsewhere it may).
  bool ends_with_caller = false;
};
// Whether ends_with_caller holds on this system.
bool children_end_with_caller();

// argv[0] is the program. The error is the system's text when the child cannot be
// started (program missing, not executable, no pipes).
// env_overrides ("NAME=value") replace or add those variables in the child's environment.
std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds time_limit,
                                                      const std::vector<std::string>& env_overrides = {},
                                                      const ProcessOptions& options = {});

}  // namespace parvello::platform
