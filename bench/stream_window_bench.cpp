// A live stream in the real window on the real core: sales announced on the relay's push
// stream, item labels through lp to a private CUPS queue, the page reloading as the core
// tells it. Prints the label time of the stream's first and last hundred sales, how long
// "pack_scan" takes in the page while sales arrive, the memory (PSS) of the program and
// its web processes after the first hundred sales, after all and after every view again,
// and the CPU each view costs while nothing happens after a key press (10 s right after
// the switch, then 10 s more), from /proc/<pid>/stat of the program and its web processes.
//
//   stream_window_bench [sales] [sales per second]      (600 and 3 by default)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_suite.hpp"
#include "fakes/cups_scheduler.hpp"
#include "net/http_client.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/test_support.hpp"
#include "sync/push.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppUnderDriver;
using parvello::e2e::AppWorld;
using Steady = std::chrono::steady_clock;

constexpr const char* kQueue = "Bench_Window_Labels";

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "stream_window_bench: %s\n", why.c_str());
  std::exit(1);
}

// The program and its web processes: the driver's descendants.
struct Processes {
  double pss_mb = 0;
  std::map<std::string, double> cpu_ms;  // by process name
  std::map<std::string, double> pss_by_name;
};
Processes sample(AppUnderDriver& app) {
  Processes p;
  const auto figures = parvello::e2e::descendants_memory(app.driver_pid());
  for (const auto& proc : figures.processes) {
    p.cpu_ms[proc.name] += proc.cpu_ms;
    p.pss_by_name[proc.name] += proc.pss_kb / 1024.0;
  }
  p.pss_mb = figures.pss_kb / 1024.0;
  return p;
}

std::string memory_line(const Processes& p) {
  std::string out;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f MB", p.pss_mb);
  out = buf;
  for (const auto& [name, mb] : p.pss_by_name) {
    if (mb < 1) continue;
    std::snprintf(buf, sizeof buf, ", %s %.0f", name.c_str(), mb);
    out += buf;
  }
  return out;
}

// CPU of each process over `span`, in percent of one core.
std::map<std::string, double> cpu_over(AppUnderDriver& app, std::chrono::seconds span) {
  const auto a = sample(app);
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(span);
  const auto b = sample(app);
  const double wall_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  std::map<std::string, double> out;
  for (const auto& [name, ms] : b.cpu_ms)
    out[name] = 100.0 * (ms - (a.cpu_ms.count(name) ? a.cpu_ms.at(name) : 0)) / wall_ms;
  return out;
}

std::string cpu_line(const std::map<std::string, double>& cpu) {
  double sum = 0;
  std::string parts;
  char buf[96];
  for (const auto& [name, pct] : cpu) {
    sum += pct;
    if (pct < 0.05) continue;
    std::snprintf(buf, sizeof buf, "%s%s %.1f", parts.empty() ? "" : ", ", name.c_str(), pct);
    parts += buf;
  }
  std::snprintf(buf, sizeof buf, "%5.1f %% (", sum);
  return buf + parts + ")";
}

// The sales of the stream, posted on a thread of their own.
class Stream {
 public:
  explicit Stream(AppWorld& world) : world_(world) {}
  ~Stream() { join(); }
  void start(int from, int to, double rate) {
    join();
    thread_ = std::thread([this, from, to, rate] {
      std::mt19937 rng(4711 + from);
      std::uniform_int_distribution<int> gap(0, static_cast<int>(2000 / rate));
      for (int i = from; i < to; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
        sell("W-" + std::to_string(i));
      }
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void sell(const std::string& id) {
    world_.ebay().add_order(parvello::testing_support::ebay_order(
        id, parvello::platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()), "kaeufer-" + id,
        {{id + "-1", "Artikel " + id, "12.00", 1}}));
    (void)parvello::net::send(
        parvello::net::Request::post_json(
            world_.relay().base_url() + "/ebay/notifications",
            R"({"metadata":{"topic":"ORDER"},"notification":{"data":{"orderId":")" + id + R"("}}})"),
        {});
    std::lock_guard lock(mutex_);
    sent_.push_back(world_.relay().emitted_at(id));
  }
  std::vector<std::optional<Steady::time_point>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  AppWorld& world_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::optional<Steady::time_point>> sent_;
};

// Label captures, timed as they arrive.
class LabelWatch {
 public:
  explicit LabelWatch(parvello::testing_support::CupsScheduler& cups) : cups_(cups) {
    base_ = cups_.captured_count(kQueue);
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::size_t now = cups_.captured_count(kQueue);
        {
          std::lock_guard lock(mutex_);
          while (base_ + at_.size() < now) at_.push_back(Steady::now());
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~LabelWatch() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Steady::time_point> at() {
    std::lock_guard lock(mutex_);
    return at_;
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit) {
    return parvello::testing_support::wait_until([&] { return at().size() >= n; }, limit);
  }

 private:
  parvello::testing_support::CupsScheduler& cups_;
  std::size_t base_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Steady::time_point> at_;
  std::thread thread_;
};

// "pack_scan" from the page every 200 ms for `ms`, each timed in the page.
std::vector<double> page_scans(AppUnderDriver& app, int ms) {
  auto r = app.execute_async(R"(
    const [span, every] = arguments;
    const out = [];
    const until = performance.now() + span;
    while (performance.now() < until) {
      const t0 = performance.now();
      try {
        await window.webkit.messageHandlers.parvello.postMessage({cmd: "pack_scan", args: {code: "#1"}});
      } catch (e) {}
      out.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, every));
    }
    return out;)",
                             json::array({ms, 200}));
  std::vector<double> out;
  if (r.status == 200 && r.value.is_array())
    for (const auto& v : r.value) out.push_back(v.get<double>());
  return out;
}

struct View {
  const char* name;
  const char* key;
};
constexpr View kViews[] = {{"Live-Verlauf", "1"}, {"Nach Kunde", "2"}, {"Packmodus", "3"},
                           {"Versand", "4"},      {"Auswertung", "5"}, {"Belege", "7"}};

void show_view(AppUnderDriver& app, const View& v) {
  app.key_chord({AppUnderDriver::kControl, v.key});
  app.wait_until(std::string("return document.querySelector('header h2')?.textContent?.toLowerCase() === ") +
                     json(std::string(v.name)).dump() + ".toLowerCase();",
                 5s);
}

}  // namespace

int main(int argc, char** argv) {
  const int sales = argc > 1 ? std::max(200, std::atoi(argv[1])) : 600;
  const double rate = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3.0;
  auto* cups = parvello::testing_support::CupsScheduler::shared();
  if (cups == nullptr || !cups->add_queue(kQueue)) {
    std::printf("stream_window_bench: skipped (%s)\n",
                cups ? "queue could not be added" : parvello::testing_support::CupsScheduler::skip_reason().c_str());
    return 0;
  }
  parvello::testing_support::TempDir home;
  AppWorld world(home.path());
  world.relay().set_keep_alive(parvello::sync::push::kKeepAlive);  // as the relay does: the stream never stalls
  world.set_setting("trigger_mode", "push");
  world.set_setting("ebay_use_mock", "1");
  world.set_setting("auto_print_labels", "1");
  world.set_setting("printer_item_label", kQueue);
  if (auto e = world.launch(PARVELLO_BINARY)) give_up(*e);
  auto& app = world.driver();
  if (!world.relay().wait_for_streams_opened(1, 60s)) give_up("kein Push-Strom zum Relay");

  LabelWatch labels(*cups);
  Stream stream(world);
  // The first hundred sales, then the memory they leave.
  stream.start(0, 100, rate);
  stream.join();
  if (!labels.wait_for(100, 120s)) give_up("die ersten 100 Etiketten kamen nicht");
  std::this_thread::sleep_for(3s);
  const Processes after_100 = sample(app);

  // Every view at rest after a key press (the switch is one), the live view last.
  std::printf("idle CPU per view after a key press, %% of one core (program and web processes)\n");
  for (const View& v : {kViews[1], kViews[2], kViews[3], kViews[4], kViews[5], kViews[0]}) {
    show_view(app, v);
    const auto first = cpu_over(app, 10s);
    const auto then = cpu_over(app, 10s);
    std::printf("  %-13s first 10 s %s\n  %-13s next 10 s  %s\n", v.name, cpu_line(first).c_str(), "",
                cpu_line(then).c_str());
  }

  // The rest of the stream in the live view, with scans timed in the page meanwhile.
  stream.start(100, sales, rate);
  std::vector<double> scans;
  const auto stream_end = Steady::now() + std::chrono::milliseconds(static_cast<int>((sales - 100) * 1000 / rate));
  while (Steady::now() < stream_end) {
    auto part = page_scans(app, 15000);
    scans.insert(scans.end(), part.begin(), part.end());
  }
  stream.join();
  const bool all = labels.wait_for(static_cast<std::size_t>(sales), 180s);
  std::this_thread::sleep_for(3s);
  const Processes after_all = sample(app);
  for (const View& v : kViews) {
    show_view(app, v);
    std::this_thread::sleep_for(2s);
  }
  show_view(app, kViews[0]);
  std::this_thread::sleep_for(3s);
  const Processes after_views = sample(app);

  const auto sent = stream.sent();
  const auto printed = labels.at();
  auto label_ms = [&](int from, int to) {
    std::vector<double> v;
    for (int i = from; i < to; ++i)
      if (static_cast<std::size_t>(i) < sent.size() && static_cast<std::size_t>(i) < printed.size() && sent[i])
        v.push_back(std::chrono::duration<double, std::milli>(printed[i] - *sent[i]).count());
    return v;
  };
  const auto first = label_ms(0, 100), last = label_ms(sales - 100, sales);
  std::printf("stream in the window: %d sales at about %.1f a second, labels printed %zu%s\n", sales, rate,
              printed.size(), all ? "" : " (not all within 180 s)");
  std::printf("  label time, sales 1-100:   p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", percentile(first, 0.5),
              percentile(first, 0.95), percentile(first, 1));
  std::printf("  label time, sales %d-%d: p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", sales - 99, sales,
              percentile(last, 0.5), percentile(last, 0.95), percentile(last, 1));
  std::printf("pack_scan in the page during the stream: %zu scans  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
              scans.size(), percentile(scans, 0.5), percentile(scans, 0.99), percentile(scans, 1));
  std::printf("memory (PSS of the program and its web processes)\n");
  std::printf("  after 100 sales:           %s\n", memory_line(after_100).c_str());
  std::printf("  after %d sales:           %s\n", sales, memory_line(after_all).c_str());
  std::printf("  after every view again:    %s\n", memory_line(after_views).c_str());
  return all ? 0 : 1;
}
