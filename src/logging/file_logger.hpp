#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace parvello::logging {

inline constexpr std::uintmax_t kRotateAtBytes = 2'097'152;

// Writes each accepted line to standard error and to "app.log", rotating it to
// "app.1.log" once it has reached 2 MiB. Nothing is buffered.
class FileLogger final : public Logger {
 public:
  explicit FileLogger(std::filesystem::path path);
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(Level level, std::string_view target) const override;
  void log(Level level, std::string_view target, std::string_view message) override;
  void flush() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  void open_file();
  std::filesystem::path path_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// One log line as written (without the line feed).
std::string format_line(std::string_view utc_time, Level level, std::string_view target,
                        std::string_view message);

// Creates "logs" in the data directory, installs the process's file logger, logs the
// start line and returns the path of "app.log".
std::filesystem::path init(const std::filesystem::path& data_dir);

// The path of the installed log, if any.
const std::filesystem::path* log_path();

// The newest n lines of "app.log", oldest first; empty when there is no log.
std::vector<std::string> recent_lines(std::uint64_t n);
std::vector<std::string> recent_lines_of(const std::filesystem::path& file, std::uint64_t n);

}  // namespace parvello::logging
