/*
 * Runs a loop that reads the relay's event stream, turns its events into syncs, scans and
 * sign-ins, and reconnects after the stream ends. run_listener fetches the access anew in each
 * round, run_connection holds one stream and says in a ConnectionEnd how it ended, and the loop
 * picks the next wait from that. The callbacks given to net::stream share local flags of
 * run_connection, and the reason for an end is read from them once the call returns. State changes
 * and notifications are stored first, and the page is told after the database lock is released.
 */
#include "sync/push.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include "app/app_handle.hpp"
#include "commands/ebay/ebay.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/auth.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"
#include "sync/phone_scans.hpp"
#include "sync/push_link.hpp"
#include "sync/push_stream.hpp"
#include "sync/remote_sign_in.hpp"
#include "sync/sync_burst.hpp"
#include "sync/tenant.hpp"
#include "sync/time.hpp"
#include "sync/worker.hpp"
#include "util/json_safe.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::sync::push {
namespace {

constexpr std::string_view kLog = "parvello_lib::sync::push";
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kNoAccessPause{5};
constexpr std::string_view kLateSignInText = "Anmeldelink abgelaufen — neuen Link erzeugen.";
constexpr std::string_view kForeignSignInText =
    "Die Anmeldung gehört nicht zu diesem Anmeldelink und wurde abgelehnt — neuen Link erzeugen.";

std::string now_text() { return to_db_time(std::chrono::system_clock::now()); }

// The database form with milliseconds: the relay stamps its receipt to the millisecond,
// and a whole-second receipt here would make "relay to app" come out negative.
std::string now_text_ms(std::chrono::system_clock::time_point now) {
  // The remainder is padded by hand to three digits, so the fraction has one width: 7 ms gives
  // ".007", 45 ms ".045" and 120 ms ".120".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return text::cat(to_db_time(now), ".", ms < 100 ? "0" : "", ms < 10 ? "0" : "", ms);
}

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

// The code is exchanged only when the pending sign-in link accepts its state. Data without a code
// ends before take is called, so it leaves the pending link untouched.
void handle_oauth_with(app::AppHandle& app, std::string_view data, const ListenerHooks& hooks) {
  auto j = parse_data(data);
  if (!j) return;
  const std::string code(unicode::trim(member(*j, "code")));
  if (code.empty()) return;
  std::optional<std::string> state;
  if (auto it = j->find("state"); it != j->end() && it->is_string()) state = it->get<std::string>();
  using Verdict = RemoteSignIn::Verdict;
  const Verdict verdict = remote_sign_in().take(std::chrono::system_clock::now(), state);
  if (verdict != Verdict::Taken) {
    const bool foreign = verdict == Verdict::ForeignState;
    logging::warn(kLog, foreign ? "eBay-Code von einem anderen Gerät verworfen: er gehört zu einem fremden Anmeldelink"
                                : "eBay-Code von einem anderen Gerät verworfen: kein Anmeldelink offen");
    // A code nobody asked for in this run is only logged; a late or foreign one is shown.
    if (verdict != Verdict::NoLink)
      worker::emit_event(app, "ebay-connect-failed", Json(std::string(foreign ? kForeignSignInText : kLateSignInText)));
    return;
  }
  logging::info(kLog, "eBay-Code von einem anderen Gerät empfangen — verbinde");
  // The hook and the code are copied into the task because it can run after this call has
  // returned, and handle_oauth passes hooks that last only for its own call.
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

// A sync asked for by the stream; its failure is told like the worker's, never thrown.
void run_push_sync(app::AppHandle& app, const ListenerHooks& hooks) {
  std::string failure;
  try {
    auto run = hooks.run_sync(app);
    if (run) return;
    failure = run.error().text();
  } catch (const std::exception& e) {
    failure = std::string("Unerwarteter Fehler im Abgleich: ") + e.what();
  } catch (...) {
    failure = "Unerwarteter Fehler im Abgleich";
  }
  logging::warn(kLog, "Push-Abgleich: " + failure);
  worker::emit_event(app, "sync-error", Json(failure));
}

// The notification's row and the time of the last one, in one transaction, then
// "push-event". Failures to store are ignored: the sync has been asked for already.
void record_notification(app::AppHandle& app, const nlohmann::json& j, std::chrono::system_clock::time_point now) {
  const std::string topic = member(j, "topic");
  const std::string kennung = member(j, "kennung");
  const std::string at = to_db_time(now);
  {
    // This block ends the lock before the page is told, so whoever handles the event can take the
    // lock itself.
    auto g = app.db().lock();
    (void)db::transaction(g.conn(), [&]() -> Status {
      SQLite::Statement q(g.conn(),
                          "INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) "
                          "VALUES (?1, ?2, ?3, ?4)");
      q.bind(1, topic);
      q.bind(2, kennung);
      q.bind(3, member(j, "empfangen"));
      q.bind(4, now_text_ms(now));
      q.exec();
      return db::settings::write(g.conn(), "push_last_event_at", at);
    });
  }
  app.emit("push-event", Json{{"topic", topic}, {"kennung", kennung}, {"at", at}});
}

// Runs inside the data callback of the stream, so what it does holds up the reading of the next
// bytes; the sync and the code exchange are therefore handed on. An event with another name is
// passed over.
void handle_event(app::AppHandle& app, const SseEvent& ev, const ListenerHooks& hooks, SyncBurst& burst) {
  if (ev.name == "ebay-notification") {
    // The mode is read for each notification, so a changed trigger applies without a reconnect.
    // Outside push mode nothing is stored and no sync is asked for.
    if (!push_mode_active(app)) {
      const auto j = parse_data(ev.data);
      app.push_link().note_notification(j ? member(*j, "kennung") : std::string());
      logging::info(kLog, "Push: eBay-Ereignis ignoriert (Auslöser ist nicht Push)");
      return;
    }
    const auto arrived = std::chrono::system_clock::now();
    const auto j = parse_data(ev.data);
    // Unreadable data still asks for a sync, with an empty key; only the row and the "push-event"
    // are left out.
    const std::string kennung = j ? member(*j, "kennung") : std::string();
    // The sync first: it runs beside the stream, and notifications meanwhile join the
    // one following sync. The bookkeeping follows while it starts.
    burst.request(kennung);
    if (j) record_notification(app, *j, arrived);
    app.push_link().note_notification(kennung);
    logging::info(kLog, "Push: eBay-Ereignis \"" + kennung + "\" → Abgleich");
  } else if (ev.name == "scan") {
    forward_scan(app, ev.data);
  } else if (ev.name == "oauth") {
    handle_oauth_with(app, ev.data, hooks);
  }
}

// Compares the type without regard to case and lets parameters follow: "Text/Event-Stream;
// charset=utf-8" passes, "text/event-streams" and "text/html" do not.
bool is_event_stream(std::string_view content_type) {
  constexpr std::string_view kType = "text/event-stream";
  if (content_type.size() < kType.size()) return false;
  for (std::size_t i = 0; i < kType.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(content_type[i])) != kType[i]) return false;
  // The size test comes first, since it keeps the index behind the type inside the text.
  return content_type.size() == kType.size() || content_type[kType.size()] == ';' || content_type[kType.size()] == ' ';
}

constexpr std::string_view kNotAStreamText =
    "Der Relay antwortet nicht mit Push-Daten, sondern mit einer Webseite (oft die Anmeldeseite eines WLANs) — "
    "im Browser anmelden oder das Netzwerk prüfen.";
constexpr std::string_view kInstallationUnknownText =
    "Der Relay kennt diese Installation nicht mehr — sie wird neu registriert.";

struct ConnectionEnd {
  std::optional<std::string> error;   // none: the stream ended cleanly
  bool up = false;                    // the stream came up
  bool installation_unknown = false;  // the relay refused this installation's own token
  bool unanswered = false;            // the relay never answered: the network failed
  bool superseded = false;            // given up while a new connection was answered
};

// How long a check whether the relay answers may take.
std::chrono::milliseconds probe_limit(const ListenerHooks& hooks) {
  return std::min<std::chrono::milliseconds>(hooks.patience, std::chrono::seconds(3));
}

ConnectionEnd run_connection(app::AppHandle& app, const PushConfig& config, const ListenerHooks& hooks,
                             SyncBurst& burst) {
  using Steady = std::chrono::steady_clock;
  ConnectionEnd end;
  // Has to come before the request is built, because the token travels in its address.
  if (!net::allows_credentials(config.base_url)) {
    end.error = platforms::ebay::auth::insecure_relay_text(config.base_url);
    return end;
  }
  auto req = net::Request::get(config.base_url + "/events?token=" + net::escape(config.token));
  req.headers = {{"Accept", "text/event-stream"}};
  // With the keep-alive of 15 s a stream counts as stalled after 22.5 s and is given up after 45
  // s. The period is in milliseconds, so the integer division keeps the half second.
  const auto stall_after = hooks.keep_alive * 3 / 2;
  net::Limits limits;
  limits.connect_timeout = kConnectTimeout;    // no overall time-out: the stream stays open,
  limits.idle_timeout = hooks.keep_alive * 3;  // but a silent one is given up and reconnected

  // One buffer per connection: the start of an event cut off by a break is not joined to the first
  // bytes of the next stream.
  SseBuffer buffer;
  bool up = false, stalled = false, not_stream = false, overflow = false, answered = false, superseded = false;
  const Steady::time_point started = hooks.now();
  // last_probe begins at the start, so the first check comes a full patience later.
  Steady::time_point last_byte{}, last_probe = started;
  std::chrono::system_clock::time_point last_byte_wall{};
  auto reach_connected = [&] {
    app.push_link().set_connected(true);
    set_state(app, "connected", std::nullopt);
    // Sales made while the stream was not up are fetched now, not at the next poll.
    if (push_mode_active(app)) burst.request();
  };
  auto on_headers = [&](long status, std::string_view content_type) {
    // Set for any status, so a refusal or a login page still counts as an answer and is not taken
    // for a failed network.
    answered = true;
    app.push_link().note_answered();
    if (status < 200 || status > 299) return;
    if (!is_event_stream(content_type)) {
      not_stream = true;
      return;
    }
    up = true;
    last_byte = hooks.now();
    last_byte_wall = std::chrono::system_clock::now();
    logging::info(kLog, "Push: mit Relay verbunden");
    reach_connected();
  };
  auto on_data = [&](long status, std::string_view bytes) {
    if (status < 200 || status > 299) return true;  // an error page: only its status counts
    if (not_stream) return false;
    last_byte = hooks.now();
    last_byte_wall = std::chrono::system_clock::now();
    if (stalled) {
      stalled = false;
      logging::info(kLog, "Push: Relay sendet wieder");
      reach_connected();
    }
    // A chunk may hold a part of an event or several of them. A false from feed means too much
    // arrived without an end of event, and gives the stream up.
    const bool fits = buffer.feed(bytes, [&](std::string_view block) {
      if (auto ev = parse_sse_block(block)) handle_event(app, *ev, hooks, burst);
    });
    if (!fits) overflow = true;
    return fits;
  };
  // Asked about once a second, also while nothing arrives.
  bool silent = false;
  limits.cancelled = [&] {
    if (app.runtime().stopping()) return true;
    const auto now = hooks.now();
    const auto silence = now - last_byte;
    // Without `up` the silence would be measured from the zero time point and look far too long
    // before the relay has answered.
    if (up && silence >= limits.idle_timeout) {
      silent = true;
      return true;
    }
    if (up && !stalled && silence >= stall_after) {
      stalled = true;
      app.push_link().set_connected(false);
      const std::string text = silence_text(last_byte_wall);
      logging::warn(kLog, "Push: " + text);
      set_state(app, "stalled", text);
    }
    // Waiting for the relay's answer past its patience, or stalled: where a new connection
    // is answered, this one hangs in a network that has lost it; a new one replaces it.
    const bool waiting = (!answered && now - started >= hooks.patience) || stalled;
    if (waiting && hooks.relay_answers && now - last_probe >= hooks.patience) {
      if (hooks.relay_answers(config, probe_limit(hooks))) {
        superseded = true;
        return true;
      }
      // Read from the clock again because the check itself takes time; the next one is due a full
      // patience after this one ended.
      last_probe = hooks.now();
    }
    return false;
  };
  const auto status = net::stream(req, limits, on_headers, on_data);
  end.up = up;
  // The flags are asked before the status: where a callback stopped the stream, they know the
  // cause, which the failure from net::stream would hide.
  if (superseded) {
    end.superseded = true;
    end.error = "Verbindung zum Relay hing — neue Verbindung";
  } else if (overflow) {
    end.error = text::cat("Verbindung abgerissen (mehr als ", static_cast<std::uint64_t>(SseBuffer::kMaxPending / 1024),
                          " KiB ohne Ende eines Ereignisses)");
  } else if (not_stream) {
    end.error = std::string(kNotAStreamText);
  } else if (silent) {
    end.error = "Verbindung abgerissen (" + silence_text(last_byte_wall) + ")";
  } else if (!status) {
    const auto& failure = status.error();
    // Only a failure before any answer speaks against the network. A cancel, a processing error or
    // too large an answer has another cause and must not start the probing in wait_between.
    end.unanswered = !answered && failure.kind != net::FailureKind::Cancelled &&
                     failure.kind != net::FailureKind::Processing && failure.kind != net::FailureKind::TooLarge;
    // After the stream was up a time-out means silence, so the time of the last byte says more
    // than the general failure text.
    if (up && failure.timed_out)
      end.error = "Verbindung abgerissen (" + silence_text(last_byte_wall) + ")";
    else
      end.error = net::failure_text(net::kRelay, failure) + ".";
  } else if (*status == 403 && config.tenant) {
    // A 403 for the installation's own token can be mended by registering again, which
    // run_listener tries; one for an operator token needs the user.
    end.installation_unknown = true;
    end.error = std::string(kInstallationUnknownText);
  } else if (*status == 403) {
    end.error = "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.";
  } else if (*status < 200 || *status > 299) {
    end.error = "Relay antwortet mit HTTP " + net::status_text(*status);
  }
  return end;
}

}  // namespace

std::optional<std::string> choose_token(bool account_bound, const std::optional<std::string>& admin_token,
                                        const std::optional<std::string>& tenant_token) {
  // A bound account whose tenant token is missing falls through to the operator token instead of
  // ending up with none.
  if (account_bound && tenant_token) return tenant_token;
  if (admin_token) return admin_token;
  return tenant_token;
}

std::optional<PushConfig> relay_access(app::AppHandle& app) {
  bool bound = false;
  {
    auto g = app.db().lock();
    bound = nonempty_setting(g.conn(), "relay_bound_ebay").has_value();
  }
  const auto tenant_token = secret_or_none("relay_tenant_token");
  auto token = choose_token(bound, secret_or_none("relay_admin_token"), tenant_token);
  if (!token) return std::nullopt;
  return PushConfig{tenant::relay_url(app), *token, token == tenant_token};
}

std::optional<std::string> nonempty_setting(SQLite::Database& conn, std::string_view key) {
  return db::settings::get(conn, key);
}

bool push_mode_active(app::AppHandle& app) {
  auto g = app.db().lock();
  auto mode = db::settings::read(g.conn(), "trigger_mode");
  // Three steps: the read worked, the row has a value, and that value is "push". A database error
  // or a missing row therefore counts as not push.
  return mode && *mode && **mode == "push";
}

void set_state(app::AppHandle& app, std::string_view state, std::optional<std::string> message) {
  const std::string at = now_text();
  {
    // A state without a message overwrites the old error with an empty text. Failed writes are
    // ignored, so the page still hears of the state.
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
  record_notification(app, *j, std::chrono::system_clock::now());
  return member(*j, "kennung");
}

void forward_scan(app::AppHandle& app, std::string_view data) {
  auto j = parse_data(data);
  if (!j) return;
  const std::string code(unicode::trim(member(*j, "code")));
  // The test for empty is needed because all_of is true for an empty text. " 4711 " passes as
  // "4711", "47-11" is dropped.
  if (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
  if (!app.phone_scans().any_open(std::chrono::system_clock::now())) {
    logging::warn(kLog, "Handy-Scan ignoriert: keine Handy-Scan-Sitzung offen");
    return;
  }
  logging::info(kLog, "Handy-Scan empfangen: " + code);
  app.emit("scan-received", Json{{"code", code}, {"at", now_text()}});
}

void handle_oauth(app::AppHandle& app, std::string_view data) { handle_oauth_with(app, data, default_hooks()); }

std::chrono::seconds Backoff::after_error() {
  // Doubled before it is returned, so a first failure waits 4 s, then 8, 16, 32 and from there on
  // 60 s.
  current_ = std::min(current_ * 2, std::chrono::seconds(60));
  return current_;
}

std::chrono::seconds Backoff::after_clean_end() {
  current_ = std::chrono::seconds(2);
  return current_;
}

std::string silence_text(std::chrono::system_clock::time_point last_byte) {
  return "keine Daten vom Relay seit " + text::local_time("%H:%M:%S", last_byte);
}

// The wait between two attempts. After the network failed, the relay is asked every
// `patience` whether it answers again, and the wait ends as soon as it does (or as soon as
// another call finds the network back): the sales made meanwhile must not wait out a
// back-off. False ends the listener.
bool wait_between(app::AppHandle& app, const ListenerHooks& hooks, const PushConfig& access,
                  std::chrono::milliseconds wait, bool network_failed, Backoff& backoff) {
  // Probing is for a failed network only: after a refusal the relay is reachable, and an early
  // return would cut the back-off short. A patience of zero would make steps of no length and the
  // loop below endless.
  if (!network_failed || !hooks.relay_answers || hooks.patience.count() <= 0) return hooks.sleep(wait);
  // Noted before the first sleep, so a return found by another call during the wait shows as a
  // changed count.
  const auto returns = app.push_link().network_returns();
  while (wait.count() > 0) {
    // With 8 s to wait and a patience of 3 s the steps are 3, 3 and 2 s.
    const auto step = std::min(wait, hooks.patience);
    if (!hooks.sleep(step)) return false;
    wait -= step;
    if (app.push_link().network_returns() != returns || hooks.relay_answers(access, probe_limit(hooks))) {
      app.push_link().note_answered();
      backoff.after_clean_end();
      logging::info(kLog, "Push: Relay antwortet wieder — neuer Versuch");
      return true;
    }
  }
  return true;
}

void run_listener(app::AppHandle& app, const ListenerHooks& hooks) {
  Backoff backoff;
  // Starts as true, so an application without a token stores no "off" at its start; it is
  // announced once when a token that was in use goes away.
  bool off_announced = true;
  // Made outside the loop, so a sync asked for on one connection outlives a reconnect. It refers
  // to `app` and `hooks`, which must stay valid until this function returns.
  SyncBurst burst([&app, &hooks] { run_push_sync(app, hooks); }, hooks.burst_pace);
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
    auto end = run_connection(app, *access, hooks, burst);
    app.push_link().set_connected(false);
    // The application ends: the stream was cut on purpose, nothing to report or retry.
    if (app.runtime().stopping()) {
      burst.discard();
      return;
    }
    if (end.superseded) {
      // The network is back and this connection was lost in it: the next one at once.
      logging::info(kLog, "Push: " + *end.error);
      backoff.after_clean_end();
      continue;
    }
    if (end.unanswered) app.push_link().note_unanswered(access->base_url + "/");
    std::chrono::seconds wait{};
    if (!end.error) {
      set_state(app, "error", "Verbindung beendet — neuer Versuch");
      wait = backoff.after_clean_end();
    } else {
      logging::warn(kLog, "Push: " + *end.error);
      set_state(app, "error", *end.error);
      // A stream that came up ends the back-off: the network and the relay were there.
      wait = end.up ? backoff.after_clean_end() : backoff.after_error();
    }
    if (end.installation_unknown) {
      // The refusal has set a growing wait already. A success replaces it with 2 s; a failure
      // keeps it, so a relay that goes on refusing is asked less often, down to about once a
      // minute.
      if (auto again = hooks.reregister(app); again) {
        logging::info(kLog, "Push: Installation neu am Relay registriert");
        wait = backoff.after_clean_end();
      } else {
        const std::string text = "Neue Registrierung am Relay fehlgeschlagen: " + again.error().text();
        logging::warn(kLog, "Push: " + text);
        set_state(app, "error", text);
      }
    }
    if (!wait_between(app, hooks, *access, wait, end.unanswered, backoff)) return;
  }
}

ListenerHooks default_hooks() {
  ListenerHooks hooks;
  hooks.run_sync = [](app::AppHandle& app) -> Status {
    auto run = worker::run_sync_recorded(app, system_clock(), worker::Overlap::Recent);
    if (!run) return fail(std::move(run.error()));
    return {};
  };
  hooks.connect_with_code = [](app::AppHandle& app, const std::string& code) -> Result<Json> {
    auto status = commands::ebay::connect_with_code(app, code);
    if (!status) return fail(std::move(status.error()));
    return Json(*status);
  };
  hooks.reregister = [](app::AppHandle& app) -> Status {
    auto token = tenant::register_anew(app);
    if (!token) return fail(std::move(token.error()));
    return {};
  };
  // Cannot say stop, so a listener with these hooks ends only through the runtime stopping; spawn
  // puts the runtime's own sleep in its place.
  hooks.sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  hooks.relay_answers = [](const PushConfig& access, std::chrono::milliseconds limit) {
    // Asks the bare address, so the token is not sent along with a check.
    return net::answers(access.base_url + "/", limit);
  };
  return hooks;
}

void spawn(app::AppHandle& app) {
  app.runtime().spawn_loop("sync::push", [&app] {
    // Lives in the task itself, because run_listener and its burst keep a reference to the hooks
    // for the whole run.
    auto hooks = default_hooks();
    hooks.sleep = [&app](std::chrono::milliseconds d) { return app.runtime().sleep_for(d); };
    run_listener(app, hooks);
  });
}

}  // namespace parvello::sync::push
