#include "platform/builtins.hpp"

#include <algorithm>

#include "config/endpoints.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace parvello::platform {
namespace {

constexpr std::string_view kTarget = "parvello_lib::platform::builtins";
// After the background tasks ended, a failed exec leaves a program that no longer syncs or prints.
constexpr std::string_view kStoppedHint =
    " — Abgleich und Druck sind beendet: bitte Parvello schließen und wieder öffnen.";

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
  table_.push_back({"process.restart", {}, Takes::None, Runs::Sync, [this](Context& c, const Args&) -> Result<Json> {
                      return restart(c.app);
                    }});
}

Result<Json> Builtins::restart(app::AppHandle& app) {
  // What cannot work is said while everything still runs.
  if (auto blocked = exec_blocker(self_)) return fail_message(*blocked);
  logging::info(kTarget, "Neustart: " + self_.executable.string() + " — Hintergrundaufgaben werden beendet");
  // exec ends every thread at once: a label purchase running now would be paid at Sendcloud
  // and never recorded, a label being printed would print again. They end first, with the
  // same bounded wait as closing the window.
  const bool ended = app.runtime().shutdown(runtime::kShutdownLimit);
  if (!ended) logging::warn(kTarget, "Hintergrundaufgaben nach 5 s nicht beendet — Neustart ohne sie");
  // Holding the lock through exec: no write is cut off. Work that did not end in time may
  // still hold it; as at the window's close, the database's journal keeps the file whole.
  std::optional<db::Db::Guard> guard;
  if (ended) guard.emplace(app.db().lock());
  return fail_message(exec_self(self_) + std::string(kStoppedHint));
}

bool Builtins::dispatch(app::AppHandle& app, std::string_view name, commands::Payload payload,
                        commands::Responder respond) {
  if (!is_builtin_name(name)) return false;
  if (std::find(grants_.begin(), grants_.end(), name) == grants_.end()) {
    logging::warn(kTarget, text::cat("Nicht freigegebener Shell-Befehl abgewiesen: ", name));
    respond(false, text::cat("Shell-Befehl „", name, "“ ist für dieses Fenster nicht freigegeben"));
    return true;
  }
  if (!commands::dispatch(app, table_, name, std::move(payload), respond))
    respond(false, commands::not_found_text(name));
  return true;
}

}  // namespace parvello::platform
