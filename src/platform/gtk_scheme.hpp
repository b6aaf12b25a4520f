#pragma once
#include <webkit2/webkit2.h>

// Registers the app's URI scheme on a web context: the embedded web UI, decompressed
// per request, with its content type and the content security policy.
namespace parvello::platform {

void register_app_scheme(WebKitWebContext* context);

}  // namespace parvello::platform
