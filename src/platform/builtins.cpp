#include "platform/builtins.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "config/endpoints.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "shipping/in_flight.hpp"
#include "util/text.hpp"

namespace parvello::platform {
namespace {

constexpr std::string_view kTarget = "parvello_lib::platform::builtins";
// After the background tasks ended, a failed exec leaves a program that no longer syncs or prints.
constexpr std::string_view kStoppedHint =
    " — Abgleich und Druck sind beendet: bitte Parvello schließen und wieder öffnen.";
constexpr std::string_view kRestart = "process.restart";

// Waits for work in flight, ends the background tasks and replaces the program; returns
// only when that cannot be done, with the text the page shows.
std::string restart_when_quiet(app::AppHandle& app, const SelfProcess& self, RestartWait& waiting) {
  const shipping::InFlight* marks = app.in_flight_state();
  auto running = [marks] { return marks != nullptr ? marks->running() : std::vector<std::string>{}; };
  auto report = [&app](const std::string& text) {
    logging::info(kTarget, text);
    app.emit("restart-waiting", Json{{"text", text}});
  };
  // Everything keeps working while it waits; only the window's close ends the wait.
  if (waiting.wait(running, report, [&app] { return app.runtime().stopping(); }) == RestartWait::Ended::Abandoned)
    return "Neustart entfällt: Parvello wird gerade beendet.";
  for (const auto& what : running()) logging::warn(kTarget, "Neustart ohne zu warten, noch läuft: " + what);
  logging::info(kTarget, "Neustart: " + self.executable.string() + " — Hintergrundaufgaben werden beendet");
  const bool ended = app.runtime().shutdown(runtime::kShutdownLimit);
  if (!ended) logging::warn(kTarget, "Hintergrundaufgaben nach 5 s nicht beendet — Neustart ohne sie");
  // Holding the lock through exec: no write is cut off. Work that did not end in time may
  // still hold it; as at the window's close, the database's journal keeps the file whole.
  std::optional<db::Db::Guard> guard;
  for (;;) {
    // A label handed to the printer as the loops ended, or a purchase begun meanwhile.
    waiting.wait(running, report, [] { return false; });
    if (!ended) break;
    guard.emplace(app.db().lock());
    // Under the lock a purchase begun now cannot send: it reads its shipment first.
    if (waiting.now() || running().empty()) break;
    guard.reset();
  }
  return exec_self(self) + std::string(kStoppedHint);
}

}  // namespace

bool is_builtin_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

Builtins::Builtins(const config::AppConfig& config, SelfProcess self, std::optional<std::string> feed_endpoint)
    : grants_(config.grants),
      version_(config.version),
      self_(std::move(self)),
      updater_(update::Feed{feed_endpoint.value_or(config.updater.endpoint), std::string(config::kSystem),
                            std::string(config::kArch), config.version},
               config.updater.pubkey, self_.executable) {
  using namespace commands;
  table_.push_back(
      {"app.version", {}, Takes::None, Runs::Sync, [this](Context&, const Args&) { return reply_value(version_); }});
  table_.push_back(
      {"updater.check", {opt_count_arg("timeoutMs")}, Takes::None, Runs::Async, [this](Context&, const Args& a) {
         const auto ms = a.opt_count("timeoutMs");
         return reply(updater_.check(ms ? std::chrono::milliseconds(*ms) : update::kDefaultCheckTimeout));
       }});
  table_.push_back({"updater.download_and_install",
                    {text_arg("version")},
                    Takes::None,
                    Runs::Async,
                    [this](Context& c, const Args& a) {
                      return reply(updater_.download_and_install(a.text("version"), [&app = c.app](const Json& event) {
                        app.emit("updater-progress", event);
                      }));
                    }});
}

void Builtins::restart(app::AppHandle& app, bool now, commands::Responder respond) {
  // What cannot work is said while everything still runs.
  if (auto blocked = exec_blocker(self_)) return respond(false, *blocked);
  // A second call while the first waits: with "now" the waiting one goes ahead.
  if (!waiting_->begin()) {
    if (now) waiting_->go_now();
    return respond(true, "null");
  }
  if (now) waiting_->go_now();
  // exec ends every thread at once: a label purchase running now would be paid at Sendcloud
  // and never recorded, a label being printed would print again. The restart waits for
  // them off the window's thread; the answer comes only when it fails.
  std::thread([&app, self = self_, waiting = waiting_, respond = std::move(respond)] {
    pthread_setname_np(pthread_self(), "restart");
    std::string failed = restart_when_quiet(app, self, *waiting);
    waiting->end();
    respond(false, std::move(failed));
  }).detach();
}

bool Builtins::dispatch(app::AppHandle& app, std::string_view name, commands::Payload payload,
                        commands::Responder respond) {
  if (!is_builtin_name(name)) return false;
  if (std::find(grants_.begin(), grants_.end(), name) == grants_.end()) {
    logging::warn(kTarget, text::cat("Nicht freigegebener Shell-Befehl abgewiesen: ", name));
    respond(false, text::cat("Shell-Befehl „", name, "“ ist für dieses Fenster nicht freigegeben"));
    return true;
  }
  if (name == kRestart) {
    static const commands::Command row{
        kRestart, {commands::opt_boolean_arg("now")}, commands::Takes::None, commands::Runs::Sync, nullptr};
    auto args = commands::read_args(row, payload);
    if (!args)
      respond(false, args.error());
    else
      restart(app, args->opt_boolean("now").value_or(false), std::move(respond));
    return true;
  }
  if (!commands::dispatch(app, table_, name, std::move(payload), respond))
    respond(false, commands::not_found_text(name));
  return true;
}

}  // namespace parvello::platform
