/*
 * Answers requests for the app's own URI scheme from the web assets embedded in the program.
 * WebKit calls on_request for a load; it checks the address, decodes the path and lets the asset
 * server build a response, which answer hands back with status and headers. Refused addresses and
 * undecodable paths go through answer too, so they carry the same security headers.
 */
#include "platform/gtk_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "embedded/embedded.hpp"
#include "platform/asset_server.hpp"

namespace parvello::platform {
namespace {

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 403:
      return "Forbidden";
    default:
      return "Internal Server Error";
  }
}

void answer(WebKitURISchemeRequest* request, assets::Response r) {
  const gsize size = r.body.size();
  // The body is copied because r dies when this function returns, while WebKit may read the stream
  // later; the GBytes owns the copy and frees it.
  GBytes* bytes = g_bytes_new_take(g_memdup2(r.body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), reason_of(r.status));
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(assets::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the local references go: the response holds the stream and the stream holds the bytes for
  // as long as they are read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !assets::is_app_uri(uri)) {
    answer(request, {403, "text/plain; charset=utf-8", "Nicht erlaubt"});
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Yields null for a malformed escape or an encoded NUL (%00), which is answered with 404;
  // otherwise it is a new string to be freed here.
  char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
  if (path == nullptr) {
    answer(request, {404, "text/plain; charset=utf-8", "Nicht gefunden"});
    return;
  }
  answer(request, assets::serve(embedded::web_assets(), path));
  g_free(path);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(assets::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
  // Secure and CORS-enabled, or module scripts, fonts and the clipboard fail.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace parvello::platform
