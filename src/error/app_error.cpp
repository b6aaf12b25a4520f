#include "error/app_error.hpp"

#include <SQLiteCpp/Exception.h>

#include <filesystem>

namespace parvello::error {

AppError AppError::from(const SQLite::Exception& e) { return database(e.what()); }

AppError AppError::from(const std::error_code& ec) { return io(ec.message()); }

AppError AppError::from(const std::filesystem::filesystem_error& e) {
  std::string cause = e.code().message();
  if (!e.path1().empty()) cause += " (" + e.path1().string() + ")";
  return io(std::move(cause));
}

std::string AppError::text() const {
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
