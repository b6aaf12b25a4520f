#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

// HTTP to the product's relay: one client per call, with that call's time-outs.
// Transport errors are described without the request address, which may carry a token.
namespace parvello::sync::relay {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; never logged
  std::optional<std::string> body;   // sent as given, with the content type in headers
  std::chrono::milliseconds timeout{0};          // whole request; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = the library's default
};

struct Response {
  long status = 0;
  std::string body;
};

// Sends the request; the error is the client's description of the failure.
std::expected<Response, std::string> send(const Request& request);

// Reads a streamed answer. on_open gets the status once the headers are in; with a
// 2xx status on_chunk gets the body piece by piece and may stop reading by returning
// false. Otherwise the body is collected into the result.
struct StreamOutcome {
  long status = 0;
  bool opened = false;     // the headers arrived (a later failure is a broken stream)
  bool stopped = false;    // on_chunk asked to stop
  std::optional<std::string> error;  // transport failure, described without the address
  std::string body;        // non-2xx answers only
};
StreamOutcome stream(const Request& request, const std::function<void(long status)>& on_open,
                     const std::function<bool(std::string_view chunk)>& on_chunk);

// "403 Forbidden": the status code, a blank and its standard reason phrase.
std::string status_text(long status);

// Percent-encodes a value for a query string (RFC 3986 unreserved characters stay).
std::string query_escape(std::string_view value);

// Parses a reply body. A parse error is described by its position only: the text
// around it may hold a token.
std::expected<nlohmann::json, std::string> parse_json(std::string_view body);

// Relay calls carry tokens: only https, or plain http to the loopback address.
Status ensure_secure(std::string_view base_url);

}  // namespace parvello::sync::relay
