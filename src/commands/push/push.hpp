#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}

// How new orders are noticed (trigger mode, intervals, relay token), the push test
// and the latency report.
namespace parvello::commands::push {

struct SyncSettings {
  std::string trigger_mode;
  std::uint64_t interval_active_secs = 15;
  std::uint64_t interval_idle_secs = 300;
  std::optional<std::string> relay_url;
  bool relay_token_stored = false;
  bool tenant_registered = false;
  std::optional<std::string> relay_bound_ebay;
  std::optional<std::string> relay_bind_error;
  std::string push_state;
  std::optional<std::string> push_last_error;
  std::optional<std::string> push_last_event_at;
  std::optional<std::string> push_connected_at;
};
PARVELLO_RECORD(SyncSettings, trigger_mode, interval_active_secs, interval_idle_secs, relay_url, relay_token_stored,
                tenant_registered, relay_bound_ebay, relay_bind_error, push_state, push_last_error, push_last_event_at,
                push_connected_at)

struct SyncSettingsInput {
  std::string trigger_mode;
  std::uint64_t interval_active_secs = 0;
  std::uint64_t interval_idle_secs = 0;
  std::optional<std::string> relay_token;
};
// The page argument "settings"; the error text is the JSON reader's.
std::expected<SyncSettingsInput, std::string> read_sync_settings_input(const nlohmann::json& j);

// A setting's text; missing, empty or unreadable reads as none.
std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key);
Status put_setting(SQLite::Database& conn, std::string_view key, std::string_view value);
// Which relay tokens the keychain holds, read before the Db lock is taken: a keychain that
// asks for its password must not hold up the database.
struct RelayTokensStored {
  Result<bool> admin = false;
  Result<bool> tenant = false;
};
RelayTokensStored read_relay_tokens_stored();
// On a locked connection, with the keychain's answer read beforehand.
Result<SyncSettings> load_sync_settings(SQLite::Database& conn, const RelayTokensStored& tokens);

Result<SyncSettings> get_sync_settings(db::Db& db);
Result<SyncSettings> save_sync_settings(db::Db& db, const SyncSettingsInput& input);
// Sends a test notification through the relay and waits up to `wait` for it to come
// back over the stream: "Testereignis angekommen nach 0,4 s." or a failure.
Result<std::string> push_test(app::AppHandle& app);
Result<std::string> push_test(app::AppHandle& app, std::chrono::milliseconds wait);
inline constexpr std::chrono::seconds kPushTestWait{8};
inline constexpr std::string_view kPushNotConnectedText =
    "Push ist nicht verbunden — kein Testereignis geschickt. Push-Verbindung prüfen.";
inline constexpr std::string_view kPushTestLostText = "Testereignis nicht angekommen — Push-Verbindung prüfen.";

// ── latency report ──
struct LatencyStats {
  std::int64_t count = 0;
  std::optional<double> median_s;
  std::optional<double> p90_s;
  std::optional<double> max_s;
};
PARVELLO_RECORD(LatencyStats, count, median_s, p90_s, max_s)

struct LatencySample {
  std::string external_id;
  std::string account;
  std::string created_at_remote;
  std::string first_seen_at;
  double seconds = 0;
};
PARVELLO_RECORD(LatencySample, external_id, account, created_at_remote, first_seen_at, seconds)

struct PushSample {
  std::string topic;
  std::string kennung;
  std::string relay_received_at;
  std::string app_received_at;
  std::optional<double> relay_to_app_s;
  std::optional<double> order_to_app_s;
};
PARVELLO_RECORD(PushSample, topic, kennung, relay_received_at, app_received_at, relay_to_app_s, order_to_app_s)

struct RelayStats {
  std::int64_t messungen = 0;
  std::optional<double> median_s;
  std::optional<std::string> bewertung;
};
PARVELLO_RECORD(RelayStats, messungen, median_s, bewertung)

struct LatencyReport {
  std::string trigger_mode;
  std::string push_state;
  LatencyStats poll;
  std::vector<LatencySample> poll_samples;
  LatencyStats push;
  std::vector<PushSample> push_samples;
  std::optional<RelayStats> relay;
  std::optional<std::string> relay_error;
  std::string bewertung;
};
PARVELLO_RECORD(LatencyReport, trigger_mode, push_state, poll, poll_samples, push, push_samples, relay, relay_error,
                bewertung)

LatencyStats stats(std::vector<double> values);
std::string bewertung(std::optional<double> median_s);
Result<std::pair<LatencyStats, std::vector<LatencySample>>> poll_latency(SQLite::Database& conn);
Result<std::pair<LatencyStats, std::vector<PushSample>>> push_latency(SQLite::Database& conn);
// The relay's own figures, or why they are missing (both none: the answer was ignored).
std::pair<std::optional<RelayStats>, std::optional<std::string>> relay_stats(app::AppHandle& app);
Result<LatencyReport> latency_report(app::AppHandle& app);

}  // namespace parvello::commands::push
