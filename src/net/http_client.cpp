/*
 * Performs HTTP requests through libcurl for callers that want either the whole answer in memory
 * or its bytes as they arrive. send, stream and download fill a Transfer with their targets and
 * hand it to perform, which sets up the handle, blocks until the end and returns a status or a
 * TransportError. Meanwhile libcurl calls on_header, on_write and on_progress, which mark in the
 * Transfer why they stopped; perform reads these marks afterwards. An HTTP error status such as
 * 404 is a normal result here, not a TransportError. The other functions encode data, check
 * addresses and word failures for the user.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "logging/log.hpp"
#include "util/json_safe.hpp"
#include "util/text.hpp"

namespace parvello::net {
namespace {

// Runs once per process, whichever thread comes first. The functions below that need a libcurl
// handle or libsodium call it themselves, so callers have no start-up step to remember.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Base64 and hashing work without it; a failure only matters for random numbers.
    [[maybe_unused]] const int sodium_ready = sodium_init();
  });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;

// curl_slist_append returns the head of the same list, so the old pointer is released before
// reset; a plain reset would free the nodes that next still heads. On null the old list stays
// valid and owned.
void append_header(HeaderList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next != nullptr) {
    (void)list.release();
    list.reset(next);
  }
}

// What the write callback needs during one call.
struct Transfer {
  CURL* handle = nullptr;
  // The sinks and functions are borrowed from the caller's arguments and must stay alive until
  // perform returns.
  const DataSink* sink = nullptr;
  const HeadersSink* headers_sink = nullptr;
  const StartSink* start_sink = nullptr;
  // When set, the body is gathered here under max_body. Otherwise each piece goes to sink, which
  // must then be set.
  std::string* collected = nullptr;
  Pairs* headers = nullptr;  // the answer's headers, when the caller keeps them
  bool stopped_by_sink = false;
  // What a sink threw: the exception stops the transfer here instead of unwinding
  // through libcurl's C frames.
  std::optional<std::string> sink_failure;
  std::size_t max_body = 0;
  bool too_large = false;
  // The idle watch: when a byte last arrived (or the sink last returned).
  std::chrono::milliseconds idle_limit{0};
  std::chrono::steady_clock::time_point last_activity{};
  bool idle_expired = false;
  const std::function<bool()>* cancelled = nullptr;
  // The patience watch: when it last asked whether a new connection is answered.
  std::chrono::milliseconds patience{0};
  const std::function<bool()>* answered_elsewhere = nullptr;
  std::chrono::steady_clock::time_point last_probe{};
  bool superseded = false;
  const std::function<std::chrono::steady_clock::time_point()>* clock = nullptr;
  // perform always sets the pointer, but the function in Limits may be empty; the steady clock is
  // used then.
  std::chrono::steady_clock::time_point now() const {
    return clock != nullptr && *clock ? (*clock)() : std::chrono::steady_clock::now();
  }
};

// Runs a sink inside a libcurl callback; false when it threw (noted in the transfer).
template <class Fn>
bool guarded(Transfer& t, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    t.sink_failure = e.what();
  } catch (...) {
    t.sink_failure = "unbekannte Ausnahme";
  }
  return false;
}

// Returning CURL_WRITEFUNC_ERROR ends the transfer with a write error. Each early exit therefore
// leaves its mark first, so that perform can tell them apart.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = t->now();
  if (t->collected != nullptr) {
    // Tested before appending, so the body never exceeds the cap: with 65,536 bytes allowed and
    // 60,000 held, a piece of 6,000 is refused. Streamed bodies have no such cap.
    if (t->max_body > 0 && t->collected->size() + n > t->max_body) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->collected->append(data, n);
    return n;
  }
  // The sink gets the status with each piece, because error answers such as 404 can have a body
  // too.
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  bool go_on = true;
  if (!guarded(*t, [&] { go_on = (*t->sink)(status, std::string_view(data, n)); })) return CURL_WRITEFUNC_ERROR;
  // Time spent by the sink (a sync run for an event) is not silence of the peer.
  t->last_activity = t->now();
  if (!go_on) {
    t->stopped_by_sink = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called about once a second while the transfer is open, also when nothing arrives:
// the caller's cancel check and the idle watch.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A return of 1 makes libcurl abort. The cancel check comes first, so a slow probe further down
  // cannot delay it within this call.
  if (t->cancelled != nullptr && *t->cancelled && (*t->cancelled)()) return 1;
  const auto now = t->now();
  // The first time test asks for silence, the second spaces the probes. With a patience of 10 s,
  // the first probe comes after about 10 s without a byte, and the next about 10 s after that one
  // ended without an answer.
  if (t->answered_elsewhere != nullptr && now - t->last_activity >= t->patience && now - t->last_probe >= t->patience) {
    // Asking blocks this transfer only, which is silent anyway.
    if ((*t->answered_elsewhere)()) {
      t->superseded = true;
      return 1;
    }
    t->last_probe = t->now();
  }
  // A limit of zero switches the idle watch off; the callback may be installed only for cancelling
  // or for patience.
  if (t->idle_limit.count() == 0 || now - t->last_activity < t->idle_limit) return 0;
  t->idle_expired = true;
  return 1;
}

// The empty line after a header block: the status is known (1xx blocks are skipped).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = t->now();
  const std::string_view line(data, n);
  if (t->headers != nullptr) {
    // A new status line starts the headers of another answer (after a 1xx).
    if (line.starts_with("HTTP/")) {
      t->headers->clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case because HTTP ignores their case while Response::header
      // compares exactly. Only the first colon splits, so a time such as 08:49:37 in the value
      // stays whole.
      std::string name(line.substr(0, colon));
      for (auto& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      t->headers->emplace_back(std::move(name), std::string(value));
    }
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && t->headers_sink != nullptr) {
      char* type = nullptr;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_TYPE, &type);
      const std::string_view content_type = type != nullptr ? type : "";
      // Zero differs from n, which is at least 1 here, so libcurl stops with a write error.
      if (!guarded(*t, [&] { (*t->headers_sink)(status, content_type); })) return 0;
    }
    if (status >= 200 && t->start_sink != nullptr) {
      // libcurl reports an unknown length as -1; the sink then gets no value instead of a false
      // size.
      curl_off_t length = -1;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      BodyStart start{status, std::nullopt};
      if (length >= 0) start.content_length = static_cast<std::uint64_t>(length);
      if (!guarded(*t, [&] { (*t->start_sink)(start); })) return 0;
    }
  }
  return n;
}
// The error buffer may quote the address; the query (which can carry tokens) is cut out.
std::string describe(CURLcode code, const char* detail, const std::string& url) {
  // libcurl may leave the error buffer empty; the general text for the code is used then.
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  auto q = url.find('?');
  if (q != std::string::npos) {
    const std::string query = url.substr(q);
    for (auto pos = text.find(query); pos != std::string::npos; pos = text.find(query))
      text.replace(pos, query.size(), "?…");
  }
  return text;
}

std::string host_of(std::string_view url, std::string* scheme);

// perform calls this after ruling out the Transfer's own stop marks, so a timeout here is
// libcurl's: connecting, total time or low speed.
FailureKind kind_of(CURLcode rc, bool sent) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return FailureKind::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      // Nothing went out: the connection itself never came about.
      return sent ? FailureKind::NoAnswer : FailureKind::Unreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return FailureKind::Insecure;
    default:
      return FailureKind::Interrupted;
  }
}

std::string_view kind_words(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unreachable:
      return "nicht erreichbar";
    case FailureKind::NoAnswer:
      return "antwortet nicht";
    case FailureKind::Insecure:
      return "sichere Verbindung gescheitert";
    case FailureKind::Cancelled:
      return "abgebrochen";
    default:
      return "Verbindung unterbrochen";
  }
}

// The technical cause stays in the log, with the host only: the seller reads the kind.
void log_failure(const Request& req, const std::string& detail) {
  logging::warn("parvello_lib::net", text::cat("HTTP ", req.method, " ", host_of(req.url, nullptr), ": ", detail));
}

// Blocks the calling thread. It returns the status of a complete answer or of one that a sink
// ended on purpose, and an error otherwise. Each call needs a fresh Transfer, since the stop marks
// are not cleared here.
std::expected<long, TransportError> perform(const Request& req, const Limits& limits, Transfer& transfer) {
  global_init();
  // A handle that comes with the transfer is a client's, kept for its open connections.
  Easy owned;
  if (transfer.handle == nullptr) {
    owned.reset(curl_easy_init());
    if (!owned)
      return std::unexpected(TransportError{"HTTP-Client konnte nicht angelegt werden", FailureKind::Processing});
    transfer.handle = owned.get();
  } else {
    // Drops the options of the previous call, whose pointers lead to objects that are gone by now,
    // but keeps open connections and the DNS cache for reuse.
    curl_easy_reset(transfer.handle);
  }
  CURL* c = transfer.handle;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back with its own 3xx status, so the Authorization header is not carried on
  // to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Parvello/" PARVELLO_VERSION);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Without one of these targets on_header is not installed, and only body bytes renew
  // last_activity.
  if (transfer.headers_sink != nullptr || transfer.start_sink != nullptr || transfer.headers != nullptr) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  }
  // Zero leaves a limit unset: libcurl's default for connecting applies then, and the total time
  // is unlimited.
  if (limits.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  if (limits.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  transfer.max_body = limits.max_body_bytes > 0 ? limits.max_body_bytes : kDefaultMaxAnswerBytes;
  transfer.clock = &limits.clock;
  // Must be set before the transfer begins: the default time point could look like a long silence
  // and set off the idle watch at once.
  transfer.last_activity = transfer.now();
  // The idle watch, the cancel check and patience share on_progress. Each installs it, since any
  // of them may be the only one in use, and libcurl calls it only while NOPROGRESS is 0.
  if (limits.idle_timeout.count() > 0) {
    transfer.idle_limit = limits.idle_timeout;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  }

  if (limits.cancelled) {
    transfer.cancelled = &limits.cancelled;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (limits.patience.count() > 0 && limits.answered_elsewhere) {
    transfer.patience = limits.patience;
    transfer.answered_elsewhere = &limits.answered_elsewhere;
    transfer.last_probe = transfer.last_activity;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  // libcurl keeps just a pointer to this list, so it must live until curl_easy_perform has
  // returned.
  HeaderList headers;
  // libcurl would otherwise wait for "100 Continue" before sending bodies over 1 KiB.
  append_header(headers, "Expect:");
  for (const auto& [name, value] : req.headers) append_header(headers, name + ": " + value);
  if (req.authorization) append_header(headers, "Authorization: " + *req.authorization);
  if (req.body && !req.content_type.empty()) append_header(headers, "Content-Type: " + req.content_type);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the verb that is sent; a body, if there is one, is attached below.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so
    // req.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
  } else if (req.method == "POST") {
    // A POST without a body needs an explicit length of 0; otherwise libcurl would ask its read
    // callback for data, which by default reads standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Asked first, because a sink that threw ends in the same write error as one that stopped on
  // purpose.
  if (transfer.sink_failure)
    return std::unexpected(
        TransportError{"Fehler beim Verarbeiten der Antwort: " + *transfer.sink_failure, FailureKind::Processing});
  // A sink that returned false has what it wanted, so the write error it caused counts as success.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.stopped_by_sink)) return status;
  TransportError error;
  error.detail = describe(rc, errbuf, req.url);
  // Whether any of the request went out: a failure after sending may have been carried out.
  long request_bytes = 0;
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes);
  error.sent = request_bytes > 0;
  // The marks are checked before rc, because an expired idle watch, a superseded connection and a
  // cancel all arrive as CURLE_ABORTED_BY_CALLBACK.
  if (transfer.too_large) {
    const std::uint64_t cap = transfer.max_body;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Whole MiB are printed as such, other caps in KiB rounded down: 2,097,152 gives "2 MiB",
    // 65,536 gives "64 KiB".
    error.description = cap % kMiB == 0 ? text::cat("Antwort größer als ", cap / kMiB, " MiB")
                                        : text::cat("Antwort größer als ", cap / 1024, " KiB");
    error.kind = FailureKind::TooLarge;
    error.too_large = true;
  } else if (transfer.idle_expired) {
    error.description =
        text::cat("seit ", static_cast<std::int64_t>(limits.idle_timeout.count() / 1000), " s kein Byte empfangen");
    error.kind = FailureKind::NoAnswer;
    error.timed_out = true;
  } else if (transfer.superseded) {
    error.description = std::string(kind_words(FailureKind::NoAnswer));
    error.kind = FailureKind::NoAnswer;
    error.timed_out = true;
    error.superseded = true;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    error.description = "abgebrochen";
    error.kind = FailureKind::Cancelled;
  } else {
    error.kind = kind_of(rc, error.sent);
    error.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    error.description = std::string(kind_words(error.kind));
  }
  log_failure(req, error.detail);
  return std::unexpected(std::move(error));
}

// libcurl itself splits the address, so the checks and the transfer read it alike. An address that
// it cannot parse, or one without a scheme, gives an empty result and leaves *scheme untouched;
// the checks at the end build on that.
std::string host_of(std::string_view url, std::string* scheme) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return {};
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return {};
  CurlText s(part);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return {};
  CurlText h(part);
  if (scheme != nullptr) *scheme = s.get();
  return h.get();
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    auto v = text::parse_i64(host.substr(start, end - start));
    if (!v || *v < 0 || *v > 255 || end == start) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

// Listed codes come first, then the ranges: 503 gives "Serverfehler", 418 gives "Anfrage
// abgelehnt". Unlisted codes outside 400 to 599 get the last text.
const char* reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Erstellt";
    case 204:
      return "Kein Inhalt";
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return "Umgeleitet";
    case 400:
      return "Ungültige Anfrage";
    case 401:
      return "Nicht angemeldet";
    case 402:
      return "Zahlung erforderlich";
    case 403:
      return "Zugriff verweigert";
    case 404:
      return "Nicht gefunden";
    case 405:
      return "Methode nicht erlaubt";
    case 408:
      return "Zeitüberschreitung";
    case 409:
      return "Konflikt";
    case 410:
      return "Nicht mehr vorhanden";
    case 413:
      return "Anfrage zu groß";
    case 415:
      return "Format nicht unterstützt";
    case 422:
      return "Nicht verarbeitbar";
    case 429:
      return "Zu viele Anfragen";
    default:
      break;
  }
  if (status >= 500 && status <= 599) return "Serverfehler";
  if (status >= 400 && status <= 499) return "Anfrage abgelehnt";
  return "Unerwartete Antwort";
}

}  // namespace

// lower_name must be in lower case, as on_header stores the names. Of repeated headers the first
// is returned.
std::optional<std::string> Response::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

// The copy supplies the terminating NUL that a view may lack. curl_getdate reports failure as -1.
std::optional<std::int64_t> http_date(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::time_t t = curl_getdate(std::string(text).c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Takes both forms of Retry-After: "120" gives 120, a date 90 s after now_epoch gives 90, a past
// date gives 0. More than 12 digits are refused, and an empty text yields no value by way of
// http_date.
std::optional<std::int64_t> retry_after_seconds(std::string_view text, std::int64_t now_epoch) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    if (text.size() > 12) return std::nullopt;
    return text::parse_i64(text);
  }
  auto at = http_date(text);
  if (!at) return std::nullopt;
  return *at > now_epoch ? *at - now_epoch : 0;
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post_form(std::string url, const Pairs& form) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = form_encode(form);
  r.content_type = "application/x-www-form-urlencoded";
  return r;
}

Request Request::post_json(std::string url, std::string json_text) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_text);
  r.content_type = "application/json";
  return r;
}

// Besides the time limits, a call ends when less than 1 byte per second moves for 60 s.
Limits ebay_limits() {
  Limits l;
  l.connect_timeout = std::chrono::seconds(20);
  l.total_timeout = kEbayCallLimit;
  l.low_speed_bytes = 1;
  l.low_speed_time = std::chrono::seconds(60);
  return l;
}

// Any status counts as an answer, even 500, because the question is only whether a new connection
// gets through. The temporary Client has no open connection, so the probe cannot use an old one.
bool answers(const std::string& url, std::chrono::milliseconds limit) {
  Request probe;
  probe.method = "HEAD";
  probe.url = url;
  Limits limits;
  limits.connect_timeout = limit;
  limits.total_timeout = limit;
  limits.max_body_bytes = 64 * 1024;
  auto r = Client().send(probe, limits);
  return r.has_value() && r->status >= 100;
}

// The probe runs inside on_progress and holds up the transfer, hence its cap of 3 s: a patience of
// 10 s gives 3 s, one of 2 s gives 2 s. The lambda owns its address, because the returned Limits
// outlive this call.
Limits with_patience(Limits limits, std::string probe_url, std::chrono::milliseconds patience) {
  const auto limit = std::min<std::chrono::milliseconds>(patience, std::chrono::seconds(3));
  limits.patience = patience;
  limits.answered_elsewhere = [url = std::move(probe_url), limit] { return answers(url, limit); };
  return limits;
}

// curl_easy_init can fail; handle_ is then null, and send reports that as an error.
Client::Client() {
  global_init();
  handle_ = curl_easy_init();
}

// The new handle has no open connections, so the next send must make one. This must not run during
// a send on the same Client.
void Client::reconnect() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  handle_ = curl_easy_init();
}

Client::~Client() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

// The handle stays with the Client, so later sends can reuse its connections; one Client can serve
// only one send at a time. On an error the part of the body received so far is dropped.
std::expected<Response, TransportError> Client::send(const Request& request, const Limits& limits) {
  if (handle_ == nullptr)
    return std::unexpected(TransportError{"HTTP-Client konnte nicht angelegt werden", FailureKind::Processing});
  Response response;
  Transfer transfer;
  transfer.handle = handle_;
  transfer.collected = &response.body;
  transfer.headers = &response.headers;
  auto status = perform(request, limits, transfer);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

// The temporary Client takes its connections with it, so nothing is reused between calls; keep a
// Client for repeated requests to one host.
std::expected<Response, TransportError> send(const Request& request, const Limits& limits) {
  return Client().send(request, limits);
}

// The pieces go to on_data whatever the status is. When it returns false, the stream ends and the
// status is returned as for a complete answer.
std::expected<long, TransportError> stream(const Request& request, const Limits& limits, const DataSink& on_data) {
  Transfer transfer;
  transfer.sink = &on_data;
  return perform(request, limits, transfer);
}

// on_headers runs at the end of the header block, before any body piece, and also when no body
// follows.
std::expected<long, TransportError> stream(const Request& request, const Limits& limits, const HeadersSink& on_headers,
                                           const DataSink& on_data) {
  Transfer transfer;
  transfer.sink = &on_data;
  transfer.headers_sink = &on_headers;
  return perform(request, limits, transfer);
}

std::expected<long, TransportError> download(const Request& request, const Limits& limits, const StartSink& on_start,
                                             const DataSink& on_data) {
  Transfer transfer;
  transfer.sink = &on_data;
  transfer.start_sink = &on_start;
  return perform(request, limits, transfer);
}

std::string escape(std::string_view text) {
  global_init();
  // curl_easy_escape takes a length of 0 as a request to measure with strlen, which a view does
  // not allow.
  if (text.empty()) return {};
  CurlText out(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return out ? std::string(out.get()) : std::string();
}

std::string form_encode(const Pairs& pairs) {
  // Form data write a space as "+": "a b+c" is escaped to "a%20b%2Bc" and becomes "a+b%2Bc". A
  // real plus is already %2B by then, so the two stay distinct.
  auto form_part = [](std::string_view s) {
    std::string e = escape(s);
    std::string out;
    out.reserve(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e.compare(i, 3, "%20") == 0) {
        out.push_back('+');
        i += 2;
      } else {
        out.push_back(e[i]);
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_part(key);
    out.push_back('=');
    out += form_part(value);
  }
  return out;
}

// An address that already has a "?" is continued with "&": "a?x=1" with the pair y, 2 becomes
// "a?x=1&y=2".
std::string with_query(std::string_view url, const Pairs& pairs) {
  std::string out(url);
  if (pairs.empty()) return out;
  out.push_back(out.find('?') == std::string::npos ? '?' : '&');
  out += form_encode(pairs);
  return out;
}

// The computed length includes a final NUL: 3 bytes need 4 characters and 1 more, so the string is
// cut from 5 to 4.
std::string base64(std::string_view bytes) {
  global_init();
  const auto variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string status_text(long status) { return text::cat(status, " ", reason_phrase(status)); }

// The kind decides the wording. The description appears only for oversized answers and for
// Processing, where it says more than the kind; detail is left to the log.
std::string failure_text(const Peer& peer, const TransportError& error) {
  switch (error.kind) {
    case FailureKind::Unreachable:
      return text::cat(peer.name, " ist nicht erreichbar");
    case FailureKind::Interrupted:
      return text::cat("Verbindung ", peer.to, " unterbrochen");
    case FailureKind::NoAnswer:
      return text::cat(peer.name, " antwortet nicht");
    case FailureKind::Insecure:
      return text::cat("Sichere Verbindung ", peer.to, " gescheitert");
    case FailureKind::TooLarge:
      return text::cat("Antwort von ", peer.name, " zu groß (", error.description, ")");
    case FailureKind::Cancelled:
      return text::cat("Verbindung ", peer.to, " abgebrochen");
    case FailureKind::Processing:
      break;
  }
  return error.description;
}

std::string body_excerpt(std::string_view body) { return text::utf8_prefix(body, 300); }

void log_answer(std::string_view target, std::string_view what, const Response& response) {
  const std::string excerpt = body_excerpt(response.body);
  if (text::trim(excerpt).empty()) return;
  logging::warn(target, text::cat(what, ": HTTP ", response.status, ", Antwort: ", text::one_line(excerpt)));
}

// An address that cannot be parsed leaves scheme empty and so counts as not loopback.
bool is_loopback(std::string_view url) {
  std::string scheme;
  std::string host = host_of(url, &scheme);
  if (scheme != "http" && scheme != "https") return false;
  return loopback_host(host);
}

bool is_absolute_url(std::string_view url) {
  std::string scheme;
  std::string host = host_of(url, &scheme);
  return !host.empty() && (scheme == "http" || scheme == "https");
}

std::expected<nlohmann::json, std::string> parse_json_body(std::string_view body) { return json_safe::parse(body); }

// With https any host will do; with plain http only a loopback host, where the data do not leave
// the machine. An address without a readable host is refused first.
bool allows_credentials(std::string_view url) {
  std::string scheme;
  std::string host = host_of(url, &scheme);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && loopback_host(host);
}

}  // namespace parvello::net
