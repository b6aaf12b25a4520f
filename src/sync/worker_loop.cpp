// The background sync loop and its interval.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "sync/call_limit.hpp"
#include "sync/push_link.hpp"
#include "sync/trigger_mode.hpp"
#include "sync/worker.hpp"

namespace parvello::sync::worker {
namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t idle_interval(SQLite::Database& conn) {
  return read_interval(get_setting(conn, "sync_interval_idle"), kIdleDefault, kIdleMin, kIdleMax);
}

std::uint64_t active_interval(SQLite::Database& conn) {
  return read_interval(get_setting(conn, "sync_interval_active"), kActiveDefault, kActiveMin, kActiveMax);
}

// Failed runs in a row from which the worker slows down, and by how much.
constexpr std::uint64_t kSlowAfterFailures = 2;
constexpr std::uint64_t kSlowFactor = 4;

}  // namespace

std::uint64_t read_interval(std::optional<std::string_view> stored, std::uint64_t fallback, std::uint64_t min,
                            std::uint64_t max) {
  std::uint64_t v = fallback;
  if (stored)
    if (auto parsed = parse_unsigned(*stored)) v = *parsed;
  return std::clamp(v, min, max);
}

std::uint64_t poll_interval_secs(SQLite::Database& conn, TimePoint now) {
  const std::uint64_t active = active_interval(conn);
  const std::uint64_t idle = idle_interval(conn);
  std::optional<std::string> newest;
  try {
    SQLite::Statement q(conn,
                        "SELECT max(o.created_at_remote) FROM orders o JOIN sessions s ON s.id = o.session_id "
                        "WHERE s.ended_at IS NULL");
    if (q.executeStep() && !q.getColumn(0).isNull()) newest = q.getColumn(0).getString();
  } catch (const SQLite::Exception&) {
    return idle;
  }
  if (!newest) return idle;
  auto at = from_db_time(*newest);
  if (!at) return idle;
  // A newest order in the future also counts as recent.
  return whole_seconds_between(*at, now) < ingest::kSessionGapSecs ? active : idle;
}

std::uint64_t push_interval_secs(SQLite::Database& conn, bool stream_up) {
  // The stream is the fast road only while it is up; otherwise polling is the road.
  return stream_up ? idle_interval(conn) : active_interval(conn);
}

std::uint64_t poll_interval_secs(SQLite::Database& conn) {
  return poll_interval_secs(conn, std::chrono::system_clock::now());
}

std::chrono::seconds worker_pass(app::AppHandle& app, LoopState& state, const Clock& clock) {
  std::uint64_t interval = kIdleDefault;
  trigger::TriggerMode mode = trigger::TriggerMode::Poll;
  bool ok = true;
  std::string failure;
  try {
    std::optional<TimePoint> paused;
    {
      auto guard = app.db().lock();
      mode = trigger::read(guard.conn());
      paused = call_limit::paused_until(guard.conn(), clock());
    }
    // eBay asked for a pause: no run and no failure; the pass after it goes on.
    if (!paused && (mode == trigger::TriggerMode::Push || mode == trigger::TriggerMode::Poll)) {
      // A run already under way (a push or "sync_now") does this pass's work; its
      // outcome is recorded by whoever started it.
      auto run = try_sync_recorded(app, clock);
      if (run && *run) {
        state.failures = 0;
        if (**run) app.push_link().note_answered();  // eBay answered: the network is there
      } else if (run) {
        ok = false;
        failure = run->error().text();
      }
    }
    {
      // Read after the run: the run that brings a stream's first sale makes the stream
      // active, and the next poll must come at the active interval, not the idle one.
      auto guard = app.db().lock();
      interval = mode == trigger::TriggerMode::Push ? push_interval_secs(guard.conn(), app.push_link().connected())
                                                    : poll_interval_secs(guard.conn(), clock());
    }
    if (paused) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(*paused - clock()).count();
      interval = std::min<std::uint64_t>(interval, static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1)));
    }
  } catch (const std::exception& e) {
    ok = false;
    failure = std::string("Unerwarteter Fehler im Abgleich: ") + e.what();
  } catch (...) {
    ok = false;
    failure = "Unerwarteter Fehler im Abgleich";
  }
  if (!ok) {
    if (state.failures < std::numeric_limits<std::uint64_t>::max()) state.failures += 1;
    logging::warn(kLogTarget, "SyncWorker: " + failure);
    emit_event(app, "sync-error", Json(failure));
  }
  const std::uint64_t factor = state.failures > kSlowAfterFailures ? kSlowFactor : 1;
  return std::chrono::seconds(static_cast<std::int64_t>(interval * factor));
}

void run_loop(app::AppHandle& app, const Clock& clock, const Sleeper& sleep) {
  LoopState state;
  while (sleep(worker_pass(app, state, clock))) {
  }
}

bool wait_for_next_pass(app::AppHandle& app, std::chrono::milliseconds d, const WaitHooks& hooks) {
  auto& link = app.push_link();
  if (!link.network_failing() || hooks.patience.count() <= 0) return hooks.sleep(d);
  const auto returns = link.network_returns();
  const auto limit = std::min<std::chrono::milliseconds>(hooks.patience, std::chrono::seconds(3));
  while (d.count() > 0) {
    const auto step = std::min(d, hooks.patience);
    if (!hooks.sleep(step)) return false;
    d -= step;
    if (link.network_returns() != returns) return true;
    const std::string url = link.probe_url();
    if (!url.empty() && hooks.answers(url, limit)) {
      logging::info(kLogTarget, "SyncWorker: Netz wieder da — Abgleich sofort");
      link.note_answered();
      return true;
    }
  }
  return true;
}

void spawn(app::AppHandle& app) {
  app.runtime().spawn_loop("sync-worker", [&app] {
    // A stream that drops ends the sleep: the worker then polls at the active interval.
    WaitHooks hooks;
    hooks.sleep = [&app](std::chrono::milliseconds d) {
      app.push_link().sleep(d, app.runtime().stop_token());
      return !app.runtime().stopping();
    };
    hooks.answers = [](const std::string& url, std::chrono::milliseconds limit) { return net::answers(url, limit); };
    hooks.patience = app.endpoints().patience;
    run_loop(app, system_clock(), [&app, &hooks](std::chrono::seconds d) { return wait_for_next_pass(app, d, hooks); });
  });
}

}  // namespace parvello::sync::worker
