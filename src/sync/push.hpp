#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "net/http_client.hpp"
#include "sync/sync_burst.hpp"
#include "util/json.hpp"

namespace parvello::app {
class AppHandle;
}

// The relay push listener: one event stream to the relay for the life of the
// application, delivering eBay notifications, phone scans and sign-in codes.
namespace parvello::sync::push {

struct PushConfig {
  std::string base_url;
  std::string token;
  bool tenant = false;  // the token is this installation's own from the registration
};

// Which relay token to use: the tenant token once the eBay account is bound, else
// the operator token the user entered, else the tenant token.
std::optional<std::string> choose_token(bool account_bound, const std::optional<std::string>& admin_token,
                                        const std::optional<std::string>& tenant_token);

// The relay base address with the token to use; none without a token.
std::optional<PushConfig> relay_access(app::AppHandle& app);

// The module's settings reader: a missing row, an empty value and a database error read as none.
std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key);

bool push_mode_active(app::AppHandle& app);

// Stores the connection state and tells the page ("push-status").
void set_state(app::AppHandle& app, std::string_view state, std::optional<std::string> message);

// Records an eBay notification; its key, or none when the data is not JSON.
std::optional<std::string> record_event(app::AppHandle& app, std::string_view data);
void forward_scan(app::AppHandle& app, std::string_view data);
void handle_oauth(app::AppHandle& app, std::string_view data);

// The wait before the next connection attempt: doubles after each failure up to 60 s,
// and is back at 2 s after a clean end of the stream or a connection that came up.
class Backoff {
 public:
  std::chrono::seconds after_error();
  std::chrono::seconds after_clean_end();

 private:
  std::chrono::seconds current_{2};
};

// The relay's keep-alive period. A stream silent for one and a half of them counts as
// stalled (the page is told, the worker polls), silent for three as broken.
inline constexpr std::chrono::seconds kKeepAlive{15};

// What the listener calls outside itself; the defaults are the application's own.
struct ListenerHooks {
  // One recorded sync run.
  std::function<Status(app::AppHandle&)> run_sync;
  // Exchanges a sign-in code and returns the eBay connection state for "ebay-connected".
  std::function<Result<Json>(app::AppHandle&, const std::string&)> connect_with_code;
  // Registers this installation anew after the relay no longer knew its token.
  std::function<Status(app::AppHandle&)> reregister;
  // Sleeps; false ends the listener (tests).
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Whether a new connection to the relay is answered within the limit. Asked while a
  // connection has waited `patience` for the relay's answer or has stalled, and between
  // attempts after the network failed; unset, nothing is asked.
  std::function<bool(const PushConfig&, std::chrono::milliseconds limit)> relay_answers;
  std::chrono::milliseconds patience = net::kPatience;
  std::chrono::milliseconds keep_alive = kKeepAlive;
  // The clock that silence and the patience are measured on; tests move their own.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // How a flood of repeated notifications is paced; tests note the pauses.
  BurstPace burst_pace = {};
};
ListenerHooks default_hooks();

// The listener loop; returns only when hooks.sleep says stop (or the application ends).
void run_listener(app::AppHandle& app, const ListenerHooks& hooks);

// "keine Daten vom Relay seit 14:03:12" (local time of the last byte).
std::string silence_text(std::chrono::system_clock::time_point last_byte);

// Starts the relay push listener, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::push
