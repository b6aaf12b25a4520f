#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "platform/restart_wait.hpp"
#include "platform/self_exec.hpp"
#include "update/updater.hpp"

// The shell's own commands beside the command table ("app.version", "updater.check",
// …), called like commands with {cmd, args}. Only those in the configuration's grant
// list answer; the network ones run like asynchronous commands.
namespace parvello::platform {

// Built-in names carry their plugin's prefix and a dot; command names never do.
bool is_builtin_name(std::string_view name);

class Builtins {
 public:
  // `feed_endpoint` replaces the configured feed address (tests point it at a fake).
  Builtins(const config::AppConfig& config, SelfProcess self, std::optional<std::string> feed_endpoint = {});

  // Answers a built-in call; a name not granted is refused. False for names that are not built-ins.
  bool dispatch(app::AppHandle& app, std::string_view name, commands::Payload payload, commands::Responder respond);

  // Wraps the command handler so built-in names reach this object first.
  template <class Handler>
  static auto route(std::shared_ptr<Builtins> builtins, Handler commands) {
    return [builtins, commands](app::AppHandle& app, std::string_view name, commands::Payload payload,
                                commands::Responder respond) {
      if (is_builtin_name(name)) return builtins->dispatch(app, name, std::move(payload), std::move(respond));
      return commands(app, name, std::move(payload), std::move(respond));
    };
  }

 private:
  // "process.restart" with its optional "now": waits for work in flight unless now.
  void restart(app::AppHandle& app, bool now, commands::Responder respond);

  std::vector<std::string> grants_;
  std::string version_;
  SelfProcess self_;
  update::Updater updater_;
  std::vector<commands::Command> table_;
  std::shared_ptr<RestartWait> waiting_ = std::make_shared<RestartWait>();
};

}  // namespace parvello::platform
