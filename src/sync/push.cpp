#include "sync/push.hpp"

#include <algorithm>
#include <thread>

#include "app/app_handle.hpp"
#include "commands/ebay.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/auth.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"
#include "sync/push_stream.hpp"
#include "sync/remote_sign_in.hpp"
#include "sync/tenant.hpp"
#include "sync/time.hpp"
#include "sync/worker.hpp"
#include "util/json_safe.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::sync::push {
namespace {

constexpr std::string_view kLog = "parvello_lib::sync::push";
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kNoAccessPause{5};

std::string now_text() { return to_db_time(std::chrono::system_clock::now()); }

std::optional<std::string> secret_or_none(std::string_view key) {
  auto s = secrets::get_secret(key);
  if (!s) return std::nullopt;  // a keychain error counts as a missing entry
  return *s;
}

// The string member `key` of a JSON object, or an empty text.
std::string member(const nlohmann::json& j, const char* key) {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::optional<nlohmann::json> parse_data(std::string_view data) {
  auto j = json_safe::parse(data);
  if (!j) return std::nullopt;
  return std::move(*j);
}

void handle_oauth_with(app::AppHandle& app, std::string_view data, const ListenerHooks& hooks) {
  auto j = parse_data(data);
  if (!j) return;
  const std::string code(unicode::trim(member(*j, "code")));
  if (code.empty()) return;
  if (!remote_sign_in().take(std::chrono::system_clock::now())) {
    logging::warn(kLog, "eBay-Code von einem anderen Gerät verworfen: in dieser Sitzung ist kein Anmeldelink offen");
    return;
  }
  logging::info(kLog, "eBay-Code von einem anderen Gerät empfangen — verbinde");
  auto connect = hooks.connect_with_code;
  app.runtime().spawn("sync::push::oauth", [&app, connect, code] {
    auto status = connect(app, code);
    if (status) {
      app.emit("ebay-connected", *status);
    } else {
      const std::string text = status.error().text();
      logging::warn(kLog, "Verbinden mit Code vom anderen Gerät: " + text);
      app.emit("ebay-connect-failed", Json(text));
    }
  });
}

void handle_event(app::AppHandle& app, const SseEvent& ev, const ListenerHooks& hooks) {
  if (ev.name == "ebay-notification") {
    if (!push_mode_active(app)) {
      logging::info(kLog, "Push: eBay-Ereignis ignoriert (Auslöser ist nicht Push)");
      return;
    }
    const std::string kennung = record_event(app, ev.data).value_or("");
    logging::info(kLog, "Push: eBay-Ereignis \"" + kennung + "\" → Abgleich");
    // Awaited here: the stream is read on only after the sync, one sync per notification.
    auto run = hooks.run_sync(app);
    if (!run) {
      const std::string text = run.error().text();
      logging::warn(kLog, "Push-Abgleich: " + text);
      app.emit("sync-error", Json(text));
    }
  } else if (ev.name == "scan") {
    forward_scan(app, ev.data);
  } else if (ev.name == "oauth") {
    handle_oauth_with(app, ev.data, hooks);
  }
}

}  // namespace

std::optional<std::string> choose_token(bool account_bound, const std::optional<std::string>& admin_token,
                                        const std::optional<std::string>& tenant_token) {
  if (account_bound && tenant_token) return tenant_token;
  if (admin_token) return admin_token;
  return tenant_token;
}

std::optional<PushConfig> relay_access(app::AppHandle& app) {
  bool bound = false;
  {
    auto g = app.db().lock();
    bound = setting(g.conn(), "relay_bound_ebay").has_value();
  }
  auto token = choose_token(bound, secret_or_none("relay_admin_token"), secret_or_none("relay_tenant_token"));
  if (!token) return std::nullopt;
  return PushConfig{tenant::relay_url(app), *token};
}

std::optional<std::string> setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

bool push_mode_active(app::AppHandle& app) {
  auto g = app.db().lock();
  auto mode = db::settings::read(g.conn(), "trigger_mode");
  return mode && *mode && **mode == "push";
}

void set_state(app::AppHandle& app, std::string_view state, std::optional<std::string> message) {
  const std::string at = now_text();
  {
    auto g = app.db().lock();
    (void)db::settings::write(g.conn(), "push_state", state);
    (void)db::settings::write(g.conn(), "push_last_error", message.value_or(""));
    if (state == "connected") (void)db::settings::write(g.conn(), "push_connected_at", at);
  }
  app.emit("push-status", Json{{"state", std::string(state)}, {"message", message}, {"at", at}});
}

std::optional<std::string> record_event(app::AppHandle& app, std::string_view data) {
  auto j = parse_data(data);
  if (!j) return std::nullopt;
  const std::string topic = member(*j, "topic");
  const std::string kennung = member(*j, "kennung");
  const std::string empfangen = member(*j, "empfangen");
  const std::string at = now_text();
  {
    auto g = app.db().lock();
    (void)db::catching([&]() -> Status {
      SQLite::Statement q(g.conn(),
                          "INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) "
                          "VALUES (?1, ?2, ?3, ?4)");
      q.bind(1, topic);
      q.bind(2, kennung);
      q.bind(3, empfangen);
      q.bind(4, at);
      q.exec();
      return {};
    });
    (void)db::settings::write(g.conn(), "push_last_event_at", at);
    app.emit("push-event", Json{{"topic", topic}, {"kennung", kennung}, {"at", at}});
  }
  return kennung;
}

void forward_scan(app::AppHandle& app, std::string_view data) {
  auto j = parse_data(data);
  if (!j) return;
  const std::string code(unicode::trim(member(*j, "code")));
  if (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
  logging::info(kLog, "Handy-Scan empfangen: " + code);
  app.emit("scan-received", Json{{"code", code}, {"at", now_text()}});
}

void handle_oauth(app::AppHandle& app, std::string_view data) { handle_oauth_with(app, data, default_hooks()); }

std::chrono::seconds Backoff::after_error() {
  current_ = std::min(current_ * 2, std::chrono::seconds(60));
  return current_;
}

std::chrono::seconds Backoff::after_clean_end() {
  current_ = std::chrono::seconds(2);
  return current_;
}

std::optional<std::string> run_connection(app::AppHandle& app, const PushConfig& config, const ListenerHooks& hooks) {
  if (!net::allows_credentials(config.base_url)) return platforms::ebay::auth::insecure_relay_text(config.base_url);
  auto req = net::Request::get(config.base_url + "/events?token=" + net::escape(config.token));
  req.headers = {{"Accept", "text/event-stream"}};
  net::Limits limits;
  limits.connect_timeout = kConnectTimeout;  // no overall time-out: the stream stays open,
  limits.idle_timeout = hooks.silence_limit;  // but a silent one is given up and reconnected
  limits.cancelled = [&app] { return app.runtime().stopping(); };

  SseBuffer buffer;
  bool opened = false;
  bool overflow = false;
  auto on_headers = [&](long status) {
    opened = true;
    if (status < 200 || status > 299) return;
    set_state(app, "connected", std::nullopt);
    logging::info(kLog, "Push: mit Relay verbunden");
  };
  auto on_data = [&](long status, std::string_view bytes) {
    if (status < 200 || status > 299) return true;  // an error page: only its status counts
    const bool fits = buffer.feed(bytes, [&](std::string_view block) {
      if (auto ev = parse_sse_block(block)) handle_event(app, *ev, hooks);
    });
    if (!fits) overflow = true;
    return fits;
  };
  const auto status = net::stream(req, limits, on_headers, on_data);
  if (overflow)
    return text::cat("Verbindung abgerissen (mehr als ", static_cast<std::uint64_t>(SseBuffer::kMaxPending / 1024),
                     " KiB ohne Ende eines Ereignisses)");
  if (!status) {
    const std::string& why = status.error().description;
    return opened ? "Verbindung abgerissen (" + why + ")" : "Relay nicht erreichbar (" + why + ")";
  }
  if (*status == 403) return std::string("Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.");
  if (*status < 200 || *status > 299) return "Relay antwortet mit HTTP " + net::status_text(*status);
  return std::nullopt;
}

void run_listener(app::AppHandle& app, const ListenerHooks& hooks) {
  Backoff backoff;
  bool off_announced = true;
  while (true) {
    auto access = relay_access(app);
    if (!access) {
      if (!off_announced) set_state(app, "off", std::nullopt);
      off_announced = true;
      if (!hooks.sleep(kNoAccessPause)) return;
      continue;
    }
    off_announced = false;
    set_state(app, "connecting", std::nullopt);
    auto error = run_connection(app, *access, hooks);
    // The application ends: the stream was cut on purpose, nothing to report or retry.
    if (app.runtime().stopping()) return;
    std::chrono::seconds wait{};
    if (!error) {
      set_state(app, "error", "Verbindung beendet — neuer Versuch");
      wait = backoff.after_clean_end();
    } else {
      logging::warn(kLog, "Push: " + *error);
      set_state(app, "error", *error);
      wait = backoff.after_error();
    }
    if (!hooks.sleep(wait)) return;
  }
}

ListenerHooks default_hooks() {
  ListenerHooks hooks;
  hooks.run_sync = [](app::AppHandle& app) -> Status {
    auto run = worker::run_sync_recorded(app);
    if (!run) return fail(std::move(run.error()));
    return {};
  };
  hooks.connect_with_code = [](app::AppHandle& app, const std::string& code) -> Result<Json> {
    auto status = commands::ebay::connect_with_code(app, code);
    if (!status) return fail(std::move(status.error()));
    return Json(*status);
  };
  hooks.sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  return hooks;
}

void spawn(app::AppHandle& app) {
  app.runtime().spawn_loop("sync::push", [&app] {
    auto hooks = default_hooks();
    hooks.sleep = [&app](std::chrono::milliseconds d) { return app.runtime().sleep_for(d); };
    run_listener(app, hooks);
  });
}

}  // namespace parvello::sync::push
