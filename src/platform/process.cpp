#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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

#ifdef __linux__
// The program as the search path finds it, as posix_spawnp would: the first executable
// one; EACCES when only files that may not run were found, ENOENT when none.
std::expected<std::string, int> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.reserve(dir.size() + 1 + name.size());
    candidate.append(dir).append("/").append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) error = EACCES;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

// fork and exec with the parent-death signal set in the child: the kernel kills the child
// when the thread that started it ends. Between fork and exec only async-signal-safe calls.
int spawn_ending_with_caller(pid_t& pid, const std::string& program, char* const args[], char* const envp[], int out_fd,
                             int err_fd) {
  Fd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return errno;
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the caller ended before the signal was set
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(program.c_str(), args, envp);
    const int e = errno;
    [[maybe_unused]] auto n = ::write(report_w.get(), &e, sizeof e);
    ::_exit(127);
  }
  report_w.reset();
  int e = 0;
  ssize_t got = -1;
  do {
    got = ::read(report_r.get(), &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e;
  }
  return 0;
}
#endif

}  // namespace

bool children_end_with_caller() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds time_limit,
                                                      const std::vector<std::string>& env_overrides,
                                                      const ProcessOptions& options) {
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
  char* const* envp = env_overrides.empty() ? environ : env.data();
  int rc = 0;
  if (options.ends_with_caller && children_end_with_caller()) {
#ifdef __linux__
    auto program = find_program(argv[0]);
    rc = program ? spawn_ending_with_caller(pid, *program, args.data(), envp, out_w.get(), err_w.get())
                 : program.error();
#endif
  } else {
    rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), envp);
  }
  if (rc != 0) return std::unexpected(errno_text(rc));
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
