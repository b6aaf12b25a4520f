/*
 * Reads and writes plain settings through the database, and secrets through the keychain under a
 * fixed list of names. Each secret function passes validate_secret_key first, so a name outside
 * the list never reaches the keychain. One plain setting, the relay address, is checked before it
 * is written.
 */
#include "commands/settings/settings.hpp"

#include <array>
#include <string_view>

#include "db/settings.hpp"
#include "net/http_client.hpp"
#include "secrets/secrets.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::settings {
namespace {
// The relay tokens are deliberately not reachable from the page.
constexpr std::array<std::string_view, 4> kSecretKeys = {"ebay_cert_id", "shipcloud_api_key", "ebay_refresh_token",
                                                         "sendcloud_secret_key"};
}  // namespace

Result<std::optional<std::string>> get_setting(db::Db& db, const std::string& key) {
  return db::settings::read(db, key);
}

Status check_relay_url(std::string_view url) {
  const auto trimmed = unicode::trim(url);
  // Empty passes without a look at the scheme; any other text must be an absolute address and one
  // that credentials may be sent to.
  if (trimmed.empty() || (net::is_absolute_url(trimmed) && net::allows_credentials(trimmed))) return {};
  return fail_message(
      text::cat("Die Relay-Adresse „", trimmed,
                "“ wird nicht gespeichert: Sie muss mit https:// beginnen (http:// nur an 127.0.0.1)."));
}

Status set_setting(db::Db& db, const std::string& key, const std::string& value) {
  if (key == "relay_url")
    if (auto ok = check_relay_url(value); !ok) return ok;
  return db::settings::write(db, key, value);
}

Status validate_secret_key(const std::string& key) {
  for (auto k : kSecretKeys)
    if (k == key) return {};
  return fail_message(text::cat("Unbekannter Secret-Schlüssel „", key, "“."));
}

Status save_secret(const std::string& key, const std::string& value) {
  if (auto ok = validate_secret_key(key); !ok) return ok;
  // A value of nothing but blanks counts as empty and is refused, so saving can't be used to clear
  // an entry.
  auto trimmed = unicode::trim(value);
  if (trimmed.empty()) return fail_message("Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden.");
  return secrets::set_secret(key, trimmed);
}

// False means the keychain answered and holds no such entry; a keychain that can't be read is an
// error instead. The value itself is not returned.
Result<bool> secret_exists(const std::string& key) {
  if (auto ok = validate_secret_key(key); !ok) return fail(ok.error());
  auto value = secrets::get_secret(key);
  if (!value) return fail(value.error());
  return value->has_value();
}

Status remove_secret(const std::string& key) {
  if (auto ok = validate_secret_key(key); !ok) return ok;
  return secrets::delete_secret(key);
}

}  // namespace parvello::commands::settings
