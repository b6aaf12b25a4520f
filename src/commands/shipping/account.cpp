// The Sendcloud account (public key in the settings, secret key in the keychain, time
// of the last successful test) and the sender address.
#include <array>

#include "commands/shipping/shipping.hpp"
#include "db/settings.hpp"
#include "secrets/secrets.hpp"
#include "sync/time.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::shipping {

using parvello::shipping::Address;

// The secret is read before the lock is taken, so a keychain prompt doesn't block other database
// work. The read's result is passed on as it is, error included.
Result<SendcloudStatus> sendcloud_get_status(db::Db& db) {
  const auto secret = read_sendcloud_secret();
  auto g = db.lock();
  return sendcloud_status(g.conn(), secret);
}

// Stores the public key and, if one is given, a new secret. Writing the empty test time makes the
// account read as not validated until sendcloud_validate succeeds again.
Result<SendcloudStatus> sendcloud_save_keys(db::Db& db, const std::string& public_key,
                                            const std::optional<std::string>& secret_key) {
  const std::string key(unicode::trim(public_key));
  if (key.empty()) return fail_message("Der Public Key darf nicht leer sein.");
  // The keychain before the lock, both the write and the read of what it holds.
  Result<std::optional<std::string>> stored_secret = std::optional<std::string>{};
  // A missing secret and a blank one mean the same: keep the entry in the keychain and just read
  // it for the status.
  const std::string secret(secret_key ? unicode::trim(*secret_key) : std::string_view{});
  if (!secret.empty()) {
    if (auto r = secrets::set_secret("sendcloud_secret_key", secret); !r) return fail(r.error());
    stored_secret = std::optional<std::string>(secret);
  } else {
    stored_secret = read_sendcloud_secret();
  }
  auto g = db.lock();
  if (auto r = db::settings::write(g.conn(), "sendcloud_public_key", key); !r) return fail(r.error());
  // New keys are untested, even the same keys again.
  if (auto r = db::settings::write(g.conn(), "sendcloud_validated_at", ""); !r) return fail(r.error());
  return sendcloud_status(g.conn(), stored_secret);
}

// The request to Sendcloud runs before the lock below is taken, so a slow answer doesn't hold up
// the database. The time is written only after a successful test; a failed one leaves the earlier
// time untouched.
Result<SendcloudStatus> sendcloud_validate(app::AppHandle& app) {
  const auto keys = read_sendcloud_keys(app.db());
  auto client = build_sendcloud(keys, app);
  if (!client) return fail(client.error());
  if (auto r = client->validate(); !r) return fail(r.error());
  auto g = app.db().lock();
  if (auto r = db::settings::write(g.conn(), "sendcloud_validated_at", sync::to_db_time(app.now())); !r)
    return fail(r.error());
  // Uses the secret read at the start, which spares a second trip to the keychain.
  return sendcloud_status(g.conn(), keys.secret);
}

Address get_sender_address(db::Db& db) {
  auto g = db.lock();
  return load_sender(g.conn());
}

// The four required fields are judged after trimming, so a name of blanks is refused before
// anything is written.
Result<Address> save_sender_address(db::Db& db, const Address& a) {
  const std::string name(unicode::trim(a.name)), street(unicode::trim(a.street)),
      postal_code(unicode::trim(a.postal_code)), city(unicode::trim(a.city));
  if (name.empty() || street.empty() || postal_code.empty() || city.empty())
    return fail_message("Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht.");
  // Optional fields left out are written as empty text rather than skipped; otherwise an old
  // company or phone number would survive the save. The country code is trimmed and put in
  // capitals, so " de " is stored as "DE".
  const std::array<std::pair<const char*, std::string>, 9> values = {{
      {"sender_name", name},
      {"sender_company", a.company.value_or("")},
      {"sender_street", street},
      {"sender_house_number", a.house_number.value_or("")},
      {"sender_postal_code", postal_code},
      {"sender_city", city},
      {"sender_country", unicode::upper(unicode::trim(a.country_code))},
      {"sender_email", a.email.value_or("")},
      {"sender_phone", a.phone.value_or("")},
  }};
  auto g = db.lock();
  // All nine or none: a half-saved sender would print on labels.
  auto saved = db::transaction(g.conn(), [&]() -> Status {
    // The first failed write ends the loop, and its error makes the transaction undo the ones
    // before it.
    for (const auto& [key, value] : values)
      if (auto r = db::settings::write(g.conn(), key, value); !r) return r;
    return {};
  });
  if (!saved) return fail(saved.error());
  // Returns the address as read back from the settings, not the caller's input, so the page shows
  // the stored form.
  return load_sender(g.conn());
}

}  // namespace parvello::commands::shipping
