/*
 * Hands links, files and folders to the desktop's default application through GIO, and asks the
 * file manager over D-Bus to select a file. Paths are turned into file URIs first, so everything
 * that is opened goes through the same launch step. Revealing falls back to opening a folder when
 * the D-Bus route fails.
 */
#include "platform/opener_gio.hpp"

#include <gio/gio.h>

#include <string>

#include "logging/log.hpp"

namespace parvello::platform {
namespace {

constexpr std::string_view kTarget = "parvello_lib::platform::opener";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

Status launch(const std::string& uri, std::string_view what) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  ErrorPtr err(raw);
  return fail_message(std::string(what) +
                      " konnte nicht geöffnet werden: " + (err ? err->message : "unbekannter Fehler"));
}

// org.freedesktop.FileManager1.ShowItems selects the file in its folder.
bool show_in_file_manager(const std::string& uri) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  // Without a session bus the caller gets false and takes its fallback; the error is freed by its
  // owner.
  if (bus == nullptr) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  // Blocks the calling thread for up to three seconds while it waits for the reply. The call takes
  // over the floating argument variant, so only the bus and the result are released here.
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw);
  err.reset(raw);
  g_object_unref(bus);
  if (result == nullptr) {
    logging::debug(kTarget, std::string("Dateimanager nicht erreichbar: ") + (err ? err->message : ""));
    return false;
  }
  g_variant_unref(result);
  return true;
}

class GioOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override { return launch(url, "Link"); }

  Status open_path(const std::filesystem::path& path) override {
    // A missing file gets its own message here instead of whatever the launch would report.
    if (!std::filesystem::exists(path)) return fail_message("Datei nicht gefunden: " + path.string());
    return launch(file_uri(path), "Datei");
  }

  Status reveal(const std::filesystem::path& path) override {
    if (!std::filesystem::exists(path)) return fail_message("Datei nicht gefunden: " + path.string());
    if (show_in_file_manager(file_uri(path))) return {};
    // Without a file manager service, at least open the folder that holds it.
    auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
    return launch(file_uri(folder), "Ordner");
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace parvello::platform
