/*
 * Packs a diagnostic report and the log files into a zip for support, and serves the page's small
 * log and file-display requests. An export collects the report under the database lock, writes it
 * to a staging folder, adds the logs, zips the folder and then deletes it. The list of files grows
 * as they are staged and tells the zip step what to add. Errors from the system and from the zip
 * library come back as a failed status.
 */
#include "commands/diagnostics/diagnostics.hpp"

#include <zip.h>

#include <memory>

#include "app/own_files.hpp"
#include "db/db.hpp"
#include "logging/file_logger.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::commands::diagnostics {
namespace {

constexpr std::string_view kTarget = "parvello_lib::commands::diagnostics";
constexpr std::string_view kUiTarget = "parvello_lib::ui";

// A full disk may show up as late as fclose, which flushes the buffer, so its result counts too.
// errno is saved first because fclose can overwrite it, and the file is closed on both paths.
Status write_file(const std::filesystem::path& path, std::string_view content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return fail(error::AppError::from(std::error_code(errno, std::generic_category())));
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  const int saved = errno;
  if (std::fclose(f) != 0 || !written)
    return fail(error::AppError::from(std::error_code(written ? errno : saved, std::generic_category())));
  return {};
}

// "diagnose_STAMP", or "diagnose_STAMP-2", "-3", … when an export of the same second
// left its zip or staging folder there already.
std::string free_name(const std::filesystem::path& dir, const std::string& stamp) {
  std::string name = "diagnose_" + stamp;
  for (int n = 2;; ++n) {
    std::error_code ec;
    if (!std::filesystem::exists(dir / name, ec) && !std::filesystem::exists(dir / (name + ".zip"), ec)) return name;
    name = text::cat("diagnose_", stamp, "-", n);
  }
}

// Returns a copy, since the text belongs to the archive and is gone after zip_discard.
std::string zip_error(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

// Puts the files under one folder named after staging. ZIP_EXCL makes it fail if the zip exists
// already.
Status write_zip(const std::filesystem::path& zip_path, const std::filesystem::path& staging,
                 const std::vector<std::string>& files) {
  auto failed = [](const std::string& why) { return fail_message("ZIP-Erstellung fehlgeschlagen (" + why + ")."); };
  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (archive == nullptr) {
    // With no archive to ask, the text must be made from the code and copied before the error is
    // released.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failed(why);
  }
  const std::string folder = staging.filename().string();
  if (zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
    std::string why = zip_error(archive);
    zip_discard(archive);
    return failed(why);
  }
  for (const auto& name : files) {
    // Only names the file; its content is read in zip_close, so staging must exist until then.
    zip_source_t* source = zip_source_file(archive, (staging / name).c_str(), 0, -1);
    if (source == nullptr || zip_file_add(archive, (folder + "/" + name).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // A successful zip_file_add takes over the source; after a failure it is still ours to free.
      if (source != nullptr) zip_source_free(source);
      std::string why = zip_error(archive);
      zip_discard(archive);
      return failed(why);
    }
  }
  // The zip is written here. If that fails the archive stays open and has to be discarded.
  if (zip_close(archive) != 0) {
    std::string why = zip_error(archive);
    zip_discard(archive);
    return failed(why);
  }
  return {};
}

Result<DiagnosticsResult> export_diagnostics(app::AppHandle& app) {
  const std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad");

  const SystemFacts facts = gather_facts();
  // The lambda limits the lock to collecting the report, so copying and zipping do not hold up the
  // database.
  Result<std::string> report = [&] {
    auto g = app.db().lock();
    return collect(g.conn(), data_dir, facts);
  }();
  if (!report) return fail(report.error());

  const auto dir = data_dir / "diagnose";
  const std::string name = free_name(dir, text::local_time("%Y%m%d-%H%M%S"));
  const auto staging = dir / name;
  const auto zip_path = dir / (name + ".zip");
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return fail(error::AppError::from(ec));
  if (auto w = write_file(staging / "diagnose.txt", *report); !w) return fail(w.error());

  DiagnosticsResult result;
  result.files.push_back("diagnose.txt");
  if (const auto* log = logging::log_path()) {
    // A log that is missing or cannot be copied is left out of the list too, so the export goes on
    // without it.
    for (const auto& file : {*log, log->parent_path() / "app.1.log"}) {
      std::error_code copy_ec;
      if (!std::filesystem::is_regular_file(file, copy_ec)) continue;
      const std::string file_name = file.filename().string();
      if (std::filesystem::copy_file(file, staging / file_name, std::filesystem::copy_options::overwrite_existing,
                                     copy_ec))
        result.files.push_back(file_name);
    }
  }

  // On failure the staging folder stays, so support can still be sent its files.
  if (auto zipped = write_zip(zip_path, staging, result.files); !zipped) return fail(zipped.error());
  // The result is ignored: a leftover folder does not spoil a finished zip.
  std::filesystem::remove_all(staging, ec);

  result.path = zip_path.string();
  std::error_code size_ec;
  const auto size = std::filesystem::file_size(zip_path, size_ec);
  // A size that cannot be read is reported as 0, not as a failure.
  result.bytes = size_ec ? 0 : static_cast<std::uint64_t>(size);
  logging::info(kTarget, text::cat("Diagnose-Paket erstellt: ", result.path, " (", result.bytes, " Bytes)"));
  return result;
}

// Shows the path that revealable returned, not the raw text from the page, which appears just in
// the messages.
Status reveal_path(app::AppHandle& app, const std::string& path) {
  auto p = app::own_files::revealable(app, path);
  if (!p) return fail_message("Konnte nicht anzeigen (" + p.error().text() + "): " + path);
  if (auto shown = app.opener().reveal(*p); !shown)
    return fail_message("Konnte nicht anzeigen (" + shown.error().text() + "): " + path);
  return {};
}

std::optional<std::string> log_path() {
  const auto* path = logging::log_path();
  if (path == nullptr) return std::nullopt;
  return path->string();
}

// A level other than "warn" or "error" is logged as Info, "debug" included, and the message is cut
// to kFrontendMessageChars.
void log_frontend(const std::string& level, const std::string& message) {
  const logging::Level at = level == "warn"    ? logging::Level::Warn
                            : level == "error" ? logging::Level::Error
                                               : logging::Level::Info;
  logging::write(at, kUiTarget, text::utf8_prefix(message, kFrontendMessageChars));
}

}  // namespace parvello::commands::diagnostics
