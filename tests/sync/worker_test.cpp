// The sync worker: account and token choice, intervals, the loop's passes and back-off.
#include "sync/worker.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <thread>

#include "config/endpoints.hpp"
#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/auth.hpp"
#include "platforms/ebay/orders.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/push_link.hpp"
#include "sync/token_cache.hpp"

namespace parvello::sync::worker {
namespace {

using namespace std::chrono_literals;
using platforms::ebay::auth::Direct;
using platforms::ebay::auth::EbayEnv;
using platforms::ebay::auth::Relay;
using platforms::ebay::auth::TokenSet;
using testing_support::ebay_order;
using testing_support::FakeEbay;
using testing_support::RecordingApp;

// A failed write is a fatal failure, but ASSERT only leaves this helper: the calling test still
// runs its next lines.
void set(app::AppHandle& app, const char* key, const std::string& value) {
  ASSERT_TRUE(db::settings::write(app.db(), key, value));
}

// Takes several statements separated by semicolons, which the fixtures below use to insert rows in
// foreign key order. The database lock is held only until this returns.
void exec(app::AppHandle& app, const std::string& sql) {
  auto g = app.db().lock();
  g.conn().exec(sql);
}

// Counts everything recorded since the app was built, not since the last pass. Expected numbers
// therefore add up over a test: four failing passes give four events.
int count_events(const RecordingApp& app, const std::string& name) {
  int n = 0;
  for (const auto& e : app.events())
    if (e.name == name) ++n;
  return n;
}

// The keychain entries this area reads start and end absent.
class WithKeychain : public ::testing::Test {
 protected:
  // Keychain entries are reached through free functions and do not go away with the app member, so
  // they are removed on both sides of a test. If clearing fails here, the test body does not run.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ASSERT_TRUE(secrets::delete_secret("ebay_refresh_token"));
    ASSERT_TRUE(secrets::delete_secret("ebay_cert_id"));
  }
  // Follows two steps: the keychain is read first, without the database lock, and the lock is
  // taken only for the settings and account lookup. The result has two layers: an error means the
  // lookup failed, while a success holding an empty optional means there is nothing to sync.
  Result<std::optional<SyncConfig>> config() {
    const auto keys = read_keychain_keys();
    auto g = app.db().lock();
    return load_config(g.conn(), keys);
  }
  // Same order as config(), but stops at the choice of token source and needs no account row, so
  // it can be tested on settings and the cert id alone.
  Result<platforms::ebay::auth::TokenBackend> backend() {
    const auto keys = read_keychain_keys();
    auto g = app.db().lock();
    return token_backend(g.conn(), keys.cert_id);
  }
  RecordingApp app;
};

using WorkerConfig = WithKeychain;

TEST_F(WorkerConfig, WithoutAnActiveAccountOrItsRefreshTokenThereIsNothingToSync) {
  auto none = config();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The row leaves the active flag to the column default, which counts as active, as
  // ConnectedAccount relies on too. What is missing now is only the keychain entry, which SetUp
  // removed.
  exec(app,
       "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
       "'Sandbox-Konto', 'ebay_refresh_token')");
  auto no_token = config();
  ASSERT_TRUE(no_token);
  EXPECT_FALSE(*no_token);
}

TEST_F(WorkerConfig, EachEnvironmentSyncsItsOwnActiveAccount) {
  // Three rows are active at once and the mock row has the lowest id, so picking the first active
  // eBay row would return account 1 in both environments. Different marketplaces and cursors show
  // which row each value came from.
  exec(app,
       "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active, last_sync_at) VALUES "
       "(1, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock', 1, NULL), "
       "(2, 'ebay', 'EBAY_FR', 'Alt', 'x', 0, NULL), "
       "(3, 'ebay', 'EBAY_AT', 'Verkäuferkonto', 'ebay_refresh_token', 1, '2024-05-01 18:30:05'), "
       "(4, 'ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token', 1, NULL)");
  ASSERT_TRUE(secrets::set_secret("ebay_refresh_token", "rt-real"));
  set(app, "ebay_env", "production");
  auto cfg = config();
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_TRUE(*cfg);
  EXPECT_EQ((*cfg)->account_id, 3);
  EXPECT_EQ((*cfg)->adapter.marketplace, "EBAY_AT");
  EXPECT_EQ((*cfg)->adapter.refresh_token, "rt-real");
  EXPECT_EQ((*cfg)->adapter.env, EbayEnv::production());
  // Loading the configuration makes no token request; the access token stays unset until
  // ebay_adapter() obtains one.
  EXPECT_FALSE((*cfg)->adapter.tokens);
  EXPECT_EQ(to_db_time(*(*cfg)->cursor), "2024-05-01 18:30:05");

  // Back in the sandbox: the sandbox row, with its own cursor, whatever the ids.
  set(app, "ebay_env", "Production");
  // The setting is compared exactly: with a capital P it does not mean production, and the sandbox
  // is used.
  auto sandbox = config();
  ASSERT_TRUE(sandbox && *sandbox);
  EXPECT_EQ((*sandbox)->adapter.env, EbayEnv::sandbox());
  EXPECT_EQ((*sandbox)->account_id, 4);
  EXPECT_EQ((*sandbox)->adapter.marketplace, "EBAY_DE");
  EXPECT_FALSE((*sandbox)->cursor);
  // An inactive row of the environment counts as no account.
  exec(app, "UPDATE accounts SET active = 0 WHERE id = 4");
  auto none = config();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(WorkerConfig, MockModeReactivatesTheTestAccountAndFallsBackToTheDefaultAddress) {
  set(app, "ebay_use_mock", "1");
  set(app, "ebay_mock_base", "   ");
  // No account was inserted and no keychain entry is set, so the account row and the "mock"
  // credentials all come from mock mode itself. An address of blanks counts as none.
  auto cfg = config();
  ASSERT_TRUE(cfg && *cfg);
  EXPECT_EQ((*cfg)->adapter.env.api_base(), "http://127.0.0.1:8787");
  EXPECT_EQ((*cfg)->adapter.refresh_token, "mock");
  EXPECT_EQ((*cfg)->adapter.marketplace, "EBAY_DE");
  const auto* direct = std::get_if<Direct>(&(*cfg)->adapter.backend);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->client_id, "mock");
  EXPECT_EQ(direct->cert_id, "mock");

  // Switching the row off checks that the next load turns the same row on again instead of adding
  // a second one: the account id below must not change. The trailing slash of the new address is
  // dropped as well.
  exec(app, "UPDATE accounts SET active = 0");
  set(app, "ebay_mock_base", "http://127.0.0.1:9999/");
  auto again = config();
  EXPECT_EQ((*again)->adapter.env.api_base(), "http://127.0.0.1:9999");
  EXPECT_EQ((*again)->account_id, (*cfg)->account_id);
  auto g = app.db().lock();
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT active FROM accounts"), 1);
}

// A stored cert id means direct access unless the relay switch is "1"; without a cert id the relay
// is used. Unset and empty differ for the client id: unset gives the built-in one, empty stays
// empty, hence ":cert". For the relay address both give the default, and another address is kept
// as written, slash included.
TEST_F(WorkerConfig, TheTokenBackendFollowsTheRelaySwitchTheCertIdAndTheRelayAddress) {
  struct Case {
    std::optional<std::string> via_relay, cert, client_id, relay_url;
    bool direct;
    std::string expected;  // client id:cert, or the relay address
  } cases[] = {
      {std::nullopt, "cert", std::nullopt, std::nullopt, true,
       std::string(platforms::ebay::auth::kBuiltInClientId) + ":cert"},
      {"0", "cert", "", std::nullopt, true, ":cert"},
      {"1", "cert", "id", std::nullopt, false, std::string(config::kDefaultRelayUrl)},
      {std::nullopt, std::nullopt, "id", "https://r.example/", false, "https://r.example/"},
      {std::nullopt, std::nullopt, "id", "", false, std::string(config::kDefaultRelayUrl)},
  };
  for (const auto& c : cases) {
    // The cases share one app and one keychain, so both are emptied first. Otherwise the cert id
    // of the third case would remain for the fourth, which would then go direct instead of through
    // the relay.
    exec(app, "DELETE FROM settings");
    clear();
    if (c.via_relay) set(app, "ebay_auth_via_relay", *c.via_relay);
    if (c.client_id) set(app, "ebay_client_id", *c.client_id);
    if (c.relay_url) set(app, "relay_url", *c.relay_url);
    if (c.cert) {
      ASSERT_TRUE(secrets::set_secret("ebay_cert_id", *c.cert));
    }
    auto b = backend();
    ASSERT_TRUE(b) << b.error().text();
    // Must be fatal: std::get on the alternative not held throws, which would end the whole table
    // instead of naming the failed case.
    ASSERT_EQ(std::holds_alternative<Direct>(*b), c.direct) << c.expected;
    if (c.direct) {
      EXPECT_EQ(std::get<Direct>(*b).client_id + ":" + std::get<Direct>(*b).cert_id, c.expected);
    } else {
      EXPECT_EQ(std::get<Relay>(*b).relay_url, c.expected);
    }
  }
}

class ConnectedAccount : public WithKeychain {
 protected:
  void SetUp() override {
    // The base class has to run first, because it deletes the refresh token that is stored a few
    // lines below.
    WithKeychain::SetUp();
    exec(app,
         "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
         "'Sandbox-Konto', 'ebay_refresh_token')");
    ASSERT_TRUE(secrets::set_secret("ebay_refresh_token", "rt-real"));
    relay.expect_refresh_token("rt-real");
  }
  // The same fake serves as the relay here: token requests arrive at its /ebay/oauth/token path.
  // No cert id is stored in these tests, so the backend choice falls on the relay.
  FakeEbay relay;
};

TEST_F(ConnectedAccount, EbayAdapterRefreshesThroughTheRelayAndReusesTheCachedToken) {
  set(app, "relay_url", relay.base() + "/");
  auto first = ebay_adapter(app);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->tokens->access_token, "at-1");
  auto second = ebay_adapter(app);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->tokens->access_token, "at-1");
  auto log = relay.requests_to("/ebay/oauth/token");
  // One logged request for two calls shows that the second token came from the cache and not from
  // another refresh that happened to succeed.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].param("env"), "sandbox");
  EXPECT_EQ(log[0].param("refresh_token"), "rt-real");
  EXPECT_EQ(app.token_cache().get(TokenScope::of(EbayEnv::sandbox(), "rt-real"))->access_token, "at-1");
}

TEST_F(ConnectedAccount, AnUnencryptedRelayNeverReceivesTheRefreshToken) {
  set(app, "relay_url", "http://relay.parvello.app");
  auto r = ebay_adapter(app);
  ASSERT_FALSE(r);
  // The text has to name the missing encryption, since an unreachable host would make the call
  // fail too. The empty cache then shows that no token was obtained.
  EXPECT_NE(r.error().text().find("nicht verschlüsselt"), std::string::npos) << r.error().text();
  EXPECT_FALSE(app.token_cache().get(TokenScope::of(EbayEnv::sandbox(), "rt-real")));
}

TEST_F(ConnectedAccount, ARefusedRefreshLeavesTheCacheAsItWas) {
  set(app, "relay_url", relay.base());
  const auto scope = TokenScope::of(EbayEnv::sandbox(), "rt-real");
  // With 60 s left this token is too close to its end for ebay_adapter() to reuse: the call fails
  // below, so it did try a refresh. The cache itself still hands the token out, which is how the
  // last check can find it.
  app.token_cache().put(scope, TokenSet{"alt", std::nullopt, std::chrono::system_clock::now() + 60s});
  relay.script_token_answer({400, R"({"error":"invalid_grant"})"});
  auto r = ebay_adapter(app);
  ASSERT_FALSE(r);
  // invalid_grant: the refresh token is refused for good, and the seller is told to sign in anew.
  EXPECT_EQ(r.error().text(), platforms::ebay::auth::kSignInRefusedText);
  EXPECT_EQ(app.token_cache().get(scope)->access_token, "alt");
}

TEST(TokenCacheScope, ATokenIsOnlyHandedBackForItsOwnEnvironmentServerAndAccount) {
  TokenCache cache;
  const auto sandbox = TokenScope::of(EbayEnv::sandbox(), "rt-1");
  cache.put(sandbox, TokenSet{"t1", std::nullopt, std::chrono::system_clock::now() + 1h});
  EXPECT_EQ(cache.get(sandbox)->access_token, "t1");
  // Each lookup changes one part of the scope: the environment, the refresh token, then the
  // server. A match on the other parts is not enough.
  EXPECT_FALSE(cache.get(TokenScope::of(EbayEnv::production(), "rt-1")));
  EXPECT_FALSE(cache.get(TokenScope::of(EbayEnv::sandbox(), "rt-2")));
  EXPECT_FALSE(cache.get(TokenScope::of(EbayEnv::mock("http://127.0.0.1:1"), "rt-1")));
  EXPECT_NE(TokenScope::of(EbayEnv::mock("http://127.0.0.1:1"), "mock"),
            TokenScope::of(EbayEnv::mock("http://127.0.0.1:2"), "mock"));

  // Forgetting names the token it means and does nothing if another one is stored, so a late call
  // about a replaced token cannot remove its successor.
  cache.forget(sandbox, "other");
  EXPECT_TRUE(cache.get(sandbox));
  cache.forget(sandbox, "t1");
  EXPECT_FALSE(cache.get(sandbox));
}

TEST(WorkerIntervals, SettingsAreReadAsDecimalIntegersAndKeptInTheirRange) {
  // Unreadable text gives the default, while a readable number outside the range moves to the
  // nearest limit. So "0" becomes 5 and 15, and 18446744073709551615, the largest 64-bit value,
  // becomes 3600 and 86400. One more than that no longer fits and counts as unreadable, giving 15
  // and 300. A leading plus is accepted; a leading blank or a trailing letter is not.
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t active, idle;
  } cases[] = {
      {std::nullopt, 15, 300},
      {"+20", 20, 20},
      {"20s", 15, 300},
      {"-5", 15, 300},
      {"", 15, 300},
      {"+", 15, 300},
      {"0", 5, 15},
      {"18446744073709551615", 3600, 86400},
      {"18446744073709551616", 15, 300},
      {" 20", 15, 300},
      {"600", 600, 600},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> v;
    // The view points into the string held by the case table, which outlives both reads below.
    if (c.stored) v = *c.stored;
    EXPECT_EQ(read_interval(v, kActiveDefault, kActiveMin, kActiveMax), c.active) << c.stored.value_or("<none>");
    EXPECT_EQ(read_interval(v, kIdleDefault, kIdleMin, kIdleMax), c.idle) << c.stored.value_or("<none>");
  }
}

TEST(WorkerIntervals, ActiveWhileTheOpenSessionsNewestOrderIsUnderFourHoursOld) {
  RecordingApp app;
  const TimePoint now = *from_db_time("2024-05-01 20:00:00");
  // Locks for one reading only, so exec() and set() can take the lock between the steps. The clock
  // is the fixed 20:00 above, which puts the four-hour limit at exactly 16:00.
  auto interval = [&] {
    auto g = app.db().lock();
    return poll_interval_secs(g.conn(), now);
  };
  EXPECT_EQ(interval(), 300u);
  exec(app,
       "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', "
       "'K', 'k'); INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b'); "
       "INSERT INTO sessions (id, title, started_at) VALUES (1, 'S', '2024-05-01 10:00:00'); "
       "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
       "raw_json) VALUES (1, 1, 1, 'o', '2024-05-01 16:01:00', 'paid', '{}')");
  EXPECT_EQ(interval(), 15u);  // 3 h 59 min old
  exec(app, "UPDATE orders SET created_at_remote = '2024-05-01 16:00:00'");
  EXPECT_EQ(interval(), 300u);  // exactly 4 h
  exec(app, "UPDATE orders SET created_at_remote = '2024-05-02 08:00:00'");
  EXPECT_EQ(interval(), 15u);  // in the future
  exec(app, "UPDATE orders SET created_at_remote = 'gestern'");
  EXPECT_EQ(interval(), 300u);
  exec(app, "UPDATE orders SET created_at_remote = '1700-01-01 00:00:00'");
  EXPECT_EQ(interval(), 300u);  // centuries old, further back than nanoseconds reach
  exec(app,
       "UPDATE orders SET created_at_remote = '2024-05-01 19:00:00'; UPDATE sessions SET ended_at = '2024-05-01 "
       "19:00:00'");
  EXPECT_EQ(interval(), 300u);  // no open session
  set(app, "sync_interval_idle", "1000");
  EXPECT_EQ(interval(), 1000u);
}

class WorkerPass : public ::testing::Test {
 protected:
  // The same state goes into each call, so failures counted by one pass affect the sleep returned
  // by the next, as in the real loop.
  std::chrono::seconds pass() { return worker_pass(app, state, system_clock()); }
  RecordingApp app;
  LoopState state;
};

TEST_F(WorkerPass, EachModeSyncsOrWaitsAsItShould) {
  // Only "batch" and "manual" hold back the sync; an unset, differently capitalised or unknown
  // mode still syncs.
  struct Case {
    std::optional<std::string> mode;
    bool syncs;
  } cases[] = {{std::nullopt, true}, {"poll", true},    {"push", true},     {"Push", true},
               {"batch", false},     {"manual", false}, {"irgendwas", true}};
  for (const auto& c : cases) {
    RecordingApp fresh;
    // With the stream down, push mode would poll at the active pace and return 15 s. Marking it up
    // lets each mode be checked against the same 120 s.
    fresh.push_link().set_connected(true);
    if (c.mode) set(fresh, "trigger_mode", *c.mode);
    set(fresh, "sync_interval_idle", "120");
    LoopState s;
    const auto sleep = worker_pass(fresh, s, system_clock());
    EXPECT_EQ(sleep, 120s) << c.mode.value_or("<none>");
    // There is no account in these apps, yet a syncing pass still reports its status and counts no
    // failure: having nothing to sync is a success.
    EXPECT_EQ(count_events(fresh, "sync-status"), c.syncs ? 1 : 0) << c.mode.value_or("<none>");
    EXPECT_EQ(s.failures, 0u);
  }
}

TEST_F(WorkerPass, PushModeSleepsTheIdleIntervalWhileTheStreamIsUpEvenRightAfterASale) {
  set(app, "trigger_mode", "push");
  app.push_link().set_connected(true);
  exec(app,
       "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', "
       "'K', 'k'); INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b'); "
       "INSERT INTO sessions (id, title, started_at) VALUES (1, 'S', datetime('now')); "
       "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
       "raw_json) VALUES (1, 1, 1, 'o', datetime('now'), 'paid', '{}')");
  EXPECT_EQ(pass(), 300s);
  set(app, "trigger_mode", "poll");
  // Same orders, same open session: only the mode changed. This shows that the sale just made does
  // call for the active interval, and that push mode ignored it above.
  EXPECT_EQ(pass(), 15s);
}

TEST_F(WorkerPass, PushModePollsAtTheActiveIntervalWhileTheStreamIsNotUp) {
  // No sale for days: polling still runs at the active pace while push cannot deliver.
  set(app, "trigger_mode", "push");
  set(app, "sync_interval_active", "7");
  // Without any order, poll mode would sleep the idle 300 s. The 7 s therefore come from the link
  // being down, not from a recent sale.
  EXPECT_EQ(pass(), 7s) << "never connected";
  app.push_link().set_connected(true);
  EXPECT_EQ(pass(), 300s);
  app.push_link().set_connected(false);
  EXPECT_EQ(pass(), 7s) << "dropped";
}

TEST(PushLinkSleep, ADropEndsTheWorkersSleepAtOnceAndNothingElseDoes) {
  RecordingApp app;
  auto& link = app.push_link();
  link.set_connected(true);
  // Runs the action on a second thread 100 ms into the sleep and returns how long the sleep took.
  // The thread is joined before returning because it uses the action by reference.
  auto slept = [&](std::chrono::milliseconds sleep, const std::function<void()>& meanwhile) {
    const auto start = std::chrono::steady_clock::now();
    std::thread t([&] {
      std::this_thread::sleep_for(100ms);
      meanwhile();
    });
    link.sleep(sleep, app.runtime().stop_token());
    t.join();
    return std::chrono::steady_clock::now() - start;
  };
  // Ten minutes would only pass if the drop did not wake it.
  EXPECT_LT(slept(10min, [&] { link.set_connected(false); }), 10min);
  // The drop in the call before left the link down, so this is a real change from down to up, and
  // the full 300 ms must still pass.
  EXPECT_GE(slept(300ms, [&] { link.set_connected(true); }), 300ms) << "coming up does not wake the worker";
}

TEST_F(WorkerPass, FromTheThirdFailureInARowItSleepsFourTimesAsLongUntilASuccess) {
  FakeEbay fake;
  set(app, "ebay_use_mock", "1");
  set(app, "ebay_mock_base", "http://127.0.0.1:1");
  set(app, "sync_interval_idle", "100");
  // Nothing is expected to answer at port 1, so each pass fails. Failures one and two keep the 100
  // s interval, three and four give 4 x 100 = 400 s. Once the address points to the fake, a single
  // success resets the count to 0 and the sleep to 100 s.
  EXPECT_EQ(pass(), 100s);
  EXPECT_EQ(pass(), 100s);
  EXPECT_EQ(pass(), 400s);
  EXPECT_EQ(pass(), 400s);
  EXPECT_EQ(state.failures, 4u);
  EXPECT_EQ(count_events(app, "sync-error"), 4);
  auto events = app.events();
  // The iterator points into the local copy of the events, so that copy has to stay alive while
  // the payload is read.
  const auto error_event = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name == "sync-error"; });
  EXPECT_TRUE(error_event->payload.get<std::string>().starts_with("eBay ist nicht erreichbar."));

  set(app, "ebay_mock_base", fake.base());
  EXPECT_EQ(pass(), 100s);
  EXPECT_EQ(state.failures, 0u);
}

// An application whose shared state cannot be reached once, and whose event delivery
// fails: one broken pass must not end the worker, and a lost event is no failure.
class FlakyApp final : public app::AppHandle {
 public:
  db::Db* db_state() override {
    // Only the first call throws, so the first pass breaks before it reaches any setting and later
    // passes find the database.
    if (++db_calls == 1) throw std::runtime_error("Zustand weg");
    return inner.db_state();
  }
  TokenCache* token_cache_state() override { return inner.token_cache_state(); }
  shipping::InFlight* in_flight_state() override { return inner.in_flight_state(); }
  void emit(std::string_view event, const Json& payload) override {
    // Recorded first, thrown afterwards: the test can count a status event even though its
    // delivery failed.
    inner.emit(event, payload);
    if (event == "sync-status") throw std::runtime_error("Fenster weg");
  }
  const std::filesystem::path& data_dir() const override { return inner.data_dir(); }
  std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }
  platform::Opener& opener() override { return inner.opener(); }
  runtime::Runtime& runtime() override { return inner.runtime(); }
  RecordingApp inner;
  int db_calls = 0;
};

TEST(WorkerLoop, APassThatThrowsCountsAsAFailureAndTheLoopGoesOn) {
  FlakyApp app;
  std::vector<std::chrono::seconds> sleeps;
  // The callback stands in for sleeping, and returning false ends the loop. It does so on the
  // third call, which makes exactly three passes without waiting.
  run_loop(app, system_clock(), [&](std::chrono::seconds d) {
    sleeps.push_back(d);
    return sleeps.size() < 3;
  });
  // The first pass failed before it could read the interval; the next two synced.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{300s, 300s, 300s}));
  EXPECT_EQ(count_events(app.inner, "sync-error"), 1);
  EXPECT_EQ(count_events(app.inner, "sync-status"), 2);
  const auto events = app.inner.events();
  EXPECT_EQ(events.front().payload, "Unerwarteter Fehler im Abgleich: Zustand weg");
}

TEST(WorkerLoop, EndToEndInMockModeTheWorkerStoresNumbersAndQueuesEverySale) {
  RecordingApp app;
  FakeEbay fake;
  set(app, "ebay_use_mock", "1");
  set(app, "ebay_mock_base", fake.base());
  const auto now = std::chrono::system_clock::now();
  auto at = [&](std::chrono::minutes ago) { return platforms::ebay::orders::ebay_time(now - ago); };
  // There are two buyers and three items to begin with, and no session exists yet. B carries a
  // second time of two minutes ago, which brings it back in the next pass, while A at 30 minutes
  // lies outside the overlap.
  fake.set_orders(
      {ebay_order("A", at(30min), "anna", {{"A-1"}, {"A-2"}}), ebay_order("B", at(20min), "bob", {{"B-1"}}, at(2min))});

  std::vector<std::chrono::seconds> sleeps;
  run_loop(app, system_clock(), [&](std::chrono::seconds d) {
    sleeps.push_back(d);
    // The new sale is added between the passes, so only the second one can find it. It comes from
    // a buyer who is already stored.
    if (sleeps.size() == 1) fake.add_order(ebay_order("C", at(1min), "anna", {{"C-1"}}));
    return sleeps.size() < 2;
  });

  // The first pass runs at once and stores sales of minutes ago: from then on the worker
  // polls at the active interval, the first sleep included.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{15s, 15s}));
  auto g = app.db().lock();
  // Builds one word per item: external id, sequence number, session and label mark, such as
  // A-1#1@1+label. The left join keeps an item without a print job in the list, where it would
  // lack the mark, and an item queued twice would show up twice.
  SQLite::Statement q(g.conn(),
                      "SELECT group_concat(x, ' ') FROM (SELECT i.external_id || '#' || i.sequence_no || '@' || "
                      "o.session_id || (CASE WHEN j.id IS NULL THEN '' ELSE '+label' END) AS x FROM order_items i "
                      "JOIN orders o ON o.id = i.order_id LEFT JOIN print_jobs j ON j.kind = 'item_label' AND "
                      "j.ref_id = i.id ORDER BY i.sequence_no)");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "A-1#1@1+label A-2#2@1+label B-1#3@1+label C-1#4@1+label");
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM sessions"), 1);
  // A, B and C come from anna, bob and anna again, so the third order must reuse the buyer stored
  // with the first.
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(DISTINCT buyer_id) FROM orders"), 2);

  std::vector<std::string> names;
  for (const auto& e : app.events()) names.push_back(e.name);
  // In each pass the order event comes before the status event, which puts the second pass's
  // counts at index 2.
  EXPECT_EQ(names, (std::vector<std::string>{"orders-updated", "sync-status", "orders-updated", "sync-status"}));
  // The second pass re-fetched B inside the 300 s overlap: unchanged, so not counted.
  EXPECT_EQ(app.events()[2].payload.dump(),
            R"({"new_orders":1,"new_items":1,"updated_orders":0,"enqueued_labels":1,"skipped_orders":0})");
}

}  // namespace
}  // namespace parvello::sync::worker
