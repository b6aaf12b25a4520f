#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace parvello::platform {
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void take(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Pipe ends are close-on-exec, so a child started at the same time by another thread
// never inherits them (it would keep this child's output open).
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.take(fds[0]);
  write_end.take(fds[1]);
  return true;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&a_); }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&a_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&a_); }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds time_limit,
                                                      const std::vector<std::string>& env_overrides) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(errno_text(ENOENT));
  Fd out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return std::unexpected(errno_text(errno));

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_w.get(), STDERR_FILENO);

  // The child starts with default signal handling and an empty signal mask, whatever
  // the calling thread had set up.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The application's environment with the overridden names left out, the overrides added.
  std::vector<char*> env;
  if (!env_overrides.empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool overridden = false;
      for (const auto& o : env_overrides) overridden = overridden || std::string_view(o).starts_with(name);
      if (!overridden) env.push_back(*e);
    }
    for (const auto& o : env_overrides) env.push_back(const_cast<char*>(o.c_str()));
    env.push_back(nullptr);
  }

  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(),
                              env_overrides.empty() ? environ : env.data());
      rc != 0)
    return std::unexpected(errno_text(rc));
  out_w.reset();
  err_w.reset();

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool out_open = true, err_open = true;
  bool reaped = false;
  int wstatus = 0;
  // After the child has ended, output still held open by a grandchild is read for a short while only.
  std::chrono::steady_clock::time_point drain_until{};

  while (out_open || err_open) {
    auto now = std::chrono::steady_clock::now();
    if (!reaped && now >= deadline) break;
    if (reaped && now >= drain_until) break;
    auto wait_until = reaped ? drain_until : deadline;
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait_until - now).count();
    int timeout = static_cast<int>(std::clamp<long long>(wait_ms, 0, 100));

    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == out_r.get() ? result.out : result.err;
      if (got > 0) {
        target.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (fds[i].fd == out_r.get() ? out_open : err_open) = false;
      }
    }
    if (!reaped) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        reaped = true;
        drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      }
    }
  }

  // The child closed its output but may still run: wait for it within the limit.
  while (!reaped) {
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  if (!result.timed_out && WIFEXITED(wstatus)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(wstatus);
  }
  return result;
}

}  // namespace parvello::platform
