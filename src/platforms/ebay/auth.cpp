/*
 * Turns a grant form, sent with the application's own keys or through the relay, into a token set,
 * and builds the consent address that yields the code for such a form. token_request picks the
 * endpoint, sends the form under size and time limits, and passes a 2xx body to
 * decode_token_response, which parses it and turns lifetimes into expiry instants. Failures travel
 * as texts, and is_invalid_grant and is_unanswered recognise them by their ending, so wording and
 * checks must change together. The functions share only constants and keep nothing between calls.
 */
#include "platforms/ebay/auth.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "util/text.hpp"

namespace parvello::platforms::ebay::auth {
namespace {

constexpr std::string_view kProductionApi = "https://api.ebay.com";
constexpr std::string_view kProductionAuth = "https://auth.ebay.com";
constexpr std::string_view kSandboxApi = "https://api.sandbox.ebay.com";
constexpr std::string_view kSandboxAuth = "https://auth.sandbox.ebay.com";
// Ends the text of a token request that got no answer.
constexpr std::string_view kUnansweredHint = ". Bitte Internetverbindung prüfen und erneut versuchen.";

constexpr std::string_view kScopePaths[] = {
    "/oauth/api_scope",
    "/oauth/api_scope/sell.fulfillment",
    "/oauth/api_scope/sell.inventory.readonly",
    "/oauth/api_scope/sell.offer",
    "/oauth/api_scope/commerce.identity.readonly",
};

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Joins the scopes with single spaces, the separator OAuth expects. They carry the production host
// in every environment, the sandbox and the mock included, so they must not be built from
// api_base().
std::string scopes() {
  std::string out;
  for (auto path : kScopePaths) {
    if (!out.empty()) out.push_back(' ');
    out += kProductionApi;
    out += path;
  }
  return out;
}

// received_at + seconds, or none when the instant cannot be represented.
std::optional<TimePoint> add_seconds(TimePoint at, std::int64_t seconds) {
  using Rep = TimePoint::rep;
  constexpr Rep per_second = std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(1)).count();
  Rep offset = 0;
  Rep total = 0;
  // Both steps are checked because the seconds come from the answer: a huge value already
  // overflows when scaled to clock ticks, a somewhat smaller one only when added to the instant.
  if (__builtin_mul_overflow(static_cast<Rep>(seconds), per_second, &offset)) return std::nullopt;
  if (__builtin_add_overflow(at.time_since_epoch().count(), offset, &total)) return std::nullopt;
  return TimePoint(TimePoint::duration(total));
}

// The OAuth error code of a refusal ("invalid_grant"), when it is a plain code. The
// rest of such a body is never quoted: eBay and the relay may echo the request in it,
// refresh token included.
std::optional<std::string> oauth_error_code(std::string_view body) {
  auto parsed = net::parse_json_body(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  const auto& code = it->get_ref<const std::string&>();
  // The code becomes part of an error text, so its length and characters are limited:
  // "invalid_grant" passes, while a sentence with spaces is dropped.
  if (code.empty() || code.size() > 64) return std::nullopt;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return std::nullopt;
  return code;
}

}  // namespace

EbayEnv EbayEnv::mock(std::string_view base) { return EbayEnv(Kind::Mock, without_trailing_slashes(base)); }

// Works on a copy and leaves kind_ alone, so name() and is_mock() answer as before while both
// addresses change.
EbayEnv EbayEnv::served_at(std::string api_base, std::string auth_base) const {
  EbayEnv env = *this;
  env.api_at_ = without_trailing_slashes(api_base);
  env.auth_at_ = without_trailing_slashes(auth_base);
  return env;
}

std::string EbayEnv::api_base() const {
  // An address set by served_at wins over the one that belongs to the kind; auth_base() follows
  // the same order.
  if (api_at_) return *api_at_;
  switch (kind_) {
    case Kind::Sandbox:
      return std::string(kSandboxApi);
    case Kind::Production:
      return std::string(kProductionApi);
    case Kind::Mock:
      return mock_base_;
  }
  return {};
}

std::string EbayEnv::auth_base() const {
  if (auth_at_) return *auth_at_;
  switch (kind_) {
    case Kind::Sandbox:
      return std::string(kSandboxAuth);
    case Kind::Production:
      return std::string(kProductionAuth);
    case Kind::Mock:
      return mock_base_;
  }
  return {};
}

std::string_view EbayEnv::name() const {
  switch (kind_) {
    case Kind::Sandbox:
      return "sandbox";
    case Kind::Production:
      return "production";
    case Kind::Mock:
      return "mock";
  }
  return {};
}

bool is_sign_in_refused(const error::AppError& error) { return error.text() == kSignInRefusedText; }
// Matches the ending that token_request adds after the refusal sentence. Another code, such as
// "invalid_client", does not match, so it is not reported as an ended sign-in.
bool is_invalid_grant(const error::AppError& error) { return error.text().ends_with(" Details: invalid_grant"); }
bool is_unanswered(const error::AppError& error) { return error.text().ends_with(kUnansweredHint); }

bool TokenSet::is_usable(TimePoint now) const {
  constexpr auto kMargin = std::chrono::seconds(120);
  // Both comparisons are strict, so a token with exactly 120 s left is already refused. This one
  // reads the real steady clock even when the caller passes its own `now`.
  if (expires_steady && !(std::chrono::steady_clock::now() + kMargin < *expires_steady)) return false;
  return now + kMargin < expires_at;
}
bool TokenSet::is_usable() const { return is_usable(std::chrono::system_clock::now()); }

Result<std::string> authorize_url_with_state(const EbayEnv& env, std::string_view client_id, std::string_view ru_name,
                                             const std::optional<std::string>& state) {
  const std::string base = env.auth_base() + "/oauth2/authorize";
  if (!net::is_absolute_url(base))
    return fail_message(text::cat("Die Adresse des eBay-Testservers ist ungültig: ", env.auth_base(),
                                  ". Bitte in den Einstellungen korrigieren."));
  net::Pairs pairs = {{"client_id", std::string(client_id)},
                      {"response_type", "code"},
                      {"redirect_uri", std::string(ru_name)},
                      {"scope", scopes()}};
  // The state comes back unchanged in OAuth's redirect, which lets the caller match the answer to
  // this request; without one the parameter is left out.
  if (state) pairs.emplace_back("state", *state);
  return net::with_query(base, pairs);
}

std::string decoded_code(std::string_view code) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (code.find('%') == std::string_view::npos) return std::string(code);
  std::string out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] != '%') {
      out.push_back(code[i]);
      continue;
    }
    // A broken escape returns the whole input untouched and drops what was decoded so far:
    // "a%5Eb%4" stays as it is instead of becoming "a^b%4". The length test comes first, so the
    // two digits are read only when they exist.
    if (i + 2 >= code.size() || hex(code[i + 1]) < 0 || hex(code[i + 2]) < 0) return std::string(code);
    // "%5E" gives 5 * 16 + 14 = 94, the character "^". The index then skips the two digits, and
    // the loop's own step skips the "%".
    out.push_back(static_cast<char>(hex(code[i + 1]) * 16 + hex(code[i + 2])));
    i += 2;
  }
  return out;
}

std::string basic_auth(std::string_view client_id, std::string_view cert_id) {
  return "Basic " + net::base64(text::cat(client_id, ":", cert_id));
}

std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
  auto parsed = net::parse_json_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return std::unexpected(std::string("die Antwort ist kein JSON-Objekt"));

  TokenResponse r;
  auto access = j.find("access_token");
  if (access == j.end() || !access->is_string())
    return std::unexpected(std::string("„access_token“ fehlt oder ist kein Text"));
  r.access_token = access->get<std::string>();

  auto expires = j.find("expires_in");
  // The JSON library keeps non-negative and negative integers as different types, hence two
  // branches. The unsigned value must be compared with the signed maximum before the cast, or it
  // could turn negative. A value such as 7200.0 is a floating-point number and ends in the error
  // branch.
  if (expires != j.end() && expires->is_number_unsigned()) {
    if (expires->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(std::string("„expires_in“ ist zu groß"));
    r.expires_in = static_cast<std::int64_t>(expires->get<std::uint64_t>());
  } else if (expires != j.end() && expires->is_number_integer()) {
    r.expires_in = expires->get<std::int64_t>();
  } else {
    return std::unexpected(std::string("„expires_in“ fehlt oder ist keine ganze Zahl"));
  }

  // An explicit null counts like a missing key, while a number or an object makes the whole answer
  // fail.
  if (auto refresh = j.find("refresh_token"); refresh != j.end()) {
    if (refresh->is_string())
      r.refresh_token = refresh->get<std::string>();
    else if (!refresh->is_null())
      return std::unexpected(std::string("„refresh_token“ ist weder Text noch null"));
  }
  // Only a hint for the settings: an odd value is left out, not a failure.
  if (auto lifetime = j.find("refresh_token_expires_in"); lifetime != j.end() && lifetime->is_number_integer() &&
                                                          lifetime->get<std::int64_t>() > 0 &&
                                                          lifetime->get<std::int64_t>() < 100LL * 365 * 24 * 3600)
    r.refresh_token_expires_in = lifetime->get<std::int64_t>();
  return r;
}

std::expected<TokenSet, std::string> decode_token_response(
    std::string_view body, TimePoint received_at, std::optional<std::chrono::steady_clock::time_point> asked_steady) {
  auto answer = parse_token_response(body);
  if (!answer) return std::unexpected(answer.error());
  auto expires_at = add_seconds(received_at, answer->expires_in);
  if (!expires_at) return std::unexpected(std::string("„expires_in“ ist zu groß"));
  // The values follow the member order of TokenSet: the nullopt is refresh_expires_at, and
  // expires_steady starts empty. Both are filled below when they are known.
  TokenSet set{std::move(answer->access_token), std::move(answer->refresh_token), *expires_at, std::nullopt};
  // A lifetime beyond a century would not fit the steady clock's nanoseconds; the wall-clock
  // expiry alone decides then.
  constexpr std::int64_t kCentury = std::int64_t{100} * 365 * 24 * 3600;
  // The limit is 100 * 365 * 24 * 3600 = 3153600000 s, about 3.2e18 ns, which leaves room below
  // the 64-bit maximum of about 9.2e18 for the clock's current reading.
  if (asked_steady && answer->expires_in > -kCentury && answer->expires_in < kCentury)
    set.expires_steady = *asked_steady + std::chrono::seconds(answer->expires_in);
  // A refresh expiry that cannot be represented is just left empty, unlike the access token's
  // expiry, which fails the answer.
  if (answer->refresh_token_expires_in)
    set.refresh_expires_at = add_seconds(received_at, *answer->refresh_token_expires_in);
  return set;
}

std::string insecure_relay_text(std::string_view url) {
  return text::cat("Die Relay-Adresse „", url,
                   "“ ist nicht verschlüsselt: Zugangsdaten werden nur über https:// gesendet (http:// nur an "
                   "127.0.0.1). Bitte die Relay-URL in den Einstellungen prüfen.");
}

Result<TokenSet> token_request(const TokenBackend& backend, const EbayEnv& env, const net::Pairs& form,
                               std::chrono::milliseconds patience) {
  net::Request request;
  std::string probe;  // the address that tells whether a new connection is answered
  if (const auto* direct = std::get_if<Direct>(&backend)) {
    request = net::Request::post_form(env.api_base() + "/identity/v1/oauth2/token", form);
    request.authorization = basic_auth(direct->client_id, direct->cert_id);
    probe = env.api_base() + "/";
  } else {
    const auto& relay = std::get<Relay>(backend);
    // The relay exchange is refused for the mock before anything is sent.
    if (env.is_mock()) return fail_message("Mock-Umgebung nutzt keinen Relay-Token-Tausch.");
    const std::string base = without_trailing_slashes(relay.relay_url);
    // The form carries the seller's refresh token or sign-in code.
    if (!net::allows_credentials(base)) return fail_message(insecure_relay_text(base));
    // The form is copied because it is const; the added pair tells the relay which environment is
    // meant. The relay request gets no Authorization header here, since the keys are not on this
    // side.
    net::Pairs pairs = form;
    pairs.emplace_back("env", std::string(env.name()));
    request = net::Request::post_form(base + "/ebay/oauth/token", pairs);
    probe = base + "/";
  }

  net::Limits limits = net::ebay_limits();
  limits.max_body_bytes = kMaxTokenAnswerBytes;
  // The grant type is read from the form itself. Any other grant, or a patience of zero, keeps the
  // plain limits and is not given up in favour of a new connection.
  const bool refresh = std::any_of(form.begin(), form.end(), [](const auto& kv) {
    return kv.first == "grant_type" && kv.second == "refresh_token";
  });
  const net::Limits patient = refresh && patience.count() > 0 ? net::with_patience(limits, probe, patience) : limits;
  // The lifetime runs from eBay's grant, which lies after this moment.
  auto asked = std::chrono::steady_clock::now();
  auto response = net::send(request, patient);
  if (!response && response.error().superseded) {
    // The start is taken again so that the steady expiry counts from the request that was
    // answered. The second send uses the plain limits, so one call sends the form at most twice.
    asked = std::chrono::steady_clock::now();
    response = net::send(request, limits);
  }
  // Has to come before the general failure branch: an oversized answer is still an answer, and
  // with kUnansweredHint at its end is_unanswered would take it for silence.
  if (!response && response.error().too_large)
    return fail_message(
        text::cat("Unerwartete Antwort von eBay (", response.error().description, "). Bitte später erneut versuchen."));
  if (!response) return fail_message(text::cat(net::failure_text(net::kEbay, response.error()), kUnansweredHint));
  if (response->status < 200 || response->status > 299) {
    std::string text = text::cat("eBay hat die Anmeldung abgelehnt (HTTP ", net::status_text(response->status),
                                 "). Bitte Code prüfen bzw. neu anmelden.");
    // The code must stay at the very end of the text, because is_invalid_grant looks for it there.
    if (auto code = oauth_error_code(response->body)) text += " Details: " + *code;
    return fail_message(std::move(text));
  }
  // The wall-clock expiry counts from now, the steady one from the request. With a lifetime of
  // 7200 s and an answer after 3 s, the steady expiry falls 3 s earlier, and is_usable goes by
  // whichever comes first.
  auto set = decode_token_response(response->body, std::chrono::system_clock::now(), asked);
  if (!set)
    return fail_message(text::cat("Unerwartete Antwort von eBay (", set.error(), "). Bitte später erneut versuchen."));
  return std::move(*set);
}

}  // namespace parvello::platforms::ebay::auth
