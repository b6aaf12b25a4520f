#include "sync/tenant.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "config/endpoints.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "platform/device.hpp"
#include "support/gzip_bomb.hpp"
#include "sync/relay_test_helpers.hpp"
#include "util/text.hpp"

using namespace parvello;
using namespace parvello::testing_support;

namespace {

class RelayTenant : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    set_setting(app, "relay_url", relay.base_url());
  }
  void TearDown() override { clear_relay_secrets(); }

  // The start-up task with a recorded sleep and a counted binding: (sleeps in s, bindings).
  std::pair<std::vector<long>, int> run_startup() {
    std::vector<long> sleeps;
    int binds = 0;
    sync::tenant::run_startup(
        app,
        [&](std::chrono::seconds s) {
          sleeps.push_back(static_cast<long>(s.count()));
          return true;
        },
        [&](app::AppHandle&) -> Result<std::optional<std::string>> {
          binds++;
          return std::optional<std::string>{};
        });
    return {sleeps, binds};
  }

  RecordingApp app;
  FakeRelay relay;
};

}  // namespace

TEST_F(RelayTenant, RegistrationStoresTokenAndTenantId) {
  auto token = sync::tenant::ensure_registered(app);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "tenant-token-abcdef0123456789");
  EXPECT_EQ(*secrets::get_secret("relay_tenant_token"), "tenant-token-abcdef0123456789");
  EXPECT_EQ(get_setting(app, "relay_tenant_id"), "mandant-0123456789");
  auto reqs = relay.requests_to("POST /tenant/register");
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::ordered_json::parse(reqs[0].body);
  EXPECT_EQ(body.begin().key(), "geraet");
  EXPECT_EQ(body["geraet"], platform::device_name());
  EXPECT_EQ(body["version"], "0.1.7");
  EXPECT_TRUE(reqs[0].authorization.empty());
}

TEST_F(RelayTenant, AStoredTokenIsReturnedWithoutAsking) {
  ASSERT_TRUE(secrets::set_secret("relay_tenant_token", "stored"));
  EXPECT_EQ(*sync::tenant::ensure_registered(app), "stored");
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(RelayTenant, FailedRegistrationsStoreNothing) {
  struct Case {
    FakeRelay::Answer answer;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {{403, "nein"}, "Relay-Registrierung abgelehnt (HTTP 403 Zugriff verweigert)"},
      {{200, R"({"mandant":"m"})"}, "Relay-Antwort unlesbar: "},
      {{200, R"({"mandant":"m","token":7})"}, "Relay-Antwort unlesbar: "},
      {{200, R"(<html>)"}, "Relay-Antwort unlesbar: "},
  };
  for (const auto& c : cases) {
    relay.script("POST /tenant/register", c.answer);
    auto r = sync::tenant::ensure_registered(app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
    EXPECT_FALSE(*secrets::get_secret("relay_tenant_token"));
    EXPECT_FALSE(get_setting(app, "relay_tenant_id"));
  }
}

TEST_F(RelayTenant, AnAnswerThatInflatesBeyondItsCapIsRefusedAndTheNextOneIsTaken) {
  relay.script("POST /tenant/register", {200,
                                         gzip_bomb(R"({"mandant":"m","token":")", 256u << 20, R"("})"),
                                         "application/octet-stream",
                                         {{"Content-Encoding", "gzip"}}});
  auto r = sync::tenant::ensure_registered(app);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Antwort größer als 1 MiB"), std::string::npos) << r.error().text();
  EXPECT_FALSE(*secrets::get_secret("relay_tenant_token"));
  relay.script("POST /tenant/register", {200, R"({"mandant":"mandant-1","token":"tenant-token-abcdef0123456789"})"});
  auto again = sync::tenant::ensure_registered(app);
  ASSERT_TRUE(again) << again.error().text();
}

TEST_F(RelayTenant, AnUnreadableReplyIsNotQuotedInTheError) {
  relay.script("POST /tenant/register", {200, R"({"mandant":"m","token":"geheim-token-1234" oops})"});
  auto r = sync::tenant::ensure_registered(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("geheim"), std::string::npos) << r.error().text();
}

TEST_F(RelayTenant, ConcurrentRegistrationsCreateOneTenant) {
  std::vector<std::thread> threads;
  std::vector<std::string> tokens(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { tokens[i] = sync::tenant::ensure_registered(app).value_or(""); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(relay.requests_to("POST /tenant/register").size(), 1u);
  for (auto& t : tokens) EXPECT_EQ(t, "tenant-token-abcdef0123456789");
}

TEST_F(RelayTenant, AFailedRegistrationIsRetriedWithAGrowingWaitAndOnlyThenBinds) {
  // The relay is unreachable at the first start, then refuses once, then answers.
  set_setting(app, "relay_url", "http://127.0.0.1:1");
  std::vector<long> sleeps;
  int binds = 0;
  sync::tenant::run_startup(
      app,
      [&](std::chrono::seconds s) {
        sleeps.push_back(static_cast<long>(s.count()));
        if (sleeps.size() == 2) {
          set_setting(app, "relay_url", relay.base_url());
          relay.script("POST /tenant/register", {503, ""});
        }
        if (sleeps.size() == 3) relay.script("POST /tenant/register", {200, R"({"mandant":"m-1","token":"t-1"})"});
        return sleeps.size() < 10;
      },
      [&](app::AppHandle&) -> Result<std::optional<std::string>> {
        binds++;
        return std::optional<std::string>{};
      });
  EXPECT_EQ(sleeps, (std::vector<long>{3, 5, 10, 20}));
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(*secrets::get_secret("relay_tenant_token"), "t-1");
}

TEST_F(RelayTenant, TheRetryWaitStopsGrowingAtFiveMinutes) {
  relay.script("POST /tenant/register", {403, ""});
  std::vector<long> sleeps;
  sync::tenant::run_startup(
      app,
      [&](std::chrono::seconds s) {
        sleeps.push_back(static_cast<long>(s.count()));
        return sleeps.size() < 9;
      },
      [](app::AppHandle&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; });
  EXPECT_EQ(sleeps, (std::vector<long>{3, 5, 10, 20, 40, 80, 160, 300, 300}));
}

TEST_F(RelayTenant, RegisteringAnewReplacesTheTokenAndStartsUnbound) {
  ASSERT_TRUE(secrets::set_secret("relay_tenant_token", "tenant-token-alt"));
  set_setting(app, "relay_bound_ebay", "live_seller_42");
  relay.script("POST /tenant/register", {503, ""});
  EXPECT_FALSE(sync::tenant::register_anew(app));
  EXPECT_EQ(*secrets::get_secret("relay_tenant_token"), "tenant-token-alt") << "kept until a new one is there";
  EXPECT_EQ(get_setting(app, "relay_bound_ebay"), "live_seller_42");
  relay.forget_installation("tenant-token-neu-0123456789");
  auto token = sync::tenant::register_anew(app);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "tenant-token-neu-0123456789");
  EXPECT_EQ(*secrets::get_secret("relay_tenant_token"), "tenant-token-neu-0123456789");
  EXPECT_EQ(get_setting(app, "relay_bound_ebay"), "");
}

TEST_F(RelayTenant, StartupRegistersThenBinds) {
  auto [sleeps, binds] = run_startup();
  EXPECT_EQ(sleeps, (std::vector<long>{3, 20}));
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(relay.requests_to("POST /tenant/register").size(), 1u);
}

TEST_F(RelayTenant, BindingSendsTheAccessTokenWithTheTenantToken) {
  auto user = sync::tenant::bind_access_token(app, "ebay-access", "production");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(*user, "live_seller_42");
  EXPECT_EQ(get_setting(app, "relay_bound_ebay"), "live_seller_42");
  EXPECT_EQ(get_setting(app, "relay_bind_error"), "");
  auto reqs = relay.requests_to("POST /tenant/bind-ebay");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].authorization, "Bearer tenant-token-abcdef0123456789");
  EXPECT_EQ(reqs[0].body, R"({"access_token":"ebay-access","env":"production"})");
}

TEST_F(RelayTenant, BindingAnswers) {
  struct Case {
    FakeRelay::Answer answer;
    std::optional<std::string> bound;    // stored relay_bound_ebay
    std::string bind_error;              // stored relay_bind_error
    std::optional<std::string> failure;  // error text, none on success
  };
  const std::vector<Case> cases = {
      {{200, R"({})"}, "", "", std::nullopt},
      {{200, "kein json"}, "", "", std::nullopt},
      {{409, R"({"hinweis":"Konto gehört zu einer anderen Installation"})"},
       "vorher",
       "HTTP 409 Konflikt Konto gehört zu einer anderen Installation",
       "Der Relay konnte das eBay-Konto nicht zuordnen (HTTP 409 Konflikt). Konto gehört zu einer anderen "
       "Installation"},
      {{401, ""},
       "vorher",
       "HTTP 401 Nicht angemeldet ",
       "Der Relay konnte das eBay-Konto nicht zuordnen (HTTP 401 Nicht angemeldet). "},
  };
  for (const auto& c : cases) {
    set_setting(app, "relay_bound_ebay", "vorher");
    relay.script("POST /tenant/bind-ebay", c.answer);
    auto r = sync::tenant::bind_access_token(app, "a", "sandbox");
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), *c.failure);
    } else {
      ASSERT_TRUE(r);
    }
    EXPECT_EQ(get_setting(app, "relay_bound_ebay"), c.bound);
    EXPECT_EQ(get_setting(app, "relay_bind_error"), c.bind_error);
  }
}

TEST_F(RelayTenant, UnreachableRelayChangesNoBindingSetting) {
  ASSERT_TRUE(secrets::set_secret("relay_tenant_token", "t"));
  set_setting(app, "relay_url", "http://127.0.0.1:1");
  auto r = sync::tenant::bind_access_token(app, "a", "sandbox");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Relay ist nicht erreichbar.")) << r.error().text();
  EXPECT_FALSE(get_setting(app, "relay_bind_error"));
}

TEST(RelayBaseAddress, TrailingSlashesGoAndEmptyFallsBack) {
  RecordingApp app;
  EXPECT_EQ(sync::tenant::relay_url(app), config::kDefaultRelayUrl);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://relay.example//", "https://relay.example"},
      {"https://relay.example/base/", "https://relay.example/base"},
      {"", std::string(config::kDefaultRelayUrl)},
      {" https://x ", " https://x "},
  };
  for (const auto& [stored, expected] : cases) {
    set_setting(app, "relay_url", stored);
    EXPECT_EQ(sync::tenant::relay_url(app), expected) << stored;
  }
}

TEST(RelayDevice, NameIsTheTrimmedHostName) {
  char buf[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  std::string expected(parvello::text::trim(buf));
  if (expected.empty()) expected = "unbekanntes-geraet";
  EXPECT_EQ(platform::device_name(), expected);
}

TEST_F(RelayTenant, NothingToBindWithoutAccountOrInMockMode) {
  auto none = sync::tenant::bind_ebay(app);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
  FakeEbay ebay;
  set_setting(app, "ebay_use_mock", "1");
  set_setting(app, "ebay_mock_base", ebay.base());
  auto mock = sync::tenant::bind_ebay(app);
  ASSERT_TRUE(mock) << mock.error().text();
  EXPECT_FALSE(*mock);
  EXPECT_TRUE(relay.requests().empty());
}
