// How long a new sale takes from the relay's notification to its rows being
// committed and "orders-updated" sent, against the same sale found by polling with
// the default active interval; and from the notification to its item label's bytes at
// a private CUPS queue, with the print worker polling once a second (before) and woken
// by the commit (now). Loopback fakes of the relay and eBay; real listener, real
// worker, real sync runs, ingest, label rendering and "lp".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "fakes/fault_proxy.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/orders.hpp"
#include "printing/queue.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/push.hpp"
#include "sync/push_link.hpp"
#include "sync/worker.hpp"

using namespace parvello;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kSales = 50;

// Timestamps every "orders-updated" the application sends, with its count of new orders.
class UpdateWatcher {
 public:
  explicit UpdateWatcher(testing_support::RecordingApp& app) : app_(app) {
    thread_ = std::thread([this] {
      std::size_t seen = 0;
      while (!stop_) {
        auto events = app_.events();
        for (; seen < events.size(); ++seen) {
          if (events[seen].name != "orders-updated") continue;
          std::lock_guard lock(mutex_);
          updates_.push_back({Steady::now(), events[seen].payload["new_orders"].get<int>()});
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~UpdateWatcher() {
    stop_ = true;
    thread_.join();
  }
  struct Update {
    Steady::time_point at;
    int new_orders;
  };
  std::vector<Update> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  // Waits for the update that brings the total of new orders to `total`.
  std::optional<Steady::time_point> wait_for_total(int total, std::chrono::seconds timeout) {
    const auto until = Steady::now() + timeout;
    while (Steady::now() < until) {
      int sum = 0;
      for (auto& u : updates()) {
        sum += u.new_orders;
        if (sum >= total) return u.at;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }

 private:
  testing_support::RecordingApp& app_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Update> updates_;
};

struct Figures {
  double median, p95, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double f) { return v[std::min(v.size() - 1, static_cast<std::size_t>(f * (v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95), v.back()};
}

void add_sale(testing_support::FakeEbay& ebay, const std::string& id) {
  ebay.add_order(testing_support::ebay_order(id, platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()),
                                             "kaeufer-" + id, {{id + "-1"}}));
}

void mock_setup(testing_support::RecordingApp& app, testing_support::FakeEbay& ebay) {
  (void)db::settings::write(app.db(), "ebay_use_mock", "1");
  (void)db::settings::write(app.db(), "ebay_mock_base", ebay.base());
  (void)db::settings::write(app.db(), "auto_print_labels", "0");
}

// Push mode against the fake relay, with the relay's admin token in the keychain.
void push_setup(testing_support::RecordingApp& app, testing_support::FakeRelay& relay) {
  (void)db::settings::write(app.db(), "trigger_mode", "push");
  (void)db::settings::write(app.db(), "relay_url", relay.base_url());
  (void)secrets::set_secret("relay_admin_token", "bench-admin-token-0123456789");
}

// Push mode with item labels printed automatically on `queue`.
void printing_push_setup(testing_support::RecordingApp& app, testing_support::FakeEbay& ebay,
                         testing_support::FakeRelay& relay, const std::string& queue) {
  mock_setup(app, ebay);
  (void)db::settings::write(app.db(), "auto_print_labels", "1");
  (void)db::settings::write(app.db(), "printer_item_label", queue);
  push_setup(app, relay);
}

// The relay's notification of a new order, as eBay sends it.
void post_notification(testing_support::FakeRelay& relay, const std::string& id) {
  (void)net::send(
      net::Request::post_json(relay.base_url() + "/ebay/notifications",
                              R"({"metadata":{"topic":"ORDER"},"notification":{"data":{"orderId":")" + id + R"("}}})"),
      {});
}

std::vector<double> push_latencies() {
  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  testing_support::FakeRelay relay;
  mock_setup(app, ebay);
  push_setup(app, relay);
  UpdateWatcher watcher(app);

  std::atomic<bool> stop{false};
  auto hooks = sync::push::default_hooks();
  hooks.sleep = [&](std::chrono::milliseconds) { return !stop; };
  std::thread listener([&] { sync::push::run_listener(app, hooks); });
  relay.wait_for_streams_opened(1, std::chrono::seconds(10));

  // A first sale warms the token cache and opens the session, as in a running stream.
  add_sale(ebay, "P-warm");
  post_notification(relay, "P-warm");
  watcher.wait_for_total(1, std::chrono::seconds(10));

  std::vector<double> ms;
  for (int i = 0; i < kSales; ++i) {
    const std::string id = "P-" + std::to_string(i);
    add_sale(ebay, id);
    post_notification(relay, id);
    auto done = watcher.wait_for_total(i + 2, std::chrono::seconds(10));
    auto emitted = relay.emitted_at(id);
    if (!done || !emitted) {
      std::fprintf(stderr, "push sale %s not seen\n", id.c_str());
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*done - *emitted).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  relay.push(testing_support::FakeRelay::end());
  listener.join();
  (void)secrets::delete_secret("relay_admin_token");
  return ms;
}

// Where one sale's time goes, each from the end of the one before: the relay's
// notification to eBay's order request (listener, sync start), to eBay's last answer of
// the run (fetch), to the rows committed and "orders-updated" sent (ingest, commit), to the
// label file on disk (worker wake, job read, render, synced write), to its bytes at the
// CUPS queue (job marked, lp, cupsd).
struct Stages {
  std::vector<double> wake, fetch, ingest, render, lp;
};

std::size_t label_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with("job_") && it->path().extension() == ".pdf") ++n;
  return n;
}

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Notification to label bytes at the printer, per sale.
std::vector<double> push_to_printer_latencies(testing_support::CupsScheduler& cups, const std::string& queue, bool wake,
                                              Stages* stages = nullptr) {
  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  testing_support::FakeRelay relay;
  printing_push_setup(app, ebay, relay, queue);
  UpdateWatcher watcher(app);

  std::atomic<bool> stop{false};
  auto hooks = sync::push::default_hooks();
  hooks.sleep = [&](std::chrono::milliseconds) { return !stop; };
  std::thread listener([&] { sync::push::run_listener(app, hooks); });
  printing::queue::Environment env;
  env.wake_on_new_jobs = wake;
  std::jthread printer([&](std::stop_token st) { printing::queue::run_worker(app, env, st); });
  relay.wait_for_streams_opened(1, std::chrono::seconds(10));

  auto notify = [&](const std::string& id) {
    add_sale(ebay, id);
    post_notification(relay, id);
  };
  const auto labels_dir = app.data_dir() / "labels";
  // When eBay was asked and the label file appeared, seen while waiting for the bytes.
  std::optional<Steady::time_point> asked, answered, rendered;
  auto printed_after = [&](std::size_t before) -> std::optional<Steady::time_point> {
    const int requests = ebay.order_requests();
    const std::size_t updates_before = watcher.updates().size();
    const std::size_t files = label_files(labels_dir);
    asked.reset();
    answered.reset();
    rendered.reset();
    const auto until = Steady::now() + std::chrono::seconds(15);
    while (Steady::now() < until) {
      if (!asked && ebay.order_requests() > requests) asked = ebay.last_orders_request();
      if (asked && !answered && watcher.updates().size() > updates_before) answered = ebay.last_orders_answer();
      if (!rendered && label_files(labels_dir) > files) rendered = Steady::now();
      if (cups.captured_count(queue) > before) return Steady::now();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  };
  // A first sale warms the token cache, opens the session and renders a first label.
  notify("L-warm");
  printed_after(cups.captured_count(queue));

  std::vector<double> ms;
  for (int i = 0; i < kSales; ++i) {
    const std::string id = (wake ? "LW-" : "LP-") + std::to_string(i);
    // Sales come at varying moments of the worker's one-second rhythm.
    std::this_thread::sleep_for(std::chrono::milliseconds((i * 379) % 1000));
    const std::size_t before = cups.captured_count(queue);
    const std::size_t updates = watcher.updates().size();
    notify(id);
    auto at = printed_after(before);
    auto emitted = relay.emitted_at(id);
    if (!at || !emitted) {
      std::fprintf(stderr, "label of push sale %s not seen\n", id.c_str());
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(*at - *emitted).count());
    const auto all_updates = watcher.updates();
    if (stages != nullptr && asked && answered && rendered && all_updates.size() > updates) {
      const auto committed = all_updates[updates].at;
      stages->wake.push_back(ms_between(*emitted, *asked));
      stages->fetch.push_back(ms_between(*asked, *answered));
      stages->ingest.push_back(ms_between(*answered, committed));
      stages->render.push_back(ms_between(committed, *rendered));
      stages->lp.push_back(ms_between(*rendered, *at));
    }
  }
  printer.request_stop();
  printer.join();
  stop = true;
  relay.push(testing_support::FakeRelay::end());
  listener.join();
  (void)secrets::delete_secret("relay_admin_token");
  return ms;
}

// Sale to label bytes at the printer while the relay refuses the stream: the push
// listener keeps retrying with back-off, and the worker's polling is the only road.
std::vector<double> outage_to_printer_latencies(testing_support::CupsScheduler& cups, const std::string& queue,
                                                int sales) {
  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  testing_support::FakeRelay relay;
  printing_push_setup(app, ebay, relay, queue);  // default intervals: 15 s active, 300 s idle
  relay.set_events_status(503);

  std::atomic<bool> stop{false};
  auto hooks = sync::push::default_hooks();
  hooks.sleep = [&](std::chrono::milliseconds d) {
    const auto until = Steady::now() + d;
    while (!stop && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop;
  };
  std::thread listener([&] { sync::push::run_listener(app, hooks); });
  std::thread worker([&] {
    sync::worker::run_loop(app, sync::system_clock(), [&](std::chrono::seconds d) {
      const auto until = Steady::now() + d;
      while (!stop && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return !stop;
    });
  });
  printing::queue::Environment env;
  env.wake_on_new_jobs = true;
  std::jthread printer([&](std::stop_token st) { printing::queue::run_worker(app, env, st); });

  // Labels print in sale order: the n-th label captured is the n-th sale's. They are
  // watched for while the sales go on, so each is timed when it arrives.
  std::vector<Steady::time_point> printed;
  std::thread watcher([&] {
    const auto until = Steady::now() + std::chrono::seconds(sales * 4 + 60);
    while (printed.size() < static_cast<std::size_t>(sales) && Steady::now() < until) {
      const std::size_t now_count = std::min(cups.captured_count(queue), static_cast<std::size_t>(sales));
      while (printed.size() < now_count) printed.push_back(Steady::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::mt19937 rng(815);
  std::uniform_int_distribution<int> gap_ms(0, 4000);
  std::vector<Steady::time_point> sold;
  for (int i = 0; i < sales; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(rng)));
    add_sale(ebay, "D-" + std::to_string(i));
    sold.push_back(Steady::now());
  }
  watcher.join();
  std::vector<double> s;
  for (std::size_t i = 0; i < printed.size() && i < sold.size(); ++i)
    s.push_back(std::chrono::duration<double>(printed[i] - sold[i]).count());
  printer.request_stop();
  printer.join();
  stop = true;
  listener.join();
  worker.join();
  (void)secrets::delete_secret("relay_admin_token");
  return s;
}

// The first label of the sales made during a network loss that ends in a black hole
// (connections accepted, never answered), from the moment the network is back: relay and
// eBay behind fault proxies, the application's own limits (5 s patience, the relay's 15 s
// keep-alive), real listener, sync worker, print worker and CUPS.
struct ReturnFigures {
  std::vector<double> first, all;  // seconds after the network came back
};

ReturnFigures black_hole_return_latencies(testing_support::CupsScheduler& cups, const std::string& queue, int rounds,
                                          std::chrono::seconds outage) {
  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  testing_support::FakeRelay relay;
  relay.set_keep_alive(sync::push::kKeepAlive);
  testing_support::FaultProxy ebay_net(testing_support::FaultProxy::port_of(ebay.base()));
  testing_support::FaultProxy relay_net(testing_support::FaultProxy::port_of(relay.base_url()));
  printing_push_setup(app, ebay, relay, queue);
  (void)db::settings::write(app.db(), "ebay_mock_base", ebay_net.base());
  (void)db::settings::write(app.db(), "relay_url", relay_net.base());

  std::stop_source stop;
  auto hooks = sync::push::default_hooks();
  hooks.sleep = [&](std::chrono::milliseconds d) {
    const auto until = Steady::now() + d;
    while (!stop.stop_requested() && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop.stop_requested();
  };
  std::thread listener([&] { sync::push::run_listener(app, hooks); });
  std::thread worker([&] {
    // The application's own wait between passes: it asks whether eBay answers again.
    sync::worker::WaitHooks wait;
    wait.sleep = [&](std::chrono::milliseconds d) {
      app.push_link().sleep(d, stop.get_token());
      return !stop.stop_requested();
    };
    wait.answers = [](const std::string& url, std::chrono::milliseconds limit) { return net::answers(url, limit); };
    sync::worker::run_loop(app, sync::system_clock(),
                           [&](std::chrono::seconds d) { return sync::worker::wait_for_next_pass(app, d, wait); });
  });
  printing::queue::Environment env;
  std::jthread printer([&](std::stop_token st) { printing::queue::run_worker(app, env, st); });
  relay.wait_for_streams_opened(1, std::chrono::seconds(10));
  auto printed = [&](std::size_t n, std::chrono::seconds limit) -> std::optional<Steady::time_point> {
    const auto until = Steady::now() + limit;
    while (Steady::now() < until) {
      if (cups.captured_count(queue) >= n) return Steady::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  };
  // A first sale warms the token cache and opens the session.
  add_sale(ebay, "B-warm");
  post_notification(relay, "B-warm");
  printed(1, std::chrono::seconds(30));

  ReturnFigures out;
  constexpr int kGapSales = 3;
  for (int r = 0; r < rounds; ++r) {
    const std::size_t before = cups.captured_count(queue);
    ebay_net.set_mode(testing_support::FaultProxy::Mode::black_hole);
    relay_net.set_mode(testing_support::FaultProxy::Mode::black_hole);
    for (int i = 0; i < kGapSales; ++i) {
      std::this_thread::sleep_for(outage / (kGapSales + 1));
      const std::string id = "B-" + std::to_string(r) + "-" + std::to_string(i);
      add_sale(ebay, id);
      post_notification(relay, id);  // lost on the way: the stream is in the black hole
    }
    std::this_thread::sleep_for(outage / (kGapSales + 1));
    ebay_net.set_mode(testing_support::FaultProxy::Mode::pass);
    relay_net.set_mode(testing_support::FaultProxy::Mode::pass);
    const auto back = Steady::now();
    auto first = printed(before + 1, std::chrono::seconds(120));
    auto all = printed(before + kGapSales, std::chrono::seconds(120));
    if (!first || !all) {
      std::fprintf(stderr, "round %d: the gap's labels did not all print\n", r);
      continue;
    }
    out.first.push_back(std::chrono::duration<double>(*first - back).count());
    out.all.push_back(std::chrono::duration<double>(*all - back).count());
  }
  printer.request_stop();
  printer.join();
  stop.request_stop();
  relay.push(testing_support::FakeRelay::end());
  listener.join();
  worker.join();
  (void)secrets::delete_secret("relay_admin_token");
  return out;
}

std::vector<double> poll_latencies(int sales, int per_interval) {
  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  mock_setup(app, ebay);
  (void)db::settings::write(app.db(), "trigger_mode", "poll");  // default intervals: 15 s active
  UpdateWatcher watcher(app);
  // An open session with a recent sale before the worker starts: it then polls every 15 s.
  add_sale(ebay, "Q-seed");
  (void)sync::worker::run_sync_recorded(app);

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    sync::worker::run_loop(app, sync::system_clock(), [&](std::chrono::seconds d) {
      const auto until = Steady::now() + d;
      while (!stop && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return !stop;
    });
  });
  watcher.wait_for_total(1, std::chrono::seconds(10));

  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> gap_ms(0, 15'000 / per_interval * 2);
  std::vector<Steady::time_point> sold;
  for (int i = 0; i < sales; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(rng)));
    add_sale(ebay, "Q-" + std::to_string(i));
    sold.push_back(Steady::now());
  }
  watcher.wait_for_total(sales + 1, std::chrono::seconds(40));
  stop = true;
  worker.join();

  // Each update brought the oldest sales not yet seen.
  std::vector<double> s;
  std::size_t next = 0;
  bool seed = true;
  for (auto& u : watcher.updates()) {
    for (int k = 0; k < u.new_orders; ++k) {
      if (seed) {
        seed = false;
        continue;
      }
      if (next < sold.size()) s.push_back(std::chrono::duration<double>(u.at - sold[next++]).count());
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int poll_sales = argc > 1 ? std::atoi(argv[1]) : kSales;
  auto push = push_latencies();
  auto poll = poll_latencies(poll_sales, 5);
  if (push.empty() || poll.empty()) {
    std::fprintf(stderr, "no measurements (push %zu, poll %zu)\n", push.size(), poll.size());
    return 1;
  }
  const auto p = figures(push);
  const auto q = figures(poll);
  std::printf("sale latency, notification/creation to rows committed and \"orders-updated\" sent\n");
  std::printf("  push (relay event stream): %2zu sales  median %8.1f ms  p95 %8.1f ms  max %8.1f ms\n", push.size(),
              p.median, p.p95, p.max);
  std::printf("  poll (active interval 15 s): %2zu sales  median %8.1f ms  p95 %8.1f ms  max %8.1f ms\n", poll.size(),
              q.median * 1000, q.p95 * 1000, q.max * 1000);
  std::printf("  push is %.0fx faster (median), %.0fx (p95)\n", q.median * 1000 / p.median, q.p95 * 1000 / p.p95);

  auto* cups = testing_support::CupsScheduler::shared();
  if (cups == nullptr || !cups->add_queue("Bench_Push")) {
    std::printf("push-to-printer latency: skipped (%s)\n",
                cups ? "queue could not be added" : testing_support::CupsScheduler::skip_reason().c_str());
    return 0;
  }
  auto polled = push_to_printer_latencies(*cups, "Bench_Push", false);
  Stages stages;
  auto woken = push_to_printer_latencies(*cups, "Bench_Push", true, &stages);
  if (polled.empty() || woken.empty()) {
    std::fprintf(stderr, "no push-to-printer measurements (%zu, %zu)\n", polled.size(), woken.size());
    return 1;
  }
  const auto b = figures(polled);
  const auto n = figures(woken);
  std::printf("push-to-printer latency, relay notification to label bytes at the CUPS queue (PDF labels)\n");
  std::printf(
      "  print worker polling once a second (before): %2zu labels  median %8.1f ms  p95 %8.1f ms  max %8.1f ms\n",
      polled.size(), b.median, b.p95, b.max);
  std::printf(
      "  print worker woken by the commit (now):      %2zu labels  median %8.1f ms  p95 %8.1f ms  max %8.1f ms\n",
      woken.size(), n.median, n.p95, n.max);
  std::printf("  before/now %.1fx (median), %.1fx (p95)\n", b.median / n.median, b.p95 / n.p95);
  if (!stages.lp.empty()) {
    std::printf("  where the time goes (woken worker, %zu labels; each stage from the end of the one before)\n",
                stages.lp.size());
    for (const auto& [name, v] :
         {std::pair<const char*, const std::vector<double>*>{"notification to eBay request", &stages.wake},
          {"eBay builds its answer (fake)", &stages.fetch},
          {"transfer, parse, ingest, commit", &stages.ingest},
          {"worker wake, render, synced file", &stages.render},
          {"job marked, lp, CUPS", &stages.lp}}) {
      const auto f = figures(*v);
      std::printf("    %-34s median %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", name, f.median, f.p95, f.max);
    }
  }

  if (!cups->add_queue("Bench_Outage")) {
    std::printf("outage latency: skipped (queue could not be added)\n");
    return 0;
  }
  auto outage = outage_to_printer_latencies(*cups, "Bench_Outage", 20);
  if (outage.size() < 20) {
    std::fprintf(stderr, "outage: only %zu of 20 labels printed\n", outage.size());
    return 1;
  }
  const auto o = figures(outage);
  std::printf("sale-to-label latency while the relay refuses the stream (push mode, polling at the active 15 s)\n");
  std::printf("  %2zu labels  median %8.1f s  p95 %8.1f s  max %8.1f s\n", outage.size(), o.median, o.p95, o.max);

  if (!cups->add_queue("Bench_Return")) {
    std::printf("return from a black hole: skipped (queue could not be added)\n");
    return 0;
  }
  constexpr auto kOutage = std::chrono::seconds(60);
  auto back = black_hole_return_latencies(*cups, "Bench_Return", 3, kOutage);
  if (back.first.empty()) {
    std::fprintf(stderr, "return from a black hole: no round printed its labels\n");
    return 1;
  }
  std::printf("labels of the sales made during a %lld s black hole, after the network came back (push mode)\n",
              static_cast<long long>(kOutage.count()));
  for (std::size_t i = 0; i < back.first.size(); ++i)
    std::printf("  round %zu: first label %5.1f s, all 3 labels %5.1f s\n", i + 1, back.first[i], back.all[i]);
  return 0;
}
