// The application's end: closing the window, SIGTERM and SIGINT stop the background tasks,
// wait for them, close the database and exit with status 0 — also right in a sync. And a
// run writes nothing of its own outside its data folder and the download folder.
#include <SQLiteCpp/SQLiteCpp.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/db.hpp"
#include "e2e/webdriver.hpp"
#include "e2e/x11_window.hpp"
#include "fakes/fake_ebay.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using parvello::testing_support::ebay_order;
using parvello::testing_support::FakeEbay;
namespace fs = std::filesystem;

std::string iso_now(int offset_secs) {
  std::time_t t = std::time(nullptr) + offset_secs;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

std::string read_file(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "keine Anzeige";
    app_env_ = std::make_unique<parvello::e2e::AppUnderDriver>(home_.path());
    fs::create_directories(downloads());
    std::ofstream(home_.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    // Every outside address points at loopback: the eBay fake, a relay port that refuses.
    auto db = parvello::testing_support::open_test_db(data_dir());
    auto g = db->lock();
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"ebay_use_mock", "1"},
                                                          {"ebay_mock_base", ebay_.base()},
                                                          {"relay_url", "http://127.0.0.1:1"},
                                                          {"trigger_mode", "poll"}}) {
      SQLite::Statement q(g.conn(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
      q.bind(1, key);
      q.bind(2, value);
      q.exec();
    }
  }

  fs::path data_dir() const { return home_.path() / "data" / "de.quorvex.parvello"; }
  fs::path downloads() const { return home_.path() / "home" / "Downloads"; }

  pid_t start() {
    pid_t pid = -1;
    const std::string binary = PARVELLO_BINARY;
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // The exit status, or -1000 - signal when it ended by a signal, or -1 when it hangs.
  static int wait_exit(pid_t pid) {
    int status = 0;
    if (parvello::testing_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }

  parvello::testing_support::TempDir home_;
  std::unique_ptr<parvello::e2e::AppUnderDriver> app_env_;
  FakeEbay ebay_;
};

TEST_F(Shutdown, TwentyEndsByWindowAndSignalAreCleanEvenDuringASync) {
  const char* ways[] = {"window", "SIGTERM", "window", "SIGINT"};
  std::size_t items_sold = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    const std::string way = ways[cycle % 4];
    SCOPED_TRACE(testing::Message() << "cycle " << cycle << " by " << way);
    // A new sale per start, so every start's sync has something to store.
    const std::string order = "O-" + std::to_string(cycle);
    ebay_.add_order(ebay_order(order, iso_now(-60), "kunde" + std::to_string(cycle % 3),
                               {{order + "-1", "Artikel A", "4.50"}, {order + "-2", "Artikel B", "7.00", 2}},
                               iso_now(0)));
    items_sold += 2;
    const std::size_t before = ebay_.requests_to("/sell/fulfillment/v1/order").size();
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    // The end comes as soon as the sync has asked eBay: the run is then in progress.
    // (A loaded machine may take seconds to start the window.)
    const bool asked = parvello::testing_support::wait_until([&] { return ebay_.requests_to("/sell/fulfillment/v1/order").size() > before; });
    if (!asked) ::kill(pid, SIGKILL);
    ASSERT_TRUE(asked) << "kein Abgleich";
    if (way == "window") {
      if (cycle == 0) {
        // The desktop entry's StartupWMClass names this window.
        std::optional<std::string> wm_class;
        parvello::testing_support::wait_until([&] { return (wm_class = parvello::e2e::window_class_of(pid)).has_value(); });
        EXPECT_EQ(wm_class.value_or("kein Fenster"), "de.quorvex.parvello/de.quorvex.parvello");
      }
      const bool sent = parvello::testing_support::wait_until([&] { return parvello::e2e::close_window_of(pid); });
      EXPECT_TRUE(sent) << "kein Fenster gefunden";
    } else {
      ::kill(pid, way == "SIGTERM" ? SIGTERM : SIGINT);
    }
    ASSERT_EQ(wait_exit(pid), 0);
  }

  const std::string log = read_file(data_dir() / "logs" / "app.log");
  EXPECT_EQ(log.find("vergiftet"), std::string::npos) << log;
  EXPECT_EQ(log.find("Aufgabe "), std::string::npos) << log;  // no task ended by an exception
  EXPECT_EQ(log.find("nicht beendet"), std::string::npos) << log;
  std::size_t ends = 0;
  for (auto at = log.find("Anwendung beendet"); at != std::string::npos; at = log.find("Anwendung beendet", at + 1))
    ++ends;
  EXPECT_EQ(ends, 20u);

  SQLite::Database db((data_dir() / "parvello.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  // Every stored order is whole: its buyer and both items, each item once.
  SQLite::Statement q(db,
                      "SELECT o.external_id, count(i.id), count(DISTINCT i.external_id), b.external_id "
                      "FROM orders o JOIN buyers b ON b.id = o.buyer_id LEFT JOIN order_items i ON i.order_id = o.id "
                      "GROUP BY o.id");
  std::size_t orders = 0;
  while (q.executeStep()) {
    ++orders;
    EXPECT_EQ(q.getColumn(1).getInt(), 2) << q.getColumn(0).getString();
    EXPECT_EQ(q.getColumn(2).getInt(), 2) << q.getColumn(0).getString();
    EXPECT_FALSE(q.getColumn(3).getString().empty());
  }
  EXPECT_GE(orders, 19u);  // the last start's sale may be left for the next start
  EXPECT_LE(orders * 2, items_sold);
}

TEST_F(Shutdown, ARunWritesNothingOutsideTheDataFolderAndTheDownloads) {
  const pid_t pid = start();
  ASSERT_GT(pid, 0);
  // Long enough for the page to load and the web process to settle.
  parvello::testing_support::wait_until([&] { return !ebay_.requests_to("/sell/fulfillment/v1/order").empty(); });
  std::this_thread::sleep_for(1500ms);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 0);

  std::vector<std::string> outside;
  for (auto it = fs::recursive_directory_iterator(home_.path()); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == data_dir() || p == downloads()) {
      it.disable_recursion_pending();
      continue;
    }
    // The private folders themselves and the download folder setting are the test's own.
    if (it->is_directory() || p == home_.path() / "config" / "user-dirs.dirs") continue;
    outside.push_back(fs::relative(p, home_.path()).string());
  }
  EXPECT_TRUE(outside.empty()) << testing::PrintToString(outside);
}

// A free loopback port (bound once and let go).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

// The environment a process started with, one "NAME=value" per entry.
std::vector<std::string> environment_of(pid_t pid) {
  std::vector<std::string> out;
  std::stringstream all(read_file("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string entry; std::getline(all, entry, '\0');) out.push_back(entry);
  return out;
}

struct ProcessInfo {
  pid_t pid = 0, parent = 0;
  std::string name;
};

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::stringstream rest(stat.substr(close + 1));
    std::string state;
    ProcessInfo p;
    p.pid = std::stoi(name);
    p.name = stat.substr(open + 1, close - open - 1);
    rest >> state >> p.parent;
    out.push_back(p);
  }
  return out;
}

// Every process started below `root`, at any depth.
std::vector<ProcessInfo> descendants(pid_t root) {
  const auto all = processes();
  std::vector<ProcessInfo> found;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& p : all)
      if (p.parent == parent) {
        found.push_back(p);
        parents.push_back(p.pid);
      }
  }
  return found;
}

std::string mount_namespace(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
}

TEST_F(Shutdown, AReleaseBuildListsNoInspectablePageAndItsWebProcessesRunInTheSandbox) {
  const int http_port = free_port(), server_port = free_port();
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + std::to_string(http_port)).c_str(), 1);
  ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(server_port)).c_str(), 1);
  const pid_t pid = start();
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ASSERT_GT(pid, 0);
  // The page is up once the first sync asked eBay; the web processes exist by then.
  parvello::testing_support::wait_until([&] { return !ebay_.requests_to("/sell/fulfillment/v1/order").empty(); });
  std::this_thread::sleep_for(1500ms);
  parvello::testing_support::wait_until([&] {
    for (const auto& p : descendants(pid))
      if (p.name.starts_with("WebKitWebProces")) return true;
    return false;
  });

  EXPECT_FALSE(accepts_connections(http_port));
  EXPECT_FALSE(accepts_connections(server_port));
  // No process of the window got the variables either; the web processes run in
  // WebKit's sandbox, in a mount namespace of their own.
  const auto below = descendants(pid);
  std::size_t web_processes = 0;
  for (const auto& p : below) {
    SCOPED_TRACE(p.name);
    for (const auto& e : environment_of(p.pid)) EXPECT_FALSE(e.starts_with("WEBKIT_INSPECTOR")) << e;
    if (p.name.starts_with("WebKitWebProces")) {
      ++web_processes;
      EXPECT_NE(mount_namespace(p.pid), mount_namespace(pid)) << "Webprozess ohne Sandbox";
    }
  }
  EXPECT_GT(web_processes, 0u);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 0);
}

}  // namespace
