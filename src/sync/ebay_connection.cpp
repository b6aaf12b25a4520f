/*
 * Works out which eBay environment is in use and switches the active flag of the account rows so
 * that it follows the single stored refresh token. The setting gives a kind, the kind gives an
 * EbayEnv with its addresses, and the kind also gives the display name by which the SQL tells
 * environments apart. At a sign-in, release_other comes before the token is replaced and connect
 * records the new row. Rows are only switched on or off, never deleted.
 */
#include "sync/ebay_connection.hpp"

#include <SQLiteCpp/Statement.h>

#include <cstdint>

#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"

namespace parvello::sync::connection {
namespace {

constexpr std::string_view kLog = "parvello_lib::sync::ebay_connection";

// The rows of a sign-in: eBay's, except the local test server's.
constexpr const char* kSignInRows = "platform = 'ebay' AND display_name <> 'Mock-Server'";

// A missing setting compares unequal and gives the sandbox, as does "Production" with a capital
// letter.
EbayEnv::Kind chosen_kind(SQLite::Database& conn) {
  return db::settings::get(conn, "ebay_env") == "production" ? EbayEnv::Kind::Production : EbayEnv::Kind::Sandbox;
}

// Carried out of the transaction, so that the warning is logged only once the release has
// succeeded.
struct Kept {
  int released = 0;
  bool issuer_unknown = false;  // every sign-in row was released
};

}  // namespace

std::string_view account_name_for(const EbayEnv& env) {
  return env.kind() == EbayEnv::Kind::Production ? kProductionAccount : kSandboxAccount;
}

// The inverse of account_name_for; renaming either constant would cut existing rows off from their
// environment.
std::optional<EbayEnv::Kind> env_of_account(std::string_view display_name) {
  if (display_name == kProductionAccount) return EbayEnv::Kind::Production;
  if (display_name == kSandboxAccount) return EbayEnv::Kind::Sandbox;
  return std::nullopt;
}

EbayEnv env_at(EbayEnv::Kind kind, const app::Endpoints& endpoints) {
  const bool production = kind == EbayEnv::Kind::Production;
  const EbayEnv env = production ? EbayEnv::production() : EbayEnv::sandbox();
  const auto& at = production ? endpoints.ebay_production : endpoints.ebay_sandbox;
  return at ? env.served_at(at->api_base, at->auth_base) : env;
}

EbayEnv chosen_env(SQLite::Database& conn, const app::Endpoints& endpoints) {
  return env_at(chosen_kind(conn), endpoints);
}

Status connect(SQLite::Database& conn, std::string_view marketplace, const EbayEnv& env) {
  return db::transaction(conn, [&]() -> Status {
    // Signing in again hits the conflict branch and reactivates the existing row, which keeps its
    // id and with it the orders that refer to it.
    SQLite::Statement upsert(conn,
                             "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
                             "VALUES ('ebay', ?1, ?2, 'ebay_refresh_token', 1) "
                             "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = 1, "
                             "keychain_ref = 'ebay_refresh_token'");
    upsert.bind(1, std::string(marketplace));
    upsert.bind(2, std::string(account_name_for(env)));
    upsert.exec();
    // The pair is negated as a whole, so the same environment's row for another marketplace goes
    // inactive as well.
    SQLite::Statement others(conn, std::string("UPDATE accounts SET active = 0 WHERE ") + kSignInRows +
                                       " AND active <> 0 AND NOT (marketplace = ?1 AND display_name = ?2)");
    others.bind(1, std::string(marketplace));
    others.bind(2, std::string(account_name_for(env)));
    others.exec();
    return {};
  });
}

// Compares the name alone, unlike connect: rows of `env` stay active for every marketplace. A
// single UPDATE is atomic without a transaction.
Status release_other(SQLite::Database& conn, const EbayEnv& env) {
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn, std::string("UPDATE accounts SET active = 0 WHERE ") + kSignInRows +
                                  " AND active <> 0 AND display_name <> ?1");
    q.bind(1, std::string(account_name_for(env)));
    q.exec();
    return {};
  });
}

Result<int> keep_one_connected(SQLite::Database& conn) {
  // SQLite's two-argument max() is NULL when either side is, hence the coalesce: a row never
  // synchronised still ranks by its created_at. Equal times go to the higher id.
  auto kept = db::transaction(conn, [&]() -> Result<Kept> {
    // Stored times all have the form "%Y-%m-%d %H:%M:%S", so text order is time order.
    SQLite::Statement active(conn, std::string("SELECT id, display_name FROM accounts WHERE ") + kSignInRows +
                                       " AND active <> 0 ORDER BY max(created_at, coalesce(last_sync_at, '')) DESC, "
                                       "id DESC");
    std::int64_t newest_id = 0;
    std::optional<EbayEnv::Kind> newest_env;
    int count = 0;
    // Only the first row is kept, but reading to the end gives the count and finishes the SELECT
    // before the UPDATE on the same table.
    while (active.executeStep()) {
      if (count++ == 0) {
        newest_id = active.getColumn(0).getInt64();
        newest_env = env_of_account(active.getColumn(1).getString());
      }
    }
    if (count <= 1) return Kept{};
    // The older version kept a row's created_at on a new sign-in, so the newest row may
    // name the wrong environment; only where it is also the one chosen now is it taken as
    // the token's issuer. Otherwise no eBay gets the token until the seller signs in again.
    const bool agrees = newest_env == chosen_kind(conn);
    // Left unbound, ?1 is NULL and every active sign-in row matches. With three active rows,
    // agreement releases two and disagreement all three.
    SQLite::Statement release(conn, std::string("UPDATE accounts SET active = 0 WHERE ") + kSignInRows +
                                        " AND active <> 0 AND (?1 IS NULL OR id <> ?1)");
    if (agrees) release.bind(1, newest_id);
    return Kept{release.exec(), !agrees};
  });
  if (!kept) return fail(std::move(kept.error()));
  if (kept->issuer_unknown)
    logging::warn(kLog,
                  "Die gespeicherte eBay-Anmeldung lässt sich keiner Umgebung sicher zuordnen — bitte erneut bei eBay "
                  "anmelden. Bis dahin ist kein eBay-Konto verbunden.");
  return kept->released;
}

}  // namespace parvello::sync::connection
