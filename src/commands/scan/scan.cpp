/*
 * Opens and ends phone-scan sessions at the relay and keeps the app's own phone_scans register in
 * step with them. Starting asks the relay for a session, checks its JSON reply, draws the page
 * address as a QR code and then opens the session locally under the key cut from that address.
 * Stopping closes the same key locally first and then tells the relay. A failed end at the relay
 * is handed to timed retries on the runtime, which outlive the call.
 */
#include "commands/scan/scan.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "sync/phone_scans.hpp"
#include "sync/push.hpp"
#include "sync/relay_call.hpp"
#include "util/qr_svg.hpp"
#include "util/text.hpp"

namespace parvello::commands::scan {
namespace {

constexpr std::string_view kLog = "parvello_lib::commands::scan";
// A phone session is meant for a day's packing at most; a huge validity would overflow the clock.
constexpr double kMaxValidHours = 24 * 7;
// A failed end at the relay is tried again after these waits.
constexpr std::array<std::chrono::milliseconds, 3> kStopRetries{std::chrono::seconds(5), std::chrono::seconds(30),
                                                                std::chrono::seconds(120)};

struct RelayReply {
  std::string token;
  std::string url;
  double gueltig_stunden = 0;
};

// Token and address must be present as text, or the whole reply is refused. The validity may be
// missing or null: it then stays 0, which scan_session_start turns into its default.
std::expected<RelayReply, std::string> read_reply(std::string_view body) {
  auto j = net::parse_json_body(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(std::string("kein JSON-Objekt"));
  RelayReply r;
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

// Ends the session at the relay; the failure's text, or none.
std::optional<std::string> end_at_relay(const sync::push::PushConfig& access, const std::string& key) {
  // The key comes from an address the relay made: escaped, so it stays one query value.
  auto res =
      sync::relay::send_with_token(access, "DELETE", "/scan/session?s=" + net::escape(key), std::chrono::seconds(10));
  // No answer at all, for instance no connection, as opposed to an answer with a bad status, which
  // is handled below.
  if (!res) {
    std::string text = res.error().text();
    if (text.ends_with('.')) text.pop_back();  // it stands in parentheses
    return text;
  }
  // Gone already is as good as ended.
  if ((res->status >= 200 && res->status <= 299) || res->status == 404) return std::nullopt;
  return "Relay antwortet mit HTTP " + net::status_text(res->status);
}

// Each run schedules the next one with attempt + 1 until the waits are used up. Starting from 0
// this gives three tries, 5, 30 and 120 seconds after the one before, and then it gives up
// silently. Access and key are captured by value because the caller has returned when the task
// runs; app is captured by reference and must outlive the task.
void retry_stop(app::AppHandle& app, sync::push::PushConfig access, std::string key, std::size_t attempt) {
  if (attempt >= kStopRetries.size()) return;
  app.runtime().after(kStopRetries[attempt], "commands::scan::stop", [&app, access, key, attempt] {
    auto failure = end_at_relay(access, key);
    if (!failure) {
      logging::info(kLog, "Handy-Scan-Sitzung am Relay beendet (neuer Versuch)");
      return;
    }
    logging::warn(kLog, "Handy-Scan-Sitzung am Relay wieder nicht beendet: " + *failure);
    retry_stop(app, access, key, attempt + 1);
  });
}

}  // namespace

// For "?s=ab12" the mark is found at 1, the key starts at 3 and "ab12" is returned. A text ending
// in "s=" gives an empty key, not none; none means the mark is missing altogether.
std::optional<std::string> session_key(const std::string& url) {
  const auto at = url.find("s=");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + 2;
  const auto next = url.find("s=", start);
  return url.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

// Nothing is opened locally until the relay has answered, the reply has been read and the QR code
// drawn, so a failure on the way leaves no session that takes scans.
Result<ScanSession> scan_session_start(app::AppHandle& app) {
  auto access = sync::push::relay_access(app);
  if (!access)
    return fail_message(
        "Handy-Scan läuft über den Parvello-Server, und diese Installation ist dort noch nicht registriert. Die App "
        "registriert sich beim Start von selbst: Internetverbindung prüfen und die App neu starten. Den Stand zeigt "
        "Einstellungen → eBay → Abgleich & Push.");
  auto res = sync::relay::send_with_token(*access, "POST", "/scan/session", std::chrono::seconds(15), &app.push_link());
  if (!res) return fail(res.error());
  // These two statuses have a remedy the seller can act on, so they are picked out before the
  // general range check would swallow them.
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
  logging::info(kLog, "Handy-Scan-Sitzung angelegt (" + text::abbreviate(reply->token, 4) + ")");
  // The relay's validity counts when it is positive, capped at a week: 8 stays 8, 500 becomes 168,
  // and 0, a negative or a missing value becomes 12. The capped number goes both into the local
  // expiry and into the result, so the page shows what the app really applies.
  const double hours = reply->gueltig_stunden > 0 ? std::min(reply->gueltig_stunden, kMaxValidHours) : 12.0;
  // From now on, and until the session's validity ends, scans from the stream are taken.
  app.phone_scans().open(
      session_key(reply->url).value_or(reply->url),
      std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                             std::chrono::duration<double, std::ratio<3600>>(hours)));
  // The caller gets just the first four bytes of the token at most, cut on a character boundary.
  return ScanSession{reply->url, std::move(*svg), text::utf8_prefix(reply->token, 4), hours};
}

// The local close uses the same fallback as the open, the whole address when no key is found, so
// both name the same session.
Status scan_session_stop(app::AppHandle& app, const std::string& url) {
  auto key = session_key(url);
  // Scans stop counting at once, whatever the relay says.
  app.phone_scans().close(key.value_or(url));
  auto access = sync::push::relay_access(app);
  // Without relay access or a key no request can be made, and the local close is all that is done;
  // that counts as success.
  if (!access || !key) return {};
  auto failure = end_at_relay(*access, *key);
  if (!failure) return {};
  logging::warn(kLog, "Handy-Scan-Sitzung am Relay nicht beendet: " + *failure);
  // The call returns at once with the failure, while the first retry waits in the background.
  retry_stop(app, *access, *key, 0);
  return fail_message("Die Handy-Sitzung konnte am Relay nicht beendet werden (" + *failure +
                      ") — die App versucht es weiter. Scans von Handys nimmt sie schon nicht mehr an.");
}

}  // namespace parvello::commands::scan
