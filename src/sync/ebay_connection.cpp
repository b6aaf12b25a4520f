#include "sync/ebay_connection.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/db.hpp"
#include "db/settings.hpp"

namespace parvello::sync::connection {
namespace {

// The rows of a sign-in: eBay's, except the local test server's.
constexpr const char* kSignInRows = "platform = 'ebay' AND display_name <> 'Mock-Server'";

}  // namespace

std::string_view account_name_for(const EbayEnv& env) {
  return env.kind() == EbayEnv::Kind::Production ? kProductionAccount : kSandboxAccount;
}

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
  const bool production = db::settings::get(conn, "ebay_env") == "production";
  return env_at(production ? EbayEnv::Kind::Production : EbayEnv::Kind::Sandbox, endpoints);
}

Status connect(SQLite::Database& conn, std::string_view marketplace, const EbayEnv& env) {
  return db::transaction(conn, [&]() -> Status {
    SQLite::Statement upsert(conn,
                             "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active) "
                             "VALUES ('ebay', ?1, ?2, 'ebay_refresh_token', 1) "
                             "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = 1, "
                             "keychain_ref = 'ebay_refresh_token'");
    upsert.bind(1, std::string(marketplace));
    upsert.bind(2, std::string(account_name_for(env)));
    upsert.exec();
    SQLite::Statement others(conn, std::string("UPDATE accounts SET active = 0 WHERE ") + kSignInRows +
                                       " AND active <> 0 AND NOT (marketplace = ?1 AND display_name = ?2)");
    others.bind(1, std::string(marketplace));
    others.bind(2, std::string(account_name_for(env)));
    others.exec();
    return {};
  });
}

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
  return db::transaction(conn, [&]() -> Result<int> {
    // Stored times all have the form "%Y-%m-%d %H:%M:%S", so text order is time order.
    SQLite::Statement q(conn, std::string("UPDATE accounts SET active = 0 WHERE ") + kSignInRows +
                                  " AND active <> 0 AND id <> (SELECT id FROM accounts WHERE " + kSignInRows +
                                  " AND active <> 0 ORDER BY max(created_at, coalesce(last_sync_at, '')) DESC, "
                                  "id DESC LIMIT 1)");
    return q.exec();
  });
}

}  // namespace parvello::sync::connection
