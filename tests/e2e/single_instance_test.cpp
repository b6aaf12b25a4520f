// The real program started twice on one data folder: the second start leaves without
// opening the database and the first window stays; other data folders run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_suite.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The world's addresses pointed at its fakes; nothing syncs on its own.
void prepare(parvello::e2e::AppWorld& world) {
  world.set_setting("relay_url", world.relay().base_url());
  world.set_setting("ebay_mock_base", world.ebay().base());
  world.set_setting("trigger_mode", "manual");
}

// Whether strace can follow a program here (a container may forbid ptrace).
bool can_trace() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// Starts the program on the world's data folder with the world's start options and
// without automation; with `trace`, under strace, which writes every file it and its
// threads open there.
pid_t start(const parvello::e2e::AppWorld& world, const fs::path& stderr_file,
            const std::optional<fs::path>& trace = std::nullopt) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args;
  if (trace) args = {"strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat,connect", "-o", trace->string()};
  args.push_back(PARVELLO_BINARY);
  for (const auto& a : world.start_args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The world has pointed this process's HOME and XDG folders at its own.
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A started copy; whatever way the test leaves, it does not leave the copy running.
struct Started {
  pid_t pid = -1;
  explicit Started(pid_t started) : pid(started) {}
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() { stop(); }

  // The exit code once it has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = parvello::testing_support::kHangBound) {
    int status = 0;
    if (pid <= 0) return std::nullopt;
    if (!parvello::testing_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
      return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!wait_exit()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// Up once its window listens for a second start.
bool wait_until_up(const parvello::e2e::AppWorld& world, Started& copy) {
  return parvello::testing_support::wait_until([&] {
    return fs::exists(world.data_dir() / "parvello.sock") || copy.wait_exit(std::chrono::milliseconds(0));
  }) && copy.pid > 0;
}

std::string read_file(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

TEST(SingleInstance, ASecondStartOnTheSameFolderLeavesWithoutOpeningTheDatabase) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "Keine Anzeige: scripts/test.sh startet Xvfb";
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  const fs::path data = world.data_dir();
  prepare(world);

  Started one{start(world, home.path() / "first.err")};
  ASSERT_GT(one.pid, 0);
  ASSERT_TRUE(wait_until_up(world, one)) << read_file(home.path() / "first.err");

  // The second start's own openings are seen (the first copy opens its files meanwhile,
  // however long its start takes on a busy machine).
  const bool traced = can_trace();
  const auto trace = home.path() / "second.trace";
  const auto err = home.path() / "second.err";
  Started two{start(world, err, traced ? std::optional(trace) : std::nullopt)};
  ASSERT_GT(two.pid, 0);
  auto status = two.wait_exit();
  ASSERT_TRUE(status) << "Der zweite Start lief weiter";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file(err), "Parvello läuft bereits.\n");

  if (traced) {
    const std::string seen = read_file(trace);
    EXPECT_NE(seen.find("parvello.lock"), std::string::npos) << "strace sah die Prüfung der Sperre nicht:\n" << seen;
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.find((data / "parvello.db").string()), std::string::npos) << line;
  } else {
    std::cout << "[ note ] strace kann hier keinem Programm folgen: die geöffneten Dateien bleiben ungeprüft\n";
  }

  // The first copy runs on and has been asked to come to the front.
  EXPECT_FALSE(one.wait_exit(500ms));
  EXPECT_TRUE(parvello::testing_support::wait_until([&] {
    return read_file(data / "logs" / "app.log").find("Fenster nach vorn geholt") != std::string::npos;
  }));

  // Another data folder is another installation: it starts beside the first.
  parvello::testing_support::TempDir other_home;
  parvello::e2e::AppWorld other(other_home.path());
  prepare(other);
  Started three{start(other, other_home.path() / "third.err")};
  ASSERT_GT(three.pid, 0);
  EXPECT_TRUE(wait_until_up(other, three)) << read_file(other_home.path() / "third.err");
  three.stop();
  one.stop();
}

}  // namespace
