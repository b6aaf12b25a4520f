#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// How far this installation is set up, and the onboarding wizard's own progress.
namespace parvello::commands::setup {

struct SetupStatus {
  bool onboarding_done = false;
  std::int64_t onboarding_step = 0;
  bool ebay_configured = false;
  bool ebay_connected = false;
  std::optional<std::string> ebay_account;
  bool mock_enabled = false;
  std::string printer_item_label;
  std::string printer_packing_list;
  bool label_printed_once = false;
  bool sendcloud_keys = false;
  bool sendcloud_validated = false;
  bool sender_ok = false;
  std::int64_t cartons = 0;
  std::string tax_mode;
  bool tax_number = false;
  std::optional<std::string> relay_url;
};
PARVELLO_RECORD(SetupStatus, onboarding_done, onboarding_step, ebay_configured, ebay_connected, ebay_account,
                mock_enabled, printer_item_label, printer_packing_list, label_printed_once, sendcloud_keys,
                sendcloud_validated, sender_ok, cartons, tax_mode, tax_number, relay_url)

// This module's settings reader: unset, empty and unreadable values are all none.
std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key);

// "+3" → 3, "-2" → -2; anything but an optional sign and digits (" 1", "3 ", "+-3") → 0.
std::int64_t read_step(std::string_view stored);

// The database part of the status, and which keychain entries still decide it. Only
// the 'done' print-job count can fail. The caller holds the Db lock.
struct StoredSetup {
  SetupStatus status;
  bool ask_cert_id = false;        // eBay client id and RuName are set
  bool ask_refresh_token = false;  // an eBay account is connected
  bool ask_sendcloud_secret = false;
};
Result<StoredSetup> read_stored(SQLite::Database& conn);
// Completes the status from the keychain, in the order eBay certificate, eBay token,
// Sendcloud secret; a refused or missing keychain counts as absent. Runs without the
// Db lock, so a keychain prompt never holds up labels or sync.
using KeychainProbe = std::function<bool(std::string_view entry)>;
SetupStatus with_keychain(StoredSetup stored, const KeychainProbe& present);
// Present when the system keychain returns a value for the entry.
bool in_keychain(std::string_view entry);

// Takes the Db lock for the database part only.
Result<SetupStatus> status(db::Db& db, const KeychainProbe& present = in_keychain);

Result<SetupStatus> setup_status(db::Db& db);
// A negative step is stored as 0; both values are written in one transaction.
Result<SetupStatus> set_onboarding(db::Db& db, std::optional<std::int64_t> step, std::optional<bool> done);

}  // namespace parvello::commands::setup
