#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/app_error.hpp"
#include "net/http_client.hpp"
#include "sync/time.hpp"

// eBay sign-in: environments and their addresses, the consent address, the token
// request (directly at eBay or through the relay) and the access-token record.
namespace parvello::platforms::ebay::auth {

using TimePoint = sync::TimePoint;

// Sandbox, production, or the local eBay test server at its own base address.
class EbayEnv {
 public:
  enum class Kind { Sandbox, Production, Mock };

  static EbayEnv sandbox() { return EbayEnv(Kind::Sandbox, {}); }
  static EbayEnv production() { return EbayEnv(Kind::Production, {}); }
  // Every trailing "/" is removed from the base.
  static EbayEnv mock(std::string_view base);

  Kind kind() const { return kind_; }
  bool is_mock() const { return kind_ == Kind::Mock; }
  // Base addresses without a trailing "/".
  std::string api_base() const;
  std::string auth_base() const;
  // "sandbox", "production" or "mock".
  std::string_view name() const;
  // The same environment answered at other addresses (tests point eBay's at loopback fakes).
  EbayEnv served_at(std::string api_base, std::string auth_base) const;

  bool operator==(const EbayEnv&) const = default;

 private:
  EbayEnv(Kind kind, std::string base) : kind_(kind), mock_base_(std::move(base)) {}
  Kind kind_;
  std::string mock_base_;
  std::optional<std::string> api_at_, auth_at_;
};

// The application's own eBay keys (the cert id is eBay's client secret).
struct Direct {
  std::string client_id;
  std::string cert_id;
};
// The relay holds the keys and exchanges tokens for the application.
struct Relay {
  std::string relay_url;
};
using TokenBackend = std::variant<Direct, Relay>;

// One access token as granted.
struct TokenSet {
  std::string access_token;
  std::optional<std::string> refresh_token;  // only when the answer carried one
  TimePoint expires_at{};
  // When the refresh token ends ("refresh_token_expires_in"), when the answer told it.
  std::optional<TimePoint> refresh_expires_at;
  // The expiry on this computer's steady clock, counted from when the token was asked
  // for: a wall clock set back (a time correction) cannot make an expired token look
  // valid. None for a token not granted in this run.
  std::optional<std::chrono::steady_clock::time_point> expires_steady;

  // A token that expires within 120 s, on either clock, counts as used up.
  bool is_usable(TimePoint now) const;
  bool is_usable() const;
};

// The application's own eBay client id and redirect name (RuName), used where the
// settings "ebay_client_id" and "ebay_ru_name" are unset.
inline constexpr std::string_view kBuiltInClientId = "Quorvex-Parvello-PRD-5e2a81c4d-3f9b7a10";
inline constexpr std::string_view kBuiltInRuName = "Quorvex-Parvello-Parvel-lqzvbtm";

// eBay refused the stored refresh token ("invalid_grant": revoked, expired, password
// changed): only a new sign-in helps, so the sync stops asking until then.
inline constexpr std::string_view kSignInRefusedText =
    "eBay hat die Anmeldung abgelehnt: Die Verbindung zum eBay-Konto ist abgelaufen oder wurde widerrufen (z. B. "
    "nach einer Passwortänderung). Bitte in den Einstellungen unter „eBay“ neu anmelden — bis dahin kommen keine "
    "Verkäufe an.";
bool is_sign_in_refused(const error::AppError& error);
// A token request refused with OAuth's "invalid_grant".
bool is_invalid_grant(const error::AppError& error);
// A token request that got no answer (unreachable, cut off, no byte in time).
bool is_unanswered(const error::AppError& error);

inline constexpr std::string_view kNoUsableToken =
    "Kein gültiges eBay-Zugriffstoken. Bitte erneut synchronisieren — die App holt dann automatisch ein neues.";

// The consent address the seller opens in a browser; fails when a test-server base
// does not make a valid address.
Result<std::string> authorize_url_with_state(const EbayEnv& env, std::string_view client_id, std::string_view ru_name,
                                             const std::optional<std::string>& state);

// The authorization code as the token endpoint wants it. eBay hands it out URL-encoded
// ("v%5E1.1%23…" in the redirect address); a code pasted that way is decoded once, since
// the form encoding of the request would otherwise encode it a second time. A code
// without a complete "%XX" escape is taken as it is ("+" stays "+").
std::string decoded_code(std::string_view code);

// "Basic " + Base64(client id ":" cert id).
std::string basic_auth(std::string_view client_id, std::string_view cert_id);

// The JSON object of a token answer (eBay's and the relay's alike); other keys are ignored.
struct TokenResponse {
  std::string access_token;
  std::int64_t expires_in = 0;  // seconds; a JSON integer only
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> refresh_token_expires_in;  // seconds, when given as a whole number
};

// Reads a token answer body; the error text describes what was wrong, never the body.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view body);
// The token set of an answer received at `received_at` (and asked for at `asked_steady`,
// when given); an expiry that cannot be represented makes the answer undecodable.
std::expected<TokenSet, std::string> decode_token_response(
    std::string_view body, TimePoint received_at,
    std::optional<std::chrono::steady_clock::time_point> asked_steady = std::nullopt);

// A token answer is a few hundred bytes; anything beyond this is refused unread.
inline constexpr std::size_t kMaxTokenAnswerBytes = 64 * 1024;

// POSTs the form pairs to eBay's token endpoint or the relay's token exchange. A
// refusal names only its status and OAuth error code, never the rest of its body. A
// refresh-token grant that hangs past `patience` while a new connection is answered is
// sent once more (asking for a token again changes nothing); a code exchange never is,
// since its code counts only once.
Result<TokenSet> token_request(const TokenBackend& backend, const EbayEnv& env, const net::Pairs& form,
                               std::chrono::milliseconds patience = net::kPatience);

// The refusal text for an address that may not carry tokens (not https, not loopback).
std::string insecure_relay_text(std::string_view url);

}  // namespace parvello::platforms::ebay::auth
