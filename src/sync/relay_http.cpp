/*
 * Runs each HTTP call on its own libcurl handle, blocking the calling thread until the transfer
 * ends. prepare sets up what all requests share; send then collects the whole answer, while stream
 * passes it on as it arrives. In a stream the header callback records the status first, and the
 * body callback relies on it to choose between on_chunk and collecting an error body. The
 * remaining functions help callers build requests, judge the base address and read answers.
 */
#include "sync/relay_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/text.hpp"

namespace parvello::sync::relay {
namespace {

void global_init() {
  // libcurl's global setup must be done before the first handle is created; call_once makes
  // concurrent first callers wait until it is finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// Everything a transfer needs besides its callbacks.
struct Transfer {
  Easy easy;
  List headers;
  // libcurl does not copy the bytes given as POSTFIELDS, so they have to live here until the
  // transfer is over.
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
};

// On the heap: libcurl keeps pointers to the error buffer and the body.
std::expected<std::unique_ptr<Transfer>, std::string> prepare(const Request& r) {
  global_init();
  auto owned = std::make_unique<Transfer>();
  Transfer& t = *owned;
  t.easy.reset(curl_easy_init());
  if (!t.easy) return std::unexpected(std::string("HTTP-Client konnte nicht erstellt werden"));
  CURL* c = t.easy.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Any other scheme, such as file or ftp, makes the transfer fail.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  if (r.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (r.method == "DELETE") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  // At 0 the option stays unset and libcurl puts no limit on the whole transfer, so a stream can
  // stay open.
  if (r.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  curl_slist* list = nullptr;
  // Without this libcurl waits for "100 Continue" before sending larger bodies.
  list = curl_slist_append(list, "Expect:");
  for (const auto& h : r.headers) list = curl_slist_append(list, h.c_str());
  // libcurl keeps only the pointer to the list, so the Transfer owns it until the handle is done
  // with it.
  t.headers.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (r.body) {
    t.body = *r.body;
    // This option turns the transfer into one with a body, but the custom method set above still
    // names it: a PUT with a body goes out as PUT.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.body.c_str());
    // The explicit size keeps libcurl from measuring the body as a C string, which would end it at
    // the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
  } else if (r.method == "POST") {
    // A POST without a body still needs an empty one, so that libcurl sends it as a real POST with
    // a content length of 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  return owned;
}

std::string describe(CURLcode code, const char* errbuf) {
  // The buffer holds the more specific text when libcurl wrote one; otherwise the general text for
  // the code is used.
  if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  // The data has no terminating zero, so the length must come from size * n. Returning any other
  // count would make libcurl abort the transfer.
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Handed to both callbacks as their user pointer. It only borrows the locals and arguments of
// stream, so it must not be used after that call returns.
struct StreamState {
  CURL* easy;
  const std::function<void(long)>* on_open;
  const std::function<bool(std::string_view)>* on_chunk;
  StreamOutcome* out;
};

size_t stream_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  const std::string_view line(data, size * n);
  // libcurl calls this once per header line, and an empty line marks the end of a header block.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers such as 100 end with an empty line too; they must not open the stream,
    // because the final status is still to come.
    if (status >= 200) {
      s->out->status = status;
      s->out->opened = true;
      (*s->on_open)(status);
    }
  }
  return size * n;
}

size_t stream_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  const std::string_view chunk(data, size * n);
  // The headers come before the body, so the status is already set here. An error body is kept for
  // the caller and never reaches on_chunk.
  if (s->out->status < 200 || s->out->status > 299) {
    s->out->body.append(chunk);
    return chunk.size();
  }
  if (!(*s->on_chunk)(chunk)) {
    s->out->stopped = true;
    return 0;  // makes libcurl end the transfer
  }
  return chunk.size();
}

}  // namespace

std::expected<Response, std::string> send(const Request& request) {
  auto t = prepare(request);
  if (!t) return std::unexpected(t.error());
  CURL* c = (*t)->easy.get();
  Response res;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  const CURLcode code = curl_easy_perform(c);
  // Only transport failures end here; a 404 or 500 is a completed transfer and comes back as a
  // Response.
  if (code != CURLE_OK) return std::unexpected(describe(code, (*t)->errbuf));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

StreamOutcome stream(const Request& request, const std::function<void(long)>& on_open,
                     const std::function<bool(std::string_view)>& on_chunk) {
  StreamOutcome out;
  auto t = prepare(request);
  if (!t) {
    out.error = t.error();
    return out;
  }
  CURL* c = (*t)->easy.get();
  // The callbacks run inside curl_easy_perform below, so pointers to these locals stay valid for
  // as long as they are used.
  StreamState state{c, &on_open, &on_chunk, &out};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, stream_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  const CURLcode code = curl_easy_perform(c);
  // Stopping from on_chunk makes libcurl report a write error, which is the expected end here and
  // not a failure.
  if (code != CURLE_OK && !out.stopped) out.error = describe(code, (*t)->errbuf);
  // Without a final header block this takes the last code libcurl saw, or 0 when no answer came at
  // all.
  if (!out.opened) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

std::string status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // A code without a known phrase yields just the number, so 599 becomes "599" with no trailing
    // blank.
    default: break;
  }
  std::string out = text::num(status);
  if (reason[0] != '\0') out += text::cat(" ", reason);
  return out;
}

std::string query_escape(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned, so those from 0x80 up give a valid index into `hex` after the
  // shift.
  for (unsigned char ch : value) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      // Works byte by byte, high half first: a blank (0x20) becomes "%20", and "ü" in UTF-8 (C3
      // BC) becomes "%C3%BC".
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 0x0F]);
    }
  }
  return out;
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view body) {
  try {
    // An empty body is a parse error as well, so callers expecting an answer without content
    // should check for that first.
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(text::cat("kein gültiges JSON (Fehler an Byte ", static_cast<std::uint64_t>(e.byte), ")"));
  }
}

Status ensure_secure(std::string_view base) {
  // The comparison is case-sensitive, so a scheme in capitals ends in the refusal below.
  if (base.starts_with("https://")) return {};
  if (base.starts_with("http://")) {
    std::string_view rest = base.substr(7);
    // The authority ends at the first of these characters, so "localhost" in a path or query does
    // not count as the host.
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // User info is cut at the last '@', so "localhost@other" is judged by "other".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (host.starts_with("[")) {
      // An IPv6 host keeps its brackets and loses the port: "[::1]:8080" gives "[::1]". Without a
      // closing bracket, npos + 1 wraps to 0, the host is empty and the address is refused.
      host = host.substr(0, host.find(']') + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    // The whole host has to match, so "localhost.other" is not taken for the loopback address.
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return {};
  }
  return fail_message(
      "Die Relay-Adresse muss mit https:// beginnen — unverschlüsseltes http ist nur für 127.0.0.1 erlaubt. Bitte die "
      "Relay-URL in den Einstellungen prüfen.");
}

}  // namespace parvello::sync::relay
