// What every shipping command shares: the settings reader, the Sendcloud client from
// the stored keys, the sender address.
#include "commands/shipping/shipping.hpp"

#include "db/settings.hpp"
#include "secrets/secrets.hpp"

namespace parvello::commands::shipping {

using parvello::shipping::Address;
using parvello::shipping::sendcloud::Sendcloud;

std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

// The two layers mean different things: an error says that the keychain could not be read, a
// success holding nullopt that it holds no secret.
Result<std::optional<std::string>> read_sendcloud_secret() { return secrets::get_secret("sendcloud_secret_key"); }

SendcloudKeys read_sendcloud_keys(db::Db& db) {
  SendcloudKeys keys;
  {
    // The guard lives only in this block, so its closing brace is what releases the lock before
    // the keychain is read.
    auto g = db.lock();
    keys.public_key = nonempty_setting(g.conn(), "sendcloud_public_key");
  }
  // Without a public key Sendcloud is not set up: the keychain is not asked at all.
  if (keys.public_key) keys.secret = read_sendcloud_secret();
  // When the keychain was not asked, secret keeps its default, a success holding nullopt, which
  // reads as "no secret stored" and not as an error.
  return keys;
}

Result<SendcloudStatus> sendcloud_status(SQLite::Database& conn, const Result<std::optional<std::string>>& secret) {
  SendcloudStatus s;
  s.public_key = nonempty_setting(conn, "sendcloud_public_key");
  // Only a failed keychain read stops the status; a secret that is merely absent goes on and gives
  // secret_stored = false.
  if (!secret) return fail(secret.error());
  s.secret_stored = secret->has_value();
  s.validated_at = nonempty_setting(conn, "sendcloud_validated_at");
  return s;
}

Result<Sendcloud> build_sendcloud(const SendcloudKeys& keys, const app::AppHandle& app) {
  // This has to be tested first: without a public key the secret was never read, and its nullopt
  // would be reported below as missing from the keychain.
  if (!keys.public_key)
    return fail_message(
        "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  if (!keys.secret) return fail(keys.secret.error());
  if (!*keys.secret)
    return fail_message("Sendcloud-Secret-Key fehlt im Schlüsselbund. In den Einstellungen hinterlegen.");
  const auto& endpoints = app.endpoints();
  // The double dereference goes through the Result and then the optional; the two checks above
  // make both valid.
  return Sendcloud(*keys.public_key, **keys.secret, {endpoints.sendcloud_base, endpoints.sendcloud_timeout});
}

// The fields that require_sender tests become "" when unset, so that empty() is enough there;
// company, house number, email and phone stay nullopt.
Address load_sender(SQLite::Database& conn) {
  Address a;
  a.name = nonempty_setting(conn, "sender_name").value_or("");
  a.company = nonempty_setting(conn, "sender_company");
  a.street = nonempty_setting(conn, "sender_street").value_or("");
  a.house_number = nonempty_setting(conn, "sender_house_number");
  a.postal_code = nonempty_setting(conn, "sender_postal_code").value_or("");
  a.city = nonempty_setting(conn, "sender_city").value_or("");
  a.country_code = nonempty_setting(conn, "sender_country").value_or("DE");
  a.email = nonempty_setting(conn, "sender_email");
  a.phone = nonempty_setting(conn, "sender_phone");
  return a;
}

// The country is not tested, as load_sender fills in "DE" when none is stored.
Status require_sender(const Address& a) {
  if (a.name.empty() || a.street.empty() || a.postal_code.empty() || a.city.empty())
    return fail_message("Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  return {};
}

}  // namespace parvello::commands::shipping
