// A live stream's burst through push: a few hundred sales, a few a second, each announced
// on the relay's stream, against a run of single sales with time between them. The real
// listener, sync runs, worker loop, ingest and print worker, with lp to a private CUPS
// queue; eBay and the relay are loopback fakes. Prints eBay's order requests and answer
// bytes per sale, the label time (the relay's notification to the label's bytes at the
// queue) of the burst's first and last hundred sales beside a single sale's, how long
// "pack_scan" answers while the sales come in, and this process's memory.
//
//   push_burst_bench [sales] [sales per second]      (600 and 3 by default)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/orders.hpp"
#include "printing/queue.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"
#include "sync/push.hpp"
#include "sync/worker.hpp"

using namespace parvello;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kQueue = "Bench_Burst";
constexpr int kSingles = 30;

struct Figures {
  std::size_t n = 0;
  double p50 = 0, p95 = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  f.n = v.size();
  f.p50 = at(0.5);
  f.p95 = at(0.95);
  f.p99 = at(0.99);
  f.max = v.back();
  return f;
}

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Proportional set size of this process in MB (app core and the fakes).
double pss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// One world: the app in push mode with item labels on the bench queue, the fakes, and
// the background tasks as the application runs them.
class StreamWorld {
 public:
  explicit StreamWorld(testing_support::CupsScheduler& cups) : cups_(cups) {
    (void)db::settings::write(app.db(), "ebay_use_mock", "1");
    (void)db::settings::write(app.db(), "ebay_mock_base", ebay.base());
    (void)db::settings::write(app.db(), "auto_print_labels", "1");
    (void)db::settings::write(app.db(), "printer_item_label", kQueue);
    (void)db::settings::write(app.db(), "trigger_mode", "push");
    (void)db::settings::write(app.db(), "relay_url", relay.base_url());
    (void)secrets::set_secret("relay_admin_token", "bench-admin-token-0123456789");
    relay.set_keep_alive(sync::push::kKeepAlive);  // as the relay does: the stream never stalls

    auto hooks = sync::push::default_hooks();
    hooks.sleep = [this](std::chrono::milliseconds d) { return pause(d); };
    listener_ = std::thread([this, hooks] { sync::push::run_listener(app, hooks); });
    worker_ = std::thread([this] {
      sync::worker::run_loop(app, sync::system_clock(), [this](std::chrono::seconds d) { return pause(d); });
    });
    printer_ = std::jthread([this](std::stop_token st) { printing::queue::run_worker(app, {}, st); });
    watcher_ = std::thread([this] {
      while (!stop_) {
        const std::size_t now = cups_.captured_count(kQueue);
        if (now > base_) {
          std::lock_guard lock(mutex_);
          while (base_ + printed_.size() < now) printed_.push_back(Steady::now());
        }
        // Counting the queue's files costs; 5 ms is fine enough beside labels of tens of ms.
        std::this_thread::sleep_for(5ms);
      }
    });
    base_ = cups_.captured_count(kQueue);
    relay.wait_for_streams_opened(1, 10s);
  }
  ~StreamWorld() {
    stop_ = true;
    printer_.request_stop();
    printer_.join();
    relay.push(testing_support::FakeRelay::end());
    listener_.join();
    worker_.join();
    watcher_.join();
    (void)secrets::delete_secret("relay_admin_token");
  }

  // A sale at eBay and its notification through the relay; when the relay sent it on.
  std::optional<Steady::time_point> sell(const std::string& id) {
    ebay.add_order(testing_support::ebay_order(id, platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()),
                                               "kaeufer-" + id, {{id + "-1"}}));
    (void)net::send(net::Request::post_json(
                        relay.base_url() + "/ebay/notifications",
                        R"({"metadata":{"topic":"ORDER"},"notification":{"data":{"orderId":")" + id + R"("}}})"),
                    {});
    return relay.emitted_at(id);
  }
  // Labels print in the order of the sales: the n-th label captured is the n-th sale's.
  std::vector<Steady::time_point> printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  bool wait_for_labels(std::size_t n, std::chrono::seconds limit) {
    return parvello::testing_support::wait_until([&] { return printed().size() >= n; }, limit);
  }
  std::size_t syncs() {
    std::size_t n = 0;
    for (auto& e : app.events())
      if (e.name == "sync-status") ++n;
    return n;
  }

  testing_support::RecordingApp app;
  testing_support::FakeEbay ebay;
  testing_support::FakeRelay relay;

 private:
  bool pause(std::chrono::milliseconds d) {
    const auto until = Steady::now() + d;
    while (!stop_ && Steady::now() < until) std::this_thread::sleep_for(5ms);
    return !stop_;
  }

  testing_support::CupsScheduler& cups_;
  std::atomic<bool> stop_{false};
  std::size_t base_ = 0;
  std::mutex mutex_;
  std::vector<Steady::time_point> printed_;
  std::thread listener_, worker_, watcher_;
  std::jthread printer_;
};

// "pack_scan" through the dispatcher every 50 ms while the sales come in, each call timed
// from the call to its answer (the scan waits for the database like the page's does).
class Scanner {
 public:
  explicit Scanner(testing_support::RecordingApp& app) : app_(app) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto t0 = Steady::now();
        (void)app_.call("pack_scan", {{"code", "#1"}});
        const double ms = ms_between(t0, Steady::now());
        {
          std::lock_guard lock(mutex_);
          ms_.push_back(ms);
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Scanner() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> times() {
    std::lock_guard lock(mutex_);
    return ms_;
  }

 private:
  testing_support::RecordingApp& app_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> ms_;
  std::thread thread_;
};

void print_line(const char* label, const Figures& f) {
  std::printf("  %-34s %4zu labels  p50 %8.1f ms  p95 %8.1f ms  max %8.1f ms\n", label, f.n, f.p50, f.p95, f.max);
}

// Single sales with a second or so between them: the label time of a sale alone.
Figures single_sales(testing_support::CupsScheduler& cups) {
  StreamWorld world(cups);
  (void)world.sell("S-warm");
  world.wait_for_labels(1, 20s);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> gap(700, 1300);
  std::vector<double> ms;
  for (int i = 0; i < kSingles; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
    auto sent = world.sell("S-" + std::to_string(i));
    if (!sent || !world.wait_for_labels(static_cast<std::size_t>(i) + 2, 20s)) continue;
    ms.push_back(ms_between(*sent, world.printed()[static_cast<std::size_t>(i) + 1]));
  }
  return figures(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int sales = argc > 1 ? std::max(200, std::atoi(argv[1])) : 600;
  const double rate = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3.0;
  auto* cups = testing_support::CupsScheduler::shared();
  if (cups == nullptr || !cups->add_queue(kQueue)) {
    std::printf("push burst: skipped (%s)\n",
                cups ? "queue could not be added" : testing_support::CupsScheduler::skip_reason().c_str());
    return 0;
  }

  const Figures single = single_sales(*cups);

  StreamWorld world(*cups);
  (void)world.sell("B-warm");
  world.wait_for_labels(1, 20s);
  const int requests_before = world.ebay.order_requests();
  const std::uint64_t bytes_before = world.ebay.order_answer_bytes();
  const std::size_t syncs_before = world.syncs();

  Scanner scanner(world.app);
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> gap_ms(0, static_cast<int>(2000 / rate));
  std::vector<std::optional<Steady::time_point>> sent;
  double pss_after_100 = 0;
  const auto burst_start = Steady::now();
  for (int i = 0; i < sales; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(rng)));
    sent.push_back(world.sell("B-" + std::to_string(i)));
    if (i == 100) pss_after_100 = pss_mb();
  }
  const double burst_s = std::chrono::duration<double>(Steady::now() - burst_start).count();
  const bool all = world.wait_for_labels(static_cast<std::size_t>(sales) + 1, 120s);
  scanner.stop();
  const double pss_end = pss_mb();

  const auto printed = world.printed();
  auto label_ms = [&](int from, int to) {
    std::vector<double> v;
    for (int i = from; i < to && i < sales; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) + 1;
      if (sent[static_cast<std::size_t>(i)] && at < printed.size())
        v.push_back(ms_between(*sent[static_cast<std::size_t>(i)], printed[at]));
    }
    return figures(v);
  };
  const Figures first = label_ms(0, 100), last = label_ms(sales - 100, sales), whole = label_ms(0, sales);
  const int requests = world.ebay.order_requests() - requests_before;
  const double kb = static_cast<double>(world.ebay.order_answer_bytes() - bytes_before) / 1024.0;

  std::printf("push burst: %d sales in %.0f s (%.1f a second), PDF item labels through lp to a private CUPS queue\n",
              sales, burst_s, sales / burst_s);
  std::printf("  labels printed: %zu of %d%s\n", printed.size() - 1, sales, all ? "" : " (some not within 120 s)");
  std::printf("  eBay order requests: %d (%.2f per sale), answers %.0f KB (%.1f KB per sale, JSON before gzip)\n",
              requests, static_cast<double>(requests) / sales, kb, kb / sales);
  std::printf("  sync runs: %zu (%.2f per sale)\n", world.syncs() - syncs_before,
              static_cast<double>(world.syncs() - syncs_before) / sales);
  std::printf("label time, relay notification to the label's bytes at the queue\n");
  print_line("single sales, about 1 s apart", single);
  print_line("burst, sales 1-100", first);
  print_line(("burst, sales " + std::to_string(sales - 99) + "-" + std::to_string(sales)).c_str(), last);
  print_line("burst, all sales", whole);
  if (first.p50 > 0 && single.p50 > 0)
    std::printf("  last/first hundred (p50) %.2f x, last hundred/single sale (p50) %.2f x\n", last.p50 / first.p50,
                last.p50 / single.p50);
  const Figures scans = figures(scanner.times());
  std::printf("pack_scan during the burst: %zu scans  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", scans.n, scans.p50,
              scans.p99, scans.max);
  std::printf("memory of this process (core and fakes, PSS): after 100 sales %.1f MB, after %d sales %.1f MB\n",
              pss_after_100, sales, pss_end);
  return all ? 0 : 1;
}
