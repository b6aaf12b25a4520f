// Connecting the seller's eBay account: status, keys, test server, consent page,
// code exchange and disconnect.
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <variant>

#include "commands/ebay/ebay.hpp"
#include "commands/settings/settings.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "platform/opener.hpp"
#include "platforms/ebay/auth.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"
#include "sync/ebay_connection.hpp"
#include "sync/sign_in_state.hpp"
#include "sync/tenant.hpp"
#include "sync/token_cache.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::ebay {
namespace {

namespace auth = platforms::ebay::auth;

constexpr std::string_view kLog = "parvello_lib::commands::ebay";
// Used when no mock address is stored, and by ebay_set_mock when it is given none.
constexpr std::string_view kDefaultMockBase = "http://127.0.0.1:8787";

// Only the exact text "production" selects the live environment; a missing, unreadable or unknown
// value falls back to the sandbox.
auth::EbayEnv chosen_env(SQLite::Database& conn) {
  return stored_setting(conn, "ebay_env") == "production" ? auth::EbayEnv::production() : auth::EbayEnv::sandbox();
}

struct AccountRow {
  std::string display_name;
  std::optional<std::string> last_sync_at;
};

// The active account row of the environment in use (the one the sync uses too): in mock
// mode the mock server's account, which needs no sign-in.
Result<std::optional<AccountRow>> connected_account(SQLite::Database& conn, bool mock) {
  // An empty optional means that no active account matches, which is a normal state; an error
  // means that the query failed.
  return db::catching([&]() -> Result<std::optional<AccountRow>> {
    SQLite::Statement q(conn,
                        "SELECT display_name, last_sync_at FROM accounts WHERE platform = 'ebay' AND active = 1 "
                        "AND display_name = ?1 ORDER BY id LIMIT 1");
    // The display name is what tells the rows apart here, since the mock server and both
    // environments share the platform "ebay".
    q.bind(1, mock ? std::string(sync::worker::kMockAccountName)
                   : std::string(sync::worker::account_name_for(chosen_env(conn))));
    if (!q.executeStep()) return std::optional<AccountRow>{};
    AccountRow row{q.getColumn(0).getString(), std::nullopt};
    if (!q.getColumn(1).isNull()) row.last_sync_at = q.getColumn(1).getString();
    return std::optional<AccountRow>(std::move(row));
  });
}

// `keys` were read from the keychain before the connection was locked.
Result<EbayStatus> status_on(SQLite::Database& conn, const sync::worker::KeychainKeys& keys) {
  // Only "1" counts as on, which matches what ebay_set_mock writes.
  const bool mock = stored_setting(conn, "ebay_use_mock") == "1";
  auto account = connected_account(conn, mock);
  if (!account) return fail(account.error());
  EbayStatus s;
  s.env = stored_setting(conn, "ebay_env").value_or("sandbox");
  s.client_id = stored_setting(conn, "ebay_client_id");
  s.ru_name = stored_setting(conn, "ebay_ru_name");
  s.relay_url = stored_setting(conn, "relay_url");
  s.marketplace = stored_setting(conn, "ebay_marketplace").value_or("EBAY_DE");
  const auto& cert = keys.cert_id;
  // A certificate that is simply not stored is fine and shows as false; a keychain that could not
  // be read ends the status with its error.
  if (!cert) return fail(cert.error());
  s.cert_stored = cert->has_value();
  auto backend = sync::worker::token_backend(conn, cert);
  if (!backend) return fail(backend.error());
  // Which backend would fetch tokens follows from the settings and the certificate, so the page
  // learns it from the same choice that connect_with_code makes.
  s.auth_via_relay = std::holds_alternative<auth::Relay>(*backend);
  // Without an account row the refresh token is not looked at: even a failed read of it is no
  // error, and connected keeps its default.
  if (*account) {
    const auto& refresh = keys.refresh_token;
    if (!refresh) return fail(refresh.error());
    // The sync of mock mode runs without a token: the sidebar and this status agree on it.
    s.connected = mock || refresh->has_value();
    s.account_name = (*account)->display_name;
    s.last_sync_at = (*account)->last_sync_at;
  }
  s.mock_enabled = mock;
  s.mock_base = stored_setting(conn, "ebay_mock_base").value_or(std::string(kDefaultMockBase));
  s.sign_in_refused = sync::sign_in::refused(conn);
  // An expiry date is reported only for a connected account, so one left in the database is not
  // shown for an account without a token.
  if (*account && s.connected) s.refresh_token_expires_at = sync::sign_in::refresh_expires_at(conn);
  return s;
}

}  // namespace

// A failed read looks the same as a missing setting, so the defaults that callers add with
// value_or cover both. Code that must tell the two apart has to use db::settings::read.
std::optional<std::string> stored_setting(SQLite::Database& conn, std::string_view key) {
  auto v = db::settings::read(conn, key);
  if (!v) return std::nullopt;
  return *v;
}

Result<EbayStatus> ebay_get_status(db::Db& db) {
  // The keychain first: one that does not answer must not hold the database lock.
  const auto keys = sync::worker::read_keychain_keys();
  auto g = db.lock();
  return status_on(g.conn(), keys);
}

Status ebay_save_config(db::Db& db, const std::string& env, const std::string& client_id, const std::string& ru_name,
                        const std::optional<std::string>& relay_url, const std::optional<std::string>& cert_id) {
  // Environment and relay address are checked before the first write, so refused input changes
  // nothing.
  if (env != "sandbox" && env != "production") return fail_message("Umgebung muss „sandbox“ oder „production“ sein.");
  if (relay_url)
    if (auto ok = commands::settings::check_relay_url(*relay_url); !ok) return ok;
  {
    // The block ends the database lock before the keychain is written below, as that call may take
    // its time.
    auto g = db.lock();
    if (auto r = db::settings::write(g.conn(), "ebay_env", env); !r) return r;
    if (auto r = db::settings::write(g.conn(), "ebay_client_id", unicode::trim(client_id)); !r) return r;
    if (auto r = db::settings::write(g.conn(), "ebay_ru_name", unicode::trim(ru_name)); !r) return r;
    // No relay address given means that the stored one stays.
    if (relay_url)
      if (auto r = db::settings::write(g.conn(), "relay_url", unicode::trim(*relay_url)); !r) return r;
  }
  if (cert_id) {
    const auto cert = unicode::trim(*cert_id);
    // An empty field leaves the stored certificate as it is; this function has no way to delete
    // it.
    if (!cert.empty())
      if (auto r = secrets::set_secret("ebay_cert_id", cert); !r) return r;
  }
  return {};
}

Result<EbayStatus> ebay_set_mock(db::Db& db, bool enabled, const std::optional<std::string>& base) {
  // Read before locking, as in ebay_get_status. Nothing below changes the keychain, so the keys
  // still fit the status returned at the end.
  const auto keys = sync::worker::read_keychain_keys();
  auto g = db.lock();
  std::string url;
  if (base) {
    // Trimmed before the check of the scheme, and without trailing slashes: a base ending in two
    // of them loses both. One made only of slashes becomes empty and gets the default.
    url = std::string(unicode::trim(*base));
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://"))
      return fail_message("Die Mock-URL muss mit http:// oder https:// beginnen.");
  }
  if (url.empty()) url = kDefaultMockBase;
  // Written when switching off as well, so a call without a base puts the default in place of the
  // stored address.
  if (auto r = db::settings::write(g.conn(), "ebay_use_mock", enabled ? "1" : "0"); !r) return fail(r.error());
  if (auto r = db::settings::write(g.conn(), "ebay_mock_base", url); !r) return fail(r.error());
  // Another eBay to talk to: its sign-in is judged afresh.
  (void)sync::sign_in::clear_refused(g.conn());
  // The first call adds the mock account, later ones only flip its active flag. Switching off
  // keeps the row, inactive, so connected_account no longer finds it. The upsert relies on a
  // unique key over the three columns named in ON CONFLICT.
  auto row = db::catching([&]() -> Status {
    SQLite::Statement q(g.conn(),
                        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
                        "VALUES ('ebay', 'EBAY_DE', 'Mock-Server', 'mock', ?1) "
                        "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = excluded.active");
    q.bind(1, enabled ? 1 : 0);
    q.exec();
    return {};
  });
  if (!row) return fail(row.error());
  return status_on(g.conn(), keys);
}

Result<std::string> ebay_start_auth(db::Db& db, platform::Opener& opener) {
  // A starting value only; the stored choice replaces it under the lock.
  auth::EbayEnv env = auth::EbayEnv::sandbox();
  std::string client_id, ru_name;
  {
    // The settings are copied out in this block so that the browser is opened without holding the
    // database.
    auto g = db.lock();
    env = chosen_env(g.conn());
    client_id = stored_setting(g.conn(), "ebay_client_id").value_or(std::string(auth::kBuiltInClientId));
    ru_name = stored_setting(g.conn(), "ebay_ru_name").value_or(std::string(auth::kBuiltInRuName));
  }
  // No state is passed on this route: the user brings the code back by hand, to connect_with_code.
  auto url = auth::authorize_url_with_state(env, client_id, ru_name, std::nullopt);
  if (!url) return url;
  // The error text carries the address, so a sign-in is still possible when no browser opens.
  if (auto opened = opener.open_url(*url); !opened)
    return fail_message("Browser konnte nicht geöffnet werden (" + opened.error().text() +
                        "). Die Anmelde-URL bitte manuell öffnen: " + *url);
  return url;
}

// Exchanges the pasted code for tokens and makes this environment the connected one. The database
// is locked in short blocks, and the token request and keychain calls run between them. Nothing
// stored changes until eBay has delivered a refresh token, so a bad code leaves an existing
// connection as it was.
Result<EbayStatus> connect_with_code(app::AppHandle& app, const std::string& pasted) {
  // Trimmed again after decoding, so whitespace that only appears then is not sent along. A blank
  // paste ends before any request.
  const std::string code(unicode::trim(auth::decoded_code(unicode::trim(pasted))));
  if (code.empty()) return fail_message("Bitte den Code aus dem Browser-Fenster einfügen.");
  auth::EbayEnv env = auth::EbayEnv::sandbox();
  std::string ru_name, marketplace;
  {
    auto g = app.db().lock();
    // Takes the app's endpoints into account, unlike the local chosen_env, which looks at the
    // setting alone.
    env = sync::connection::chosen_env(g.conn(), app.endpoints());
    ru_name = stored_setting(g.conn(), "ebay_ru_name").value_or(std::string(auth::kBuiltInRuName));
    marketplace = stored_setting(g.conn(), "ebay_marketplace").value_or("EBAY_DE");
  }
  // A lambda, so that the lock ends with it and is not held during the token request. The
  // certificate is read before locking.
  Result<auth::TokenBackend> backend = [&] {
    auto cert = secrets::get_secret("ebay_cert_id");
    auto g = app.db().lock();
    return sync::worker::token_backend(g.conn(), cert);
  }();
  if (!backend) return fail(backend.error());

  // OAuth requires the redirect value to match the one in the consent address, so the stored name
  // must not change between ebay_start_auth and this call.
  auto tokens = auth::token_request(*backend, env,
                                    {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", ru_name}});
  if (!tokens) return fail(tokens.error());
  if (!tokens->refresh_token)
    return fail_message("eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten.");
  const std::string refresh = *tokens->refresh_token;
  {
    // The other environment's row stops speaking for the keychain's token before that
    // token is replaced: whatever fails from here, no row is left with a token it did
    // not issue.
    auto g = app.db().lock();
    if (auto released = sync::connection::release_other(g.conn(), env); !released) return fail(released.error());
  }
  if (auto stored = secrets::set_secret("ebay_refresh_token", refresh); !stored) return fail(stored.error());
  // Cached only after the keychain has accepted the token, and under this environment and refresh
  // token, so the entry is tied to the sign-in it came from.
  app.token_cache().put(sync::worker::TokenScope::of(env, refresh), *tokens);

  {
    auto g = app.db().lock();
    // The keychain now holds this environment's token: only its row is connected.
    if (auto row = sync::connection::connect(g.conn(), marketplace, env); !row) return fail(row.error());
    // A new sign-in: the sync goes on, and the section warns before this token ends.
    (void)sync::sign_in::clear_refused(g.conn());
    (void)sync::sign_in::store_refresh_expires_at(g.conn(), tokens->refresh_expires_at);
  }

  // Runs later so that the reply does not wait for the relay. A failure is only logged, because
  // the eBay connection stands without it. The callback keeps a reference, so app must still be
  // alive when it fires.
  app.runtime().after(std::chrono::seconds(2), "commands::ebay::bind", [&app] {
    auto bound = sync::tenant::bind_ebay(app);
    if (!bound) logging::warn(kLog, "Relay-Bindung nach dem Verbinden: " + bound.error().text());
  });
  // Reads keychain and database again, so the page sees what was really stored. It takes the lock
  // itself, which is why the block above has to be closed first.
  return ebay_get_status(app.db());
}

Result<EbayStatus> ebay_connect(app::AppHandle& app, const std::string& code) { return connect_with_code(app, code); }

// The token goes first: if the keychain refuses, the accounts stay active and the cache stays
// filled, so the state remains consistent.
Status ebay_disconnect(app::AppHandle& app) {
  if (auto removed = secrets::delete_secret("ebay_refresh_token"); !removed) return removed;
  // Drops tokens still in memory, which would otherwise outlive the deleted sign-in.
  app.token_cache().clear();
  auto g = app.db().lock();
  return db::catching([&]() -> Status {
    // Switches off every eBay row, the mock server's included. The rows are kept, with their names
    // and last sync times.
    g.conn().exec("UPDATE accounts SET active = 0 WHERE platform = 'ebay'");
    (void)sync::sign_in::clear_refused(g.conn());
    (void)sync::sign_in::store_refresh_expires_at(g.conn(), std::nullopt);
    return {};
  });
}

}  // namespace parvello::commands::ebay
