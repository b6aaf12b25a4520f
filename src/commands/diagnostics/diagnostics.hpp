#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "platform/opener.hpp"
#include "util/json.hpp"

// The support package and the page's access to the file log.
namespace parvello::commands::diagnostics {

// Page messages are cut to this many characters (code points, never inside one).
inline constexpr std::size_t kFrontendMessageChars = 2000;

// What the report needs from outside the database. Read before the Db lock is taken:
// the printer listing can take up to a minute, and ingest and printing must not wait.
struct SystemFacts {
  std::string device;
  Result<std::vector<std::string>> printers;
};
SystemFacts gather_facts();

// Appends "\n== title ==\n".
void section(std::string& out, std::string_view title);
// The report text; the caller holds the Db lock. Fails only on the reads that must succeed.
Result<std::string> collect(SQLite::Database& conn, const std::filesystem::path& data_dir, const SystemFacts& facts,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct DiagnosticsResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::vector<std::string> files;
};
PARVELLO_RECORD(DiagnosticsResult, path, bytes, files)

// Zips the staging folder (entries "<folder name>/<file>") into zip_path. libzip writes a
// temporary file and renames it, so a failed run leaves no half zip.
Status write_zip(const std::filesystem::path& zip_path, const std::filesystem::path& staging,
                 const std::vector<std::string>& files);

Result<DiagnosticsResult> export_diagnostics(app::AppHandle& app);
// Shows the file or folder in the file manager, only inside the data folder or the
// download folder (the export target); never opens it.
Status reveal_path(app::AppHandle& app, const std::string& path);
// The path of "app.log" when the file log was started in this process.
std::optional<std::string> log_path();
// "warn" and "error" log at their level, every other text at info; target "ui".
void log_frontend(const std::string& level, const std::string& message);

}  // namespace parvello::commands::diagnostics
