// The push listener against a relay that stumbles: stalls, drops mid-event, refuses the
// stream, forgets the installation, answers with a web page, floods; and the push test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/push/push.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/push.hpp"
#include "sync/push_link.hpp"
#include "sync/relay_test_helpers.hpp"

using namespace parvello;
using namespace parvello::testing_support;
using Relay = testing_support::FakeRelay;
using namespace std::chrono_literals;

namespace {

// The listener runs on its own thread while the test body steers the relay. The sleep hook notes
// each wait without waiting and tells the listener whether to go on, so retries follow one another
// at once and a test can read the back-off as plain numbers of seconds.
class PushFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    set_setting(app, "relay_url", relay.base_url());
    set_setting(app, "trigger_mode", "push");
    ASSERT_TRUE(secrets::set_secret("relay_admin_token", "admin-token-0123456789"));
    // Starting from the default hooks keeps the clock, the stall check and the sign-in as they
    // are; only the sync and the sleep are replaced. Tests that need other hooks set them before
    // start().
    hooks = sync::push::default_hooks();
    hooks.run_sync = [this](app::AppHandle&) -> Status {
      syncs++;
      return {};
    };
    hooks.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(waits_mutex);
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      // False ends the listener loop. The return value is read after the wait was noted, so the
      // last wait before the end is in the list too.
      return !stop;
    };
  }
  void TearDown() override {
    // A thread still joinable when it is destroyed ends the whole program, so a test that returned
    // early on a failed ASSERT must be joined here, before the members go.
    finish();
    clear_relay_secrets();
  }

  void start() {
    listener = std::thread([this] { sync::push::run_listener(app, hooks); });
  }
  // Ends the listener: no more sleeps, and the open stream is closed.
  void finish() {
    // A second call does nothing: tests call finish() to read settled results, and TearDown calls
    // it again.
    if (!listener.joinable()) return;
    // The flag goes up before the stream ends. The end sends the listener into its sleep hook,
    // which must already see the flag; the other way round it could go on to a new stream that
    // nobody closes.
    stop = true;
    relay.push(Relay::end());
    listener.join();
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (auto& e : events_named(app, "push-status")) out.push_back(e.payload["state"].get<std::string>());
    return out;
  }
  std::vector<long> recorded_waits() {
    std::lock_guard lock(waits_mutex);
    return waits;
  }

  RecordingApp app;
  Relay relay;
  sync::push::ListenerHooks hooks;
  std::atomic<int> syncs{0};
  std::atomic<bool> stop{false};
  std::mutex waits_mutex;
  std::vector<long> waits;
  std::thread listener;
  // The sync burst's pauses, noted instead of waited.
  struct NotedPauses {
    std::mutex m;
    std::vector<std::chrono::milliseconds> seen;
    sync::push::BurstPace pace() {
      // The third member stands in for the real pause: it notes the length and returns at once, on
      // whichever thread runs the sync, hence the lock.
      return sync::push::BurstPace{1000ms, 15000ms, [this](std::chrono::milliseconds d) {
                                     std::lock_guard lock(m);
                                     seen.push_back(d);
                                   }};
    }
    std::vector<std::chrono::milliseconds> taken() {
      std::lock_guard lock(m);
      return seen;
    }
  } pauses;
};

}  // namespace

TEST_F(PushFaults, EveryTimeTheStreamComesUpOneSyncFetchesWhatWasMissed) {
  // The first stream breaks in the middle of a notification: its sale is fetched by the
  // sync the second connection runs, not at the next sale.
  relay.script_next_stream({Relay::chunk("event: ebay-notification\ndata: {\"kennung\":\"12-cut"), Relay::drop()});
  // The first connection's sync is under way before the second connection asks for its own.
  hooks.sleep = [this, sleep = hooks.sleep](std::chrono::milliseconds d) {
    // The wrapper keeps a copy of the fixture's hook in its own capture; calling hooks.sleep here
    // would call the wrapper itself without end. Without this wait both connections could ask
    // before the first sync began, and the two requests could be served by a single sync.
    wait_until([&] { return syncs >= 1; });
    return sleep(d);
  };
  start();
  ASSERT_TRUE(relay.wait_for_streams_opened(2));
  ASSERT_TRUE(wait_until([&] { return syncs >= 2; }));
  // Joining first makes the count final: a third sync would have shown up by now.
  finish();
  EXPECT_EQ(syncs, 2);
  EXPECT_TRUE(events_named(app, "push-event").empty()) << "the cut notification is never half-read";
  // The first wait after a failure without a stream would be 4 seconds, not 2.
  EXPECT_EQ(recorded_waits().at(0), 2) << "a stream that came up ends the back-off";
}

TEST_F(PushFaults, AStalledStreamIsSaidAndWhenTheRelaySendsAgainItIsUpAndSyncsOnce) {
  // Atomic because the test moves this clock while the listener thread reads it. It stands still
  // otherwise, so real time spent in the test never counts as silence.
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
  hooks.now = [&] { return now.load(); };
  // Not asked whether the relay answers elsewhere: that replaces a stalled stream sooner.
  hooks.relay_answers = nullptr;
  relay.script_next_stream({});  // connected, then silent
  start();
  ASSERT_TRUE(wait_until([&] { return syncs == 1; }));  // on connecting
  // With a keep-alive of 15 s this is 30 s of silence: beyond the 22.5 s that count as stalled,
  // but short of the 45 s after which the stream is given up.
  now = now.load() + hooks.keep_alive * 2;              // silent past one and a half keep-alives
  ASSERT_TRUE(wait_until([&] { return get_setting(app, "push_state") == "stalled"; }));
  EXPECT_FALSE(app.push_link().connected());
  EXPECT_TRUE(get_setting(app, "push_last_error").value_or("").starts_with("keine Daten vom Relay seit "));
  // A comment line yields no event, yet its bytes alone prove that the relay is alive again.
  relay.push(Relay::chunk(": wieder da\n\n"));
  ASSERT_TRUE(wait_until([&] { return get_setting(app, "push_state") == "connected"; }));
  EXPECT_TRUE(app.push_link().connected());
  ASSERT_TRUE(wait_until([&] { return syncs == 2; }));
  finish();
  // One stream in all: the recovery happened on the stalled connection and not through a new one.
  EXPECT_EQ(relay.streams_opened(), 1u);
  // Only the first four states are fixed; ending the listener may add more after them.
  auto s = states();
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "stalled", "connected"}));
}

TEST_F(PushFaults, AWebPageInsteadOfTheStreamIsAnErrorWithBackoffNeverConnected) {
  // The status is 200, so success must not be judged by the status alone.
  relay.answer_events_with(Relay::Answer{200, "<html><body>WLAN-Anmeldung</body></html>", "text/html"});
  start();
  ASSERT_TRUE(relay.wait_for_requests("GET /events", 3));
  finish();
  for (const auto& st : states()) EXPECT_NE(st, "connected");
  EXPECT_EQ(syncs, 0);
  EXPECT_FALSE(app.push_link().connected());
  const auto w = recorded_waits();
  ASSERT_GE(w.size(), 2u);
  // Three requests mean at least two waits in between. How many more follow before the end is a
  // matter of timing, so only the first two are compared.
  EXPECT_EQ(std::vector<long>(w.begin(), w.begin() + 2), (std::vector<long>{4, 8}));
  EXPECT_EQ(get_setting(app, "push_last_error"),
            "Der Relay antwortet nicht mit Push-Daten, sondern mit einer Webseite (oft die Anmeldeseite eines "
            "WLANs) — im Browser anmelden oder das Netzwerk prüfen.");
}

TEST_F(PushFaults, WhenTheRelayForgetsTheInstallationItRegistersAgainByItself) {
  // SetUp stored an admin token; without it and with a bound account the tenant token is the one
  // used, and only that one can be renewed by registering.
  clear_relay_secrets();
  ASSERT_TRUE(secrets::set_secret("relay_tenant_token", "tenant-token-alt-0123456789"));
  set_setting(app, "relay_bound_ebay", "live_seller_42");
  relay.forget_installation("tenant-token-neu-0123456789");
  start();
  ASSERT_TRUE(wait_until([&] { return app.push_link().connected(); }));
  finish();
  auto streams = relay.requests_to("GET /events");
  // The first request carries the old token and is refused, the second the token that the
  // registration handed out.
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(streams[0].target, "/events?token=tenant-token-alt-0123456789");
  EXPECT_EQ(streams[1].target, "/events?token=tenant-token-neu-0123456789");
  EXPECT_EQ(relay.requests_to("POST /tenant/register").size(), 1u);
  EXPECT_EQ(*secrets::get_secret("relay_tenant_token"), "tenant-token-neu-0123456789");
  EXPECT_EQ(recorded_waits().at(0), 2) << "a new registration reconnects at once";
  // Entry 0 is "connecting", entry 1 the refusal of the old token.
  const auto first_error = events_named(app, "push-status").at(1).payload["message"];
  EXPECT_EQ(first_error, "Der Relay kennt diese Installation nicht mehr — sie wird neu registriert.");
}

TEST_F(PushFaults, TheOperatorTokenRefusedStillPointsToTheTokenField) {
  relay.accept_tokens({"anderes-token"});
  start();
  ASSERT_TRUE(relay.wait_for_requests("GET /events", 2));
  finish();
  // An admin token was entered by a person, so a refusal must not be answered with a registration
  // as it is for a forgotten tenant token.
  EXPECT_TRUE(relay.requests_to("POST /tenant/register").empty());
  EXPECT_EQ(get_setting(app, "push_last_error"),
            "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.");
}

TEST_F(PushFaults, AFloodOfRepeatedNotificationsCostsAHandfulOfRealSyncs) {
  FakeEbay ebay;
  set_setting(app, "ebay_use_mock", "1");
  set_setting(app, "ebay_mock_base", ebay.base());
  set_setting(app, "auto_print_labels", "0");
  ebay.add_order(ebay_order("12-00001-00001", platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()),
                            "kaeufer", {{"L1"}}));
  hooks.run_sync = sync::push::default_hooks().run_sync;
  relay.flood("ebay-notification", R"({"topic":"ORDER","kennung":"12-00001-00001"})", 1000);
  start();
  ASSERT_TRUE(wait_until([&] {
    // The database lock is taken anew for each look and released in between; held throughout, it
    // would keep the listener and the sync from writing.
    auto g = app.db().lock();
    return db::scalar_i64(g.conn(), "SELECT count(*) FROM push_events") == 1000;
  }));
  finish();  // the listener ends only after the queued sync ran
  EXPECT_LE(ebay.order_requests(), 10) << "one sync per notification would make about 1,000 calls";
  EXPECT_GE(ebay.order_requests(), 2);
  auto g = app.db().lock();
  // All 1,000 notifications are logged, but they name the same order, which must be stored once.
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM orders"), 1);
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM order_items"), 1);
}

TEST_F(PushFaults, ABurstOfDistinctSalesIsFetchedWholeWithoutAPause) {
  // Three hundred sales announced at once, as in a busy stream: the notifications that
  // come while a sync runs are served by the one sync that follows, and no sync waits.
  FakeEbay ebay;
  set_setting(app, "ebay_use_mock", "1");
  set_setting(app, "ebay_mock_base", ebay.base());
  set_setting(app, "auto_print_labels", "0");
  hooks.run_sync = sync::push::default_hooks().run_sync;
  hooks.burst_pace = pauses.pace();
  start();
  ASSERT_TRUE(relay.wait_for_streams_opened(1));
  constexpr int kSales = 300;
  for (int i = 0; i < kSales; ++i) {
    const std::string id = "12-" + std::to_string(10000 + i);
    // The order exists at eBay before its notification goes out, so a sync started by the
    // notification can find it.
    ebay.add_order(ebay_order(id, platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()), "kaeufer-" + id,
                              {{id + "-1"}}));
    relay.push_event("ebay-notification", nlohmann::json({{"topic", "ORDER"}, {"kennung", id}}).dump());
  }
  ASSERT_TRUE(wait_until([&] {
    auto g = app.db().lock();
    return db::scalar_i64(g.conn(), "SELECT count(*) FROM orders") == kSales;
  }));
  finish();
  // The noted pauses are read after the join, when no sync can add another.
  EXPECT_TRUE(pauses.taken().empty());
  EXPECT_LT(ebay.order_requests(), kSales) << "notifications during a sync are folded into the next one";
}

TEST_F(PushFaults, ThePushTestSaysWhatHappenedToItsEvent) {
  // Not connected: nothing is sent.
  auto not_up = commands::push::push_test(app, 300ms);
  ASSERT_FALSE(not_up);
  EXPECT_EQ(not_up.error().text(), "Push ist nicht verbunden — kein Testereignis geschickt. Push-Verbindung prüfen.");
  EXPECT_TRUE(relay.requests_to("POST /ebay/notifications").empty());

  start();
  ASSERT_TRUE(wait_until([&] { return app.push_link().connected(); }));
  auto arrived = commands::push::push_test(app, kHangBound);
  ASSERT_TRUE(arrived) << arrived.error().text();
  EXPECT_TRUE(arrived->starts_with("Testereignis angekommen nach ")) << *arrived;
  EXPECT_TRUE(arrived->ends_with(" s.")) << *arrived;
  // The seconds are written the German way, with a decimal comma.
  EXPECT_NE(arrived->find(','), std::string::npos) << *arrived;

  // The relay delivered it to no stream.
  relay.script("POST /ebay/notifications", {200, R"({"zugestellt":0})"});
  auto none = commands::push::push_test(app, 5s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Testereignis nicht angekommen — Push-Verbindung prüfen.");

  // The stream is up but stalled: the event never comes.
  relay.script("POST /ebay/notifications", {204, ""});
  // The stream stays open but silent, so the link still counts as connected and the test event is
  // sent; only waiting can show that it does not come back.
  relay.stall();
  const auto before = std::chrono::steady_clock::now();
  auto lost = commands::push::push_test(app, 400ms);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "Testereignis nicht angekommen — Push-Verbindung prüfen.");
  // The full limit must have passed: an answer without a count is no reason to give up early.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
  // TearDown ends the listener through the stream, so the relay has to be sending again by then.
  relay.resume();
}
