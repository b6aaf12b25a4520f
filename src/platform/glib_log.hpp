#pragma once

namespace parvello::platform {

// Routes GLib, GTK and WebKit messages into the application log, with their log
// domain as the target. Before the file log exists they keep GLib's own output.
void route_glib_log();

}  // namespace parvello::platform
