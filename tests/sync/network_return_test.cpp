// The relay and eBay behind a proxy that refuses, resets and black-holes connections: once
// the network is back, the stream and the sync go on at once instead of waiting out their
// back-offs, and a call begun in the black hole is given up for a new connection.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "fakes/fault_proxy.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/push.hpp"
#include "sync/push_link.hpp"
#include "sync/relay_test_helpers.hpp"
#include "sync/worker.hpp"

using namespace parvello;
using namespace parvello::testing_support;
using namespace std::chrono_literals;
using Relay = testing_support::FakeRelay;
using Mode = testing_support::FaultProxy::Mode;

namespace {

const char* name_of(Mode m) {
  switch (m) {
    case Mode::refuse:
      return "refused";
    case Mode::reset:
      return "reset";
    case Mode::black_hole:
      return "black hole";
    default:
      return "pass";
  }
}

// The listener with the relay behind the proxy. Its sleeps are counted, not slept: the
// test sees how much back-off it would have waited.
class StreamAfterOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_relay_secrets();
    set_setting(app, "relay_url", proxy.base());
    set_setting(app, "trigger_mode", "push");
    ASSERT_TRUE(secrets::set_secret("relay_admin_token", "admin-token-0123456789"));
    relay.set_keep_alive(100ms);
    hooks = sync::push::default_hooks();
    hooks.run_sync = [this](app::AppHandle&) -> Status {
      ++syncs;
      return {};
    };
    hooks.keep_alive = 300ms;
    hooks.patience = 100ms;
    hooks.sleep = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mutex);
        slept += d;
      }
      std::this_thread::sleep_for(5ms);
      return !stop;
    };
  }
  void TearDown() override {
    stop = true;
    proxy.set_mode(Mode::pass);
    relay.push(Relay::end());
    if (listener.joinable()) listener.join();
    clear_relay_secrets();
  }
  std::chrono::milliseconds slept_so_far() {
    std::lock_guard lock(mutex);
    return slept;
  }
  std::size_t errors() const { return count_state("error"); }
  std::size_t count_state(const std::string& state) const {
    std::size_t n = 0;
    for (const auto& e : events_named(app, "push-status")) n += e.payload["state"] == state;
    return n;
  }

  RecordingApp app;
  Relay relay;
  FaultProxy proxy{FaultProxy::port_of(relay.base_url())};
  sync::push::ListenerHooks hooks;
  std::atomic<int> syncs{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::chrono::milliseconds slept{0};
  std::thread listener;
};

}  // namespace

TEST_F(StreamAfterOutage, OnceTheNetworkIsBackTheStreamComesUpWithoutWaitingOutItsBackoff) {
  listener = std::thread([this] { sync::push::run_listener(app, hooks); });
  ASSERT_TRUE(wait_until([&] { return syncs == 1; }));
  std::size_t connected = 1;
  for (Mode fault : {Mode::refuse, Mode::reset, Mode::black_hole}) {
    SCOPED_TRACE(name_of(fault));
    const std::size_t errors_before = errors();
    proxy.set_mode(fault);
    // A refused or reset network keeps the open stream; only the next connection meets it.
    if (fault != Mode::black_hole) relay.push(Relay::drop());
    // The stream and the next attempt failed: the back-off has grown to 4 s.
    ASSERT_TRUE(wait_until([&] { return errors() >= errors_before + 2; })) << [&] {
      std::string seen;
      for (const auto& e : events_named(app, "push-status")) seen += e.payload.dump() + "\n";
      return seen;
    }();
    EXPECT_FALSE(app.push_link().connected());
    EXPECT_TRUE(app.push_link().network_failing());

    proxy.set_mode(Mode::pass);  // returns once the port takes connections again
    const auto slept_before = slept_so_far();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return count_state("connected") > connected; }));
    ++connected;
    const auto took = std::chrono::steady_clock::now() - back;
    // One look at the relay, not the rest of a back-off of 4 s.
    EXPECT_LE(slept_so_far() - slept_before, 2 * hooks.patience);
    EXPECT_FALSE(app.push_link().network_failing());
    EXPECT_EQ(get_setting(app, "push_state"), "connected");
    std::printf("[ figure ] %s: stream up again %.0f ms after the network came back\n", name_of(fault),
                std::chrono::duration<double, std::milli>(took).count());
  }
  // The last one runs just after its stream came up.
  EXPECT_TRUE(wait_until([&] { return syncs >= 4; }));
  EXPECT_EQ(syncs, 4) << "each time it came up, one sync fetched what was missed";
}

// A stream lost in a black hole stalls; as soon as a new connection is answered it is
// replaced at once, before its silence limit and without a back-off.
TEST_F(StreamAfterOutage, AStalledStreamIsReplacedAsSoonAsANewConnectionIsAnswered) {
  hooks.keep_alive = 2s;  // stalled after 3 s of silence, broken after 6 s
  listener = std::thread([this] { sync::push::run_listener(app, hooks); });
  ASSERT_TRUE(wait_until([&] { return syncs == 1; }));
  proxy.set_mode(Mode::black_hole);
  ASSERT_TRUE(wait_until([&] { return get_setting(app, "push_state") == "stalled"; }));
  // Looked for a new connection, found none, and waits on.
  ASSERT_TRUE(proxy.wait_for_accepted(Mode::black_hole, 1, kHangBound));
  proxy.set_mode(Mode::pass);
  ASSERT_TRUE(wait_until([&] { return syncs == 2; }));
  EXPECT_EQ(relay.streams_opened(), 2u);
  std::vector<std::string> states;
  for (const auto& e : events_named(app, "push-status")) states.push_back(e.payload["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"connecting", "connected", "stalled", "connecting", "connected"}));
  EXPECT_EQ(slept_so_far(), 0ms) << "no back-off";
}

namespace {

// A sync run against eBay behind the proxy, in the test server's mode.
class SyncAfterOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_setting(app, "ebay_use_mock", "1");
    set_setting(app, "ebay_mock_base", proxy.base());
    app.endpoints_.patience = 200ms;
  }
  void add_sale(const std::string& id) {
    ebay.add_order(ebay_order(id, platforms::ebay::orders::ebay_time(ebay.now() - 1min), "kunde-" + id, {{id + "-1"}}));
  }

  RecordingApp app;
  FakeEbay ebay;
  FaultProxy proxy{FaultProxy::port_of(ebay.base())};
};

}  // namespace

// A run that began in the black hole would hang for eBay's 60 s silence limit; once a new
// connection is answered it is given up and sent again, and the run brings the sale.
TEST_F(SyncAfterOutage, ACallBegunInABlackHoleIsSentAgainOnANewConnectionOnceTheNetworkIsBack) {
  struct Case {
    const char* what;
    bool token_cached;
  };
  const Case cases[] = {{"the order page", true}, {"the token request", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sync::worker::run_sync_recorded(app));
    if (!c.token_cached) app.token_cache().clear();
    const auto tokens_before = ebay.issued_tokens().size();
    const auto pages_before = ebay.order_requests();
    const auto holes_before = proxy.accepted(Mode::black_hole);
    proxy.set_mode(Mode::black_hole);
    add_sale("GAP-" + std::to_string(++n));
    auto run = std::async(std::launch::async, [this] { return sync::worker::run_sync_recorded(app); });
    // The call and at least one look for a new connection found no answer: it waits on.
    ASSERT_TRUE(proxy.wait_for_accepted(Mode::black_hole, holes_before + 2, kHangBound));
    EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout);
    const auto back = std::chrono::steady_clock::now();
    proxy.set_mode(Mode::pass);
    ASSERT_EQ(run.wait_for(kHangBound), std::future_status::ready) << "hung";
    const auto took = std::chrono::steady_clock::now() - back;
    auto result = run.get();
    ASSERT_TRUE(result && *result) << (result ? "" : result.error().text());
    EXPECT_EQ((*result)->new_orders, 1);
    EXPECT_EQ(ebay.order_requests(), pages_before + 1) << "the black-holed page never reached eBay";
    EXPECT_EQ(ebay.issued_tokens().size(), tokens_before + (c.token_cached ? 0 : 1));
    EXPECT_FALSE(app.push_link().network_failing());
    std::printf("[ figure ] %s: run done %.0f ms after the network came back\n", c.what,
                std::chrono::duration<double, std::milli>(took).count());
  }
}

// The worker's sleep, slowed after failures, ends when the network comes back; an answer
// while the network never failed wakes nobody.
TEST(NetworkReturn, EndsTheWorkersSleepOnlyAfterTheNetworkFailed) {
  RecordingApp app;
  auto& link = app.push_link();
  auto sleeping = [&] {
    return std::async(std::launch::async, [&] { link.sleep(std::chrono::hours(1), app.runtime().stop_token()); });
  };
  auto first = sleeping();
  link.note_answered();
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout) << "nothing had failed";
  link.note_unanswered();
  EXPECT_TRUE(link.network_failing());
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout) << "a failure wakes nobody";
  link.note_answered();
  EXPECT_EQ(first.wait_for(kHangBound), std::future_status::ready);
  EXPECT_EQ(link.network_returns(), 1u);
  EXPECT_FALSE(link.network_failing());
  // Woken here, so it never ends: the thread is let go by a stop.
  auto second = sleeping();
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  link.note_unanswered();
  link.note_answered();
  EXPECT_EQ(second.wait_for(kHangBound), std::future_status::ready);
}

// Polling without a stream: after failed passes the worker waits four times its interval,
// but asks eBay every patience whether it answers again and polls as soon as it does.
TEST_F(SyncAfterOutage, AfterFailedPassesThePollComesAsSoonAsEbayAnswersAgain) {
  set_setting(app, "trigger_mode", "poll");
  struct Case {
    Mode failing;
    const char* unanswered;
  };
  for (const auto& c : {Case{Mode::refuse, "the order page"}, Case{Mode::reset, "the token request"}}) {
    SCOPED_TRACE(std::string(name_of(c.failing)) + ", " + c.unanswered);
    const Mode failing = c.failing;
    sync::worker::LoopState state;
    const auto normal = sync::worker::worker_pass(app, state, sync::system_clock());
    if (c.unanswered == std::string("the token request")) app.token_cache().clear();
    proxy.set_mode(failing);
    std::chrono::seconds wait{};
    for (int i = 0; i < 3; ++i) wait = sync::worker::worker_pass(app, state, sync::system_clock());
    ASSERT_EQ(state.failures, 3u);
    ASSERT_EQ(wait, 4 * normal) << "slowed after failures";
    ASSERT_TRUE(app.push_link().network_failing());
    EXPECT_EQ(app.push_link().probe_url(), proxy.base() + "/");

    add_sale(std::string("POLL-") + name_of(failing));
    // The first look finds a black hole, the second the network back.
    std::chrono::milliseconds slept{0};
    int steps = 0;
    sync::worker::WaitHooks hooks;
    hooks.patience = 200ms;
    hooks.answers = [](const std::string& url, std::chrono::milliseconds limit) { return net::answers(url, limit); };
    hooks.sleep = [&](std::chrono::milliseconds d) {
      slept += d;
      proxy.set_mode(++steps == 1 ? Mode::black_hole : Mode::pass);
      return true;
    };
    ASSERT_TRUE(sync::worker::wait_for_next_pass(app, wait, hooks));
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(slept, 400ms) << "instead of " << wait.count() << " s";
    EXPECT_FALSE(app.push_link().network_failing());
    const auto orders_before = ebay.order_requests();
    sync::worker::worker_pass(app, state, sync::system_clock());
    EXPECT_EQ(state.failures, 0u);
    EXPECT_EQ(ebay.order_requests(), orders_before + 1);
  }
}

// The wait between passes asks only while the network is failing, stops asking once
// someone else found it back, and keeps the full wait while nothing answers.
TEST(NetworkReturn, TheWaitBetweenPassesAsksOnlyWhileTheNetworkFails) {
  struct Case {
    const char* what;
    bool failing;
    std::string probe_url;
    int answers_from;        // the look that is answered; 0: none
    bool returned_by_other;  // someone else notes an answer during the first step
    std::chrono::milliseconds slept;
    int looks;
  };
  const Case cases[] = {
      {"the network never failed", false, "http://127.0.0.1:9/", 1, false, 10s, 0},
      {"nothing answers", true, "http://127.0.0.1:9/", 0, false, 10s, 5},
      {"the second look is answered", true, "http://127.0.0.1:9/", 2, false, 4s, 2},
      {"the stream found it back", true, "http://127.0.0.1:9/", 0, true, 2s, 0},
      {"no address to ask", true, "", 0, false, 10s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingApp app;
    auto& link = app.push_link();
    if (c.failing) link.note_unanswered(c.probe_url);
    std::chrono::milliseconds slept{0};
    int looks = 0;
    sync::worker::WaitHooks hooks;
    hooks.patience = 2s;
    hooks.sleep = [&](std::chrono::milliseconds d) {
      if (c.returned_by_other && slept == 0ms) link.note_answered();
      slept += d;
      return true;
    };
    hooks.answers = [&](const std::string& url, std::chrono::milliseconds limit) {
      EXPECT_EQ(url, c.probe_url);
      EXPECT_EQ(limit, 2s);
      return ++looks == c.answers_from;
    };
    EXPECT_TRUE(sync::worker::wait_for_next_pass(app, 10s, hooks));
    EXPECT_EQ(slept, c.slept);
    EXPECT_EQ(looks, c.looks);
    EXPECT_EQ(link.network_failing(), c.failing && c.answers_from == 0 && !c.returned_by_other);
  }
}
