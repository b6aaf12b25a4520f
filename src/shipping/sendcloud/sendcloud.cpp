// Construction, requests, answer checking and the wording of failures.
#include "shipping/sendcloud/sendcloud.hpp"

#include <utf8.h>

#include <iterator>

#include "util/text.hpp"

namespace parvello::shipping::sendcloud {
namespace {

using nlohmann::json;

constexpr std::string_view kLog = "parvello_lib::shipping::sendcloud";

// Null stands for both "no object" and "no such key", so extract_errors can probe an answer of any
// shape. The pointer leads into `j` and is valid no longer than `j` is.
const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A value of another type, such as a number under "message", counts as absent. The string stays
// owned by `j`.
const std::string* text_member(const json& j, std::string_view key) {
  const json* v = member(j, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// An answer that begins as JSON (an object or a list), cut short or broken or not.
bool begins_as_json(std::string_view body) {
  const std::string_view t = text::trim(body);
  return t.starts_with('{') || t.starts_with('[');
}

}  // namespace

Sendcloud::Sendcloud(std::string public_key, std::string secret_key, Connection connection)
    : public_key_(std::move(public_key)), secret_key_(std::move(secret_key)), connection_(std::move(connection)) {}

// The credentials go into their own field, not into `headers`: download_label replaces the whole
// header list to change Accept and would otherwise lose them.
net::Request Sendcloud::request(std::string method, const std::string& path) const {
  net::Request r;
  r.method = std::move(method);
  r.url = connection_.base_url + path;
  r.authorization = "Basic " + net::base64(public_key_ + ":" + secret_key_);
  r.headers.emplace_back("Accept", "application/json");
  return r;
}

net::Limits Sendcloud::limits() const {
  net::Limits l;
  l.total_timeout = connection_.total_timeout;
  l.max_body_bytes = kMaxAnswerBytes;
  return l;
}

// Reports transport failures only; a refusal by HTTP status comes back as a normal response for
// the caller to judge. The error keeps the wording but not the `sent` flag, so requests that must
// know whether they may have gone through call net::send themselves.
Result<net::Response> Sendcloud::send(const net::Request& request) const {
  auto res = net::send(request, limits());
  if (!res) return fail(unreachable(res.error()));
  return std::move(*res);
}

// Kept apart from post so that create_label and create_pickup can build the same request and still
// see the raw transport error.
net::Request Sendcloud::json_request(const std::string& path, const json& body) const {
  net::Request r = request("POST", path);
  // An address read from the database may hold broken UTF-8: replaced, not refused.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  r.content_type = "application/json";
  return r;
}

Result<json> Sendcloud::post(const std::string& path, const json& body, std::string_view context) const {
  auto res = send(json_request(path, body));
  if (!res) return fail(res.error());
  return check(*res, context);
}

// A timeout gets its own wording because the seller's connection may be fine; the advice to check
// it belongs to the other failures.
error::AppError unreachable(const net::TransportError& e) {
  if (e.timed_out)
    return error::AppError::message(
        "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
  return error::AppError::message(
      text::cat(net::failure_text(net::kSendcloud, e), ". Bitte Internetverbindung prüfen."));
}

// Valid text is copied unchanged. The reserved size is just a start: a replacement character takes
// three bytes in UTF-8, so the result can be longer than the input.
std::string as_text(std::string_view body) {
  if (utf8::is_valid(body.begin(), body.end())) return std::string(body);
  std::string out;
  out.reserve(body.size());
  utf8::replace_invalid(body.begin(), body.end(), std::back_inserter(out));
  return out;
}

// A 2xx answer whose body does not parse is a failure too. A caller for whom the status alone is
// enough, as in cancel, has to test it before calling this.
Result<json> check(const net::Response& response, std::string_view context) {
  const std::string body = as_text(response.body);
  if (response.status >= 200 && response.status <= 299) {
    auto parsed = net::parse_json_body(body);
    if (!parsed) return fail_message(text::cat("Unerwartete Antwort von Sendcloud (", parsed.error(), ")."));
    return std::move(*parsed);
  }
  return fail_message(translate_error(response.status, context, refused_errors(response, context)));
}

// An entry {"detail": "invalid", "source": {"pointer": "/to"}} becomes "/to: invalid"; several
// entries are joined with " · ".
std::string extract_errors(std::string_view body) {
  const json j = json::parse(body.begin(), body.end(), nullptr, false);
  // Parsing does not throw here but yields a discarded value. Broken JSON gives an empty text, so
  // translate_error falls back to the status; plain text or HTML gives an excerpt.
  if (j.is_discarded()) return begins_as_json(body) ? std::string() : net::body_excerpt(body);
  std::vector<std::string> parts;
  if (const json* errors = member(j, "errors"); errors != nullptr && errors->is_array()) {
    for (const auto& e : *errors) {
      const std::string* message = text_member(e, "message");
      if (message == nullptr) message = text_member(e, "detail");
      if (message == nullptr || message->empty()) continue;
      const std::string* pointer = nullptr;
      // The pointer inside "source" wins over one directly on the entry; without either, the
      // message stands alone.
      if (const json* source = member(e, "source")) pointer = text_member(*source, "pointer");
      if (pointer == nullptr) pointer = text_member(e, "pointer");
      parts.push_back(pointer != nullptr && !pointer->empty() ? text::cat(*pointer, ": ", *message) : *message);
    }
  }
  // The single-message forms count only when the list gave nothing, tried in this order:
  // "message", "error.message", "detail".
  if (parts.empty()) {
    const std::string* top = text_member(j, "message");
    if (top == nullptr)
      if (const json* error = member(j, "error")) top = text_member(*error, "message");
    if (top == nullptr) top = text_member(j, "detail");
    if (top != nullptr) return *top;
    return {};
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// Logs on each call, so call it once per refused answer.
std::string refused_errors(const net::Response& response, std::string_view what) {
  net::log_answer(kLog, what, response);
  return extract_errors(as_text(response.body));
}

// The wording is searched before the status because it is more specific: a 403 saying "carrier not
// activated" leads to the carrier hint, not to the advice to check the keys. Moving the status
// tests up would hide these hints.
std::string translate_error(long status, std::string_view context, std::string_view errors) {
  // Lower case serves the matching alone; the messages below quote `errors` as received.
  const std::string lower = text::ascii_lower(errors);
  if (contains(lower, "payment method") || contains(lower, "no valid payment"))
    return "Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt — ohne das verkauft Sendcloud keine "
           "kostenpflichtigen Labels. Bei Sendcloud anmelden → Einstellungen → Finanzen → Kreditkarte oder "
           "Lastschrift eintragen, dann hier erneut „Label kaufen“.";
  if (contains(lower, "insufficient") &&
      (contains(lower, "balance") || contains(lower, "credit") || contains(lower, "funds")))
    return "Das Sendcloud-Guthaben reicht für dieses Label nicht aus. Im Sendcloud-Konto unter Finanzen aufladen.";
  if (contains(lower, "carrier") &&
      (contains(lower, "not activated") || contains(lower, "not enabled") || contains(lower, "not available")))
    return text::cat(context,
                     ": Dieser Paketdienst ist in deinem Sendcloud-Konto nicht freigeschaltet. Bei Sendcloud unter "
                     "Versand → Versanddienstleister einschalten.");
  if (status == 401 || status == 403)
    return "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.";
  if (status == 402)
    return "Sendcloud-Guthaben oder Plan reicht nicht aus. Im Sendcloud-Konto aufladen bzw. Plan prüfen.";
  if (status == 404) return text::cat(context, ": Sendcloud kennt diese Sendung nicht mehr.");
  if (status == 409)
    return text::trim(errors).empty() ? text::cat(context, ": Sendcloud meldet einen Konflikt.")
                                      : text::cat(context, ": Sendcloud meldet einen Konflikt — ", errors);
  // Without a text of Sendcloud's own the message ends at the status, not at a colon.
  if (text::trim(errors).empty()) return text::cat(context, " fehlgeschlagen (HTTP ", net::status_text(status), ").");
  return text::cat(context, " fehlgeschlagen (HTTP ", net::status_text(status), "): ", errors);
}

}  // namespace parvello::shipping::sendcloud
