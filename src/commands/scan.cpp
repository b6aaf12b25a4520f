/*
 * Opens and closes a phone scan session at the relay. Starting requests a session, reads its token
 * and address from the JSON reply and returns the address together with a QR code of it. Stopping
 * takes that address back, cuts the session key out of it and asks the relay to delete the
 * session. Without relay access, starting fails with an explanation, while stopping does nothing;
 * stopping reports success in every case, even if the relay call fails.
 */
#include "commands/scan.hpp"

#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "sync/push.hpp"
#include "sync/relay_call.hpp"
#include "util/qr_svg.hpp"
#include "util/text.hpp"

namespace parvello::commands::scan {
namespace {

constexpr std::string_view kLog = "parvello_lib::commands::scan";

struct RelayReply {
  std::string token;
  std::string url;
  double gueltig_stunden = 0;
};

// token and url must be present as text. gueltig_stunden may be missing or null and then stays 0,
// which scan_session_start replaces; any other type that is not a number makes the reply
// unreadable.
std::expected<RelayReply, std::string> read_reply(std::string_view body) {
  auto j = net::parse_json_body(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(std::string("kein JSON-Objekt"));
  RelayReply r;
  // Pairing each key with its target gives both required fields the same checks and the same error
  // wording.
  for (auto [key, out] : {std::pair{"token", &r.token}, std::pair{"url", &r.url}}) {
    auto it = j->find(key);
    if (it == j->end()) return std::unexpected(text::cat("Feld „", key, "“ fehlt"));
    if (!it->is_string()) return std::unexpected(text::cat("Feld „", key, "“ ist kein Text"));
    *out = it->get<std::string>();
  }
  if (auto it = j->find("gueltig_stunden"); it != j->end() && !it->is_null()) {
    if (!it->is_number()) return std::unexpected(std::string("Feld „gueltig_stunden“ ist keine Zahl"));
    r.gueltig_stunden = it->get<double>();
  }
  return r;
}

}  // namespace

// An address ending in "?s=k7f4" gives "k7f4". Without "s=" there is no key, and scan_session_stop
// then sends nothing.
std::optional<std::string> session_key(const std::string& url) {
  const auto at = url.find("s=");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + 2;
  const auto next = url.find("s=", start);
  return url.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

Result<ScanSession> scan_session_start(app::AppHandle& app) {
  auto access = sync::push::relay_access(app);
  if (!access)
    return fail_message(
        "Handy-Scan läuft über den Parvello-Server, und diese Installation ist dort noch nicht registriert. Die App "
        "registriert sich beim Start von selbst: Internetverbindung prüfen und die App neu starten. Den Stand zeigt "
        "Einstellungen → eBay → Abgleich & Push.");
  auto res = sync::relay::send_with_token(*access, "POST", "/scan/session", std::chrono::seconds(15));
  if (!res) return fail(res.error());
  // 404 and 403 come before the general range check because each has its own advice; the later
  // test would reduce them to a bare status number.
  if (res->status == 404)
    return fail_message("Der Relay kennt den Handy-Scan noch nicht — Relay-Server aktualisieren.");
  if (res->status == 403)
    return fail_message("Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.");
  if (res->status < 200 || res->status > 299)
    return fail_message("Relay antwortet mit HTTP " + net::status_text(res->status));
  auto reply = read_reply(res->body);
  if (!reply) return fail_message("Relay-Antwort unlesbar: " + reply.error());
  auto svg = util::qr_svg(reply->url);
  if (!svg) return fail(svg.error());
  // Only a shortened token is logged, so the full one stays out of the log.
  logging::info(kLog, "Handy-Scan-Sitzung angelegt (" + text::abbreviate(reply->token, 4) + ")");
  // A lifetime of 0, whether sent or left over from a missing field, and a negative one become 12
  // hours; 8 stays 8.
  return ScanSession{reply->url, std::move(*svg), text::utf8_prefix(reply->token, 4),
                     reply->gueltig_stunden > 0 ? reply->gueltig_stunden : 12.0};
}

Status scan_session_stop(app::AppHandle& app, const std::string& url) {
  auto access = sync::push::relay_access(app);
  if (!access) return {};
  auto key = session_key(url);
  if (!key) return {};
  // The key comes from an address the relay made: escaped, so it stays one query value.
  (void)sync::relay::send_with_token(*access, "DELETE", "/scan/session?s=" + net::escape(*key),
                                     std::chrono::seconds(10));
  return {};
}

}  // namespace parvello::commands::scan
