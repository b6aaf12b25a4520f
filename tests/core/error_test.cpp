/*
 * Checks how application errors become the German sentences a user reads. Errors built by the
 * named factories are compared as text and as the JSON string made from them, while errors
 * converted from SQLite and the standard library must land in the right kind and, for the database
 * one, keep their cause.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Exception.h>

#include "error/app_error.hpp"
#include "util/json.hpp"

using namespace parvello;

TEST(AppError, EachVariantWrapsItsCauseInTheFixedGermanText) {
  // The cause is inserted as it stands, so "locked." followed by the sentence's own full stop
  // gives "locked..". A plain message gets no frame, and an empty one stays empty.
  struct Case {
    error::AppError err;
    std::string text;
  } cases[] = {
      {error::AppError::database("disk I/O error"),
       "Datenbankfehler: disk I/O error. Bitte die App neu starten — bleibt der Fehler, den Diagnose-Export an den "
       "Support schicken."},
      {error::AppError::io("No space left on device"),
       "Dateizugriff fehlgeschlagen: No space left on device. Bitte prüfen, ob genug Speicherplatz frei ist und die "
       "App Schreibrechte hat."},
      {error::AppError::keychain("locked."),
       "Schlüsselbund-Zugriff fehlgeschlagen: locked.. Bitte den Zugriff auf den Schlüsselbund erlauben, wenn das "
       "System danach fragt."},
      {error::AppError::message("Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden."),
       "Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden."},
      {error::AppError::message(""), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.text(), c.text);
    EXPECT_EQ(Json(c.err), Json(c.text)) << "the page receives one JSON string";
  }
}

TEST(AppError, ConvertsDatabaseAndFileErrors) {
  auto db = error::AppError::from(SQLite::Exception("no such table: x"));
  EXPECT_EQ(db.kind(), error::AppError::Kind::Database);
  EXPECT_EQ(db.cause(), "no such table: x");
  auto io = error::AppError::from(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.kind(), error::AppError::Kind::Io);
  // Compares the prefix alone because the wording of a std::error_code message is up to the
  // library.
  EXPECT_TRUE(io.text().starts_with("Dateizugriff fehlgeschlagen: "));
}
