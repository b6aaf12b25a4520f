/*
 * Builds the channel list from the accounts table and the stored sync and push settings.
 * list_channels holds one Db lock from the first setting to the last, and reads the sync settings
 * once, as all accounts share them. For each account account_state gives a base state, which a
 * call-limit pause and then a refused sign-in can replace for eBay. The relay's entry comes last
 * and only in push mode.
 */
#include "commands/status/status.hpp"

#include "db/settings.hpp"
#include "platforms/ebay/auth.hpp"
#include "sync/call_limit.hpp"
#include "sync/sign_in_state.hpp"
#include "util/text.hpp"

namespace parvello::commands::status {
namespace {

std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

// A demo account is "local" whatever the last sync said. An unset status equals neither word and
// so ends as "pending", as does an unknown one.
std::string account_state(const std::string& platform, const std::optional<std::string>& sync_status) {
  if (platform == "demo") return "local";
  if (sync_status == "error") return "error";
  if (sync_status == "ok") return "ok";
  return "pending";
}

}  // namespace

// Cuts at the first "//", at a second one if there is one, then at trailing slashes:
// "//host/base//x" gives "host/base". The path stays in.
std::string relay_host(const std::optional<std::string>& relay_url) {
  if (!relay_url) return "Relay";
  const auto start = relay_url->find("//");
  if (start == std::string::npos) return "Relay";
  std::string host = relay_url->substr(start + 2);
  // Without a second "//", find returns npos and substr keeps the whole string.
  host = host.substr(0, host.find("//"));
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

Result<std::vector<ChannelStatus>> list_channels(db::Db& db) {
  auto g = db.lock();
  SQLite::Database& conn = g.conn();
  const auto sync_status = nonempty_setting(conn, "sync_last_status");
  const auto sync_checked = nonempty_setting(conn, "sync_last_checked");
  const auto sync_error = nonempty_setting(conn, "sync_last_error");
  const bool refused = sync::sign_in::refused(conn);
  const auto paused = sync::call_limit::paused_until(conn, std::chrono::system_clock::now());

  auto accounts = db::catching([&]() -> Result<std::vector<ChannelStatus>> {
    std::vector<ChannelStatus> list;
    SQLite::Statement q(conn,
                        "SELECT platform, display_name, marketplace, last_sync_at FROM accounts WHERE active = 1 "
                        "ORDER BY platform, id");
    while (q.executeStep()) {
      ChannelStatus c;
      c.platform = q.getColumn(0).getString();
      c.display_name = q.getColumn(1).getString();
      c.marketplace = q.getColumn(2).getString();
      if (!q.getColumn(3).isNull()) c.last_sync_at = q.getColumn(3).getString();
      c.state = account_state(c.platform, sync_status);
      c.last_checked = sync_checked;
      // The stored error text is shown only beside the state "error", so a demo account does not
      // carry it.
      if (c.state == "error") c.message = sync_error;
      // Replaces whatever the last sync left, even "ok" or "error", together with its message.
      if (c.platform == "ebay" && paused) {
        c.state = "paused";
        c.resumes_at = sync::to_db_time(*paused);
        c.message = text::cat("eBay hat zu viele Anfragen gemeldet. ", sync::call_limit::resumes_text(*paused));
      }
      // Must come after the pause: when both hold, "refused" and its text win.
      if (c.platform == "ebay" && refused) {
        c.state = "refused";
        c.message = std::string(platforms::ebay::auth::kSignInRefusedText);
      }
      list.push_back(std::move(c));
    }
    return list;
  });
  // A database error fails the whole list; the relay is not shown alone.
  if (!accounts) return fail(accounts.error());

  if (nonempty_setting(conn, "trigger_mode") == "push") {
    // The relay has no row in accounts, so its entry borrows the fields: marketplace holds the
    // host, last_sync_at the last event and last_checked the time of connecting.
    ChannelStatus relay;
    relay.platform = "relay";
    relay.display_name = "Push (Relay)";
    relay.marketplace = relay_host(nonempty_setting(conn, "relay_url"));
    const auto push_state = nonempty_setting(conn, "push_state");
    // The stream's own words: a stalled or connecting stream is neither working nor an error.
    relay.state = push_state == "connected"    ? "ok"
                  : push_state == "error"      ? "error"
                  : push_state == "stalled"    ? "stalled"
                  : push_state == "connecting" ? "connecting"
                                               : "off";
    // Only these two states show the stored push error; under "ok", "connecting" or "off" the
    // message stays unset.
    if (relay.state == "error" || relay.state == "stalled") relay.message = nonempty_setting(conn, "push_last_error");
    relay.last_sync_at = nonempty_setting(conn, "push_last_event_at");
    relay.last_checked = nonempty_setting(conn, "push_connected_at");
    accounts->push_back(std::move(relay));
  }
  return accounts;
}

}  // namespace parvello::commands::status
