// Signing in to eBay on another device: the relay hands out a state for the consent
// address and later sends the code over the event stream.
#include <algorithm>
#include <chrono>
#include <limits>

#include "commands/ebay/ebay.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/auth.hpp"
#include "sync/push.hpp"
#include "sync/relay_call.hpp"
#include "sync/remote_sign_in.hpp"
#include "util/qr_svg.hpp"
#include "util/text.hpp"

namespace parvello::commands::ebay {
namespace {

namespace auth = platforms::ebay::auth;

// The longest validity taken from the relay: a sign-in link is meant for minutes, and a
// huge value would overflow the clock and count as expired at once.
constexpr std::uint32_t kMaxValidMinutes = 24 * 60;

struct Reply {
  std::string state;
  std::uint32_t gueltig_minuten = 0;
};

std::expected<Reply, std::string> read_reply(std::string_view body) {
  auto j = net::parse_json_body(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(std::string("kein JSON-Objekt"));
  Reply r;
  auto state = j->find("state");
  if (state == j->end()) return std::unexpected(std::string("Feld „state“ fehlt"));
  if (!state->is_string()) return std::unexpected(std::string("Feld „state“ ist kein Text"));
  r.state = state->get<std::string>();
  if (auto m = j->find("gueltig_minuten"); m != j->end() && !m->is_null()) {
    if (!m->is_number_unsigned() || m->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(std::string("Feld „gueltig_minuten“ ist keine Minutenzahl"));
    r.gueltig_minuten = static_cast<std::uint32_t>(m->get<std::uint64_t>());
  }
  return r;
}

}  // namespace

Result<AuthLink> ebay_auth_link(app::AppHandle& app) {
  auto access = sync::push::relay_access(app);
  if (!access) return fail_message("Die Anmeldung auf einem anderen Gerät braucht die Verbindung zum Parvello-Server.");
  auth::EbayEnv env = auth::EbayEnv::sandbox();
  std::string client_id, ru_name;
  {
    auto g = app.db().lock();
    if (stored_setting(g.conn(), "ebay_env") == "production") env = auth::EbayEnv::production();
    client_id = stored_setting(g.conn(), "ebay_client_id").value_or(std::string(auth::kBuiltInClientId));
    ru_name = stored_setting(g.conn(), "ebay_ru_name").value_or(std::string(auth::kBuiltInRuName));
  }
  auto res = sync::relay::send_with_token(*access, "POST", "/auth/session", std::chrono::seconds(15), &app.push_link());
  if (!res) return fail(res.error());
  if (res->status == 404)
    return fail_message(
        "Der Relay kennt die Anmeldung auf einem anderen Gerät noch nicht — Relay-Server aktualisieren.");
  if (res->status < 200 || res->status > 299)
    return fail_message("Relay antwortet mit HTTP " + net::status_text(res->status));
  auto reply = read_reply(res->body);
  if (!reply) return fail_message("Relay-Antwort unlesbar: " + reply.error());
  auto url = auth::authorize_url_with_state(env, client_id, ru_name, reply->state);
  if (!url) return fail(url.error());
  auto svg = util::qr_svg(*url);
  if (!svg) return fail(svg.error());
  const std::uint32_t minutes = reply->gueltig_minuten == 0 ? 60 : std::min(reply->gueltig_minuten, kMaxValidMinutes);
  // From now on, and until the link expires, one code from the stream is taken.
  sync::push::remote_sign_in().expect_until(std::chrono::system_clock::now() + std::chrono::minutes(minutes),
                                            reply->state);
  logging::info("parvello_lib::commands::ebay",
                "eBay-Anmeldelink für anderes Gerät erzeugt (" + text::abbreviate(reply->state, 4) + ")");
  return AuthLink{std::move(*url), std::move(*svg), minutes};
}

}  // namespace parvello::commands::ebay
