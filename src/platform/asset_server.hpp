#pragma once
#include <span>
#include <string>
#include <string_view>

#include "embedded/embedded.hpp"

// Serves the embedded web UI under the app's own URI scheme. Free of GTK so the
// rules (paths, content types, policy) are testable on their own.
namespace parvello::platform::assets {

inline constexpr std::string_view kScheme = "parvello";
// Every page address starts with this; anything else is not the app's page.
inline constexpr std::string_view kAppPrefix = "parvello://app/";

// Only the app's own files, no frames, no plug-ins, no outside connections.
// Inline styles stay allowed because React sets style attributes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; object-src 'none'; frame-src 'none'; "
    "child-src 'none'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
};

// "parvello://app/" + page.
std::string page_uri(std::string_view page);
// True for addresses of the app's own page and files.
bool is_app_uri(std::string_view uri);
// The content type for a file name, from its extension.
std::string_view content_type_for(std::string_view path);
// Answers a request for a decoded URI path ("/assets/x.js"); "/" means "index.html".
Response serve(std::span<const embedded::File> files, std::string_view path);

}  // namespace parvello::platform::assets
