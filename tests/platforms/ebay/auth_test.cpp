// eBay sign-in: token records, the consent address, token requests and the adapter's
// token operations, against the loopback eBay fake.
#include "platforms/ebay/auth.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/adapter.hpp"

namespace parvello::platforms::ebay {
namespace {

using namespace std::chrono_literals;
using auth::EbayEnv;
using auth::TokenSet;
using testing_support::FakeEbay;
using testing_support::ScriptedAnswer;

// The caller can pass its own now, so that a test at the exact limit compares against the same
// instant. No steady expiry is given, which leaves the decision to the wall clock.
TokenSet token_expiring_in(std::chrono::seconds s, TimePoint now = std::chrono::system_clock::now()) {
  return TokenSet{"at-x", std::nullopt, now + s};
}

// Every request goes to the fake's address, so the fake has to outlive the adapter's calls. The
// adapter starts without tokens; tests that need some set them afterwards.
EbayAdapter mock_adapter(const FakeEbay& fake) {
  EbayAdapter a;
  a.marketplace = "EBAY_DE";
  a.refresh_token = "mock";
  a.backend = auth::Direct{"mock", "mock"};
  a.env = EbayEnv::mock(fake.base());
  return a;
}

TEST(TokenSet, ATokenExpiringWithin120SecondsIsUsedUp) {
  // One instant serves all lines; reading the clock again would shift the 120 second limit by the
  // time in between.
  const TimePoint now = std::chrono::system_clock::now();
  EXPECT_FALSE(token_expiring_in(120s, now).is_usable(now));
  EXPECT_FALSE(token_expiring_in(-5s, now).is_usable(now));
  EXPECT_TRUE(token_expiring_in(121s, now).is_usable(now));
  // One millisecond over the limit is enough, so the remaining time is not cut to whole seconds
  // before it is compared.
  EXPECT_TRUE((TokenSet{"t", std::nullopt, now + 120s + 1ms}).is_usable(now));
}

// The wall clock set back after a token was granted (a time correction) must not make the
// token look valid past its lifetime: the steady clock counts it too.
TEST(TokenSet, AWallClockSetBackCannotMakeAnExpiredTokenLookValid) {
  const TimePoint now = std::chrono::system_clock::now();
  const auto steady = std::chrono::steady_clock::now();
  const std::string body = R"({"access_token":"a","expires_in":7200})";
  // Granted 7201 s ago by the steady clock; the wall clock, set back, says just now.
  auto stale = auth::decode_token_response(body, now, steady - 7201s);
  ASSERT_TRUE(stale);
  // By the steady clock the token ended one second ago (-7201 + 7200), although the wall clock
  // still gives it the full 7200 seconds. Either clock alone can end a token.
  EXPECT_FALSE(stale->is_usable(now));
  auto fresh = auth::decode_token_response(body, now, steady);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->is_usable(now));
  // Here it is the other way round: the steady clock still has 7200 seconds left, but the wall
  // clock has reached the expiry.
  EXPECT_FALSE(fresh->is_usable(now + 7200s)) << "the wall clock still counts";
  EXPECT_FALSE(auth::decode_token_response(body, now)->expires_steady) << "no steady expiry unless asked";

  FakeEbay fake;
  // The instants before and after the request enclose the moment of the grant, so the steady
  // expiry has to lie between them once 7200 seconds are added to both.
  const auto before = std::chrono::steady_clock::now();
  auto granted = auth::token_request(auth::Direct{"mock", "mock"}, EbayEnv::mock(fake.base()),
                                     {{"grant_type", "refresh_token"}, {"refresh_token", "mock"}});
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(granted) << granted.error().text();
  ASSERT_TRUE(granted->expires_steady);
  EXPECT_GE(*granted->expires_steady, before + 7200s);
  EXPECT_LE(*granted->expires_steady, after + 7200s);
}

TEST(EbayEnvironment, MockBaseLosesEveryTrailingSlash) {
  // Paths such as /oauth2/authorize are appended with their own slash, so one left at the end of
  // the base would be doubled.
  EXPECT_EQ(EbayEnv::mock("http://127.0.0.1:9/").api_base(), "http://127.0.0.1:9");
  EXPECT_EQ(EbayEnv::mock("http://127.0.0.1:9///").auth_base(), "http://127.0.0.1:9");
  EXPECT_EQ(EbayEnv::mock("///").api_base(), "");
  EXPECT_TRUE(EbayEnv::production().api_base().starts_with("https://"));
  EXPECT_TRUE(EbayEnv::sandbox().auth_base().starts_with("https://"));
}

TEST(ConsentAddress, HoldsTheFourPairsInOrderAndStateFifth) {
  auto url = auth::authorize_url_with_state(EbayEnv::sandbox(), "my id", "Ru-Name", std::nullopt);
  ASSERT_TRUE(url);
  // Five scopes in a fixed order, joined by "+", the form encoding of a blank; %3A and %2F are the
  // colon and the slash of each address.
  const std::string scope =
      "https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell."
      "fulfillment+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell.inventory.readonly+https%3A%2F%2Fapi."
      "ebay.com%2Foauth%2Fapi_scope%2Fsell.offer+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fcommerce."
      "identity.readonly";
  // The blank in "my id" becomes "+" here too. Without a state the address ends with the scope.
  EXPECT_EQ(*url, EbayEnv::sandbox().auth_base() +
                      "/oauth2/authorize?client_id=my+id&response_type=code&redirect_uri=Ru-Name&scope=" + scope);
  auto with_state = auth::authorize_url_with_state(EbayEnv::production(), "c", "r", std::string("s 1"));
  ASSERT_TRUE(with_state);
  EXPECT_TRUE(with_state->ends_with("&scope=" + scope + "&state=s+1")) << *with_state;
  // A base that is no address gives an error instead of a broken link.
  EXPECT_FALSE(auth::authorize_url_with_state(EbayEnv::mock("kein url"), "c", "r", std::nullopt));
}

TEST(ConsentAddress, BasicAuthIsBase64OfIdColonCert) {
  // The encoded text is "mock:mock".
  EXPECT_EQ(auth::basic_auth("mock", "mock"), "Basic bW9jazptb2Nr");
}

TEST(TokenAnswer, DecodingFollowsTheTypeRules) {
  const TimePoint now = std::chrono::system_clock::now();
  // The lifetime has to be written as a JSON integer: 7200.0 and 7.2e3 have the right value but
  // are refused, like the string. 9223372036854775807 still fits a signed 64-bit integer and is
  // refused all the same; 18446744073709551615 does not even fit. A negative lifetime is accepted
  // and gives a token that has already expired. A refresh token of null counts as absent, and
  // unknown members are ignored.
  struct Case {
    const char* body;
    bool ok;
    std::optional<std::string> refresh;
  } cases[] = {
      {R"({"access_token":"a","expires_in":7200})", true, std::nullopt},
      {R"({"access_token":"a","expires_in":7200,"refresh_token":null})", true, std::nullopt},
      {R"({"access_token":"a","expires_in":7200,"refresh_token":"r","other":1})", true, "r"},
      {R"({"access_token":"a","expires_in":-30})", true, std::nullopt},
      {R"({"access_token":"a","expires_in":7200.0})", false, std::nullopt},
      {R"({"access_token":"a","expires_in":7.2e3})", false, std::nullopt},
      {R"({"access_token":"a","expires_in":"7200"})", false, std::nullopt},
      {R"({"access_token":"a","expires_in":9223372036854775807})", false, std::nullopt},
      {R"({"access_token":"a","expires_in":18446744073709551615})", false, std::nullopt},
      {R"({"access_token":"a","expires_in":7200,"refresh_token":5})", false, std::nullopt},
      {R"({"expires_in":7200})", false, std::nullopt},
      {R"({"access_token":1,"expires_in":7200})", false, std::nullopt},
      {R"([1,2])", false, std::nullopt},
      {R"(kein json)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = auth::decode_token_response(c.body, now);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    // A refused body has no token record to look into.
    if (!r) continue;
    EXPECT_EQ(r->refresh_token, c.refresh) << c.body;
  }
  auto set = auth::decode_token_response(R"({"access_token":"a","expires_in":7200})", now);
  EXPECT_EQ(set->expires_at, now + 7200s);
}

TEST(TokenRequest, DirectSendsBasicAuthAndTheFormToTheTokenPath) {
  FakeEbay fake;
  fake.expect_keys("client", "cert");
  fake.expect_refresh_token("rt-1");
  auto set = auth::token_request(auth::Direct{"client", "cert"}, EbayEnv::mock(fake.base()),
                                 {{"grant_type", "refresh_token"}, {"refresh_token", "rt-1"}});
  ASSERT_TRUE(set) << set.error().text();
  // The fake numbers the tokens it grants, so the first one is at-1.
  EXPECT_EQ(set->access_token, "at-1");
  EXPECT_FALSE(set->refresh_token);
  auto log = fake.requests_to("/identity/v1/oauth2/token");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), auth::basic_auth("client", "cert"));
  // The pairs stand in the body in the order in which they were passed.
  EXPECT_EQ(log[0].body, "grant_type=refresh_token&refresh_token=rt-1");
  EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(AuthorizationCode, APastedUrlEncodedCodeIsDecodedOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"v%5E1.1%23i%5E1%23f%5E0", "v^1.1#i^1#f^0"},
      {"v%5e1.1%23c%3D%3D", "v^1.1#c=="},
      {"v^1.1#i^1#f^0", "v^1.1#i^1#f^0"},
      // Decoded once only: an escaped "%" stays a "%".
      {"v%255E1.1", "v%5E1.1"},
      // "+" is part of a code, not a blank.
      {"v%5E1.1%23a+b", "v^1.1#a+b"},
      // Without complete escapes the text is the code itself.
      {"v^1.1#50%", "v^1.1#50%"},
      {"v%5E1.1%2", "v%5E1.1%2"},
      {"v%5E1.1%zz", "v%5E1.1%zz"},
      {"", ""},
  };
  // Decoding is all or nothing: one incomplete or invalid escape leaves the whole text as it is,
  // so v%5E1.1%2 keeps its %5E as well.
  for (const auto& [pasted, code] : cases) EXPECT_EQ(auth::decoded_code(pasted), code) << pasted;
}

TEST(AuthorizationCode, EbayAcceptsTheDecodedCodeAndRefusesTheCodeEncodedTwice) {
  FakeEbay fake;
  fake.expect_keys("client", "cert");
  fake.accept_code("v^1.1#i^1#r^1#f^0#p^3#I^3#t^H4sI=", "rt-new");
  // The accepted code above in percent encoding, the form it has when it is copied from an
  // address.
  const std::string pasted = "v%5E1.1%23i%5E1%23r%5E1%23f%5E0%23p%5E3%23I%5E3%23t%5EH4sI%3D";
  auto exchange = [&](const std::string& code) {
    return auth::token_request(auth::Direct{"client", "cert"}, EbayEnv::mock(fake.base()),
                               {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", "ru"}});
  };
  // The form encodes the text once more, so %5E is sent as %255E. After eBay's own decoding it is
  // %5E again and not the "^" of the real code.
  auto as_pasted = exchange(pasted);
  ASSERT_FALSE(as_pasted);
  EXPECT_NE(as_pasted.error().text().find("invalid_grant"), std::string::npos) << as_pasted.error().text();
  // Decoded first, the code is encoded just once on its way and arrives as it was issued.
  auto decoded = exchange(auth::decoded_code(pasted));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->refresh_token, std::optional<std::string>("rt-new"));
}

TEST(TokenRequest, RelayGetsTheEnvPairLastAndNoAuthorization) {
  FakeEbay relay;
  relay.expect_refresh_token("rt-1");
  // The relay only ever answers for sandbox or production; the fake listens on loopback.
  auto set = auth::token_request(auth::Relay{relay.base() + "//"}, EbayEnv::sandbox(),
                                 {{"grant_type", "refresh_token"}, {"refresh_token", "rt-1"}});
  ASSERT_TRUE(set) << set.error().text();
  // The relay address ended in two slashes, yet the path arrives with a single one at its start.
  auto log = relay.requests_to("/ebay/oauth/token");
  ASSERT_EQ(log.size(), 1u);
  // The relay has no other way to tell the environments apart, so the pair is added after the
  // caller's own.
  EXPECT_EQ(log[0].body, "grant_type=refresh_token&refresh_token=rt-1&env=sandbox");
  // A header that was not sent reads as an empty text. The keys are not part of a relay request.
  EXPECT_EQ(log[0].header("authorization"), "");
}

TEST(TokenRequest, RefusedBeforeAnyTrafficForMockOrAnUnencryptedRelay) {
  FakeEbay fake;
  // The relay is the fake itself, so the empty request log at the end shows that the refusal came
  // before anything was sent.
  auto mock = auth::token_request(auth::Relay{fake.base()}, EbayEnv::mock(fake.base()), {{"grant_type", "x"}});
  ASSERT_FALSE(mock);
  EXPECT_EQ(mock.error().text(), "Mock-Umgebung nutzt keinen Relay-Token-Tausch.");
  // Plain http is accepted for the loopback relay in the test above, but not for a host elsewhere,
  // as the refresh token would cross the network unencrypted.
  auto plain = auth::token_request(auth::Relay{"http://relay.parvello.app"}, EbayEnv::production(),
                                   {{"grant_type", "refresh_token"}, {"refresh_token", "secret"}});
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().text().find("https://"), std::string::npos);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(TokenRequest, FailuresAreWordedPerKind) {
  FakeEbay fake;
  auto env = EbayEnv::mock(fake.base());
  const auth::Direct keys{"mock", "mock"};
  const net::Pairs refresh = {{"grant_type", "refresh_token"}, {"refresh_token", "mock"}};

  // A refusal names its status and OAuth error code only: the rest of the body may
  // echo the refresh token.
  const std::string prefix =
      "eBay hat die Anmeldung abgelehnt (HTTP 400 Ungültige Anfrage). Bitte Code prüfen bzw. neu anmelden.";
  struct Refusal {
    std::string body;
    std::string expected;
  };
  // Only the first body adds details, because its error is a plain code. A body that is no JSON,
  // an error text that repeats the token and an error that is an object all leave just the fixed
  // sentence.
  for (const auto& r : std::vector<Refusal>{
           {R"({"error":"invalid_grant","error_description":"refresh_token mock is revoked"})",
            prefix + " Details: invalid_grant"},
           {std::string(1000, 'e'), prefix},
           {R"({"error":"token mock is bad","error_description":"x"})", prefix},
           {R"({"error":{"refresh_token":"mock"}})", prefix},
       }) {
    // Scripted anew for each round, before the request that is to receive it.
    fake.script_token_answer(ScriptedAnswer{400, r.body});
    auto refused = auth::token_request(keys, env, refresh);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), r.expected) << r.body;
  }

  // A giant token answer is refused unread, as undecodable.
  fake.script_token_answer(ScriptedAnswer{
      200, R"({"expires_in":7200,"access_token":")" + std::string(auth::kMaxTokenAnswerBytes, 'a') + R"("})"});
  // The letters alone reach the limit and the JSON around them goes over it. Apart from its size
  // the answer is valid, so the size is the only reason for the refusal.
  auto giant = auth::token_request(keys, env, refresh);
  ASSERT_FALSE(giant);
  EXPECT_EQ(giant.error().text(),
            "Unerwartete Antwort von eBay (Antwort größer als 64 KiB). Bitte später erneut versuchen.");

  // A status of 200 with a lifetime that cannot be decoded. The body holds an access token, so the
  // error may describe the problem but must not quote the answer.
  fake.script_token_answer(ScriptedAnswer{200, R"({"access_token":"SECRET","expires_in":7200.0})"});
  auto odd = auth::token_request(keys, env, refresh);
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().text().starts_with("Unerwartete Antwort von eBay (")) << odd.error().text();
  EXPECT_TRUE(odd.error().text().ends_with("). Bitte später erneut versuchen."));
  EXPECT_EQ(odd.error().text().find("SECRET"), std::string::npos);

  // No server is expected on port 1, so the connection itself fails and there is no HTTP status to
  // report.
  auto down = auth::token_request(keys, EbayEnv::mock("http://127.0.0.1:1"), refresh);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("eBay ist nicht erreichbar.")) << down.error().text();
  EXPECT_TRUE(down.error().text().ends_with(". Bitte Internetverbindung prüfen und erneut versuchen."));
}

TEST(AdapterTokens, ARefreshKeepsAUsableTokenAndReplacesOneExpiringIn120Seconds) {
  FakeEbay fake;
  EbayAdapter a = mock_adapter(fake);
  a.tokens = token_expiring_in(1h);
  ASSERT_TRUE(a.refresh_token_if_needed());
  EXPECT_EQ(a.tokens->access_token, "at-x");
  // The token still has an hour left, so it is kept without asking eBay.
  EXPECT_TRUE(fake.requests().empty());

  // 120 seconds is exactly the limit at which is_usable says no, so the refresh asks for a new
  // token.
  a.tokens = token_expiring_in(120s);
  ASSERT_TRUE(a.refresh_token_if_needed());
  EXPECT_EQ(a.tokens->access_token, "at-1");

  // No tokens at all are treated like used-up ones. The fake's second grant is at-2, which shows
  // that a new request was made.
  a.tokens.reset();
  ASSERT_TRUE(a.refresh_token_if_needed());
  EXPECT_EQ(a.tokens->access_token, "at-2");
}

TEST(AdapterTokens, AuthenticateNeverChangesTheAdaptersRefreshToken) {
  FakeEbay fake;
  EbayAdapter a = mock_adapter(fake);
  fake.script_token_answer(ScriptedAnswer{200, R"({"access_token":"neu","expires_in":7200,"refresh_token":"rt-neu"})"});
  ASSERT_TRUE(a.authenticate());
  // The new refresh token is found only in the token record; the adapter's own field keeps the old
  // one, so a caller who wants to store the new one has to read it from tokens.
  EXPECT_EQ(a.refresh_token, "mock");
  EXPECT_EQ(a.tokens->refresh_token, std::optional<std::string>("rt-neu"));
}

TEST(AdapterTokens, AFailedAuthenticateKeepsTheOldTokens) {
  FakeEbay fake;
  EbayAdapter a = mock_adapter(fake);
  a.tokens = token_expiring_in(10s);
  fake.script_token_answer(ScriptedAnswer{500, "kaputt"});
  EXPECT_FALSE(a.authenticate());
  // The record is replaced only after a successful answer. The old token has 10 seconds left and
  // is no longer usable, but it is not lost.
  EXPECT_EQ(a.tokens->access_token, "at-x");
}

TEST(AdapterTokens, FetchingWithoutAUsableTokenFailsBeforeAnyRequest) {
  FakeEbay fake;
  EbayAdapter a = mock_adapter(fake);
  // Covers both ways to have no usable token: no record at all, and one that is just at the 120
  // second limit.
  for (auto tokens : {std::optional<TokenSet>{}, std::optional<TokenSet>(token_expiring_in(120s))}) {
    a.tokens = tokens;
    // Fetching does not renew the token by itself, so refresh_token_if_needed or authenticate has
    // to come first.
    auto r = a.fetch_orders_since(std::chrono::system_clock::now());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string(auth::kNoUsableToken));
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace parvello::platforms::ebay
