/*
 * Drives the settings and secret commands through RecordingApp::call and checks both the answer
 * and what was stored. A refused call has ok false and its German message in value, which is
 * compared with the expected text. Settings are read back with get_setting or SQL, secrets
 * directly through the secrets module, so a command's own answer is not the only evidence.
 * Keychain entries are not part of the app object, so the tests remove the ones they plant.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "util/unicode.hpp"

using namespace parvello;
using testing_support::RecordingApp;

TEST(SettingsCommands, GetAndSetKeepValuesUnchanged) {
  RecordingApp app;
  // A key without a row answers ok with null, which keeps it distinct from the stored empty string
  // checked next.
  auto a = app.call("get_setting", {{"key", "never_written"}});
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());

  EXPECT_TRUE(app.call("set_setting", {{"key", "label_mode"}, {"value", ""}}).ok);
  EXPECT_EQ(app.call("get_setting", {{"key", "label_mode"}}).value, Json(""));

  EXPECT_TRUE(app.call("set_setting", {{"key", "k"}, {"value", " erster "}}).ok);
  EXPECT_TRUE(app.call("set_setting", {{"key", "k"}, {"value", " zweiter "}}).ok);
  EXPECT_EQ(app.call("get_setting", {{"key", "k"}}).value, Json(" zweiter "));
  // Two writes to the same key must leave one row: the second replaces the first instead of adding
  // to it.
  auto g = app.db().lock();
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
}

TEST(SettingsCommands, TheRelayAddressIsStoredOnlyWhenItIsEncryptedOrLocal) {
  RecordingApp app;
  struct Case {
    std::string url;
    bool stored;
  } cases[] = {
      {"https://relay.example.de", true},
      {" https://relay.example.de/ ", true},
      {"http://127.0.0.1:8080", true},
      {"", true},
      {"http://relay.example.de", false},
      {"http://192.168.1.20:8080", false},
      {"ftp://relay.example.de", false},
      {"relay.example.de", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each row starts from a known good address. A refusal can then be told from a write, whatever
    // the row before it left behind.
    ASSERT_TRUE(app.call("set_setting", {{"key", "relay_url"}, {"value", "https://vorher.example"}}).ok);
    auto set = app.call("set_setting", {{"key", "relay_url"}, {"value", c.url}});
    auto saved =
        app.call("ebay_save_config", {{"env", "production"}, {"clientId", "c"}, {"ruName", "r"}, {"relayUrl", c.url}});
    EXPECT_EQ(set.ok, c.stored) << set.value;
    EXPECT_EQ(saved.ok, c.stored) << saved.value;
    if (!c.stored) {
      const std::string trimmed(parvello::unicode::trim(c.url));
      EXPECT_EQ(set.value, "Die Relay-Adresse „" + trimmed +
                               "“ wird nicht gespeichert: Sie muss mit https:// beginnen (http:// nur an 127.0.0.1).");
      EXPECT_EQ(app.call("get_setting", {{"key", "relay_url"}}).value, Json("https://vorher.example"));
    }
  }
}

// These run against the real Secret Service of the test session (an unlocked keyring).
TEST(SecretCommands, SaveTrimsExistsAnswersAndRemoveIsIdempotent) {
  RecordingApp app;
  const std::string key = "sendcloud_secret_key";
  // An earlier run may have left the entry behind, so it is removed first; this must succeed even
  // when there is nothing to remove.
  ASSERT_TRUE(app.call("remove_secret", {{"key", key}}).ok);
  EXPECT_EQ(app.call("secret_exists", {{"key", key}}).value, Json(false));

  // A value copied from a web page may bring no-break and other Unicode spaces along.
  auto saved = app.call("save_secret", {{"key", key}, {"value", "\u00a0 geheim-123 \u3000\n"}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(app.call("secret_exists", {{"key", key}}).value, Json(true));
  EXPECT_EQ(secrets::get_secret(key).value(), std::optional<std::string>("geheim-123"));

  // Trimming leaves nothing of this value, so the save is refused before the stored secret is
  // replaced.
  auto blank = app.call("save_secret", {{"key", key}, {"value", " \u00a0\u2007 "}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, Json("Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden."));
  EXPECT_EQ(secrets::get_secret(key).value(), std::optional<std::string>("geheim-123")) << "entry untouched";

  EXPECT_TRUE(app.call("remove_secret", {{"key", key}}).ok);
  EXPECT_TRUE(app.call("remove_secret", {{"key", key}}).ok);
  EXPECT_EQ(app.call("secret_exists", {{"key", key}}).value, Json(false));
}

TEST(SecretCommands, KeysOutsideTheListAreRefusedWithoutTouchingTheKeychain) {
  RecordingApp app;
  // Planted through the secrets module because the commands refuse this key. Its value differs
  // from the "x" sent below, so an overwrite would show as well as a removal.
  ASSERT_TRUE(secrets::set_secret("relay_admin_token", "operator").has_value());
  for (const char* cmd : {"save_secret", "secret_exists", "remove_secret"}) {
    auto a = app.call(cmd, {{"key", "relay_admin_token"}, {"value", "x"}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.value, Json("Unbekannter Secret-Schlüssel „relay_admin_token“.")) << cmd;
  }
  EXPECT_EQ(secrets::get_secret("relay_admin_token").value(), std::optional<std::string>("operator"));
  ASSERT_TRUE(secrets::delete_secret("relay_admin_token").has_value());
}

TEST(SecretCommandsDeathTest, WithoutASecretServiceTheCommandFailsWithTheKeychainError) {
  // The threadsafe style starts the test binary afresh for the child, so the changed bus address
  // stays out of the other tests' process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        RecordingApp app;
        auto a = app.call("save_secret", {{"key", "ebay_cert_id"}, {"value", "x"}});
        bool keychain_error = !a.ok && a.value.get<std::string>().starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ");
        std::exit(keychain_error ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
