#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "app/application.hpp"
#include "config/endpoints.hpp"
#include "logging/log.hpp"
#include "platform/asset_server.hpp"
#include "platform/builtins.hpp"
#include "platform/glib_log.hpp"
#include "platform/gtk_bridge.hpp"
#include "platform/gtk_scheme.hpp"
#include "platform/inspector_env.hpp"
#include "platform/navigation.hpp"
#include "platform/opener_gio.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace parvello::platform {
namespace {

constexpr std::string_view kTarget = "parvello_lib::platform::shell";
// How long the end waits for the background tasks (a label being sent is finished).

// Everything the window needs for the life of the process. Never freed: detached
// background tasks may still emit events while the process ends.
struct Shell {
  config::AppConfig config;
  bool automation = false;
  bool hardware_acceleration = false;
  std::unique_ptr<app::Application> app;
  std::unique_ptr<Bridge> bridge;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* failure = nullptr;  // the start failure's dialog while it is shown
  // Over the page while the start runs: the page can neither be seen nor pressed until
  // its commands are served.
  GtkWidget* cover = nullptr;
  GtkWidget* cover_label = nullptr;
  bool starting = true;
  bool quit_asked = false;  // closed while starting: ends once the start is done
  std::thread setup_thread;
};

constexpr const char* kStartingText = "Parvello startet …";
constexpr const char* kFailedText = "Parvello kann nicht starten";

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "Start der Anwendung fehlgeschlagen: %s\n", text.c_str());
  logging::error(kTarget, "Start der Anwendung fehlgeschlagen: " + text);
  std::exit(1);
}

// Keeps the view on the app's own page; outside links go to the default application.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* shell = static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  auto where = navigation::decide(target);
  if (shell->config.dev_build && target.starts_with(config::kDevServerUrl)) where = navigation::Decision::Stay;
  if (where == navigation::Decision::Stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only a click opens something outside; scripts cannot launch programs by navigating.
  if (where == navigation::Decision::OpenOutside && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = shell->app->opener().open_url(target); !opened) logging::warn(kTarget, opened.error().text());
  } else if (where != navigation::Decision::Stay) {
    logging::warn(kTarget, "Navigation abgewiesen: " + target);
  }
  return TRUE;
}

// No second window, ever.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Closing the window, the driver's end of session and SIGTERM/SIGINT all end the loop the
// same way. The window is only hidden: the view stays valid for events queued meanwhile.
void quit(Shell& shell) {
  if (shell.failure != nullptr) {
    gtk_dialog_response(GTK_DIALOG(shell.failure), GTK_RESPONSE_CLOSE);
    return;
  }
  if (shell.window != nullptr) gtk_widget_hide(shell.window);
  // An upgrade under way is not cut off: the program ends when it is done.
  if (shell.starting) {
    shell.quit_asked = true;
    return;
  }
  gtk_main_quit();
}

// Shown over the window until the seller closes it (or the app is asked to end).
void show_start_failure(Shell& shell, const std::string& text) {
  shell.failure = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                         GTK_BUTTONS_NONE, "%s", "Parvello kann nicht starten");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shell.failure), "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(shell.failure), "Beenden", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(shell.failure), "Parvello");
  gtk_dialog_run(GTK_DIALOG(shell.failure));
  gtk_widget_destroy(shell.failure);
  shell.failure = nullptr;
}

void set_cover_text(Shell& shell, const std::string& text);

// On the main thread once the setup has returned.
void finish_start(Shell& shell, std::expected<void, std::string> ready) {
  shell.setup_thread.join();
  shell.starting = false;
  if (!ready) {
    set_cover_text(shell, kFailedText);
    // The window is already up: the seller reads why the app cannot start there, not
    // only in a terminal. Automated runs have no one to press the button.
    if (!shell.automation && !shell.quit_asked) show_start_failure(shell, ready.error());
    fatal(ready.error());
  }
  gtk_widget_destroy(shell.cover);
  shell.cover = nullptr;
  shell.cover_label = nullptr;
  gtk_widget_set_sensitive(GTK_WIDGET(shell.view), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  shell.bridge->start_serving();
  if (shell.quit_asked) gtk_main_quit();
}

void on_close(WebKitWebView*, gpointer data) { quit(*static_cast<Shell*>(data)); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  quit(*static_cast<Shell*>(data));
  return TRUE;
}

gboolean on_quit_signal(gpointer data) {
  quit(*static_cast<Shell*>(data));
  return G_SOURCE_CONTINUE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Shell*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.product_name.c_str());
  guint64 part[3] = {0, 0, 0};
  const std::string& v = shell->config.version;
  const char* p = v.data();
  for (int i = 0; i < 3 && p < v.data() + v.size(); ++i) {
    p = std::from_chars(p, v.data() + v.size(), part[i]).ptr;
    if (p < v.data() + v.size() && *p == '.') ++p;
  }
  webkit_application_info_set_version(info, part[0], part[1], part[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), shell);
}

WebKitWebContext* make_context(Shell& shell) {
  // The page keeps nothing of its own (it rebuilds from the core at every start): an
  // ephemeral profile writes no cookies, caches or HSTS data to the user's folders.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The web processes render text from marketplaces and buyers: they run in WebKit's
  // bubblewrap sandbox, without the user's files and with a filtered session bus.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  register_app_scheme(context);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return context;
}

WebKitWebView* make_view(Shell& shell) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page is lists and forms: drawn on the CPU it looks the same and spares the
  // GL textures and compositing buffers (about 100 MiB over all processes).
  if (!shell.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The web inspector only in development builds.
  webkit_settings_set_enable_developer_extras(settings, shell.config.dev_build ? TRUE : FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "settings", settings,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "close", G_CALLBACK(on_close), &shell);
  return view;
}

// The compiled-in icon becomes the default of every window.
void set_default_icon(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != config::Icon().size()) return;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSide,
                                             config::kIconSide, config::kIconSide * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// The start's cover: the page's own dark ground with one line of text in the middle.
GtkWidget* make_cover(Shell& shell) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#start-cover { background-color: #0b0e12; }"
                                  "#start-cover label { color: #dbe3ea; font-size: 15pt; }",
                                  -1, nullptr);
  GtkWidget* cover = gtk_event_box_new();
  gtk_widget_set_name(cover, "start-cover");
  gtk_style_context_add_provider(gtk_widget_get_style_context(cover), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  shell.cover_label = gtk_label_new(kStartingText);
  gtk_label_set_justify(GTK_LABEL(shell.cover_label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(shell.cover_label), TRUE);
  gtk_style_context_add_provider(gtk_widget_get_style_context(shell.cover_label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(cover), shell.cover_label);
  return cover;
}

void set_cover_text(Shell& shell, const std::string& text) {
  if (shell.cover_label != nullptr) gtk_label_set_text(GTK_LABEL(shell.cover_label), text.c_str());
}

GtkWidget* make_window(const config::WindowConfig& w, WebKitWebView* view, Shell& shell) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, w.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view));
  shell.cover = make_cover(shell);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), shell.cover);
  // Neither keys nor clicks reach the page before its commands are served.
  gtk_widget_set_sensitive(GTK_WIDGET(view), FALSE);
  gtk_container_add(GTK_CONTAINER(window), layers);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

// A second start knocks on the socket: the window comes to the front.
gboolean on_present_request(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  logging::info(kTarget, "Zweiter Start auf demselben Datenordner: Fenster nach vorn geholt");
  if (shell->window != nullptr) gtk_window_present(GTK_WINDOW(shell->window));
  return TRUE;
}

void listen_for_present(Shell& shell, const std::filesystem::path& path) {
  // This process holds the folder's lock, so socket files left there are stale. The socket
  // is bound under a side name and moved into place once it listens: a second start that
  // finds the socket can always reach it (between bind and listen it would be refused).
  const std::filesystem::path staging = path.string() + ".neu";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(staging, ec);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(staging.c_str());
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (listening) std::filesystem::rename(staging, path, ec);
  if (!listening || ec) {
    const std::string why = !listening ? (error != nullptr && error->message != nullptr ? error->message : "unbekannt")
                                       : ec.message();
    logging::warn(kTarget, "Kein Weckruf für einen zweiten Start: " + why);
    if (error != nullptr) g_error_free(error);
    g_object_unref(service);
    std::filesystem::remove(staging, ec);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_present_request), &shell);
  g_socket_service_start(service);
}

// The desktop matches a window to its menu entry by the X11 class (StartupWMClass) and by
// the Wayland application id: the program name GLib knows, set before GTK starts, and the
// class, which GTK's start would derive from it capitalised and is set after it.
void set_application_identity() {
  g_set_prgname(std::string(config::kBundleId).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
}
void set_window_class() { gdk_set_program_class(std::string(config::kBundleId).c_str()); }

}  // namespace

void show_already_running(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  set_application_identity();
  if (!gtk_init_check(nullptr, nullptr)) return;
  set_window_class();
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Parvello");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int run_shell(const config::AppConfig& config, const ShellOptions& options, SetupHook setup, CommandHandler handler) {
  // Before any thread or web process starts: both would read the environment.
  if (!config.dev_build)
    for (const auto& name : inspector_env::remove_inspector_variables(options.automation))
      logging::warn(kTarget,
                    text::cat(name, " ist gesetzt und wird nicht verwendet: kein Web-Inspektor in dieser Version"));
  route_glib_log();
  // The web process renders through Mesa, whose shader cache would be written to the
  // user's cache folder; the app keeps to its data folder (a user's own setting wins).
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", FALSE);
  set_application_identity();
  if (!gtk_init_check(nullptr, nullptr)) fatal("keine grafische Anzeige verfügbar (DISPLAY/WAYLAND_DISPLAY)");
  set_window_class();

  auto* shell =
      new Shell{config, options.automation, options.hardware_acceleration, nullptr, nullptr, nullptr, nullptr, nullptr};
  const std::size_t workers = std::max(4u, std::thread::hardware_concurrency());
  shell->app = std::make_unique<app::Application>(std::make_unique<runtime::Runtime>(workers, 8), make_gio_opener(),
                                                  [shell](std::string_view event, const Json& payload) {
                                                    if (shell->view != nullptr)
                                                      Bridge::post_event(shell->view, event, payload);
                                                  });
  auto builtins = std::make_shared<Builtins>(config, options.self, options.update_feed);
  shell->bridge = std::make_unique<Bridge>(*shell->app, Builtins::route(builtins, std::move(handler)));
  if (config.dev_build) shell->bridge->allow_origin(std::string(config::kDevServerUrl));

  shell->context = make_context(*shell);
  shell->view = make_view(*shell);
  shell->bridge->attach(shell->view);
  set_default_icon(config.icon);
  shell->window = make_window(config.window, shell->view, *shell);
  g_unix_signal_add(SIGTERM, on_quit_signal, shell);
  g_unix_signal_add(SIGINT, on_quit_signal, shell);
  const std::string page = config.dev_build ? std::string(config::kDevServerUrl) : assets::page_uri(config.window.page);
  webkit_web_view_load_uri(shell->view, page.c_str());
  gtk_widget_show_all(shell->window);
  if (options.present_socket) listen_for_present(*shell, *options.present_socket);

  // The setup runs beside the loop, so the window paints (and says so while the data are
  // upgraded); the page loads meanwhile and its commands wait until the setup is done.
  shell->setup_thread = std::thread([shell, setup = std::move(setup)] {
    pthread_setname_np(pthread_self(), "start");
    StartNotice say = [shell](std::string_view text) {
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer data) -> gboolean {
            auto* job = static_cast<std::pair<Shell*, std::string>*>(data);
            set_cover_text(*job->first, job->second);
            return G_SOURCE_REMOVE;
          },
          new std::pair<Shell*, std::string>(shell, std::string(text)),
          [](gpointer data) { delete static_cast<std::pair<Shell*, std::string>*>(data); });
    };
    auto* ready = new std::expected<void, std::string>(setup(*shell->app, say));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<Shell*, std::expected<void, std::string>*>*>(data);
          finish_start(*job->first, std::move(*job->second));
          return G_SOURCE_REMOVE;
        },
        new std::pair<Shell*, std::expected<void, std::string>*>(shell, ready),
        [](gpointer data) {
          auto* job = static_cast<std::pair<Shell*, std::expected<void, std::string>*>*>(data);
          delete job->second;
          delete job;
        });
  });

  gtk_main();
  logging::info(kTarget, "Fenster geschlossen");
  if (!shell->app->shutdown(runtime::kShutdownLimit)) {
    // Whatever still runs is left for the next start; the database's journal keeps it whole.
    logging::warn(kTarget, "Hintergrundaufgaben nach 5 s nicht beendet — die Anwendung endet ohne sie");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  logging::info(kTarget, "Anwendung beendet");
  return 0;
}

}  // namespace parvello::platform
