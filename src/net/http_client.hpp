#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP client over libcurl: one handle per call, plain values in and out.
// A transport failure's technical cause is logged here (host only, never the query or
// headers); a request's Authorization header never leaves this module.
namespace parvello::net {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Pairs headers;                             // extra headers, sent as given
  std::optional<std::string> body;           // sent as is; set content_type with it
  std::string content_type;                  // e.g. "application/x-www-form-urlencoded"
  std::optional<std::string> authorization;  // full header value ("Bearer …", "Basic …"); sensitive

  static Request get(std::string url);
  static Request post_form(std::string url, const Pairs& form);
  static Request post_json(std::string url, std::string json_text);
};

inline constexpr std::size_t kDefaultMaxAnswerBytes = 1024 * 1024;

// Limits of one call. A zero time means "none".
struct Limits {
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // The call fails when fewer than low_speed_bytes per second arrive for low_speed_time.
  std::int64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Asked about once a second (and whenever data moves); true ends the call with an error.
  std::function<bool()> cancelled;
  // The call fails when not a single byte arrived for this long (an event stream whose
  // peer went silent, comments included).
  std::chrono::milliseconds idle_timeout{0};
  // The clock the idle watch reads; tests pass one they move themselves.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The call fails when the answer body grows beyond this many bytes, counted after
  // decoding (a small gzip answer can inflate to gigabytes). Every call has a cap: the
  // default suits a small JSON answer; calls that expect more set their own. Streams and
  // downloads hand their pieces on and bound themselves.
  std::size_t max_body_bytes = kDefaultMaxAnswerBytes;
  // A call that has received nothing for `patience` asks `answered_elsewhere` (then again
  // after every further `patience`); true gives it up as superseded: a new connection is
  // answered while this one hangs, as one begun in a network's black hole does once the
  // network is back. Zero or unset: the call waits for its other limits.
  std::chrono::milliseconds patience{0};
  std::function<bool()> answered_elsewhere;
};

// How long a call waits for a byte before it checks whether a new connection would be
// answered: longer than a healthy service takes for its first byte, shorter than a live
// seller waits for a sale.
inline constexpr std::chrono::milliseconds kPatience{5000};
// Whether a new connection to the address gets any HTTP answer within `limit` (HEAD, no
// credentials): the network and the service are there.
bool answers(const std::string& url, std::chrono::milliseconds limit);
// The limits with that patience, asking `probe_url` whether a new connection is answered
// (for at most 3 s, or the patience where it is shorter).
Limits with_patience(Limits limits, std::string probe_url, std::chrono::milliseconds patience = kPatience);

// What eBay calls use: 120 s at most for one call (a page of 200 orders), and a
// stalled or unreachable server cannot hold the caller even that long.
inline constexpr std::chrono::seconds kEbayCallLimit{120};
Limits ebay_limits();

struct Response {
  long status = 0;
  std::string body;
  Pairs headers;  // of the final answer, names in lower case

  // The first header of that name (given in lower case), or none.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// An HTTP date ("Thu, 17 Dec 2026 04:08:27 GMT") as seconds since the epoch; none when
// unreadable.
std::optional<std::int64_t> http_date(std::string_view text);
// "Retry-After" in seconds: a number of seconds, or an HTTP date measured from `now_epoch`
// (the answer's own Date where it has one). None when unreadable; a date in the past is 0.
std::optional<std::int64_t> retry_after_seconds(std::string_view text, std::int64_t now_epoch);

// What kind of transport failure it was; each kind has one wording for the seller.
enum class FailureKind { Unreachable, Interrupted, NoAnswer, Insecure, TooLarge, Cancelled, Processing };

// A transport failure (no connection, TLS, time-out); `description` is the kind in German
// ("nicht erreichbar", "Verbindung unterbrochen", "antwortet nicht", …) and safe to show:
// it never contains the request's query or headers. libcurl's own text goes to the log.
struct TransportError {
  std::string description;
  FailureKind kind = FailureKind::Unreachable;
  bool timed_out = false;  // an overall, idle or connect time limit ran out
  bool too_large = false;  // the answer body exceeded Limits::max_body_bytes
  // Whether any of the request reached the peer: a call that failed after sending may
  // have been carried out there.
  bool sent = false;
  // Given up after its patience because a new connection was answered (Limits::patience).
  bool superseded = false;
  // libcurl's own text (the query cut out), for the log only.
  std::string detail;
};

// One call from a client made for it.
std::expected<Response, TransportError> send(const Request& request, const Limits& limits);

// A client for several calls in a row (the pages of one retrieval): it keeps its
// connection open between them. One thread at a time.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  std::expected<Response, TransportError> send(const Request& request, const Limits& limits);
  // Drops the open connections: the next call connects anew (after one was superseded).
  void reconnect();

 private:
  void* handle_ = nullptr;  // the libcurl easy handle
};

// Streams the answer body: `on_data` gets the status and each piece as it arrives and
// returns false to stop reading (then the call ends without error). Returns the status.
using DataSink = std::function<bool(long status, std::string_view piece)>;
std::expected<long, TransportError> stream(const Request& request, const Limits& limits, const DataSink& on_data);
// The same, and `on_headers` gets the final status and the answer's Content-Type (empty
// when it has none) as soon as the headers are in, before any body arrives (an event
// stream may stay silent for a long time after that).
using HeadersSink = std::function<void(long status, std::string_view content_type)>;
std::expected<long, TransportError> stream(const Request& request, const Limits& limits, const HeadersSink& on_headers,
                                           const DataSink& on_data);

// A download: `on_start` gets the final status and the announced length (none when the
// answer has no Content-Length) once the headers are in, then `on_data` each piece.
struct BodyStart {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};
using StartSink = std::function<void(const BodyStart&)>;
std::expected<long, TransportError> download(const Request& request, const Limits& limits, const StartSink& on_start,
                                             const DataSink& on_data);

// Percent-encodes everything but A–Z a–z 0–9 - . _ ~ (for path segments and query values).
std::string escape(std::string_view text);
// application/x-www-form-urlencoded: pairs joined with "&", blanks as "+".
std::string form_encode(const Pairs& pairs);
// Appends form-encoded query pairs to an address ("?" or "&" as needed).
std::string with_query(std::string_view url, const Pairs& pairs);
// Standard Base64 (RFC 4648, padded).
std::string base64(std::string_view bytes);

// "401 Nicht angemeldet", "503 Serverfehler": the number, a blank and a German reason
// phrase (by the code's class where it has none of its own).
std::string status_text(long status);

// A service a call goes to, named for messages.
struct Peer {
  std::string_view name;  // "Relay"
  std::string_view to;    // "zum Relay"
};
inline constexpr Peer kRelay{"Relay", "zum Relay"};
inline constexpr Peer kEbay{"eBay", "zu eBay"};
inline constexpr Peer kSendcloud{"Sendcloud", "zu Sendcloud"};
inline constexpr Peer kUpdateServer{"Update-Server", "zum Update-Server"};
// One wording per kind, the same for every service: "Relay ist nicht erreichbar",
// "Verbindung zu eBay unterbrochen", "Sendcloud antwortet nicht", …
std::string failure_text(const Peer& peer, const TransportError& error);
// The first 300 characters of an answer body, never splitting a character.
std::string body_excerpt(std::string_view body);
// A refused answer's status and body excerpt, one line, as a warning under `target`
// ("<what>: HTTP 503, Antwort: …"): a service's own text goes to the log, not to the seller.
// Nothing for an empty body.
void log_answer(std::string_view target, std::string_view what, const Response& response);

// Whether an address may carry the seller's tokens: https anywhere, http only to a
// loopback host. Anything else (or an unreadable address) is refused.
bool allows_credentials(std::string_view url);
// True for http(s) addresses whose host is 127.x.x.x, ::1 or localhost.
bool is_loopback(std::string_view url);
// An absolute http(s) address with a host.
bool is_absolute_url(std::string_view url);

// Parses an answer body as JSON, with the depth limit and the repairs of
// util/json_safe. A failure is described by kind and position only, never by the
// text read (a body can hold a token).
std::expected<nlohmann::json, std::string> parse_json_body(std::string_view body);

}  // namespace parvello::net
