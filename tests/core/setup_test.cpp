/*
 * Runs the start-up hook on temporary data folders and checks what it leaves behind: the log, the
 * database, the registered state and the started tasks. The tasks handed to the hook just record
 * their names in a shared vector, so their order can be compared. Cases that need an untouched
 * process run as death tests and report back through the exit code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/application.hpp"
#include "db/db.hpp"
#include "lib.hpp"
#include "logging/file_logger.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::TempDir;

namespace {

std::unique_ptr<app::Application> make_app() {
  return std::make_unique<app::Application>(std::make_unique<runtime::Runtime>(2, 1),
                                            std::make_unique<testing_support::RecordingOpener>(),
                                            [](std::string_view, const Json&) {});
}

// Shared by the recording tasks and the tests of one process, so a test that compares the whole
// list has to clear it first.
std::vector<std::string> started;

const BackgroundTask kRecordingTasks[] = {
    {"sync::worker", [](app::AppHandle&) { started.push_back("sync::worker"); }},
    {"sync::tenant", [](app::AppHandle&) { started.push_back("sync::tenant"); }},
    {"sync::push", [](app::AppHandle&) { started.push_back("sync::push"); }},
    {"printing::queue",
     [](app::AppHandle& a) {
       // Also probes the order of start-up: if either state is still null here, the recorded name
       // differs and the comparison of the list fails.
       started.push_back(a.db_state() != nullptr && a.token_cache_state() != nullptr ? "printing::queue"
                                                                                     : "state missing");
     }},
};

}  // namespace

// Each case runs in a fresh process: the file log is set once per process.
TEST(SetupHookDeathTest, FirstStartCreatesFolderLogAndDatabaseAtTheSchemaVersion) {
  // The threadsafe style starts the test binary again for the child instead of only forking, so
  // globals such as `started` begin empty there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 2 for the hook itself, 3 for the first log line, 4
  // for the schema version.
  EXPECT_EXIT(
      {
        TempDir dir;
        auto data = dir.path() / "de.quorvex.parvello";
        auto app = make_app();
        auto r = setup_in(*app, data, kRecordingTasks);
        if (!r) std::exit(2);
        std::ifstream log(data / "logs" / "app.log");
        std::string first;
        std::getline(log, first);
        if (!first.ends_with("INFO  logging — App gestartet (Version 0.1.7, linux x86_64)")) std::exit(3);
        SQLite::Database conn((data / "parvello.db").string());
        if (db::scalar_i64(conn, "PRAGMA user_version") != db::kSchemaVersion) std::exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file of 4096 times 'z' has no SQLite header, so opening it fails. The hook must then return
// before it registers the database state or starts a task.
TEST(SetupHookDeathTest, CorruptDatabaseFailsWithTheStartMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir dir;
        std::ofstream(dir.path() / "parvello.db") << std::string(4096, 'z');
        auto app = make_app();
        auto r = setup_in(*app, dir.path(), kRecordingTasks);
        bool ok = !r && r.error().starts_with("Datenbank konnte nicht geöffnet werden: Datenbankfehler: ") &&
                  started.empty() && app->db_state() == nullptr;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SetupHookDeathTest, WithoutALogsFolderTheAppStillStartsAndLogsToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Needs both exit code 0 and the start line on standard error. The pattern is a regular
  // expression, hence the escaped parenthesis.
  EXPECT_EXIT(
      {
        TempDir dir;
        std::ofstream(dir.path() / "logs") << "a file, not a folder";
        auto app = make_app();
        auto r = setup_in(*app, dir.path(), kRecordingTasks);
        std::exit(r && app->db_state() != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "App gestartet \\(Version 0.1.7");
}

TEST(SetupHook, StartsTheFourTasksOnceInOrderAfterTheStateExists) {
  started.clear();
  TempDir dir;
  auto app = make_app();
  ASSERT_TRUE(setup_in(*app, dir.path(), kRecordingTasks));
  EXPECT_EQ(started, (std::vector<std::string>{"sync::worker", "sync::tenant", "sync::push", "printing::queue"}));
  // The hook ran the four tasks it was handed. This is the program's own list, which has five
  // entries and is compared by name without being started.
  auto names = background_tasks();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_STREQ(names[0].name, "sync::worker");
  EXPECT_STREQ(names[1].name, "sync::tenant");
  EXPECT_STREQ(names[2].name, "sync::push");
  EXPECT_STREQ(names[3].name, "printing::queue");
  EXPECT_STREQ(names[4].name, "shipping::label_takeup");
}
