// Cold start of the real application on a first start (new data folder), timed by the
// page: from asking the driver for the window to the page's first command answered
// (the page's own mark, so no WebDriver round trip is counted), and from the page's
// navigation to that answer. Then, once the first lists are painted and the processes
// have settled, the memory of each process (RSS, PSS), the distinct pages of all of them
// together (shared pages once; summed PSS swings with other programs' WebKit processes
// on the machine) and their CPU time so far. Every figure with the page drawn on the GPU
// (WebKit's default, before) and on the CPU (now), starts alternating, and as a ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "e2e/window_suite.hpp"
#include "support/test_support.hpp"
#include "support/year_seed.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 5;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Start {
  double to_first_answer_ms = 0;  // from the request for the window
  double page_ms = 0;             // from the page's navigation
  double painted_ms = 0;          // the first lists painted, from the page's navigation
  parvello::e2e::MemoryFigures memory;
};

std::optional<Start> start_once(bool gpu, bool season = false) {
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  if (gpu) world.start_args.push_back("--hardware-acceleration");
  if (season) {
    // A year of streams in the data folder, as after a season of selling.
    auto conn = parvello::db::open(world.database());
    if (!conn) return std::nullopt;
    parvello::testing_support::seed_year(**conn);
  }
  const double asked =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (auto e = world.launch(PARVELLO_BINARY)) {
    std::fprintf(stderr, "startup_bench: %s\n", e->c_str());
    return std::nullopt;
  }
  auto& app = world.driver();
  if (!app.wait_until("return performance.getEntriesByName('parvello:first-answer').length > 0 && "
                      "performance.getEntriesByName('parvello:lists-painted').length > 0",
                      30s)) {
    std::fputs("startup_bench: the page never answered\n", stderr);
    return std::nullopt;
  }
  auto r = app.execute(
      "const m = performance.getEntriesByName('parvello:first-answer')[0];"
      "const p = performance.getEntriesByName('parvello:lists-painted')[0];"
      "return {origin: performance.timeOrigin, at: m.startTime, painted: p.startTime};");
  Start s;
  s.page_ms = r.value["at"].get<double>();
  s.painted_ms = r.value["painted"].get<double>();
  s.to_first_answer_ms = r.value["origin"].get<double>() + s.page_ms - asked;
  std::this_thread::sleep_for(1500ms);  // let the processes settle after loading
  s.memory = parvello::e2e::descendants_memory(app.driver_pid());
  return s;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("startup_bench: no DISPLAY (run it through scripts/bench.sh)\n", stderr);
    return 1;
  }
  struct Series {
    std::vector<double> start, page, rss, pss, distinct, cpu;
    std::map<std::string, std::vector<double>> rss_by, pss_by;
  } series[2];  // [0] GPU (before), [1] CPU (now)
  for (int run = 0; run < kRuns; ++run) {
    for (int cpu = 0; cpu < 2; ++cpu) {
      auto s = start_once(cpu == 0);
      if (!s) return 1;
      auto& out = series[cpu];
      out.start.push_back(s->to_first_answer_ms);
      out.page.push_back(s->page_ms);
      out.rss.push_back(s->memory.rss_kb / 1024.0);
      out.pss.push_back(s->memory.pss_kb / 1024.0);
      out.distinct.push_back(s->memory.distinct_kb / 1024.0);
      out.cpu.push_back(s->memory.cpu_ms);
      std::map<std::string, double> rss, pss;
      for (const auto& p : s->memory.processes) {
        rss[p.name] += p.rss_kb / 1024.0;
        pss[p.name] += p.pss_kb / 1024.0;
      }
      for (const auto& [name, v] : rss) out.rss_by[name].push_back(v);
      for (const auto& [name, v] : pss) out.pss_by[name].push_back(v);
    }
  }
  const char* names[2] = {"GPU (before)", "CPU (now)"};
  std::printf("first start, medians of %d starts each, the page drawn on the GPU (before) and on the CPU (now)\n",
              kRuns);
  auto line = [&](const char* what, const char* unit, std::vector<double> Series::*field) {
    const double b = median(series[0].*field), n = median(series[1].*field);
    std::printf("  %-52s %s %8.1f %s   %s %8.1f %s   now/before %.2f\n", what, names[0], b, unit, names[1], n, unit,
                b > 0 ? n / b : 0.0);
  };
  line("window asked for to first command answered", "ms", &Series::start);
  line("page navigation to first command answered", "ms", &Series::page);
  line("CPU time of all processes after loading", "ms", &Series::cpu);
  line("RSS of all processes (sum)", "MiB", &Series::rss);
  line("PSS of all processes (sum)", "MiB", &Series::pss);
  line("distinct pages of all processes", "MiB", &Series::distinct);
  for (const auto& [name, v] : series[1].rss_by) {
    const double b_rss = series[0].rss_by.count(name) ? median(series[0].rss_by[name]) : 0;
    const double b_pss = series[0].pss_by.count(name) ? median(series[0].pss_by[name]) : 0;
    std::printf("  %-22s RSS %7.1f -> %7.1f MiB   PSS %7.1f -> %7.1f MiB\n", name.c_str(), b_rss, median(v), b_pss,
                median(series[1].pss_by[name]));
  }
  // A start on a season's data folder (150 streams, 100,000 orders), page on the CPU.
  std::vector<double> first, painted;
  for (int run = 0; run < 3; ++run) {
    auto s = start_once(false, true);
    if (!s) return 1;
    first.push_back(s->to_first_answer_ms);
    painted.push_back(s->painted_ms);
  }
  std::printf("start on a season's data folder, medians of 3 starts (CPU)\n");
  std::printf("  %-52s %8.1f ms\n", "window asked for to first command answered", median(first));
  std::printf("  %-52s %8.1f ms\n", "page navigation to the first lists painted", median(painted));
  return 0;
}
