// The sync settings (trigger mode, intervals, relay token) and the push test.
#include "db/settings.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include "commands/push/push.hpp"
#include "db/db.hpp"
#include "net/http_client.hpp"
#include "secrets/secrets.hpp"
#include "sync/push_link.hpp"
#include "sync/trigger_mode.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::push {
namespace {

// Digits only, with one optional leading "+"; anything else or an overflow gives none.
std::optional<std::uint64_t> read_u64(std::string_view s) {
  // from_chars does not accept a leading plus, so one is removed first: "+15" gives 15, while
  // "++15" and "-5" give none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: for "15s" from_chars reads 15 without an error but stops
  // at the "s".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Passes on only whether the secret exists, not its value. A keychain error stays an error and
// does not read as a missing secret.
Result<bool> secret_exists(std::string_view key) {
  auto s = secrets::get_secret(key);
  if (!s) return fail(s.error());
  return s->has_value();
}

}  // namespace

std::expected<SyncSettingsInput, std::string> read_sync_settings_input(const nlohmann::json& j) {
  using json_record::Kind;
  // The numbers 0 to 3 below are positions in this table, and each accessor must match the kind
  // given here. A field inserted in the middle shifts those after it. Ranges and mode names are
  // checked later, in save_sync_settings.
  static constexpr json_record::Field kFields[] = {{"trigger_mode", Kind::Text},
                                                   {"interval_active_secs", Kind::Count},
                                                   {"interval_idle_secs", Kind::Count},
                                                   {"relay_token", Kind::OptText}};
  auto r = json_record::read(j, "Sync-Einstellungen", kFields);
  if (!r) return std::unexpected(r.error());
  SyncSettingsInput in;
  in.trigger_mode = r->text(0);
  in.interval_active_secs = r->count(1);
  in.interval_idle_secs = r->count(2);
  in.relay_token = r->opt_text(3);
  return in;
}

std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

Status put_setting(SQLite::Database& conn, std::string_view key, std::string_view value) {
  return db::settings::write(conn, key, value);
}

// Both secrets are read even if the first read fails. Each keeps its own error, which surfaces
// only in load_sync_settings.
RelayTokensStored read_relay_tokens_stored() {
  return {secret_exists("relay_admin_token"), secret_exists("relay_tenant_token")};
}

// Missing settings fall back to a default or to none, but a keychain error fails the whole load: a
// plain false would claim that no token is stored.
Result<SyncSettings> load_sync_settings(SQLite::Database& conn, const RelayTokensStored& tokens) {
  SyncSettings s;
  auto mode = nonempty_setting(conn, "trigger_mode");
  // The stored text is parsed and written out again, so the page receives a mode name that
  // sync::trigger knows, not the raw text.
  s.trigger_mode = std::string(sync::trigger::to_text(sync::trigger::parse(mode)));
  // A missing setting and an unreadable one such as "abc" both give the fallback; "45" gives 45.
  // The permitted range is enforced on saving.
  auto interval = [&](std::string_view key, std::uint64_t fallback) {
    auto stored = nonempty_setting(conn, key);
    if (!stored) return fallback;
    return read_u64(*stored).value_or(fallback);
  };
  // These defaults repeat the initial values in SyncSettings, so a change belongs in both places.
  s.interval_active_secs = interval("sync_interval_active", 15);
  s.interval_idle_secs = interval("sync_interval_idle", 300);
  s.relay_url = nonempty_setting(conn, "relay_url");
  if (!tokens.admin) return fail(tokens.admin.error());
  s.relay_token_stored = *tokens.admin;
  if (!tokens.tenant) return fail(tokens.tenant.error());
  s.tenant_registered = *tokens.tenant;
  s.relay_bound_ebay = nonempty_setting(conn, "relay_bound_ebay");
  s.relay_bind_error = nonempty_setting(conn, "relay_bind_error");
  s.push_state = nonempty_setting(conn, "push_state").value_or("off");
  s.push_last_error = nonempty_setting(conn, "push_last_error");
  s.push_last_event_at = nonempty_setting(conn, "push_last_event_at");
  s.push_connected_at = nonempty_setting(conn, "push_connected_at");
  return s;
}

Result<SyncSettings> get_sync_settings(db::Db& db) {
  const auto tokens = read_relay_tokens_stored();
  auto g = db.lock();
  return load_sync_settings(g.conn(), tokens);
}

// Mode and intervals are checked before anything is stored, then the token goes to the keychain,
// and the database comes last, so the lock is not held during keychain access.
Result<SyncSettings> save_sync_settings(db::Db& db, const SyncSettingsInput& in) {
  const auto& m = in.trigger_mode;
  // Compared exactly, without trimming or ignoring case; an unknown mode is refused, not replaced
  // by a default.
  if (m != "push" && m != "poll" && m != "batch" && m != "manual") return fail_message("Unbekannter Auslöser-Modus.");
  // All four limits are inclusive: 5 and 3600 pass for the active interval, 4 and 3601 do not.
  if (in.interval_active_secs < 5 || in.interval_active_secs > 3600 || in.interval_idle_secs < 15 ||
      in.interval_idle_secs > 86400)
    return fail_message("Intervalle: aktiv 5–3600 s, Ruhe 15–86400 s.");
  // No token, or one of blanks only, keeps the stored one, so intervals can be saved without
  // entering the token again. The length is taken in bytes after trimming, so blanks do not help a
  // short token reach 16.
  if (in.relay_token) {
    const auto token = unicode::trim(*in.relay_token);
    if (!token.empty()) {
      if (token.size() < 16) return fail_message("Das Relay-Token ist zu kurz.");
      if (auto stored = secrets::set_secret("relay_admin_token", token); !stored) return fail(stored.error());
    }
  }
  // Read after set_secret, so a token saved just now is already reported as stored.
  const auto tokens = read_relay_tokens_stored();
  auto g = db.lock();
  if (auto r = put_setting(g.conn(), "trigger_mode", m); !r) return fail(r.error());
  if (auto r = put_setting(g.conn(), "sync_interval_active", text::num(in.interval_active_secs)); !r)
    return fail(r.error());
  if (auto r = put_setting(g.conn(), "sync_interval_idle", text::num(in.interval_idle_secs)); !r)
    return fail(r.error());
  return load_sync_settings(g.conn(), tokens);
}

Result<std::string> push_test(app::AppHandle& app) { return push_test(app, kPushTestWait); }

Result<std::string> push_test(app::AppHandle& app, std::chrono::milliseconds wait) {
  std::optional<std::string> url;
  {
    // The lock covers only this read. What follows waits on the network and then on the stream,
    // and would otherwise block the database for seconds.
    auto g = app.db().lock();
    url = nonempty_setting(g.conn(), "relay_url");
  }
  if (!url) return fail_message("Relay-URL fehlt.");
  // A test over a stream that is not up could only fail; say why instead of sending.
  if (!app.push_link().connected()) return fail_message(std::string(kPushNotConnectedText));
  while (!url->empty() && url->back() == '/') url->pop_back();
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The time alone could repeat between two tests of one millisecond; the suffix keeps
  // each test waiting for its own event.
  std::random_device random;
  // The suffix runs from 0 to 999999 without leading zeros, as in "test-1700000000000-42". The
  // same text goes out as itemId and is waited for below, so both uses must stay identical.
  const std::string kennung = text::cat("test-", static_cast<std::int64_t>(now), "-", random() % 1000000);
  const Json body = {{"metadata", {{"topic", "PARVELLO_TEST"}}}, {"notification", {{"data", {{"itemId", kennung}}}}}};
  auto req = net::Request::post_json(*url + "/ebay/notifications", body.dump());
  // Taken before sending, because the event can come back over the stream before the POST has
  // returned.
  const auto sent_at = sync::PushLink::Clock::now();
  net::Limits limits;
  limits.total_timeout = std::chrono::seconds(10);
  auto res = net::send(req, limits);
  if (!res) return fail_message(net::failure_text(net::kRelay, res.error()) + ".");
  if (res->status < 200 || res->status > 299)
    return fail_message("Relay antwortet mit HTTP " + net::status_text(res->status));
  // The relay says how many streams it handed the event to; none means it cannot arrive.
  if (auto j = net::parse_json_body(res->body); j && j->is_object()) {
    // Only a number of zero or less ends the test early and saves the wait. If the field is
    // missing or is not a number, the stream decides.
    auto it = j->find("zugestellt");
    if (it != j->end() && it->is_number() && it->get<double>() <= 0)
      return fail_message(std::string(kPushTestLostText));
  }
  auto arrived = app.push_link().wait_for_notification(kennung, sent_at, wait);
  if (!arrived) return fail_message(std::string(kPushTestLostText));
  // One decimal place with a German comma: 0.42 s becomes "0.4" and then "0,4".
  std::string secs = text::fixed(std::chrono::duration<double>(*arrived).count(), 1);
  std::replace(secs.begin(), secs.end(), '.', ',');
  return "Testereignis angekommen nach " + secs + " s.";
}

}  // namespace parvello::commands::push
