/*
 * Turns errors of SQLite, the standard library and system calls into AppError and words them in
 * German for the user. Each conversion first asks whether the disk or quota is full, since that
 * case carries its own flag and text. Otherwise the cause is wrapped under a kind, which selects
 * the sentence put around it in text().
 */
#include "error/app_error.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace parvello::error {

namespace {
bool no_space(int err) { return err == ENOSPC || err == EDQUOT; }
}  // namespace

AppError AppError::from(const SQLite::Exception& e) {
  // SQLite keeps the primary result code in the low byte; the mask drops any extended part before
  // the comparison.
  if ((e.getErrorCode() & 0xff) == SQLITE_FULL) return disk_full(Kind::Database, e.what());
  return database(e.what());
}

AppError AppError::from(const std::error_code& ec) {
  // The value is an errno number only in these categories; in another one the same number could
  // mean something else.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    if (no_space(ec.value())) return disk_full(Kind::Io, ec.message());
  return io(ec.message());
}

AppError AppError::from(const std::filesystem::filesystem_error& e) {
  std::string cause = e.code().message();
  if (!e.path1().empty()) cause += " (" + e.path1().string() + ")";
  if (no_space(e.code().value())) return disk_full(Kind::Io, std::move(cause));
  return io(std::move(cause));
}

AppError AppError::from_errno(int err, const std::string& path) {
  std::string cause = std::strerror(err);
  if (!path.empty()) cause += " (" + path + ")";
  if (no_space(err)) return disk_full(Kind::Io, std::move(cause));
  return io(std::move(cause));
}

std::string AppError::text() const {
  // Checked before the kind, so a full disk under Database asks for space instead of a restart.
  if (disk_full_)
    return "Kein Speicherplatz mehr frei: " + cause_ +
           ". Bitte auf dem Datenträger Platz schaffen (z. B. nicht mehr benötigte Dateien löschen) und den "
           "Vorgang dann wiederholen.";
  switch (kind_) {
    case Kind::Database:
      return "Datenbankfehler: " + cause_ +
             ". Bitte die App neu starten — bleibt der Fehler, den Diagnose-Export an den Support schicken.";
    case Kind::Io:
      return "Dateizugriff fehlgeschlagen: " + cause_ +
             ". Bitte prüfen, ob genug Speicherplatz frei ist und die App Schreibrechte hat.";
    case Kind::Keychain:
      return "Schlüsselbund-Zugriff fehlgeschlagen: " + cause_ +
             ". Bitte den Zugriff auf den Schlüsselbund erlauben, wenn das System danach fragt.";
    case Kind::Message:
      return cause_;
  }
  return cause_;
}

void to_json(nlohmann::ordered_json& j, const AppError& e) { j = e.text(); }
void to_json(nlohmann::json& j, const AppError& e) { j = e.text(); }

}  // namespace parvello::error
