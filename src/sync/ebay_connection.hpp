#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string_view>

#include "app/start_options.hpp"
#include "error/app_error.hpp"
#include "platforms/ebay/auth.hpp"

// The one eBay connection: one refresh token in the keychain, and the account row of the
// environment that issued it as the only active marketplace row. A sync, status or
// refresh for the other environment finds no active row, reads as not connected and
// sends nothing; the token never reaches the eBay that did not issue it.
namespace parvello::sync::connection {

using platforms::ebay::auth::EbayEnv;

inline constexpr std::string_view kSandboxAccount = "Sandbox-Konto";
inline constexpr std::string_view kProductionAccount = "Verkäuferkonto";

// The row name of an environment's account.
std::string_view account_name_for(const EbayEnv& env);
// The environment of a marketplace account row by its name; none for other rows (the
// test server's, the demo's).
std::optional<EbayEnv::Kind> env_of_account(std::string_view display_name);

// The environment of that kind at the addresses the endpoints name (eBay's own unless a
// test points them at fakes).
EbayEnv env_at(EbayEnv::Kind kind, const app::Endpoints& endpoints);
// The environment the settings choose: production when "ebay_env" is exactly
// "production", otherwise the sandbox.
EbayEnv chosen_env(SQLite::Database& conn, const app::Endpoints& endpoints);

// Records a sign-in on a locked connection: the environment's row of the marketplace
// becomes active and every other eBay marketplace row inactive (the test server's row
// is no sign-in and keeps its switch). One transaction.
Status connect(SQLite::Database& conn, std::string_view marketplace, const EbayEnv& env);

// Sets the sign-in rows of every other environment inactive (before the keychain's token
// is replaced by one of `env`).
Status release_other(SQLite::Database& conn, const EbayEnv& env);

// A file where an older version left several marketplace rows active (both environments
// shared the one token, which is the last sign-in's, of either environment): the row
// created or synchronised last keeps it when its environment is the one the settings
// choose, and the others become inactive. Where it is not, the token's issuer cannot be
// known: every sign-in row becomes inactive (the test server's keeps its switch), nothing
// is sent to either eBay, a warning is logged, and the seller signs in again. A single
// active row is left as it is. One transaction. Returns how many rows were set inactive.
Result<int> keep_one_connected(SQLite::Database& conn);

}  // namespace parvello::sync::connection
