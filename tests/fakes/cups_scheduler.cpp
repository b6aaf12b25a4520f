/*
 * Runs a private cupsd out of a temporary folder and reads back what its print queues send to
 * their device. start() fills the folder with links to the system's CUPS programs, the capture
 * backend and two configuration files, spawns cupsd and polls it with lpstat until it answers.
 * Queues are then managed by running the CUPS command line tools, which find this scheduler
 * through CUPS_SERVER in the environment. Printed jobs come back through the file system: the
 * backend writes one file per job into the queue's folder, and the captured and wait calls read
 * that folder. The destructor stops cupsd before it deletes the folder.
 */
#include "fakes/cups_scheduler.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace parvello::testing_support {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, so the error texts in start() can quote
// logs that cupsd has not written yet.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The capture backend: without arguments it names its device; with a job it stores the
// bytes (from the file argument or standard input) under the folder of its device URI.
constexpr const char* kCaptureBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "Parvello test capture"'
  exit 0
fi
dir="${DEVICE_URI#capture:}"
tmp="$dir/.job-$1.part"
if [ $# -ge 6 ]; then cat "$6" > "$tmp"; else cat > "$tmp"; fi
mv "$tmp" "$dir/job-$(printf '%06d' "$1").bin"
exit 0
)";

// ok is true only when the program ran and reported success. The returned text is its standard
// output followed by its standard error, or the runner's own error when there is no result.
std::string tool(const std::vector<std::string>& argv, bool& ok) {
  auto r = platform::run_process(argv, kHangBound);
  ok = r && r->success();
  if (!r) return r.error();
  return r->out + r->err;
}

std::string& reason_storage() {
  static std::string why;
  return why;
}

}  // namespace

// The static is initialised once, so a failed start is remembered and later calls return null
// without another try. Resetting the pointer runs the destructor, which cleans up whatever start()
// had already set up.
CupsScheduler* CupsScheduler::shared() {
  static std::unique_ptr<CupsScheduler> instance = [] {
    std::unique_ptr<CupsScheduler> s(new CupsScheduler());
    if (!s->start(reason_storage())) s.reset();
    return s;
  }();
  return instance.get();
}

const std::string& CupsScheduler::skip_reason() { return reason_storage(); }

bool CupsScheduler::start(std::string& why) {
  if (::geteuid() != 0) {
    why = "the capture backend needs root to run as root-owned 0700";
    return false;
  }
  char tmpl[] = "/tmp/parvello-cups-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    why = "no temporary folder";
    return false;
  }
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);
  for (const char* sub : {"state", "cache", "spool", "tmp", "bin", "bin/backend", "captured", "ppd"})
    fs::create_directories(dir_ / sub);
  ::chmod((dir_ / "tmp").c_str(), 01777);
  ::chmod((dir_ / "spool").c_str(), 0710);

  // The backend folder is not linked as a whole: it has to be a real folder here, so that the
  // capture backend can be added without writing into the system's own. Its entries are linked one
  // by one below.
  for (const auto& e : fs::directory_iterator("/usr/lib/cups")) {
    if (e.path().filename() == "backend") continue;
    fs::create_symlink(e.path(), dir_ / "bin" / e.path().filename());
  }
  for (const auto& e : fs::directory_iterator("/usr/lib/cups/backend"))
    fs::create_symlink(e.path(), dir_ / "bin/backend" / e.path().filename());
  const fs::path backend = dir_ / "bin/backend/capture";
  write_file(backend, kCaptureBackend);
  ::chmod(backend.c_str(), 0700);
  fs::copy_file("/etc/cups/raw.convs", dir_ / "raw.convs");
  fs::copy_file("/etc/cups/raw.types", dir_ / "raw.types");

  const std::string d = dir_.string();
  // State, spool, logs and programs all point into the private folder; only DataDir stays with the
  // system's CUPS data.
  write_file(dir_ / "cups-files.conf",
             "ServerRoot " + d + "\nStateDir " + d + "/state\nCacheDir " + d + "/cache\nRequestRoot " + d +
                 "/spool\nTempDir " + d + "/tmp\nAccessLog " + d + "/access_log\nErrorLog " + d +
                 "/error_log\nPageLog " + d + "/page_log\nPrintcap " + d +
                 "/printcap\nDataDir /usr/share/cups\nServerBin " + d + "/bin\nFileDevice Yes\nSystemGroup root\n");
  write_file(dir_ / "cupsd.conf", "Listen " + d +
                                      "/cups.sock\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                                      "LogLevel warn\n"
                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                      "</Policy>\n");

  const std::string conf = (dir_ / "cupsd.conf").string();
  const std::string files = (dir_ / "cups-files.conf").string();
  // The -f option keeps cupsd in the foreground, so pid_ is the scheduler itself and can be waited
  // for and signalled. args points into these strings, so argv must stay unchanged until the
  // spawn.
  std::vector<std::string> argv = {"cupsd", "-f", "-c", conf, "-s", files};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so standard error joins cupsd.out only because
  // descriptor 1 was opened before.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawnp(&pid_, "cupsd", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly. Setting pid_ back to -1 keeps the destructor
  // from signalling a process that was never started.
  if (rc != 0) {
    why = "cupsd cannot start";
    pid_ = -1;
    return false;
  }
  // Must be set before the first lpstat below, which inherits it and would otherwise ask the
  // system's scheduler.
  setenv("CUPS_SERVER", socket().c_str(), 1);

  const auto until = std::chrono::steady_clock::now() + kHangBound;
  while (std::chrono::steady_clock::now() < until) {
    bool ok = false;
    std::string out = tool({"lpstat", "-r"}, ok);
    if (ok && out.find("is running") != std::string::npos && out.find("not running") == std::string::npos) return true;
    int status = 0;
    // The child is reaped here when it has exited early, so its pid may be reused; with -1 the
    // destructor leaves that number alone.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why = "cupsd exited: " + read_file(dir_ / "error_log") + read_file(dir_ / "cupsd.out");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout pid_ stays set, because cupsd still runs and the destructor has to end it.
  why = "cupsd did not become ready: " + read_file(dir_ / "error_log");
  return false;
}

CupsScheduler::~CupsScheduler() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  unsetenv("CUPS_SERVER");
  std::error_code ec;
  // remove_all deletes the links themselves and does not follow them, so the system's CUPS files
  // stay. The error code keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// The capture folder has to exist before a job arrives, since the backend only writes into it. The
// backend gets it back by cutting "capture:" off the device URI.
bool CupsScheduler::add_queue(const std::string& name, bool make_default) {
  const fs::path out = capture_dir(name);
  fs::create_directories(out);
  ::chmod(out.c_str(), 0777);
  bool ok = false;
  tool({"lpadmin", "-p", name, "-E", "-v", "capture:" + out.string(), "-m", "raw"}, ok);
  if (!ok) return false;
  if (make_default) tool({"lpadmin", "-d", name}, ok);
  return ok;
}

bool CupsScheduler::add_driver_queue(const std::string& name, const std::string& model,
                                     const std::vector<std::string>& options) {
  const fs::path out = capture_dir(name);
  fs::create_directories(out);
  ::chmod(out.c_str(), 0777);
  std::vector<std::string> argv{"lpadmin", "-p", name, "-E", "-v", "capture:" + out.string(), "-m", model};
  for (const auto& o : options) argv.insert(argv.end(), {"-o", o});
  bool ok = false;
  tool(argv, ok);
  return ok;
}

bool CupsScheduler::admin(const std::vector<std::string>& argv) {
  bool ok = false;
  tool(argv, ok);
  return ok;
}

// The capture folder stays, so captured() still returns the old jobs, also after a queue of the
// same name is added again.
bool CupsScheduler::remove_queue(const std::string& name) {
  bool ok = false;
  tool({"lpadmin", "-x", name}, ok);
  return ok;
}

std::vector<std::string> CupsScheduler::captured(const std::string& name) const {
  std::vector<fs::path> files;
  std::error_code ec;
  // A queue without a folder gives an empty list through ec. Jobs still being written end in
  // ".part" and are passed over until the backend renames them.
  for (const auto& e : fs::directory_iterator(capture_dir(name), ec))
    if (e.path().extension() == ".bin") files.push_back(e.path());
  // Job numbers are padded to six digits, so sorting by name is sorting by number: job-000009
  // comes before job-000010.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f));
  return out;
}

std::size_t CupsScheduler::captured_count(const std::string& name) const {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(capture_dir(name), ec))
    if (e.path().extension() == ".bin") ++n;
  return n;
}

// When the limit runs out it returns what is there, which can be fewer than count; the caller
// checks the size.
std::vector<std::string> CupsScheduler::wait_for_jobs(const std::string& name, std::size_t count,
                                                      std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto jobs = captured(name);
  while (jobs.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jobs = captured(name);
  }
  return jobs;
}

}  // namespace parvello::testing_support
