/*
 * Runs the push listener against a fake relay and checks what arrives in the app: events,
 * settings, database rows, and the waits between connection attempts. Tests usually queue the
 * stream's content first and then run the listener on their own thread until the sleep hook
 * returns false. Syncs and sign-ins go on beside the stream, so shared counters are atomic, lists
 * are locked, and some results have to be awaited. The secrets and the sign-in registry outlive a
 * single test, which is why they are cleared before use. Scan forwarding and the sign-in registry
 * are also tested directly, without a relay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/phone_scans.hpp"
#include "sync/push.hpp"
#include "sync/push_link.hpp"
#include "sync/relay_test_helpers.hpp"
#include "sync/remote_sign_in.hpp"

using namespace parvello;
using namespace parvello::testing_support;
using Relay = testing_support::FakeRelay;
using namespace std::chrono_literals;

namespace {

// No trigger mode is set here, so a test that expects syncs has to choose "push" itself. The sync
// and the sign-in hook only record their calls, which keeps eBay out of the tests that do not
// bring a fake one.
class PushListener : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    // The added slash checks that the address is normalised: relay_access must give it back
    // without the slash, and the request target must begin with a single one.
    set_setting(app, "relay_url", relay.base_url() + "/");
    ASSERT_TRUE(secrets::set_secret("relay_admin_token", "admin-token-0123456789"));
    hooks.run_sync = [this](app::AppHandle&) -> Status {
      syncs++;
      return {};
    };
    hooks.connect_with_code = [this](app::AppHandle&, const std::string& code) -> Result<Json> {
      // The sign-in may run on another thread than the test that reads the list.
      std::lock_guard lock(codes_mutex);
      codes.push_back(code);
      return Json{{"connected", true}};
    };
  }
  void TearDown() override { clear_relay_secrets(); }

  // Runs the listener until it has slept `sleeps` times; returns the waits in seconds.
  std::vector<long> run_for_sleeps(std::size_t sleeps, std::function<void(std::size_t)> on_sleep = {}) {
    // Nothing really waits. With three sleeps wanted, the first two return true and the third
    // false, which makes three attempts. on_sleep gets the number of the current sleep, counted
    // from 1, and runs between two attempts, the place to change the relay's behaviour for the
    // next one.
    std::vector<long> waits;
    // The hook refers to this call's local variables. That holds because run_listener blocks until
    // the loop has ended, and the next call installs a new hook before it runs.
    hooks.sleep = [&](std::chrono::milliseconds d) {
      waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
      if (on_sleep) on_sleep(waits.size());
      return waits.size() < sleeps;
    };
    sync::push::run_listener(app, hooks);
    return waits;
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (auto& e : events_named(app, "push-status")) out.push_back(e.payload["state"].get<std::string>());
    return out;
  }

  RecordingApp app;
  Relay relay;
  sync::push::ListenerHooks hooks;
  std::atomic<int> syncs{0};
  std::mutex codes_mutex;
  std::vector<std::string> codes;
};

}  // namespace

TEST_F(PushListener, RefusedTokenBacksOffFourEightSixteen) {
  relay.accept_tokens({"some-other-token"});
  auto waits = run_for_sleeps(3);
  EXPECT_EQ(waits, (std::vector<long>{4, 8, 16}));
  const std::string msg = "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.";
  EXPECT_EQ(get_setting(app, "push_state"), "error");
  EXPECT_EQ(get_setting(app, "push_last_error"), msg);
  // Each attempt announces itself and then its failure, so three attempts give three pairs.
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "connecting", "error", "connecting", "error"}));
  auto reqs = relay.requests_to("GET /events");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/events?token=admin-token-0123456789");
  EXPECT_EQ(reqs[0].accept, "text/event-stream");
}

TEST_F(PushListener, CleanEndWaitsTwoAndTheNextFailureFour) {
  // A comment is enough for the stream to count as up, even though it carries no event; the end
  // that follows is a clean one.
  relay.script_next_stream({Relay::chunk(": hallo\n\n"), Relay::end()});
  auto waits = run_for_sleeps(2, [&](std::size_t n) {
    // Runs during the wait after the clean end, so the second attempt meets the 503. Its wait is
    // 4, the start of the back-off, because the clean end had reset it.
    if (n == 1) relay.set_events_status(503);
  });
  EXPECT_EQ(waits, (std::vector<long>{2, 4}));
  EXPECT_EQ(get_setting(app, "push_last_error"), "Relay antwortet mit HTTP 503 Serverfehler");
  auto st = events_named(app, "push-status");
  // Entry 0 is the first "connecting"; 1 and 2 are the same attempt coming up and ending.
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(st[1].payload["state"], "connected");
  EXPECT_EQ(st[2].payload["message"], "Verbindung beendet — neuer Versuch");
  EXPECT_TRUE(get_setting(app, "push_connected_at").has_value());
}

TEST_F(PushListener, AConnectionThatDeliveredEventsResetsTheBackoff) {
  relay.set_events_status(500);
  auto waits = run_for_sleeps(3, [&](std::size_t n) {
    if (n == 1) {
      // Status 0 lifts the forced 500, so the second attempt gets a real stream that delivers an
      // event and then breaks. The third attempt fails again.
      relay.set_events_status(0);
      relay.script_next_stream({Relay::chunk("data: 1\n\n"), Relay::drop()});
    }
    if (n == 2) relay.set_events_status(500);
  });
  // The 2 belongs to the broken stream that had come up. Without the reset the last wait would be
  // 8 instead of 4.
  EXPECT_EQ(waits, (std::vector<long>{4, 2, 4}));
  EXPECT_EQ(relay.streams_opened(), 1u);
  auto last = get_setting(app, "push_last_error").value_or("");
  EXPECT_TRUE(last.starts_with("Relay antwortet mit HTTP 500")) << last;
}

TEST_F(PushListener, ADroppedStreamIsABrokenConnection) {
  relay.script_next_stream({Relay::chunk("data: 1\n\n"), Relay::drop()});
  run_for_sleeps(1);
  auto last = get_setting(app, "push_last_error").value_or("");
  EXPECT_EQ(last, "Verbindung zum Relay unterbrochen.") << last;
  // The token is part of the stream's address, so a raw transport error that quotes the address
  // would show it in the settings.
  EXPECT_EQ(last.find("token"), std::string::npos);
}

TEST_F(PushListener, ASilentStreamIsSaidToStallThenCountsAsBrokenAfterThreeKeepAlives) {
  // The relay stays connected but sends nothing at all. Silence is measured on a clock the
  // test moves: past one and a half keep-alives, then past three.
  relay.script_next_stream({});
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
  hooks.now = [&] { return now.load(); };
  // Not asked whether the relay answers elsewhere: that replaces a stalled stream sooner.
  hooks.relay_answers = nullptr;
  // Taken from a fresh set of hooks, so the test moves the clock by the real default and not by a
  // copy that could drift from it.
  const auto keep_alive = sync::push::ListenerHooks{}.keep_alive;
  EXPECT_EQ(keep_alive, std::chrono::seconds(15)) << "the relay's own keep-alive";
  bool up_while_stalled = true;
  // run_for_sleeps blocks this thread until the stream is given up, so the clock has to be moved
  // from a second one.
  std::thread watch([&] {
    ASSERT_TRUE(wait_until([&] { return get_setting(app, "push_state") == "connected"; }));
    // Two steps of one and a half keep-alives each, three in all. The thread waits for "stalled"
    // between them; a single jump could take the listener straight to the broken connection.
    now = now.load() + keep_alive * 3 / 2;
    ASSERT_TRUE(wait_until([&] { return get_setting(app, "push_state") == "stalled"; }));
    // Has to be read between the two steps, while the stream is stalled but not yet given up.
    up_while_stalled = app.push_link().connected();
    now = now.load() + keep_alive * 3 / 2;
  });
  auto waits = run_for_sleeps(1);
  // The join comes before up_while_stalled is read, since the other thread writes that plain bool.
  watch.join();
  // The stream had come up: tried again soon.
  EXPECT_EQ(waits, (std::vector<long>{2}));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "stalled", "error"}));
  EXPECT_FALSE(up_while_stalled);
  auto stalled = events_named(app, "push-status").at(2).payload["message"].get<std::string>();
  EXPECT_TRUE(stalled.starts_with("keine Daten vom Relay seit ")) << stalled;
  // The final error quotes the stall message unchanged, so both show the same length of silence.
  EXPECT_EQ(get_setting(app, "push_last_error"), "Verbindung abgerissen (" + stalled + ")");
}

TEST_F(PushListener, UnreachableRelayIsReportedWithoutTheAddress) {
  // Nothing is expected to listen on port 1, so the connection is refused at once and no timeout
  // has to run out.
  set_setting(app, "relay_url", "http://127.0.0.1:1");
  run_for_sleeps(1);
  auto last = get_setting(app, "push_last_error").value_or("");
  EXPECT_EQ(last, "Relay ist nicht erreichbar.") << last;
  EXPECT_EQ(last.find("admin-token"), std::string::npos);
}

TEST_F(PushListener, PlainHttpToAnotherHostIsRefusedBeforeSendingTheToken) {
  // Unencrypted http is accepted for this machine, as the other tests use it, but not for another
  // host, where the token would cross the network in the clear.
  set_setting(app, "relay_url", "http://relay.example");
  run_for_sleeps(1);
  EXPECT_TRUE(get_setting(app, "push_last_error")
                  .value_or("")
                  .starts_with("Die Relay-Adresse „http://relay.example“ ist nicht verschlüsselt"));
}

TEST_F(PushListener, PushModeSyncsBesideTheStream) {
  set_setting(app, "trigger_mode", "push");
  // Each sync ends only once the scan behind the notification was handled: a listener that
  // waited for its sync before reading on would never get there.
  hooks.run_sync = [this](app::AppHandle& a) -> Status {
    syncs++;
    // Holds the sync open until the scan came through. Handled one after the other, the scan would
    // wait for the sync and the sync for the scan, until this wait gives up and fails the test.
    EXPECT_TRUE(wait_until([&] { return !events_named(app, "scan-received").empty(); }));
    a.emit("test-sync-done", Json(nullptr));
    return {};
  };
  // From here on the relay ends its lines with CR LF, so the whole path is tested with that form
  // too.
  relay.set_line_end("\r\n");
  relay.push_event("ebay-notification",
                   R"({"topic":"ORDER","kennung":"12-34567-89012","empfangen":"2024-05-01T18:30:05.123Z"})");
  relay.push_event("scan", R"({"code":" 4711 "})");
  relay.push(Relay::end());
  // Without an open phone session the scan would be dropped and the sync above would wait in vain.
  app.phone_scans().open("KEY", std::chrono::system_clock::now() + std::chrono::hours(1));
  run_for_sleeps(1);
  // The sync on connecting and the notification's fold into at most two; the scan does
  // not wait behind them, and a sync ends after the notification was recorded.
  EXPECT_GE(syncs, 1);
  // One sync if the notification arrived before the connecting sync began, two if it came while
  // that one ran.
  EXPECT_LE(syncs, 2);
  std::vector<std::string> order;
  for (auto& e : app.events())
    if (e.name == "push-event" || e.name == "test-sync-done" || e.name == "scan-received") order.push_back(e.name);
  ASSERT_FALSE(order.empty());
  // The listener returns only after its syncs are done, so nothing follows the last of them.
  EXPECT_EQ(order.back(), "test-sync-done");
  // Compares first occurrences: the scan must be out before even the first sync has ended.
  EXPECT_LT(std::find(order.begin(), order.end(), "scan-received"),
            std::find(order.begin(), order.end(), "test-sync-done"));
  EXPECT_EQ(events_named(app, "scan-received").at(0).payload["code"], "4711");

  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), "SELECT topic, kennung, relay_received_at, app_received_at FROM push_events");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "ORDER");
  EXPECT_EQ(q.getColumn(1).getString(), "12-34567-89012");
  EXPECT_EQ(q.getColumn(2).getString(), "2024-05-01T18:30:05.123Z");
  // The receipt is stored to the millisecond, like the relay's.
  EXPECT_EQ(q.getColumn(3).getString().size(), 23u);
}

TEST_F(PushListener, NotificationWithDataThatIsNotJsonStillSyncsInPushMode) {
  set_setting(app, "trigger_mode", "push");
  relay.push_event("ebay-notification", "kein json");
  relay.push(Relay::end());
  run_for_sleeps(1);
  EXPECT_GE(syncs, 1);
  // A push-event is built from the parsed data, so unreadable data yields none, while the stream
  // still runs on to its end.
  EXPECT_TRUE(events_named(app, "push-event").empty());
}

TEST_F(PushListener, OtherModesOnlyLogNotifications) {
  // The mode is compared exactly, so "Push" with a capital letter is not push mode.
  for (const char* mode : {"poll", "Push", "batch"}) {
    set_setting(app, "trigger_mode", mode);
    relay.push_event("ebay-notification", R"({"topic":"ORDER","kennung":"1"})");
    relay.push(Relay::end());
    run_for_sleeps(1);
  }
  // In these modes connecting starts no sync either: three streams came up and the count is still
  // 0.
  EXPECT_EQ(syncs, 0);
  EXPECT_TRUE(events_named(app, "push-event").empty());
  auto g = app.db().lock();
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM push_events"), 0);
}

TEST_F(PushListener, FailedPushSyncIsReportedAndTheStreamGoesOn) {
  set_setting(app, "trigger_mode", "push");
  hooks.run_sync = [](app::AppHandle&) -> Status { return fail_message("eBay ist nicht erreichbar (x)."); };
  relay.push_event("ebay-notification", R"({"kennung":"1"})");
  relay.push_event("scan", R"({"code":"12"})");
  relay.push(Relay::end());
  app.phone_scans().open("KEY", std::chrono::system_clock::now() + std::chrono::hours(1));
  run_for_sleeps(1);
  auto errors = events_named(app, "sync-error");
  ASSERT_GE(errors.size(), 1u);
  // One or two syncs may have run, depending on how the requests were folded, so every error is
  // checked and not their number.
  for (auto& e : errors) EXPECT_EQ(e.payload, "eBay ist nicht erreichbar (x).");
  EXPECT_EQ(events_named(app, "scan-received").size(), 1u);
}

TEST_F(PushListener, AnExceptionInAPushSyncIsASyncErrorNotACrash) {
  set_setting(app, "trigger_mode", "push");
  hooks.run_sync = [this](app::AppHandle&) -> Status {
    syncs++;
    // The sync runs on a thread of its own, where an exception that nobody catches would end the
    // program.
    throw std::runtime_error("Speicher voll");
  };
  app.phone_scans().open("KEY", std::chrono::system_clock::now() + std::chrono::hours(1));
  relay.push_event("ebay-notification", R"({"kennung":"1"})");
  relay.push_event("scan", R"({"code":"12"})");
  relay.push(Relay::end());
  // A wait of 2 shows that the stream reached its clean end and was not torn down by the failed
  // sync.
  EXPECT_EQ(run_for_sleeps(1), std::vector<long>{2});
  EXPECT_EQ(events_named(app, "sync-error").at(0).payload, "Unerwarteter Fehler im Abgleich: Speicher voll");
  EXPECT_EQ(events_named(app, "scan-received").size(), 1u);
  EXPECT_GE(syncs, 1);
}

TEST_F(PushListener, WithoutAccessNothingConnectsUntilATokenIsSaved) {
  clear_relay_secrets();
  auto waits = run_for_sleeps(2, [&](std::size_t n) {
    // The first round found no token and sent nothing. Token and stream end are both in place
    // before the second round, which can then connect and finish.
    if (n == 1) {
      (void)secrets::set_secret("relay_admin_token", "admin-token-0123456789");
      relay.push(Relay::end());
    }
  });
  // Without access the listener looks again after a flat 5 seconds; the 2 follows the clean end of
  // the first real stream.
  EXPECT_EQ(waits, (std::vector<long>{5, 2}));
  EXPECT_EQ(relay.requests_to("GET /events").size(), 1u);
  // No "off" at start; the first state is the attempt.
  EXPECT_EQ(states().at(0), "connecting");
}

TEST_F(PushListener, LosingAccessAnnouncesOffOnce) {
  relay.accept_tokens({"x"});
  auto waits = run_for_sleeps(4, [&](std::size_t n) {
    // The token disappears after the first refusal, so the following rounds have nothing to
    // connect with.
    if (n == 1) clear_relay_secrets();
  });
  EXPECT_EQ(waits, (std::vector<long>{4, 5, 5, 5}));
  // Three rounds without access give a single "off": the state is announced when it changes, not
  // on each look.
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "off"}));
  EXPECT_EQ(get_setting(app, "push_state"), "off");
}

TEST_F(PushListener, BoundAccountUsesTheTenantTokenEvenWithAnAdminToken) {
  ASSERT_TRUE(secrets::set_secret("relay_tenant_token", "tenant-token-xyz"));
  auto a = sync::push::relay_access(app);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->token, "admin-token-0123456789");
  EXPECT_EQ(a->base_url, relay.base_url());
  // The binding alone tips the choice; both tokens are stored the whole time. An empty value, as
  // set further down, counts as not bound.
  set_setting(app, "relay_bound_ebay", "seller");
  EXPECT_EQ(sync::push::relay_access(app)->token, "tenant-token-xyz");
  set_setting(app, "relay_bound_ebay", "");
  EXPECT_EQ(sync::push::relay_access(app)->token, "admin-token-0123456789");
}

TEST_F(PushListener, TokenIsPercentEncodedInTheStreamAddress) {
  // Unencoded, "&" and "#" would cut the token short and "+" could be read as a blank at the other
  // end. The blank itself becomes %20.
  ASSERT_TRUE(secrets::set_secret("relay_admin_token", "a&b=c d#e/f+g"));
  relay.push(Relay::end());
  run_for_sleeps(1);
  EXPECT_EQ(relay.requests_to("GET /events").at(0).target, "/events?token=a%26b%3Dc%20d%23e%2Ff%2Bg");
}

TEST(PushScan, OnlyDigitCodesReachThePackingView) {
  RecordingApp app;
  // With a session open for an hour, the content of the code alone decides what gets through.
  app.phone_scans().open("KEY", std::chrono::system_clock::now() + std::chrono::hours(1));
  struct Case {
    const char* data;
    const char* code;  // nullptr: nothing sent
  };
  // Blanks around the digits are removed, blanks between them are not accepted. The code stays
  // text, so leading zeros survive, and a JSON number is refused even when it has the right
  // digits.
  const std::vector<Case> cases = {
      {R"({"code":" 4711 "})", "4711"}, {R"({"code":"0012345678"})", "0012345678"},
      {R"({"code":"47a1"})", nullptr},  {R"({"code":""})", nullptr},
      {R"({"code":"  "})", nullptr},    {R"({"code":4711})", nullptr},
      {R"({"code":"-1"})", nullptr},    {"kein json", nullptr},
      {R"({"code":"4 7"})", nullptr},
  };
  for (const auto& c : cases) {
    // Events pile up over the cases, so each case compares the count before and after.
    const auto before = events_named(app, "scan-received").size();
    sync::push::forward_scan(app, c.data);
    auto after = events_named(app, "scan-received");
    if (c.code == nullptr) {
      EXPECT_EQ(after.size(), before) << c.data;
    } else {
      ASSERT_EQ(after.size(), before + 1) << c.data;
      EXPECT_EQ(after.back().payload["code"], c.code);
    }
  }
}

TEST(PushScan, ScansCountOnlyWhileAPhoneSessionIsHeld) {
  RecordingApp app;
  const auto now = std::chrono::system_clock::now();
  // Sends the same valid code each time; only the state of the session changes the result.
  auto scanned = [&] {
    const auto before = events_named(app, "scan-received").size();
    sync::push::forward_scan(app, R"({"code":"4711"})");
    return events_named(app, "scan-received").size() > before;
  };
  EXPECT_FALSE(scanned()) << "no session was ever opened";
  app.phone_scans().open("A", now + std::chrono::hours(8));
  EXPECT_TRUE(scanned());
  app.phone_scans().close("A");
  EXPECT_FALSE(scanned()) << "the session was ended";
  // The session is held but its end lies one second in the past, which must count the same as no
  // session.
  app.phone_scans().open("B", now - std::chrono::seconds(1));
  EXPECT_FALSE(scanned()) << "the session's validity is over";
}

TEST_F(PushListener, SignInCodesAreTakenOnlyWhileALinkIsOpenAndOnlyOnce) {
  // The registry is shared by the whole process, so a link that an earlier test left open would
  // let the first foreign code through.
  auto& reg = sync::push::remote_sign_in();
  (void)reg.take(std::chrono::system_clock::now(), std::nullopt);  // nothing open from other tests
  // No link: the code is dropped.
  relay.push_event("oauth", R"({"code":"foreign-code"})");
  // A link: the first code connects, a second one is dropped.
  relay.push(Relay::chunk(": trenner\n\n"));
  relay.push(Relay::end());
  run_for_sleeps(1);
  EXPECT_TRUE(codes.empty());

  reg.expect_until(std::chrono::system_clock::now() + std::chrono::minutes(10), "state-own");
  // A wrong state is refused without using up the link, so the right code after it still connects.
  // It is trimmed first, and the third code comes too late, because the link was used by the
  // second.
  relay.push_event("oauth", R"({"code":"foreign-state-code","state":"state-other"})");
  relay.push_event("oauth", R"({"code":" own-code \n","state":"state-own"})");
  relay.push_event("oauth", R"({"code":"second-code"})");
  relay.push(Relay::end());
  run_for_sleeps(1);
  // The sign-in runs beside the stream and may still be under way when the listener has returned.
  ASSERT_TRUE(wait_until([&] { return !events_named(app, "ebay-connected").empty(); }));
  // That a second sign-in does not happen cannot be awaited, so a wrongly accepted code gets a
  // moment to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(codes_mutex);
  EXPECT_EQ(codes, (std::vector<std::string>{"own-code"}));
  // The foreign and the late code are shown (the first one, before this link, as well when
  // an earlier link of this process had run out).
  std::vector<std::string> shown;
  for (auto& e : events_named(app, "ebay-connect-failed")) shown.push_back(e.payload.get<std::string>());
  ASSERT_GE(shown.size(), 2u);
  // Keeps the last two messages: the one before them depends on whether an earlier test had opened
  // a link, while these come from the codes sent after expect_until.
  shown.erase(shown.begin(), shown.end() - 2);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Die Anmeldung gehört nicht zu diesem Anmeldelink und wurde abgelehnt — neuen Link erzeugen.",
                       "Anmeldelink abgelaufen — neuen Link erzeugen."}));
}

TEST(RemoteSignIn, ACodeIsTakenOnceWhileItsLinkIsOpenAndOnlyWithItsState) {
  using V = sync::push::RemoteSignIn::Verdict;
  sync::push::RemoteSignIn reg;
  const auto t0 = std::chrono::system_clock::now();
  const auto later = t0 + std::chrono::minutes(59);
  EXPECT_EQ(reg.take(t0, std::nullopt), V::NoLink);
  reg.expect_until(t0 + std::chrono::minutes(60), "s1");
  // The limit itself is already too late: a link open for 60 minutes takes codes at minute 59 but
  // not at minute 60. The expired link is then replaced by a new one for the cases that follow.
  EXPECT_EQ(reg.take(t0 + std::chrono::minutes(60), std::nullopt), V::Expired);
  reg.expect_until(t0 + std::chrono::minutes(60), "s1");
  EXPECT_EQ(reg.take(later, "s2"), V::ForeignState);
  EXPECT_TRUE(reg.pending(later)) << "a foreign code leaves the link open";
  EXPECT_EQ(reg.take(later, "s1"), V::Taken);
  // A used link reports Expired and not NoLink, which is the answer before the first link was ever
  // opened.
  EXPECT_EQ(reg.take(later, "s1"), V::Expired);
  // A relay that sends no state keeps the link's rule alone.
  reg.expect_until(t0 + std::chrono::minutes(60), "s3");
  EXPECT_EQ(reg.take(later, std::nullopt), V::Taken);
}

TEST_F(PushListener, FailedRemoteSignInIsReportedToThePage) {
  hooks.connect_with_code = [](app::AppHandle&, const std::string&) -> Result<Json> {
    return fail_message("eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten.");
  };
  sync::push::remote_sign_in().expect_until(std::chrono::system_clock::now() + std::chrono::minutes(1), "s");
  // The code comes without a state, which an open link accepts even though it was made with one;
  // so the failure comes from the sign-in itself.
  relay.push_event("oauth", R"({"code":"c"})");
  relay.push(Relay::end());
  run_for_sleeps(1);
  ASSERT_TRUE(wait_until([&] { return !events_named(app, "ebay-connect-failed").empty(); }));
  EXPECT_EQ(events_named(app, "ebay-connect-failed")[0].payload,
            "eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten.");
}

TEST_F(PushListener, ThePushTestComesBackAndStartsARealSync) {
  FakeEbay ebay;
  set_setting(app, "ebay_use_mock", "1");
  set_setting(app, "ebay_mock_base", ebay.base());
  set_setting(app, "trigger_mode", "push");
  ebay.add_order(ebay_order("12-00001-00001", platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()),
                            "kaeufer", {{"L1"}}));

  auto real = sync::push::default_hooks();
  // False after the first stream ends the listener, so no second connection is made.
  real.sleep = [](std::chrono::milliseconds) { return false; };
  // push_test waits for its event to come back through the stream, so the listener has to run
  // beside the call.
  std::thread listener([&] { sync::push::run_listener(app, real); });
  EXPECT_TRUE(relay.wait_for_streams_opened(1));
  // A stream opened at the relay is not yet a link that is up in the app, and push_test refuses to
  // send until it is.
  ASSERT_TRUE(wait_until([&] { return app.push_link().connected(); }));
  auto sent = app.call("push_test");
  EXPECT_TRUE(sent.ok) << sent.value.dump();
  EXPECT_TRUE(sent.value.get<std::string>().starts_with("Testereignis angekommen nach ")) << sent.value.dump();
  // Awaited before the stream is closed, so the sync's result is in when the listener is joined.
  EXPECT_TRUE(wait_until([&] { return !events_named(app, "orders-updated").empty(); }));
  relay.push(Relay::end());
  listener.join();
  ASSERT_FALSE(events_named(app, "orders-updated").empty());

  auto pushed = events_named(app, "push-event");
  // Exactly one push-event, the test event itself; the sync on connecting causes none.
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].payload["topic"], "PARVELLO_TEST");
  EXPECT_TRUE(pushed[0].payload["kennung"].get<std::string>().starts_with("test-"));
  EXPECT_EQ(events_named(app, "orders-updated")[0].payload["new_orders"], 1);
  EXPECT_TRUE(get_setting(app, "push_last_event_at").has_value());
}

TEST_F(PushListener, BlocksSplitAcrossChunksArriveWholeAndAnEndlessBlockIsCut) {
  set_setting(app, "trigger_mode", "push");
  // "ü" (0xC3 0xBC) is cut between two chunks, and so is the block's end.
  relay.push(Relay::chunk("event: ebay-notification\r\ndata: {\"kennung\":\"Gr\xC3"));
  // Begins with the second byte of "ü", followed by "ß". It ends with the line's CR LF, and the
  // blank line that completes the block follows in a chunk of its own.
  relay.push(Relay::chunk("\xBC\xC3\x9F\"}\r\n"));
  relay.push(Relay::chunk("\r\n"));
  // More than 1 MiB without a blank line. No stream end is queued, because the listener has to
  // break off by itself once the waiting bytes pass the cap.
  relay.push(Relay::chunk("data: " + std::string(1024 * 1024 + 1, 'x')));
  run_for_sleeps(1);
  auto pushed = events_named(app, "push-event");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].payload["kennung"], "Grüß");
  EXPECT_GE(syncs, 1);
  auto last = get_setting(app, "push_last_error").value_or("");
  EXPECT_TRUE(last.starts_with("Verbindung abgerissen (mehr als 1024 KiB")) << last;
}
