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

// ── shared functions ──

// A setting that is missing, empty or unreadable is unset; nothing is reported. The
// caller holds the Db lock.
std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key);

// The keychain's Sendcloud secret. A keychain that asks for its password may take long:
// read it before the Db lock is taken, never under it.
Result<std::optional<std::string>> read_sendcloud_secret();

// The stored Sendcloud keys: the public key under a short Db lock, then, when there is
// one, the secret from the keychain with the lock released.
struct SendcloudKeys {
  std::optional<std::string> public_key;
  Result<std::optional<std::string>> secret = std::optional<std::string>{};
};
SendcloudKeys read_sendcloud_keys(db::Db& db);

// The Sendcloud account as the page sees it: never the secret itself.
struct SendcloudStatus {
  std::optional<std::string> public_key;
  bool secret_stored = false;
  std::optional<std::string> validated_at;
};
PARVELLO_RECORD(SendcloudStatus, public_key, secret_stored, validated_at)

// Fails only with the keychain's error, as read beforehand; the caller holds the Db lock.
Result<SendcloudStatus> sendcloud_status(SQLite::Database& conn, const Result<std::optional<std::string>>& secret);
// The client from the keys read beforehand, at the application's Sendcloud address;
// needs no lock.
Result<parvello::shipping::sendcloud::Sendcloud> build_sendcloud(const SendcloudKeys& keys, const app::AppHandle& app);
// The stored sender; unset fields are empty, the country "DE". Never fails. The caller
// holds the Db lock.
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
