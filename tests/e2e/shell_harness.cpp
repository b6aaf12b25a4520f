// The window shell with a small command table of its own: asynchronous answers from
// worker threads, events from the background and a call nobody answers. Started by
// the shell test through WebKitWebDriver like the real application.
#include <chrono>
#include <thread>

#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "platform/dirs.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace parvello;
using namespace parvello::commands;

const std::vector<Command>& harness_table() {
  static const std::vector<Command> table{
      {"echo_later",
       {text_arg("text")},
       Takes::None,
       Runs::Async,
       [](Context&, const Args& a) -> Result<Json> {
         std::this_thread::sleep_for(std::chrono::milliseconds(150));
         return Json(a.text("text"));
       }},
      {"fail_later",
       {},
       Takes::None,
       Runs::Async,
       [](Context&, const Args&) -> Result<Json> {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         return fail_message("Sendcloud antwortet nicht — bitte später erneut versuchen.");
       }},
      {"emit_from_worker",
       {text_arg("event")},
       Takes::App,
       Runs::Async,
       [](Context& c, const Args& a) -> Result<Json> {
         Json payload = Json::object();
         payload["pending"] = 2;
         payload["note"] = "Etikett „#007“ gedruckt";
         c.app.emit(a.text("event"), payload);
         return Json(nullptr);
       }},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  return platform::run_shell(
      config::generate_context(), options,
      [](app::Application& app, const platform::StartNotice&) -> std::expected<void, std::string> {
        auto dir = platform::dirs::app_data_dir();
        if (!dir) return std::unexpected(dir.error().text());
        app.set_data_dir(*dir);
        // A background task that reports at once, while the window's loop is not running yet.
        app.runtime().spawn("early-report", [&app] {
          for (int i = 0; i < 20; ++i) app.emit("sync-status", Json::object());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return {};
      },
      [](app::AppHandle& app, std::string_view name, Payload payload, Responder respond) {
        // Takes the call and drops the responder without answering.
        if (name == "never_answers") return true;
        return dispatch(app, harness_table(), name, std::move(payload), std::move(respond));
      });
}
