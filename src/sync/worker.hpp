#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/start_options.hpp"
#include "error/app_error.hpp"
#include "platforms/ebay/adapter.hpp"
#include "sync/ingest.hpp"
#include "sync/run_overlap.hpp"
#include "sync/time.hpp"
#include "util/json.hpp"

namespace parvello::app {
class AppHandle;
}

// The order-sync worker and the recorded sync run shared by the worker, the push
// listener and "sync_now".
namespace parvello::sync::worker {

inline constexpr std::string_view kLogTarget = "parvello_lib::sync::worker";
inline constexpr std::string_view kNoAccountText =
    "Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden.";
inline constexpr std::string_view kMockAccountName = "Mock-Server";
inline constexpr std::string_view kDefaultMockBase = "http://127.0.0.1:8787";

// The payload of "sync-status".
struct SyncStatusEvent {
  std::string status;  // "ok", "error" or "none"
  std::string checked_at;
  std::optional<std::string> message;
};
PARVELLO_RECORD(SyncStatusEvent, status, checked_at, message)

// The account a run synchronises, with an adapter that has no token yet.
struct SyncConfig {
  std::int64_t account_id = 0;
  platforms::ebay::EbayAdapter adapter;
  std::optional<TimePoint> cursor;  // last_sync_at
};

// The keychain entries a run needs. They are read before the Db lock is taken: a
// keychain that does not answer must never hold up the database.
struct KeychainKeys {
  Result<std::optional<std::string>> refresh_token = std::optional<std::string>{};
  Result<std::optional<std::string>> cert_id = std::optional<std::string>{};
};
// Reads both entries; call it without holding the Db lock.
KeychainKeys read_keychain_keys();

// ── on a locked connection ──
// A setting's text; no row and any database error give none.
std::optional<std::string> get_setting(SQLite::Database& conn, std::string_view key);
// True when the local eBay test server is switched on ("ebay_use_mock" is "1").
bool mock_mode(SQLite::Database& conn);
// None when no account is set up (or its refresh token is missing from the keychain).
// The account is the active one of the chosen environment: "Sandbox-Konto" for the
// sandbox, "Verkäuferkonto" for production; the environment answers at the endpoints'
// addresses.
Result<std::optional<SyncConfig>> load_config(SQLite::Database& conn, const KeychainKeys& keys,
                                              const app::Endpoints& endpoints = app::default_endpoints());
// Relay when asked for or when no cert id is stored, else direct with the own keys;
// `cert_id` is the keychain's entry as read beforehand.
Result<platforms::ebay::auth::TokenBackend> token_backend(SQLite::Database& conn,
                                                          const Result<std::optional<std::string>>& cert_id);
// The display name of the account row of an environment.
std::string_view account_name_for(const platforms::ebay::auth::EbayEnv& env);
// The worker's interval in seconds: active while the newest order of the open sessions
// is less than 4 h old, idle otherwise.
std::uint64_t poll_interval_secs(SQLite::Database& conn, TimePoint now);
std::uint64_t poll_interval_secs(SQLite::Database& conn);
// The interval in push mode: idle while the relay's stream is up, active while it is not.
std::uint64_t push_interval_secs(SQLite::Database& conn, bool stream_up);

// Interval settings: a decimal integer (optional "+"), else the default; the result is
// kept inside the range the sync settings allow, so 0 or a huge value never yields a
// busy loop or an overflow.
inline constexpr std::uint64_t kActiveDefault = 15, kActiveMin = 5, kActiveMax = 3600;
inline constexpr std::uint64_t kIdleDefault = 300, kIdleMin = 15, kIdleMax = 86400;
std::uint64_t read_interval(std::optional<std::string_view> stored, std::uint64_t fallback, std::uint64_t min,
                            std::uint64_t max);

// ── runs; each blocks its thread, takes and releases the locks itself ──
// Sends an event to the page; a failure to deliver it is ignored (the page re-reads).
void emit_event(app::AppHandle& app, std::string_view event, const Json& payload);
// Writes sync_last_status/_checked/_error and emits "sync-status".
void record_status(app::AppHandle& app, std::string_view status, const std::optional<std::string>& message);
// One sync run and the recording of its outcome; none means no account is set up.
// Waits while another run is under way: runs never overlap.
Result<std::optional<ingest::IngestStats>> run_sync_recorded(app::AppHandle& app);
Result<std::optional<ingest::IngestStats>> run_sync_recorded(app::AppHandle& app, const Clock& clock);
// A run with the given look back before the cursor (the one-argument forms take the full one).
Result<std::optional<ingest::IngestStats>> run_sync_recorded(app::AppHandle& app, const Clock& clock, Overlap overlap);
// The same, unless another run is under way: then nothing runs and the result is none.
std::optional<Result<std::optional<ingest::IngestStats>>> try_sync_recorded(app::AppHandle& app, const Clock& clock);
inline constexpr std::string_view kSyncBusyText = "Ein Abgleich läuft bereits.";
// The sync status message after a run that passed over orders it could not store.
std::string skipped_text(std::int64_t skipped);
// An eBay connection with an access token valid for at least 120 s more; none without account.
Result<std::optional<platforms::ebay::EbayAdapter>> ebay_adapter(app::AppHandle& app);
// The same for one account: its adapter only when it is the connected one (otherwise
// nothing is refreshed or sent), and which account is connected now.
struct AccountConnection {
  std::optional<platforms::ebay::EbayAdapter> adapter;
  std::optional<std::int64_t> connected_account;
};
Result<AccountConnection> ebay_adapter_for(app::AppHandle& app, std::int64_t account_id);

// Drops the adapter's access token from the cache after eBay answered 401, so the next
// caller signs in afresh instead of failing with it until it expires.
void drop_refused_token(app::AppHandle& app, const platforms::ebay::EbayAdapter& adapter);
// eBay answered 401 to a token the adapter held for valid (revoked, or expired early): the
// token is dropped and the adapter gets a fresh one through the cache, so the caller can
// repeat its call once at once instead of failing until the next run.
Status renew_token(app::AppHandle& app, platforms::ebay::EbayAdapter& adapter);

// ── the background loop ──
// Sleeps for the given time; returns false to end the loop (tests only).
using Sleeper = std::function<bool(std::chrono::seconds)>;

struct LoopState {
  std::uint64_t failures = 0;  // failed runs in a row, saturating
};

// One pass: read mode and interval, sync in push and poll mode, return how long to
// sleep. Never throws: a failure of any kind counts as a failed run.
std::chrono::seconds worker_pass(app::AppHandle& app, LoopState& state, const Clock& clock);
// Passes until the sleeper says stop.
void run_loop(app::AppHandle& app, const Clock& clock, const Sleeper& sleep);

// What the wait between two passes calls outside itself.
struct WaitHooks {
  // Sleeps up to the time given; false ends the loop.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Whether the address gets any HTTP answer within the limit.
  std::function<bool(const std::string& url, std::chrono::milliseconds limit)> answers;
  std::chrono::milliseconds patience = net::kPatience;
};
// Waits `d` before the next pass. While the network is failing it asks every `patience`
// whether the service that went unanswered answers again, and ends the wait as soon as it
// does or anyone else found the network back: the pass after a slowed wait comes at once.
bool wait_for_next_pass(app::AppHandle& app, std::chrono::milliseconds d, const WaitHooks& hooks);

// Starts the worker loop, detached, and returns at once.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::worker
