/*
 * Checks how the app's commands report the log's path, return its newest lines and write messages
 * sent by the page. Each case runs in a child process and hands its result back as the exit code,
 * where 0 means passed. The commands depend on logging::init having run, not on a log file being
 * there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "logging/file_logger.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::RecordingApp;
using testing_support::TempDir;

// Each case runs in a fresh process: the file log is started at most once per process.
class LogCommandsDeathTest : public ::testing::Test {
 protected:
  // The child is started as a new process rather than forked, so logging::init is sure to be the
  // first call in it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

namespace {

int log_path_case() {
  RecordingApp app;
  std::filesystem::create_directories(app.data_dir() / "logs");
  std::ofstream(app.data_dir() / "logs" / "app.log") << "alt\n";
  // The file planted above must not count: before init there is no path and no line to return.
  bool before = app.call("log_path").value.is_null() && app.call("recent_log").value == Json::array();
  logging::init(app.data_dir());
  bool after = app.call("log_path").value == Json((app.data_dir() / "logs" / "app.log").string());
  return before && after ? 0 : 1;
}

int frontend_case() {
  RecordingApp app;
  logging::init(app.data_dir());
  // 2500 letters of two bytes each. The limit is 2000 characters, so 4000 bytes must remain; a cut
  // after 2000 bytes would keep only half of that.
  std::string umlauts;
  for (int i = 0; i < 2500; ++i) umlauts += "ä";
  // Levels are matched in lower case only: "WARN" and an empty level both fall back to INFO. Line
  // breaks are written as escapes, so a message cannot pose as a second log entry.
  struct Case {
    std::string level, message, line_end;
  } cases[] = {
      {"WARN", "gross", "INFO  ui — gross"},
      {"warn", "achtung", "WARN  ui — achtung"},
      {"error", "kaputt", "ERROR ui — kaputt"},
      {"", "leer", "INFO  ui — leer"},
      {"info", "zeile1\nFAKE ERROR db — x\r", "INFO  ui — zeile1\\nFAKE ERROR db — x\\r"},
      {"info", std::string(5000, 'x'), "INFO  ui — " + std::string(2000, 'x')},
      {"info", std::string(2000, 'y'), "INFO  ui — " + std::string(2000, 'y')},
      {"info", umlauts, "INFO  ui — " + umlauts.substr(0, 4000)},
  };
  int failed = 0;
  for (const auto& c : cases) {
    auto a = app.call("log_frontend", {{"level", c.level}, {"message", c.message}});
    // Fetches just the newest line, so each message must have been written as exactly one line
    // before the command answered.
    auto last = app.call("recent_log", {{"lines", 1}}).value;
    if (!a.ok || !a.value.is_null() || last.size() != 1 || !last[0].get<std::string>().ends_with(c.line_end)) {
      std::fprintf(stderr, "case %s failed: %s\n", c.level.c_str(), last.dump().c_str());
      ++failed;
    }
  }
  // The number of failed cases becomes the exit code, so 0 means that all of them passed.
  return failed;
}

}  // namespace

TEST_F(LogCommandsDeathTest, LogPathIsNullUntilTheLogIsStartedEvenWithAFileOnDisk) {
  EXPECT_EXIT(std::exit(log_path_case()), ::testing::ExitedWithCode(0), "");
}

TEST_F(LogCommandsDeathTest, PageMessagesAreCutLevelledAndStayOneLine) {
  EXPECT_EXIT(std::exit(frontend_case()), ::testing::ExitedWithCode(0), "");
}
