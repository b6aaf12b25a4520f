// A seller with a sandbox and a production eBay account: eBay's two environments are two
// loopback fakes, each logging every request with its token. A token only ever reaches
// the eBay that issued it, and an order's tracking only its own account.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "commands/ebay/ebay.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/capturing_logger.hpp"
#include "support/shipment_rows.hpp"
#include "sync/ebay_connection.hpp"
#include "sync/relay_test_helpers.hpp"
#include "sync/token_cache.hpp"

using namespace parvello;
using namespace parvello::testing_support;
using namespace std::chrono_literals;

namespace {

struct TwoEnvironments : ::testing::Test {
  FakeEbay sandbox;
  FakeEbay production;
  FakeRelay relay;  // the account binding after each sign-in
  RecordingApp app;
  ShipmentRows ships{app.db()};

  void SetUp() override {
    clear_relay_secrets();
    // The own eBay keys: tokens come straight from each environment's token endpoint.
    ASSERT_TRUE(secrets::set_secret("ebay_cert_id", "mock"));
    set_setting(app, "ebay_client_id", "mock");
    set_setting(app, "relay_url", relay.base_url());
    app.endpoints_.ebay_sandbox = app::EbayAddresses{sandbox.base(), sandbox.base()};
    app.endpoints_.ebay_production = app::EbayAddresses{production.base(), production.base()};
    sandbox.accept_code("code-sb", "rt-sandbox");
    sandbox.expect_refresh_token("rt-sandbox");
    production.accept_code("code-prd", "rt-production");
    production.expect_refresh_token("rt-production");
    const auto when = platforms::ebay::orders::ebay_time(std::chrono::system_clock::now() - 1h);
    sandbox.set_orders({ebay_order("SB-1", when, "testuser_anna", {{"L-SB", "Testartikel", "5.00"}})});
    production.set_orders({ebay_order("PR-1", when, "echter_kaeufer", {{"L-PR", "Vase", "20.00"}})});
  }
  void TearDown() override { clear_relay_secrets(); }

  void use(const std::string& env) { set_setting(app, "ebay_env", env); }
  void connect(const std::string& code) {
    auto a = app.call("ebay_connect", {{"code", code}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // The binding two seconds later runs before the next step changes the connection.
    const auto before = relay.requests_to("POST /tenant/bind-ebay").size();
    ASSERT_TRUE(relay.wait_for_requests("POST /tenant/bind-ebay", before + 1, kHangBound));
  }
  RecordingApp::Answer sync() { return app.call("sync_now"); }
  nlohmann::json status() { return app.call("ebay_get_status").value; }

  // Every token a fake received is one it issued itself (or its own refresh token).
  static void only_own_tokens(const FakeEbay& fake, const std::string& own_refresh, const char* which) {
    const auto issued = fake.issued_tokens();
    const std::set<std::string> own(issued.begin(), issued.end());
    for (const auto& r : fake.requests()) {
      const std::string auth = r.header("authorization");
      if (auth.starts_with("Bearer ")) {
        EXPECT_TRUE(own.contains(auth.substr(7))) << which << " " << r.path;
      }
      if (r.param("grant_type") == "refresh_token") {
        EXPECT_EQ(r.param("refresh_token"), own_refresh) << which;
      }
    }
  }
  std::int64_t order_id(const std::string& external) {
    return std::stoll(ships.value("SELECT id FROM orders WHERE external_id = '" + external + "'"));
  }
  // A bought shipment holding the order's item.
  std::int64_t shipment_of(const std::string& external) {
    const auto o = order_id(external);
    const std::int64_t buyer = std::stoll(ships.value("SELECT buyer_id FROM orders WHERE id = " + std::to_string(o)));
    const std::int64_t s = ships.shipment(buyer, std::nullopt, "purchased");
    ships.set(s, "tracking_number = 'TRK" + external.substr(0, 2) + "', carrier = 'dhl'");
    ships.link(std::stoll(ships.value("SELECT id FROM order_items WHERE order_id = " + std::to_string(o))), s);
    return s;
  }
  static std::size_t fulfilments(const FakeEbay& fake) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.ends_with("/shipping_fulfillment") ? 1 : 0;
    return n;
  }
};

TEST_F(TwoEnvironments, ATokenOnlyGoesToTheEbayThatIssuedItAndTheOtherEnvironmentIsNotConnected) {
  connect("code-sb");
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(sandbox.order_requests(), 1);

  // Production chosen, the keychain still holds the sandbox's token: not connected, silent.
  use("production");
  EXPECT_FALSE(status()["connected"]);
  auto none = sync();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden.");
  EXPECT_TRUE(production.requests().empty());

  connect("code-prd");
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(production.order_requests(), 1);
  EXPECT_EQ(status()["account_name"], "Verkäuferkonto");

  // Back to the sandbox without signing in again: the production token stays home, also
  // after a restart emptied the token cache.
  use("sandbox");
  app.token_cache().clear();
  sandbox.clear_log();
  production.clear_log();
  EXPECT_FALSE(status()["connected"]);
  EXPECT_TRUE(status()["account_name"].is_null());
  EXPECT_FALSE(sync().ok);
  EXPECT_TRUE(sandbox.requests().empty()) << "the sandbox never sees the production token";
  EXPECT_TRUE(production.requests().empty());

  // Production again: it signs in afresh with its own refresh token.
  use("production");
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(production.requests_to("/identity/v1/oauth2/token").size(), 1u);
  only_own_tokens(sandbox, "rt-sandbox", "sandbox");
  only_own_tokens(production, "rt-production", "production");
}

TEST_F(TwoEnvironments, TrackingGoesOnlyToTheOrdersOwnAccountOrNamesIt) {
  connect("code-sb");
  ASSERT_TRUE(sync().ok);
  const auto sandbox_parcel = shipment_of("SB-1");
  use("production");
  connect("code-prd");
  ASSERT_TRUE(sync().ok);
  const auto production_parcel = shipment_of("PR-1");

  // The sandbox order while production is connected: named, and nothing sent anywhere.
  sandbox.clear_log();
  production.clear_log();
  auto refused = app.call("report_shipment_tracking", {{"shipmentId", sandbox_parcel}});
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(
      "Die Bestellung gehört zum Sandbox-Konto, das gerade nicht verbunden ist — "))
      << refused.value;
  EXPECT_TRUE(sandbox.requests().empty());
  EXPECT_TRUE(production.requests().empty()) << "not even a token refresh";
  EXPECT_EQ(ships.column(sandbox_parcel, "tracking_reported"), "0");

  // The production order goes to production.
  auto reported = app.call("report_shipment_tracking", {{"shipmentId", production_parcel}});
  ASSERT_TRUE(reported.ok) << reported.value.dump();
  EXPECT_EQ(fulfilments(production), 1u);
  EXPECT_EQ(production.requests().back().path, "/sell/fulfillment/v1/order/PR-1/shipping_fulfillment");

  // Signed in to the sandbox again: a real buyer's order is never reported to it.
  use("sandbox");
  connect("code-sb");
  production.clear_log();
  auto real = app.call("report_shipment_tracking", {{"shipmentId", production_parcel}});
  ASSERT_FALSE(real.ok);
  EXPECT_TRUE(real.value.get<std::string>().starts_with(
      "Die Bestellung gehört zum Verkäuferkonto, das gerade nicht verbunden ist"))
      << real.value;
  EXPECT_EQ(fulfilments(sandbox), 0u);
  auto own = app.call("report_shipment_tracking", {{"shipmentId", sandbox_parcel}});
  ASSERT_TRUE(own.ok) << own.value.dump();
  EXPECT_EQ(fulfilments(sandbox), 1u);
  EXPECT_TRUE(production.requests().empty());
  only_own_tokens(sandbox, "rt-sandbox", "sandbox");
  only_own_tokens(production, "rt-production", "production");
}

TEST_F(TwoEnvironments, SandboxOrdersGetTestDocuments) {
  for (auto [k, v] : {std::pair{"sender_name", "Max Muster"},
                      {"sender_street", "Hauptstr. 5"},
                      {"sender_postal_code", "12345"},
                      {"sender_city", "Berlin"},
                      {"invoice_tax_mode", "kleinunternehmer"}})
    set_setting(app, k, v);
  connect("code-sb");
  ASSERT_TRUE(sync().ok);
  use("production");
  connect("code-prd");
  ASSERT_TRUE(sync().ok);
  auto buyer_of = [&](const std::string& o) {
    return std::stoll(ships.value("SELECT buyer_id FROM orders WHERE external_id = '" + o + "'"));
  };
  struct Case {
    std::string order, kind, number;
    bool test_data;
  } cases[] = {
      {"SB-1", "invoice", "TEST-RE-", true},
      {"SB-1", "delivery_note", "TEST-LS-", true},
      {"PR-1", "invoice", "RE-", false},
  };
  for (const auto& c : cases) {
    auto doc = app.call("create_document", {{"kind", c.kind}, {"buyerId", buyer_of(c.order)}});
    ASSERT_TRUE(doc.ok) << c.order << " " << doc.value.dump();
    EXPECT_TRUE(doc.value["number"].get<std::string>().starts_with(c.number)) << doc.value["number"];
    EXPECT_EQ(doc.value["test_data"], c.test_data) << c.order << " " << c.kind;
  }
}

// A file as an older version left it, at the next start. Both environments shared the one
// token, and the keychain holds the last sign-in's, of either environment: the row created
// or synchronised last keeps it only where the settings choose its environment; otherwise
// neither eBay is connected until the seller signs in again. One active row stays as it
// was. The test server's row keeps its switch whatever happens.
TEST(OneConnection, AnOlderVersionsActiveRowsKeepOnlyASignInWhoseEnvironmentIsKnown) {
  constexpr std::int64_t kSandbox = 11, kProduction = 22, kMock = 33;
  struct Row {
    bool active;
    const char* created;
    const char* synced;  // none: never synchronised
  };
  struct Case {
    const char* what;
    const char* ebay_env;  // none: never chosen (the sandbox)
    std::optional<Row> sandbox, production;
    bool mock_active;
    std::vector<std::int64_t> active_after;
    bool warned;
  };
  const char* nov = "2026-11-01 10:00:00";
  const char* nov20 = "2026-11-20 10:00:00";
  const char* dec = "2026-12-01 10:00:00";
  const char* dec10 = "2026-12-10 10:00:00";
  const char* dec12 = "2026-12-12 09:00:00";
  const auto on = [](const char* created, const char* synced) { return Row{true, created, synced}; };
  const auto off = [](const char* created, const char* synced) { return Row{false, created, synced}; };
  const char* prd = "production";
  const std::vector<Case> cases = {
      {"one row active, the other chosen", prd, on(nov, nov20), off(dec, dec10), true, {kSandbox, kMock}, false},
      {"one row active, none chosen", nullptr, off(dec, nullptr), on(nov, nullptr), false, {kProduction}, false},
      {"production newest and chosen", prd, on(nov, nov20), on(dec, dec10), true, {kProduction, kMock}, false},
      {"sandbox synced last and chosen", "sandbox", on(nov, dec12), on(dec, dec10), true, {kSandbox, kMock}, false},
      {"never synced, newest chosen", prd, on(nov, nullptr), on(dec, nullptr), false, {kProduction}, false},
      {"production newest, sandbox chosen", nullptr, on(nov, nov20), on(dec, dec10), true, {kMock}, true},
      {"sandbox newest, production chosen", prd, on(nov, dec12), on(dec, dec10), false, {}, true},
      {"no sign-in rows", prd, std::nullopt, std::nullopt, true, {kMock}, false},
  };
  auto* log = capturing_logger();
  const auto warnings_since = [&](std::size_t from) {
    std::vector<std::string> found;
    if (!log) return found;
    const auto lines = log->lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find("keiner Umgebung sicher zuordnen") != std::string::npos) found.push_back(lines[i]);
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingApp app;
    if (c.ebay_env) set_setting(app, "ebay_env", c.ebay_env);
    {
      auto g = app.db().lock();
      SQLite::Statement q(
          g.conn(),
          "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active, created_at, "
          "last_sync_at) VALUES (?1, 'ebay', 'EBAY_DE', ?2, ?3, ?4, ?5, ?6)");
      const auto insert = [&](std::int64_t id, std::string_view name, const char* ref, const Row& r) {
        q.reset();
        q.bind(1, id);
        q.bind(2, std::string(name));
        q.bind(3, ref);
        q.bind(4, r.active ? 1 : 0);
        q.bind(5, r.created);
        if (r.synced)
          q.bind(6, r.synced);
        else
          q.bind(6);
        q.exec();
      };
      if (c.sandbox) insert(kSandbox, sync::connection::kSandboxAccount, "ebay_refresh_token", *c.sandbox);
      if (c.production) insert(kProduction, sync::connection::kProductionAccount, "ebay_refresh_token", *c.production);
      insert(kMock, "Mock-Server", "mock", Row{c.mock_active, nov, "2026-12-31 10:00:00"});
    }
    const std::size_t logged = log ? log->lines().size() : 0;
    app.reopen_db();  // the next start
    const auto active_ids = [&] {
      auto g = app.db().lock();
      std::vector<std::int64_t> ids;
      SQLite::Statement q(g.conn(), "SELECT id FROM accounts WHERE active <> 0 ORDER BY id");
      while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
      return ids;
    };
    EXPECT_EQ(active_ids(), c.active_after);
    if (log) {
      const auto warned = warnings_since(logged);
      EXPECT_EQ(warned.size(), c.warned ? 1u : 0u);
      for (const auto& line : warned) EXPECT_NE(line.find("bitte erneut bei eBay anmelden"), std::string::npos);
    }
    // The start after that finds one connection or none and changes nothing.
    {
      auto g = app.db().lock();
      auto again = sync::connection::keep_one_connected(g.conn());
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(*again, 0);
    }
    EXPECT_EQ(active_ids(), c.active_after);
  }
}

}  // namespace
