/*
 * Filters log records by level and origin and writes them to standard error and to a file that is
 * rotated by size. init creates the folder and the single logger, registers it with the facade and
 * then raises the maximum level. Each record accepted by enabled is formatted by format_line and
 * appended under a lock. The reading functions at the end open the file afresh and share only its
 * path with the writer.
 */
#include "logging/file_logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include <utf8.h>

#include "config/endpoints.hpp"
#include "util/text.hpp"

namespace parvello::logging {
namespace {

constexpr std::string_view kProgram = "parvello";

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "     ";
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : s;
}

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The process's one logger, created once by init and never replaced nor destroyed:
// library threads (GLib, WebKit) may still log while the process ends.
FileLogger*& logger_cell() {
  static FileLogger* cell = nullptr;
  return cell;
}
std::once_flag logger_once;

}  // namespace

// The 16 spare bytes cover the separators and the level: 1 + 5 + 1 + 5 = 12, as the dash takes
// three bytes in UTF-8. The target "parvello_lib::net" is printed as "net".
std::string format_line(std::string_view utc_time, Level level, std::string_view target,
                        std::string_view message) {
  std::string_view t = strip_prefix(strip_prefix(target, "parvello_lib::"), "parvello::");
  std::string line;
  line.reserve(utc_time.size() + t.size() + message.size() + 16);
  line.append(utc_time).append(" ").append(level_name(level)).append(" ").append(text::one_line(t)).append(" — ");
  line.append(text::one_line(message));
  return line;
}

FileLogger::FileLogger(std::filesystem::path path) : path_(std::move(path)) { open_file(); }

FileLogger::~FileLogger() {
  if (file_ != nullptr) std::fclose(file_);
}

// A failure leaves file_ null, and log then tries again. After construction the caller must hold
// mutex_.
void FileLogger::open_file() {
  // Owner-only: the log goes to support, but nobody else on the machine needs to read it.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) ::close(fd);
}

// Info passes only for targets that start with "parvello", which includes "parvello_lib"; other
// targets need Warn or Error. Debug and Trace are refused for all.
bool FileLogger::enabled(Level level, std::string_view target) const {
  if (level == Level::Off || level > Level::Info) return false;
  if (target.substr(0, kProgram.size()) == kProgram) return true;
  return level <= Level::Warn;
}

void FileLogger::log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  std::string line = format_line(utc_now(), level, target, message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);

  // One lock covers the size check, the rotation and the write, so no thread uses file_ while
  // another closes it.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  // Checked before writing, so the file may pass the limit by one line: at 2,097,151 bytes a
  // record is still appended, and the next one rotates.
  if (!ec && size >= kRotateAtBytes) {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
    // One older file is kept. If the rename fails, open_file goes on appending to the same file.
    auto old = path_.parent_path() / "app.1.log";
    std::filesystem::remove(old, ec);
    std::filesystem::rename(path_, old, ec);
    open_file();
  }
  if (file_ == nullptr) open_file();
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

// log flushes after each record, so taking the lock merely waits for a write in progress.
void FileLogger::flush() { std::lock_guard lock(mutex_); }

std::filesystem::path init(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto dir = data_dir / "logs";
  std::filesystem::create_directories(dir, ec);
  auto path = dir / "app.log";
  // The first call fixes the file. Later calls keep that logger; install then returns false and
  // the level stays as it is.
  std::call_once(logger_once, [&] { logger_cell() = new FileLogger(path); });
  if (install(*logger_cell())) set_max_level(Level::Info);
  if (max_level() >= Level::Info) {
    std::string msg = "App gestartet (Version ";
    msg.append(PARVELLO_VERSION).append(", ").append(config::kSystem).append(" ").append(config::kArch).append(")");
    write(Level::Info, "parvello_lib::logging", msg);
  }
  return path;
}

const std::filesystem::path* log_path() {
  auto& cell = logger_cell();
  return cell ? &cell->path() : nullptr;
}

// Reads the whole file but holds at most n + 1 lines: with n = 2 and the lines a, b, c it drops a
// and returns b, c.
std::vector<std::string> recent_lines_of(const std::filesystem::path& file, std::uint64_t n) {
  std::deque<std::string> lines;  // only the newest n are kept while reading
  std::ifstream in(file, std::ios::binary);
  if (!in || n == 0) return {};
  char buffer[8192];
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is not UTF-8 (a write cut by a crash, an older program) is shown repaired:
    // stopping there would hide every newer line until the log rotates.
    if (!utf8::is_valid(line.begin(), line.end())) {
      std::string repaired;
      utf8::replace_invalid(line.begin(), line.end(), std::back_inserter(repaired), 0xFFFD);
      line = std::move(repaired);
    }
    lines.push_back(std::move(line));
    if (lines.size() > n) lines.pop_front();
  }
  return {std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())};
}

std::vector<std::string> recent_lines(std::uint64_t n) {
  const auto* path = log_path();
  if (path == nullptr) return {};
  return recent_lines_of(*path, n);
}

}  // namespace parvello::logging
