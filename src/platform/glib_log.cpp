/*
 * Turns GLib's structured log records into entries of the application log. The writer gathers
 * domain and message from the fields first, because GLib's drop check needs the domain, and then
 * maps the flags to a level.
 */
#include "platform/glib_log.hpp"

#include <glib.h>

#include <string>

#include "logging/file_logger.hpp"
#include "logging/log.hpp"

namespace parvello::platform {
namespace {

logging::Level level_of(GLogLevelFlags flags) {
  // Flags can carry extra bits such as G_LOG_FLAG_FATAL, so levels are tested by mask, most severe
  // first.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return logging::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::Info;
  return logging::Level::Debug;
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  if (logging::log_path() == nullptr) return g_log_writer_default(flags, fields, n, nullptr);
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length < 0 && fields[i].value == nullptr) continue;
    const char* value = static_cast<const char*>(fields[i].value);
    // A negative length marks a NUL-terminated string; otherwise the length counts bytes and no
    // terminator may be assumed.
    std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
    if (key == "GLIB_DOMAIN")
      domain = text;
    else if (key == "MESSAGE")
      message = text;
  }
  // Debug output stays as quiet as GLib keeps it (G_MESSAGES_DEBUG).
  if (g_log_writer_default_would_drop(flags, domain.c_str())) return G_LOG_WRITER_HANDLED;
  logging::write(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() { g_log_set_writer_func(write_to_log, nullptr, nullptr); }

}  // namespace parvello::platform
