#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "error/app_error.hpp"
#include "shipping/sendcloud/sendcloud.hpp"
#include "shipping/types.hpp"
#include "util/json.hpp"

// The shipping commands. This header holds what every shipping command shares: the
// settings reader, the Sendcloud account and the sender address.
namespace parvello::commands::shipping {

using parvello::shipping::ParcelInput;

// ── shared functions; the caller holds the Db lock ──

// A setting that is missing, empty or unreadable is unset; nothing is reported.
std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key);

// The Sendcloud account as the page sees it: never the secret itself.
struct SendcloudStatus {
  std::optional<std::string> public_key;
  bool secret_stored = false;
  std::optional<std::string> validated_at;
};
PARVELLO_RECORD(SendcloudStatus, public_key, secret_stored, validated_at)

// Fails only with the keychain's error.
Result<SendcloudStatus> sendcloud_status(SQLite::Database& conn);
// The client from the stored keys, at the application's Sendcloud address.
Result<parvello::shipping::sendcloud::Sendcloud> build_sendcloud(SQLite::Database& conn, const app::AppHandle& app);
// The stored sender; unset fields are empty, the country "DE". Never fails.
parvello::shipping::Address load_sender(SQLite::Database& conn);
// Fails unless name, street, postal code and city are all filled in.
Status require_sender(const parvello::shipping::Address& address);

// ── account commands ──

Result<SendcloudStatus> sendcloud_get_status(db::Db& db);
Result<SendcloudStatus> sendcloud_save_keys(db::Db& db, const std::string& public_key,
                                            const std::optional<std::string>& secret_key);
// A connection test; on success the time is stored, a failure changes nothing.
Result<SendcloudStatus> sendcloud_validate(app::AppHandle& app);
parvello::shipping::Address get_sender_address(db::Db& db);
Result<parvello::shipping::Address> save_sender_address(db::Db& db, const parvello::shipping::Address& address);

}  // namespace parvello::commands::shipping
