// Which account a sync run uses and how it obtains tokens.
#include <SQLiteCpp/Statement.h>

#include "config/endpoints.hpp"
#include "db/settings.hpp"
#include "secrets/secrets.hpp"
#include "sync/ebay_connection.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::sync::worker {
namespace {

namespace auth = platforms::ebay::auth;

// A NULL column means the account has no cursor yet. Text that from_db_time cannot read leaves the
// cursor empty too, without an error.
std::optional<TimePoint> cursor_from(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return from_db_time(c.getString());
}

// Unlike load_connected, this writes: each load makes sure the mock account exists and is active,
// then reads it back. It yields a config or an error, never an empty optional.
Result<std::optional<SyncConfig>> load_mock(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::optional<SyncConfig>> {
    std::string base(kDefaultMockBase);
    // Trimming only decides whether the setting counts as blank. A value that passes is used as
    // stored, outer spaces included.
    if (auto stored = get_setting(conn, "ebay_mock_base"); stored && !text::trim(*stored).empty()) base = *stored;

    // On a repeated load the conflict branch keeps the existing row, so its id and last_sync_at
    // survive and the next run goes on from the same cursor.
    SQLite::Statement upsert(conn,
                             "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
                             "VALUES ('ebay', 'EBAY_DE', ?1, 'mock', 1) "
                             "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = 1");
    upsert.bind(1, std::string(kMockAccountName));
    upsert.exec();

    // The id is queried because the upsert may have updated an old row instead of inserting one.
    SQLite::Statement q(conn,
                        "SELECT id, last_sync_at FROM accounts WHERE platform = 'ebay' AND display_name = ?1 "
                        "ORDER BY id LIMIT 1");
    q.bind(1, std::string(kMockAccountName));
    if (!q.executeStep()) throw SQLite::Exception("Mock-Konto nach dem Anlegen nicht gefunden");

    SyncConfig cfg;
    cfg.account_id = q.getColumn(0).getInt64();
    cfg.cursor = cursor_from(q.getColumn(1));
    cfg.adapter.marketplace = "EBAY_DE";
    cfg.adapter.refresh_token = "mock";
    cfg.adapter.backend = auth::Direct{"mock", "mock"};
    cfg.adapter.env = auth::EbayEnv::mock(base);
    return std::optional<SyncConfig>(std::move(cfg));
  });
}

// An empty optional means nothing is connected, which run_sync records as "none"; an error means
// something could not be read. The account row is checked first, so without an active account a
// failed keychain read goes unreported.
Result<std::optional<SyncConfig>> load_connected(SQLite::Database& conn, const KeychainKeys& keys,
                                                 const app::Endpoints& endpoints) {
  std::int64_t id = 0;
  std::string marketplace;
  std::optional<TimePoint> cursor;
  const auth::EbayEnv env = connection::chosen_env(conn, endpoints);
  auto found = db::catching([&]() -> Result<bool> {
    // The account of the environment in use, active only while the keychain's token is
    // its own: connecting one environment sets the other's row inactive, so the token
    // is never sent to the eBay that did not issue it.
    SQLite::Statement q(conn,
                        "SELECT id, marketplace, last_sync_at FROM accounts WHERE platform = 'ebay' AND active = 1 "
                        "AND display_name = ?1 ORDER BY id LIMIT 1");
    q.bind(1, std::string(account_name_for(env)));
    if (!q.executeStep()) return false;
    id = q.getColumn(0).getInt64();
    marketplace = q.getColumn(1).getString();
    cursor = cursor_from(q.getColumn(2));
    return true;
  });
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<SyncConfig>{};

  const auto& refresh = keys.refresh_token;
  // A failed keychain read is an error, while a successful read that found no token counts as not
  // connected.
  if (!refresh) return fail(refresh.error());
  if (!*refresh) return std::optional<SyncConfig>{};

  auto backend = token_backend(conn, keys.cert_id);
  if (!backend) return fail(std::move(backend.error()));

  SyncConfig cfg;
  cfg.account_id = id;
  cfg.cursor = cursor;
  cfg.adapter.marketplace = std::move(marketplace);
  cfg.adapter.refresh_token = **refresh;
  cfg.adapter.backend = std::move(*backend);
  cfg.adapter.env = env;
  return std::optional<SyncConfig>(std::move(cfg));
}

}  // namespace

// Callers see no error from here: when read yields nothing they get nullopt and apply their own
// default.
std::optional<std::string> get_setting(SQLite::Database& conn, std::string_view key) {
  auto value = db::settings::read(conn, key);
  if (!value) return std::nullopt;
  return *value;
}

// Both results are kept unchecked; load_connected and token_backend judge them when they need
// them.
KeychainKeys read_keychain_keys() {
  return KeychainKeys{secrets::get_secret("ebay_refresh_token"), secrets::get_secret("ebay_cert_id")};
}

bool mock_mode(SQLite::Database& conn) { return get_setting(conn, "ebay_use_mock") == "1"; }

std::string_view account_name_for(const auth::EbayEnv& env) { return connection::account_name_for(env); }

Result<std::optional<SyncConfig>> load_config(SQLite::Database& conn, const KeychainKeys& keys,
                                              const app::Endpoints& endpoints) {
  // The mock branch ignores the keys, so locked_config can pass empty ones and skip the keychain.
  if (mock_mode(conn)) return load_mock(conn);
  return load_connected(conn, keys, endpoints);
}

// Direct needs both a stored cert and the relay setting off. With ebay_auth_via_relay at "1" a
// stored cert is passed over, and without a cert the relay is used whatever the setting says.
Result<auth::TokenBackend> token_backend(SQLite::Database& conn, const Result<std::optional<std::string>>& cert) {
  const bool via_relay = get_setting(conn, "ebay_auth_via_relay") == "1";
  std::string client_id = get_setting(conn, "ebay_client_id").value_or(std::string(auth::kBuiltInClientId));
  // Checked before the choice, so a failed cert read ends in an error even when the relay is
  // switched on.
  if (!cert) return fail(cert.error());
  if (!via_relay && *cert) return auth::TokenBackend(auth::Direct{std::move(client_id), **cert});
  // An empty address is as good as none: fall back to the product's relay.
  auto relay = get_setting(conn, "relay_url");
  if (!relay || relay->empty()) relay = std::string(config::kDefaultRelayUrl);
  return auth::TokenBackend(auth::Relay{std::move(*relay)});
}

}  // namespace parvello::sync::worker
