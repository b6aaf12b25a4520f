// The real program started twice on one data folder: the second start leaves without
// opening the database and the first window stays; other data folders run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

// Starts the program on the world's data folder with the world's start options and
// without automation.
pid_t start(const parvello::e2e::AppWorld& world, const fs::path& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{PARVELLO_BINARY};
  for (const auto& a : world.start_args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The world has pointed this process's HOME and XDG folders at its own.
  pid_t pid = -1;
  if (::posix_spawn(&pid, PARVELLO_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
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

  // Every opening of a file in the data folder from now on is seen.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, data.c_str(), IN_OPEN | IN_CREATE), 0);

  const auto err = home.path() / "second.err";
  Started two{start(world, err)};
  ASSERT_GT(two.pid, 0);
  auto status = two.wait_exit();
  ASSERT_TRUE(status) << "Der zweite Start lief weiter";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file(err), "Parvello läuft bereits.\n");

  std::vector<std::string> opened;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len > 0) opened.emplace_back(ev->name);
      p += sizeof(inotify_event) + ev->len;
    }
  ::close(watch);
  for (const auto& name : opened) EXPECT_EQ(name.rfind("parvello.db", 0), std::string::npos) << name;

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
