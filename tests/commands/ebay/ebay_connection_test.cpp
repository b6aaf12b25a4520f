/*
 * Tests the commands that configure, connect and disconnect an eBay account, with a fake relay
 * answering the token requests. A command's effect shows in its reply, in settings, in keychain
 * secrets, in the active flag of account rows and in the requests the relay recorded. Outside mock
 * mode, being connected takes both a stored refresh token and an active account row for the chosen
 * environment, and several tests remove one of the two to show it. Signing in, switching the
 * environment and signing out must keep these places in step.
 */
#include <gtest/gtest.h>

#include "commands/ebay/ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "sync/relay_test_helpers.hpp"
#include "sync/token_cache.hpp"

using namespace parvello;
using namespace parvello::testing_support;

namespace {

class EbayConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Secrets are not part of the app object, so they outlive it; clearing them before and after
    // keeps one test's token out of the next.
    clear_relay_secrets();
    // No cert id stored: tokens are exchanged through the relay, here the fake.
    set_setting(app, "relay_url", relay.base_url());
  }
  void TearDown() override { clear_relay_secrets(); }

  Json status() {
    auto a = app.call("ebay_get_status");
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // Sums the active flags of all accounts with this name. The sum over no rows is NULL, which
  // coalesce turns into 0, so 0 means either no such account or an inactive one.
  std::int64_t active_rows(const std::string& name) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), "SELECT coalesce(sum(active), 0) FROM accounts WHERE display_name = ?1");
    q.bind(1, name);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  RecordingApp app;
  FakeRelay relay;
};

}  // namespace

TEST_F(EbayConnection, StatusOfAFreshInstallation) {
  auto s = status();
  // Comparing the dumped text also fixes the order of the keys and the difference between a null
  // and a missing one. auth_via_relay is true because a relay address is set and no certificate id
  // is stored.
  EXPECT_EQ(s.dump(), Json({{"env", "sandbox"},
                            {"client_id", nullptr},
                            {"ru_name", nullptr},
                            {"relay_url", relay.base_url()},
                            {"marketplace", "EBAY_DE"},
                            {"cert_stored", false},
                            {"auth_via_relay", true},
                            {"connected", false},
                            {"account_name", nullptr},
                            {"last_sync_at", nullptr},
                            {"mock_enabled", false},
                            {"mock_base", "http://127.0.0.1:8787"},
                            {"sign_in_refused", false},
                            {"refresh_token_expires_at", nullptr}})
                          .dump());
}

TEST_F(EbayConnection, SaveConfigChecksTheEnvironmentAndTrims) {
  // The environment is compared exactly, so a capital letter is enough for a refusal. Nothing of
  // the request is stored then, not even the valid client id.
  auto bad = app.call("ebay_save_config", {{"env", "Production"}, {"clientId", "c"}, {"ruName", "r"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Umgebung muss „sandbox“ oder „production“ sein.");
  EXPECT_FALSE(get_setting(app, "ebay_client_id"));

  // Stored beforehand to show that a blank certId means "keep the old one" and does not erase it.
  ASSERT_TRUE(secrets::set_secret("ebay_cert_id", "stored-cert"));
  auto ok = app.call(
      "ebay_save_config",
      {{"env", "production"}, {"clientId", "  my-client \n"}, {"ruName", " ru "}, {"relayUrl", ""}, {"certId", "   "}});
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_EQ(get_setting(app, "ebay_client_id"), "my-client");
  EXPECT_EQ(get_setting(app, "ebay_ru_name"), "ru");
  // An empty relayUrl is stored as empty, which switches the relay off; leaving the argument out,
  // as in the second save below, keeps the setting.
  EXPECT_EQ(get_setting(app, "relay_url"), "");
  EXPECT_EQ(*secrets::get_secret("ebay_cert_id"), "stored-cert");
  auto s = status();
  EXPECT_TRUE(s["cert_stored"]);
  // With a certificate stored and no relay address, tokens no longer go through the relay.
  EXPECT_FALSE(s["auth_via_relay"]);

  ASSERT_TRUE(
      app.call("ebay_save_config", {{"env", "sandbox"}, {"clientId", "c"}, {"ruName", "r"}, {"certId", " new "}}).ok);
  EXPECT_EQ(*secrets::get_secret("ebay_cert_id"), "new");
  EXPECT_EQ(get_setting(app, "relay_url"), "");  // not sent: left alone
}

TEST_F(EbayConnection, MockSwitchStoresACleanBase) {
  struct Case {
    // A null here means the argument is left out of the call altogether.
    nlohmann::json base;
    std::optional<std::string> stored;  // none: refused
  };
  const std::vector<Case> cases = {
      {" http://127.0.0.1:9000/// ", "http://127.0.0.1:9000"},
      {"127.0.0.1:9000", std::nullopt},
      {"", "http://127.0.0.1:8787"},
      {nullptr, "http://127.0.0.1:8787"},
      {"HTTP://x", std::nullopt},
      {"https://mock.example/", "https://mock.example"},
  };
  for (const auto& c : cases) {
    // A known old value, so a refused address can be seen to have left the setting alone.
    set_setting(app, "ebay_mock_base", "vorher");
    nlohmann::json args = {{"enabled", true}};
    if (!c.base.is_null()) args["base"] = c.base;
    auto a = app.call("ebay_set_mock", args);
    if (!c.stored) {
      EXPECT_FALSE(a.ok) << c.base;
      EXPECT_EQ(a.value, "Die Mock-URL muss mit http:// oder https:// beginnen.");
      EXPECT_EQ(get_setting(app, "ebay_mock_base"), "vorher");
    } else {
      ASSERT_TRUE(a.ok) << a.value.dump();
      EXPECT_EQ(a.value["mock_base"], *c.stored);
      EXPECT_TRUE(a.value["mock_enabled"]);
    }
  }
  // Four of the cases switched the mock on, yet there is one active row: repeated calls use the
  // same account again.
  EXPECT_EQ(active_rows("Mock-Server"), 1);
  auto off = app.call("ebay_set_mock", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  EXPECT_FALSE(off.value["mock_enabled"]);
  EXPECT_EQ(active_rows("Mock-Server"), 0);
  EXPECT_EQ(get_setting(app, "ebay_use_mock"), "0");
}

TEST_F(EbayConnection, StartAuthOpensTheSandboxPageUnlessExactlyProduction) {
  // Written directly, because ebay_save_config would refuse this spelling. An unknown value must
  // lead to the sandbox and not to the live site.
  set_setting(app, "ebay_env", "Production");
  auto a = app.call("ebay_start_auth");
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string url = a.value;
  EXPECT_NE(url.find("sandbox"), std::string::npos) << url;
  EXPECT_EQ(url.find("state="), std::string::npos);
  ASSERT_EQ(app.opener_.opened.size(), 1u);
  // The address returned to the caller is the same one handed to the browser opener.
  EXPECT_EQ(app.opener_.opened[0], "url:" + url);
}

TEST_F(EbayConnection, APastedCodeIsExchangedTrimmedAndConnects) {
  // Includes non-breaking spaces, which can come along when copying from a web page and have to be
  // trimmed like ordinary blanks.
  auto a = app.call("ebay_connect", {{"code", "\u00a0 v^1.1#code \u00a0\n"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value["connected"]);
  EXPECT_EQ(a.value["account_name"], "Sandbox-Konto");
  auto reqs = relay.requests_to("POST /ebay/oauth/token");
  ASSERT_EQ(reqs.size(), 1u);
  // The code is form-encoded, so "^" becomes %5E and "#" becomes %23, and env tells the relay
  // which environment to ask.
  EXPECT_EQ(reqs[0].body, "grant_type=authorization_code&code=v%5E1.1%23code&redirect_uri=" +
                              std::string("Quorvex-Parvello-Parvel-lqzvbtm") + "&env=sandbox");
  EXPECT_EQ(*secrets::get_secret("ebay_refresh_token"), "relay-refresh");
  EXPECT_EQ(active_rows("Sandbox-Konto"), 1);

  // Two seconds later the new account is bound to this installation at the relay.
  ASSERT_TRUE(relay.wait_for_requests("POST /tenant/bind-ebay", 1));
  auto bind = relay.requests_to("POST /tenant/bind-ebay").at(0);
  EXPECT_EQ(bind.body, R"({"access_token":"relay-access-token","env":"sandbox"})");
  // The binding goes on after ebay_connect has returned, so the setting is waited for instead of
  // being read once.
  ASSERT_TRUE(wait_until([&] { return get_setting(app, "relay_bound_ebay") == "live_seller_42"; }));
}

// A code taken from the address bar is already encoded. Encoding it again would turn %5E into
// %255E, so it has to be brought back to "^" first; a plain code must give the same body.
TEST_F(EbayConnection, ACodeCopiedFromTheRedirectAddressIsSentEncodedOnlyOnce) {
  // The body is form-encoded: "^" goes out as %5E, "#" as %23, "=" as %3D.
  const std::pair<std::string, std::string> cases[] = {
      {"v%5E1.1%23i%5E1%23f%5E0%23t%5EH4sI%3D", "v%5E1.1%23i%5E1%23f%5E0%23t%5EH4sI%3D"},
      {" v%5E1.1%23code\n", "v%5E1.1%23code"},
      {"v^1.1#code", "v%5E1.1%23code"},
  };
  for (const auto& [pasted, sent] : cases) {
    // The relay keeps the requests of earlier cases, so each case checks that exactly one was
    // added.
    const auto before = relay.requests_to("POST /ebay/oauth/token").size();
    auto a = app.call("ebay_connect", {{"code", pasted}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    auto reqs = relay.requests_to("POST /ebay/oauth/token");
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_TRUE(reqs.back().body.starts_with("grant_type=authorization_code&code=" + sent + "&redirect_uri="))
        << pasted << " → " << reqs.back().body;
  }
}

TEST_F(EbayConnection, CodeExchangeFailuresStoreNothing) {
  auto blank = app.call("ebay_connect", {{"code", " \n\t "}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Bitte den Code aus dem Browser-Fenster einfügen.");
  // A blank code is refused before a request goes out.
  EXPECT_TRUE(relay.requests().empty());

  // The exchange succeeds with HTTP 200 but brings no refresh token. That counts as a failure,
  // since a connection cannot be kept without one.
  relay.script("POST /ebay/oauth/token", {200, R"({"access_token":"a","expires_in":7200})"});
  auto no_refresh = app.call("ebay_connect", {{"code", "c"}});
  EXPECT_FALSE(no_refresh.ok);
  EXPECT_EQ(no_refresh.value, "eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten.");

  relay.script("POST /ebay/oauth/token", {400, R"({"error":"invalid_grant"})"});
  auto refused = app.call("ebay_connect", {{"code", "c"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(
      refused.value.get<std::string>().starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Ungültige Anfrage)"));

  // The star takes the optional out of the result; it is empty when no token is stored. Neither
  // failed exchange may leave a token or an active account behind.
  EXPECT_FALSE(*secrets::get_secret("ebay_refresh_token"));
  EXPECT_EQ(active_rows("Sandbox-Konto"), 0);
}

TEST_F(EbayConnection, ConnectingOneEnvironmentLeavesTheOtherNotConnected) {
  ASSERT_TRUE(app.call("ebay_connect", {{"code", "c1"}}).ok);
  {
    auto g = app.db().lock();
    // Gives the sandbox account a sync time that the end of the test can recognise.
    g.conn().exec("UPDATE accounts SET last_sync_at = '2026-12-01 10:00:00' WHERE display_name = 'Sandbox-Konto'");
  }
  set_setting(app, "ebay_env", "production");
  EXPECT_FALSE(status()["connected"]) << "the keychain's token is the sandbox's";
  auto a = app.call("ebay_connect", {{"code", "c2"}});
  ASSERT_TRUE(a.ok);
  // One keychain entry, one connection: the production sign-in replaced the sandbox's.
  EXPECT_EQ(active_rows("Sandbox-Konto"), 0);
  EXPECT_EQ(active_rows("Verkäuferkonto"), 1);
  EXPECT_EQ(a.value["account_name"], "Verkäuferkonto");
  // The production account is a row of its own and must not take over the sandbox's sync time.
  EXPECT_TRUE(a.value["last_sync_at"].is_null());
  // Cuts the last request body at its final "&", which leaves just the env field.
  EXPECT_EQ(relay.requests_to("POST /ebay/oauth/token")
                .back()
                .body.substr(relay.requests_to("POST /ebay/oauth/token").back().body.rfind('&')),
            "&env=production");
  set_setting(app, "ebay_env", "sandbox");
  // Going back to the sandbox does not revive its connection, because the production sign-in
  // switched that account off and replaced its token.
  EXPECT_FALSE(status()["connected"]);
  EXPECT_TRUE(status()["account_name"].is_null());
  // Signing in to the sandbox again makes it the connection, with its cursor kept.
  ASSERT_TRUE(app.call("ebay_connect", {{"code", "c3"}}).ok);
  EXPECT_EQ(active_rows("Verkäuferkonto"), 0);
  EXPECT_EQ(status()["account_name"], "Sandbox-Konto");
  // The old sync time is back, so the account had been made inactive and not deleted, and syncing
  // can go on from there.
  EXPECT_EQ(status()["last_sync_at"], "2026-12-01 10:00:00");
}

TEST_F(EbayConnection, DisconnectClearsTokenCacheAndEveryEbayRow) {
  ASSERT_TRUE(app.call("ebay_set_mock", {{"enabled", true}}).ok);
  // Only the mock is on and no token is stored; disconnecting must still succeed and switch the
  // mock account off.
  auto nothing = app.call("ebay_disconnect");
  ASSERT_TRUE(nothing.ok) << nothing.value.dump();
  EXPECT_EQ(nothing.value, nullptr);
  EXPECT_EQ(active_rows("Mock-Server"), 0);

  ASSERT_TRUE(app.call("ebay_connect", {{"code", "c"}}).ok);
  ASSERT_TRUE(app.call("ebay_disconnect").ok);
  EXPECT_FALSE(*secrets::get_secret("ebay_refresh_token"));
  EXPECT_EQ(active_rows("Sandbox-Konto"), 0);
  // The cache is keyed by environment and refresh token, and "relay-refresh" is the token the fake
  // relay hands out. An access token left under this key could still be used after signing out.
  auto scope = sync::worker::TokenScope::of(platforms::ebay::auth::EbayEnv::sandbox(), "relay-refresh");
  EXPECT_FALSE(app.token_cache().get(scope));
  EXPECT_FALSE(status()["connected"]);
}

TEST_F(EbayConnection, AKeychainTokenWithoutAnActiveRowIsNotConnected) {
  // A token without an account row, the reverse of a row without a token. Status must not report a
  // connection that has no account to show.
  ASSERT_TRUE(secrets::set_secret("ebay_refresh_token", "orphan"));
  auto s = status();
  EXPECT_FALSE(s["connected"]);
  EXPECT_EQ(s["account_name"], nullptr);
}

TEST_F(EbayConnection, InMockModeTheMockAccountIsConnectedAsTheSidebarShowsIt) {
  ASSERT_TRUE(app.call("ebay_set_mock", {{"enabled", true}}).ok);
  ASSERT_EQ(active_rows("Mock-Server"), 1);
  // No refresh token exists for the mock account, and none is needed.
  ASSERT_FALSE(*secrets::get_secret("ebay_refresh_token"));
  // In mock mode the active mock account is enough for a connection, and with no refresh token
  // there is no expiry time to report.
  auto s = status();
  EXPECT_TRUE(s["connected"]);
  EXPECT_EQ(s["account_name"], "Mock-Server");
  EXPECT_TRUE(s["mock_enabled"]);
  EXPECT_TRUE(s["refresh_token_expires_at"].is_null());
  // Mock mode off: the environment's own account counts again, and there is none.
  ASSERT_TRUE(app.call("ebay_set_mock", {{"enabled", false}}).ok);
  EXPECT_FALSE(status()["connected"]);
}
