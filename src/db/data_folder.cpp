/*
 * Names the cause of a refused start, before the database is opened and after a call has failed.
 * write_refusal asks the file system, while sqlite_refusal and system_refusal translate a code the
 * caller already holds; they share the text functions, so one cause reads the same wherever it
 * shows. An empty result means no cause known here, and the caller goes on or reports its own
 * error. The space functions supply the estimate, the free bytes and the sentence built from both.
 */
#include "db/data_folder.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.hpp"

namespace parvello::db::data_folder {
namespace {

constexpr std::uint64_t kMegabyte = 1'000'000;
constexpr std::uint64_t kMargin = 2 * kMegabyte;

std::string quoted(const std::filesystem::path& folder) { return text::cat("„", folder.string(), "“"); }

// Whole megabytes: a need rounded up, what is free rounded down.
std::string megabytes_up(std::uint64_t bytes) { return text::cat((bytes + kMegabyte - 1) / kMegabyte, " MB"); }
// With a need of 3,500,000 and 3,400,000 free the text says 4 MB and 3 MB, so a shortage never
// shows as two equal numbers.
std::string megabytes_down(std::uint64_t bytes) {
  return bytes < kMegabyte ? std::string("weniger als 1 MB") : text::cat(bytes / kMegabyte, " MB");
}

std::optional<std::string> errno_refusal(int err, const std::filesystem::path& folder) {
  if (err == EROFS) return read_only_text(folder);
  if (err == EACCES || err == EPERM) return permission_text(folder);
  return std::nullopt;
}

}  // namespace

// A file of 10 MB needs 10 + 5 + 2 = 17 MB; an empty one still needs the margin.
std::uint64_t upgrade_space_needed(std::uint64_t db_bytes) { return db_bytes + db_bytes / 2 + kMargin; }

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize. Both
  // are widened first, so the product is not cut off where the fields are narrower.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::string upgrade_space_text(std::uint64_t needed, std::optional<std::uint64_t> free,
                               const std::filesystem::path& folder) {
  const std::string have = free ? text::cat(", auf dem Datenträger des Datenordners ", quoted(folder), " sind nur ",
                                            megabytes_down(*free), " frei")
                                : text::cat(" (Datenordner ", quoted(folder), ")");
  return text::cat("Für die Aktualisierung werden etwa ", megabytes_up(needed), " freier Platz gebraucht", have,
                   ". Bitte dort Platz schaffen (z. B. nicht mehr benötigte Dateien löschen) und Parvello dann neu "
                   "starten — bis dahin bleiben die Daten unverändert.");
}

std::optional<std::string> write_refusal(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;  // created later, or reported then
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0) return read_only_text(folder);
  // Needed even when the database exists, because SQLite creates its log beside it. errno is read
  // at once, before another call can change it; a code without a text lets the checks go on.
  if (::access(folder.c_str(), W_OK) != 0)
    if (auto refusal = errno_refusal(errno, folder)) return refusal;
  // A missing file is no refusal, since opening creates it.
  if (std::filesystem::exists(file, ec) && ::access(file.c_str(), R_OK | W_OK) != 0)
    if (auto refusal = errno_refusal(errno, folder)) return refusal;
  return std::nullopt;
}

std::optional<std::string> sqlite_refusal(int result_code, const std::filesystem::path& folder) {
  // The low byte of an extended code is its primary code: 1032 & 0xff is 8, SQLITE_READONLY.
  switch (result_code & 0xff) {
    case SQLITE_READONLY:
      return read_only_text(folder);
    case SQLITE_PERM:
      return permission_text(folder);
    case SQLITE_CANTOPEN:
      return cannot_open_text(folder);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> system_refusal(const std::error_code& ec, const std::filesystem::path& folder) {
  // Only in these two categories is the value an errno number; the same number in another category
  // means something else.
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return std::nullopt;
  return errno_refusal(ec.value(), folder);
}

std::string read_only_text(const std::filesystem::path& folder) {
  return text::cat("Der Datenordner ", quoted(folder),
                   " ist schreibgeschützt — Parvello kann dort weder Verkäufe noch Belege speichern. Bitte den Ordner "
                   "bzw. den Datenträger wieder beschreibbar machen (z. B. schreibbar einhängen) und Parvello dann neu "
                   "starten.");
}

std::string permission_text(const std::filesystem::path& folder) {
  return text::cat("Parvello darf im Datenordner ", quoted(folder),
                   " nicht schreiben (keine Berechtigung). Bitte dem eigenen Benutzer Schreibrechte auf den Ordner "
                   "und die Datei „parvello.db“ darin geben und Parvello dann neu starten.");
}

std::string cannot_open_text(const std::filesystem::path& folder) {
  return text::cat("Die Datenbank „parvello.db“ im Datenordner ", quoted(folder),
                   " lässt sich nicht öffnen. Bitte prüfen, ob der Ordner vorhanden und erreichbar ist (z. B. der "
                   "Datenträger eingehängt) und Parvello dann neu starten.");
}

}  // namespace parvello::db::data_folder
