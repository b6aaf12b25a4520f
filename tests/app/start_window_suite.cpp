// The start in the real window. While the data of the previous release are upgraded the
// window is painted and says so, and the page's commands wait; a data folder on a full or
// a read-only small disk is said in German in a dialog over a window that offers nothing
// of the page behind it. Runs in the test session (its own Xvfb, HOME and XDG folders).
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "db/db.hpp"
#include "db/migrations.hpp"
#include "e2e/webdriver.hpp"
#include "e2e/x11_window.hpp"
#include "support/hang_bound.hpp"
#include "support/previous_release.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;
using parvello::e2e::AppUnderDriver;
using parvello::testing_support::previous_release_file;
using parvello::testing_support::SmallDisk;
using parvello::testing_support::TempDir;
using parvello::testing_support::wait_until;
namespace fs = std::filesystem;
namespace db = parvello::db;

namespace {

const fs::path kShots = fs::path(PARVELLO_SCREENSHOT_DIR) / "start";

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the schema version over a read-only connection of its own, which closes on return, so a
// test can look at the file while the program is running.
std::int64_t version_of(const fs::path& file) {
  SQLite::Database c(file.string(), SQLite::OPEN_READONLY);
  return db::scalar_i64(c, "PRAGMA user_version");
}

// What a picture of the window shows: how much of it is the start cover's ground (the
// page's own dark colour, plain), how much of the strip where the page's sidebar would be,
// and how many light pixels (text) lie in its middle.
struct Picture {
  // Share of all pixels, from 0 to 1, that have exactly the cover's colour.
  double ground = 0;
  // The same share within the leftmost 200 columns.
  double sidebar_ground = 0;
  // A count and not a share, so it depends on the size of the window.
  int light_in_middle = 0;
};
Picture look_at(const fs::path& png) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  // A file that cannot be read as PNG gives zeros, which painted_window_of takes as not painted
  // yet.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return p;
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  long ground = 0, strip = 0, strip_ground = 0;
  for (int y = 0; y < h; ++y) {
    // Rows lie stride bytes apart, which may be more than 4 * w, so the start of a row is computed
    // in bytes.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      // cairo stores a pixel as a native 32-bit word with red in bits 16 to 23. The mask drops the
      // top byte, which holds alpha or nothing defined.
      const std::uint32_t px = row[x] & 0xFFFFFF;
      const bool plain = px == 0x0B0E12;
      ground += plain;
      if (x < 200) {
        ++strip;
        strip_ground += plain;
      }
      const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      // Light means that all three channels exceed 150. In a picture of 1200 by 900 the middle is
      // columns 301 to 899 and rows 301 to 599.
      if (y > h / 3 && y < 2 * h / 3 && x > w / 4 && x < 3 * w / 4 && r > 150 && g > 150 && b > 150)
        ++p.light_in_middle;
    }
  }
  p.ground = static_cast<double>(ground) / (static_cast<double>(w) * h);
  p.sidebar_ground = strip ? static_cast<double>(strip_ground) / static_cast<double>(strip) : 0;
  cairo_surface_destroy(s);
  return p;
}

// The window of `pid` once painted (a window just mapped is still black): its picture.
Picture painted_window_of(pid_t pid, const fs::path& png) {
  Picture p;
  // A value from capture_window_of counts as a failure, so the picture is read only after a
  // capture went through. If the wait gives up, the caller gets the last picture read, painted or
  // not.
  wait_until([&] { return !parvello::e2e::capture_window_of(pid, png) && (p = look_at(png)).ground > 0.5; });
  return p;
}

// The program started without automation, its output in a file.
struct Started {
  pid_t pid = -1;
  // Receives stdout and stderr together; the tests search it for messages and print it when an
  // expectation fails.
  fs::path out;
};
Started start(const std::string& binary, const fs::path& out) {
  Started s{-1, out};
  s.pid = ::fork();
  // The child sends both output streams to the file before exec, which keeps them open for the
  // program. If exec fails, _exit leaves without running the exit handlers copied from the test
  // process.
  if (s.pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return s;
}
// Asks it to end (SIGTERM, as the desktop does) and returns its exit code.
int end(const Started& s) {
  ::kill(s.pid, SIGTERM);
  int status = 0;
  // Polls with WNOHANG, so a program that ignores SIGTERM cannot block the suite. A result of -1
  // means that a signal ended it, -2 that it had to be killed; the last waitpid then collects it
  // so that no zombie stays.
  if (wait_until([&] { return ::waitpid(s.pid, &status, WNOHANG) == s.pid; }))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::kill(s.pid, SIGKILL);
  ::waitpid(s.pid, &status, 0);
  return -2;
}

// Gives every test a fresh home with the data folder already in it. The tests that launch the
// binary through start() need app as well, because making it sets the environment which their
// child process inherits.
struct StartWindow : ::testing::Test {
  TempDir home;
  // Declared after home and therefore destroyed before it, while the directory is still there.
  std::unique_ptr<AppUnderDriver> app;
  fs::path folder;

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use app without
    // checking it.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "keine Anzeige: scripts/test.sh startet Xvfb";
    app = std::make_unique<AppUnderDriver>(home.path());  // points HOME and XDG_* of this process there
    folder = app->data_home() / "de.quorvex.parvello";
    fs::create_directories(folder);
    fs::create_directories(kShots);
  }
};

// Holds the upgrade before its last migration by means of the harness's gate, examines the window
// and a pending command in that state, then opens the gate and checks that both move on.
TEST_F(StartWindow, TheFirstFrameWhileTheDataAreUpgradedSaysSoAndCommandsWaitForTheUpgrade) {
  previous_release_file(folder / "parvello.db", 300);
  const fs::path gate = home.path() / "gate";
  ::setenv("PARVELLO_TEST_MIGRATION_GATE", gate.c_str(), 1);
  // The variable has to be set just while the harness is launched. Unset again, it cannot hold up
  // a program started later from this process. A value in opened is an error.
  auto opened = parvello::e2e::open_window(*app, PARVELLO_START_HARNESS);
  ::unsetenv("PARVELLO_TEST_MIGRATION_GATE");
  ASSERT_FALSE(opened) << *opened;
  ASSERT_TRUE(wait_until([&] { return fs::exists(gate.string() + ".waiting"); })) << "the upgrade never began";

  // A call made now waits for the upgrade; it is neither refused nor answered.
  ASSERT_EQ(app->execute("window.__held = window.webkit.messageHandlers.parvello.postMessage({cmd: 'app.version', "
                         "args: {}}).then(v => 'beantwortet ' + v, e => 'abgewiesen ' + e); return true;")
                .value,
            true);
  // Races the held call against a timer of one second. An answer or a refusal would settle __held
  // with a text of its own, so "wartet" wins only while the call is still pending.
  auto still = app->execute_async(
      "return await Promise.race([window.__held, new Promise(r => setTimeout(() => r('wartet'), 1000))]);");
  EXPECT_EQ(still.value, "wartet");

  ASSERT_FALSE(app->screenshot(kShots / "upgrading.png"));
  const Picture upgrading = look_at(kShots / "upgrading.png");
  EXPECT_GT(upgrading.ground, 0.9) << "the cover, painted (a window left black has none of it)";
  EXPECT_GT(upgrading.sidebar_ground, 0.99) << "nothing of the page shows through";
  EXPECT_GT(upgrading.light_in_middle, 200) << "its text in the middle";
  EXPECT_NE(read_all(folder / "logs" / "app.log").find("Die Daten werden für diese Version aktualisiert"),
            std::string::npos);
  // The hold comes before the last migration, so the stored version is one short.
  EXPECT_EQ(version_of(folder / "parvello.db"), db::kSchemaVersion - 1);

  // The harness polls for this file every 20 ms and goes on once it exists; what is written in it
  // does not matter.
  std::ofstream(gate) << "weiter";
  // The first poll registers a handler that stores the answer and itself returns false; a later
  // poll finds the answer. A refusal ends the wait too, since __held turns it into text, and the
  // prefix check below tells the two apart.
  ASSERT_TRUE(
      app->wait_until("return window.__heldAnswer !== undefined || (window.__held.then(v => "
                      "window.__heldAnswer = v), false);",
                      60s));
  EXPECT_TRUE(app->execute("return window.__heldAnswer;").value.get<std::string>().starts_with("beantwortet "))
      << app->execute("return window.__heldAnswer;").value;
  ASSERT_FALSE(app->screenshot(kShots / "upgraded.png"));
  EXPECT_LT(look_at(kShots / "upgraded.png").sidebar_ground, 0.9) << "the page, once the start is done";
  app->close_session();
  EXPECT_EQ(version_of(folder / "parvello.db"), db::kSchemaVersion);
}

// Starts the program twice on the same folder. With the disk filled it has to explain itself, exit
// with 1 and leave the database unchanged byte for byte; with space freed it has to upgrade that
// same file and exit with 0.
TEST_F(StartWindow, ADiskTooFullForTheUpgradeIsSaidInGermanAndTheNextStartAfterFreeingSpaceUpgrades) {
  SmallDisk disk(folder, 8 * 1024);
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  previous_release_file(folder / "parvello.db", 1200);
  const std::string before = read_all(folder / "parvello.db");
  disk.fill(256 * 1024);

  const auto run = start(PARVELLO_BINARY, home.path() / "full.out");
  // Two mapped windows stand for the main window and the dialog over it; the successful start
  // below waits for just one.
  ASSERT_TRUE(wait_until([&] { return parvello::e2e::mapped_windows_of(run.pid) >= 2; })) << "no dialog over the window\n"
                                                                                        << read_all(run.out);
  const Picture shown = painted_window_of(run.pid, kShots / "full-disk.png");
  EXPECT_GT(shown.sidebar_ground, 0.95) << "no page (and none of its buttons) behind the dialog";
  EXPECT_EQ(end(run), 1);
  // Read after the program has ended, so its output is complete.
  const std::string out = read_all(run.out);
  EXPECT_NE(out.find("Für die Aktualisierung werden etwa "), std::string::npos) << out;
  EXPECT_NE(out.find(" MB freier Platz gebraucht, auf dem Datenträger des Datenordners „" + folder.string()),
            std::string::npos)
      << out;
  // SQLite's own English message must not show through.
  EXPECT_EQ(out.find("database or disk is full"), std::string::npos) << out;
  EXPECT_EQ(read_all(folder / "parvello.db"), before) << "the file stays as it was";
  EXPECT_FALSE(fs::exists(folder / "parvello.db-wal")) << "no log left behind";

  disk.free_space();
  const auto again = start(PARVELLO_BINARY, home.path() / "freed.out");
  EXPECT_TRUE(wait_until([&] { return version_of(folder / "parvello.db") == db::kSchemaVersion; }))
      << read_all(again.out);
  ASSERT_TRUE(wait_until([&] { return parvello::e2e::mapped_windows_of(again.pid) >= 1; }));
  EXPECT_EQ(end(again), 0) << read_all(again.out);
}

TEST_F(StartWindow, AReadOnlyDataFolderIsSaidInGermanNamingTheFolder) {
  SmallDisk disk(folder, 4 * 1024);
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  { ASSERT_TRUE(db::open(folder / "parvello.db")); }
  // The braces above close the database first, because a file still open for writing makes a
  // read-only remount fail with EBUSY. Creating it beforehand means that the program meets an
  // existing database which it cannot write.
  ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);

  const auto run = start(PARVELLO_BINARY, home.path() / "readonly.out");
  ASSERT_TRUE(wait_until([&] { return parvello::e2e::mapped_windows_of(run.pid) >= 2; })) << "no dialog over the window\n"
                                                                                        << read_all(run.out);
  EXPECT_GT(painted_window_of(run.pid, kShots / "read-only.png").sidebar_ground, 0.95) << "no page behind the dialog";
  EXPECT_EQ(end(run), 1);
  const std::string out = read_all(run.out);
  EXPECT_NE(out.find("Datenbank konnte nicht geöffnet werden: Der Datenordner „" + folder.string() +
                     "“ ist schreibgeschützt"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("readonly database"), std::string::npos) << out;
}

}  // namespace
