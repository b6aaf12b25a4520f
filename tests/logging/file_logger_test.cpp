/*
 * Checks log lines first as strings built by format_line, then as bytes in a real file that a
 * FileLogger writes into a temporary directory. Each test that needs a file makes its own
 * directory, so no log content passes from one test to the next. The files are read while the
 * logger still exists, so a line has to be visible to other readers as soon as log returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "logging/file_logger.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::TempDir;

namespace {
// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// a second one that other text is present.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

// Both own prefixes go, "parvello_lib::" and "parvello::", while a foreign target such as glib
// stays whole. The level is padded to five characters, which is why INFO and WARN are followed by
// two blanks and ERROR by one.
TEST(FileLogger, LineFormatStripsTheLibraryPrefix) {
  EXPECT_EQ(logging::format_line("2026-12-16 09:00:00", logging::Level::Info, "parvello_lib::db", "offen"),
            "2026-12-16 09:00:00 INFO  db — offen");
  EXPECT_EQ(logging::format_line("t", logging::Level::Warn, "parvello_lib::ui", "x"), "t WARN  ui — x");
  EXPECT_EQ(logging::format_line("t", logging::Level::Error, "parvello::main", "x"), "t ERROR main — x");
  EXPECT_EQ(logging::format_line("t", logging::Level::Error, "glib", "x"), "t ERROR glib — x");
}

TEST(FileLogger, OwnModulesLogFromInfoLibrariesFromWarn) {
  TempDir dir;
  logging::FileLogger log(dir.path() / "app.log");
  struct Case {
    logging::Level level;
    const char* target;
    bool written;
  } cases[] = {
      {logging::Level::Info, "parvello_lib::db", true},   {logging::Level::Debug, "parvello_lib::db", false},
      {logging::Level::Info, "webkit", false},            {logging::Level::Warn, "webkit", true},
      {logging::Level::Error, "glib", true},              {logging::Level::Trace, "parvello_lib::db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(log.enabled(c.level, c.target), c.written) << c.target;
  // log applies the same filter as enabled by itself; callers need not ask first.
  log.log(logging::Level::Info, "parvello_lib::db", "geschrieben");
  log.log(logging::Level::Debug, "parvello_lib::db", "verworfen");
  log.log(logging::Level::Info, "webkit", "verworfen");
  std::string content = read_file(dir.path() / "app.log");
  EXPECT_NE(content.find("INFO  db — geschrieben\n"), std::string::npos);
  EXPECT_EQ(content.find("verworfen"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLogger, RotatesOnceTheFileHasReachedTwoMebibytes) {
  // One byte below the limit the line is appended; exactly at the limit the file moves to
  // app.1.log before the line is written.
  for (std::uintmax_t size : {logging::kRotateAtBytes - 1, logging::kRotateAtBytes}) {
    TempDir dir;
    auto path = dir.path() / "app.log";
    // The temporary stream closes at the end of the statement, so all bytes are in the file before
    // the logger opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'a');
    std::ofstream(dir.path() / "app.1.log") << "old generation\n";
    logging::FileLogger log(path);
    log.log(logging::Level::Info, "parvello_lib::db", "neue Zeile");
    const bool rotated = size == logging::kRotateAtBytes;
    SCOPED_TRACE(size);
    if (rotated) {
      // An exact match shows that the older generation was replaced, not appended to.
      EXPECT_EQ(std::filesystem::file_size(dir.path() / "app.1.log"), size);
      EXPECT_TRUE(read_file(path).ends_with("db — neue Zeile\n"));
      EXPECT_LT(std::filesystem::file_size(path), 100u);
    } else {
      EXPECT_GT(std::filesystem::file_size(path), size);
      EXPECT_EQ(read_file(dir.path() / "app.1.log"), "old generation\n");
    }
  }
}

TEST(FileLogger, RecentLinesReturnsTheNewestOldestFirst) {
  TempDir dir;
  auto path = dir.path() / "app.log";
  std::ofstream(path, std::ios::binary) << "eins\r\nzwei\ndrei\n";
  EXPECT_TRUE(logging::recent_lines_of(path, 0).empty());
  EXPECT_EQ(logging::recent_lines_of(path, 2), (std::vector<std::string>{"zwei", "drei"}));
  EXPECT_EQ(logging::recent_lines_of(path, 50), (std::vector<std::string>{"eins", "zwei", "drei"}));
  EXPECT_TRUE(logging::recent_lines_of(dir.path() / "missing.log", 5).empty());

}

// A broken line in the middle must not hide the newer ones: the seller looks for the latest.
TEST(FileLogger, RecentLinesRepairABrokenLineAndGoOnToTheNewest) {
  // Each of the two invalid bytes becomes one U+FFFD, written EF BF BD in UTF-8.
  TempDir dir;
  auto path = dir.path() / "app.log";
  std::ofstream(path, std::ios::binary) << "gut\n\xff\xfe kaputt\nneueste Zeile\n";
  EXPECT_EQ(logging::recent_lines_of(path, 10),
            (std::vector<std::string>{"gut", "\xEF\xBF\xBD\xEF\xBF\xBD kaputt", "neueste Zeile"}));
  EXPECT_EQ(logging::recent_lines_of(path, 1), (std::vector<std::string>{"neueste Zeile"}));
}

// Line breaks and control characters become visible escapes, and invalid bytes become U+FFFD. The
// first message carries a complete log line after its break, which must not come back as an entry
// of its own. U+0085 and U+2028 are escaped too, since some readers break lines there.
TEST(FileLogger, EveryMessageStaysOneLineOfValidUtf8) {
  struct Case {
    const char* message;
    const char* written;
  } cases[] = {
      {"eBay: 500\n2026-12-16 09:00:00 INFO  db — gefälscht", "eBay: 500\\n2026-12-16 09:00:00 INFO  db — gefälscht"},
      {"a\r\nb", "a\\r\\nb"},
      {"Tab\tEsc\x1b[31mDel\x7f", "Tab\\u0009Esc\\u001b[31mDel\\u007f"},
      {"C1 \xc2\x85 und \xe2\x80\xa8 Trenner", "C1 \\u0085 und \\u2028 Trenner"},
      {"M\xfcller (ISO-8859-1)", "M\xef\xbf\xbdller (ISO-8859-1)"},
      {"Grüße „Lager“ 12,50 €", "Grüße „Lager“ 12,50 €"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(logging::format_line("t", logging::Level::Info, "parvello_lib::net", c.message),
              std::string("t INFO  net — ") + c.written)
        << c.message;
  EXPECT_EQ(logging::format_line("t", logging::Level::Warn, "evil\ntarget", "x"), "t WARN  evil\\ntarget — x");

  // Written through the logger, every message is one line and the page reads them all back.
  TempDir dir;
  logging::FileLogger log(dir.path() / "app.log");
  for (const auto& c : cases) log.log(logging::Level::Info, "parvello_lib::net", c.message);
  log.log(logging::Level::Warn, "webkit", "Bibliothek \xff\n zweite Zeile");
  auto lines = logging::recent_lines_of(dir.path() / "app.log", 100);
  // One line for each case plus the webkit warning; a single raw line break would raise the count.
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  EXPECT_TRUE(lines.back().ends_with("webkit — Bibliothek \xef\xbf\xbd\\n zweite Zeile")) << lines.back();
}
