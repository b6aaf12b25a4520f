/*
 * Starts the application: reads the options, builds the configuration, makes sure it is the only
 * copy on its data folder and then hands control to the platform shell. The shell gets two
 * callbacks, one for setup and one that passes page commands to the dispatcher. Setup opens and
 * migrates the database, registers the shared state and only then spawns the background tasks,
 * which are handed the same application object.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "app/open_data.hpp"
#include "app/start_options.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shipping/shipments.hpp"
#include "config/app_config.hpp"
#include "db/db.hpp"
#include "logging/file_logger.hpp"
#include "platform/dirs.hpp"
#include "platform/heap.hpp"
#include "platform/instance.hpp"
#include "platform/self_exec.hpp"
#include "platform/shell.hpp"
#include "printing/queue.hpp"
#include "shipping/in_flight.hpp"
#include "sync/push.hpp"
#include "sync/tenant.hpp"
#include "sync/worker.hpp"
#include "update/updater.hpp"

namespace parvello {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

const BackgroundTask kTasks[] = {
    {"sync::worker", [](app::AppHandle& a) { sync::worker::spawn(a); }},
    {"sync::tenant", [](app::AppHandle& a) { sync::tenant::spawn(a); }},
    {"sync::push", [](app::AppHandle& a) { sync::push::spawn(a); }},
    {"printing::queue", [](app::AppHandle& a) { printing::queue::spawn(a); }},
    // A label purchase cut off by the last end of the program, taken up once.
    {"shipping::label_takeup",
     [](app::AppHandle& a) {
       // The task keeps a reference to the handle, not a copy, so the handle has to outlive it.
       a.runtime().spawn("label-takeup", [&a] { commands::shipping::take_up_cut_purchases(a); });
     }},
};

struct ConfigJob {
  std::optional<config::AppConfig> result;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    // An exception leaving a thread's start function would end the process, so a failure is
    // reported as an empty result and judged after the join.
    job->result = config::generate_context();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

// The configuration is built on a named thread with an 8 MiB stack and joined at once.
config::AppConfig generated_config() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  // The thread writes into this local, so the function must not return or read the result before
  // pthread_join.
  ConfigJob job;
  if (pthread_create(&thread, &attr, build_config, &job) != 0) {
    std::fputs("Kein Thread mit 8 MiB Stack für die Konfiguration erzeugbar\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "config");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("Erzeugung der generierten Konfiguration fehlgeschlagen\n", stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

std::span<const BackgroundTask> background_tasks() { return kTasks; }

std::expected<void, std::string> setup_in(app::Application& app, const std::filesystem::path& data_dir,
                                          std::span<const BackgroundTask> tasks, const platform::StartNotice& say,
                                          const db::OpenHooks& hooks) {
  app.set_data_dir(data_dir);
  logging::init(data_dir);
  // A copy of the caller's hooks in which migrating is wrapped: it logs, shows the upgrade notice
  // if there is a way to show one, then calls the caller's own hook. The lambda refers to this
  // function's parameters and is meant for the open_data call below.
  db::OpenHooks opening = hooks;
  opening.migrating = [&] {
    logging::info("parvello_lib", "Die Daten werden für diese Version aktualisiert");
    if (say) say(kUpgradingText);
    if (hooks.migrating) hooks.migrating();
  };
  auto db = app::open_data(data_dir, opening);
  // Leaves before any state is registered or task spawned, so no task runs without a database.
  if (!db) return std::unexpected("Datenbank konnte nicht geöffnet werden: " + db.error().text());
  app.manage(std::move(*db));
  app.manage(std::make_unique<sync::worker::TokenCache>());
  app.manage(std::make_unique<shipping::InFlight>());
  // Last on purpose: a task may start working at once, and the database, token cache and in-flight
  // record are registered by then.
  for (const auto& task : tasks) task.spawn(app);
  return {};
}

std::expected<void, std::string> setup_hook(app::Application& app, std::span<const BackgroundTask> tasks,
                                            const platform::StartNotice& say, const db::OpenHooks& hooks) {
  // Without a data folder there is nothing to open, so the process ends here; a database that
  // fails to open is returned as an error text instead.
  auto dir = platform::dirs::app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "App-Datenverzeichnis nicht ermittelbar: %s\n", dir.error().text().c_str());
    std::abort();
  }
  app.set_downloads_dir(platform::dirs::downloads_dir());
  return setup_in(app, *dir, tasks, say, hooks);
}

int run(int argc, char** argv) { return run_with(argc, argv, {}); }

int run_with(int argc, char** argv, const db::OpenHooks& hooks) {
  platform::limit_heap_arenas();
  // Skips the program name. With argc 3 the vector holds two arguments; with argc 0 both ends are
  // argv and it stays empty.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto start = app::parse_start_options(args);
  if (!start) {
    std::fprintf(stderr, "%s\n", start.error().c_str());
    return 2;
  }
  platform::ShellOptions options;
  options.automation = start->automation;
  options.self = platform::record_self(argc, argv);
  options.update_feed = start->endpoints.update_feed;
  options.hardware_acceleration = start->hardware_acceleration;

  const config::AppConfig config = generated_config();

  // One copy per data folder: a second one would sync, number and print everything
  // twice. It leaves before anything touches the database.
  std::optional<platform::instance::Lock> instance_lock;
  // The lock is moved into the outer optional so that it is held until run_shell has returned, not
  // just to the end of this block.
  if (auto dir = platform::dirs::app_data_dir()) {
    auto lock = platform::instance::acquire(*dir);
    // acquire has three outcomes: an error, success without a lock because another copy holds it,
    // and success with the lock. Only the second ends the program here; after an error the start
    // goes on without a lock or a present socket.
    if (lock && !*lock) {
      // The running copy is asked to come forward; if that fails, this one shows the message
      // itself. Either way the exit code is 0.
      if (platform::instance::ask_to_present(*dir))
        std::fprintf(stderr, "%s\n", platform::instance::kAlreadyRunningText);
      else
        platform::show_already_running(platform::instance::kAlreadyRunningText);
      return 0;
    }
    if (lock) {
      instance_lock.emplace(std::move(**lock));
      options.present_socket = *dir / platform::instance::kPresentSocket;
    }
  }
  // A download cut off when the program ended left its temporary file beside the program.
  update::remove_stale_downloads(options.self.executable);
  return platform::run_shell(
      config, options,
      [endpoints = start->endpoints, hooks](app::Application& app, const platform::StartNotice& say) {
        // Set before setup_hook, because the tasks it spawns may need the endpoints right away.
        app.set_endpoints(endpoints);
        return setup_hook(app, background_tasks(), say, hooks);
      },
      [](app::AppHandle& app, std::string_view name, commands::Payload payload, commands::Responder respond) {
        return commands::dispatch(app, name, std::move(payload), std::move(respond));
      });
}

}  // namespace parvello
