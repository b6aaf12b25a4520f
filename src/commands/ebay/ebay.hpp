#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "sync/ingest.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}
namespace parvello::platform {
class Opener;
}

// The page's eBay commands.
namespace parvello::commands::ebay {

// "sync_now": one recorded sync run at once; fails when no account is set up.
Result<sync::ingest::IngestStats> sync_now(app::AppHandle& app);

// The eBay connection state shown on the page and sent with "ebay-connected".
struct EbayStatus {
  std::string env;
  std::optional<std::string> client_id;
  std::optional<std::string> ru_name;
  std::optional<std::string> relay_url;
  std::string marketplace;
  bool cert_stored = false;
  bool auth_via_relay = false;
  bool connected = false;
  std::optional<std::string> account_name;
  std::optional<std::string> last_sync_at;
  bool mock_enabled = false;
  std::string mock_base;
  // eBay refused the stored sign-in: no sale arrives until a new sign-in.
  bool sign_in_refused = false;
  // When the refresh token of the sign-in ends, as eBay said at the sign-in (database time).
  std::optional<std::string> refresh_token_expires_at;
};
PARVELLO_RECORD(EbayStatus, env, client_id, ru_name, relay_url, marketplace, cert_stored, auth_via_relay, connected,
                account_name, last_sync_at, mock_enabled, mock_base, sign_in_refused, refresh_token_expires_at)

// The link and QR code for signing in to eBay on another device.
struct AuthLink {
  std::string url;
  std::string svg;
  std::uint32_t valid_minutes = 60;
};
PARVELLO_RECORD(AuthLink, url, svg, valid_minutes)

// A setting's text; no row and any database error give none.
std::optional<std::string> stored_setting(SQLite::Database& conn, std::string_view key);

Result<EbayStatus> ebay_get_status(db::Db& db);
Status ebay_save_config(db::Db& db, const std::string& env, const std::string& client_id, const std::string& ru_name,
                        const std::optional<std::string>& relay_url, const std::optional<std::string>& cert_id);
Result<EbayStatus> ebay_set_mock(db::Db& db, bool enabled, const std::optional<std::string>& base);
// Opens eBay's consent page in the browser and returns its address.
Result<std::string> ebay_start_auth(db::Db& db, platform::Opener& opener);

// Exchanges an authorization code (pasted, or from a sign-in on another device) and
// connects the account.
Result<EbayStatus> connect_with_code(app::AppHandle& app, const std::string& code);
Result<EbayStatus> ebay_connect(app::AppHandle& app, const std::string& code);
Status ebay_disconnect(app::AppHandle& app);

// A sign-in link for another device through the relay.
Result<AuthLink> ebay_auth_link(app::AppHandle& app);

}  // namespace parvello::commands::ebay
