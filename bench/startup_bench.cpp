// Cold start of the real application to the first command answered through its page,
// and the resident memory of all its processes once the page is loaded. Needs a display
// (scripts/bench.sh provides Xvfb); prints the figures of a few cold starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "e2e/webdriver.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

const char* kFirstCommand = R"(
  try { return JSON.parse(await window.webkit.messageHandlers.parvello.postMessage({cmd: "recent_log", args: {lines: 1}})); }
  catch (e) { return {failed: String(e)}; }
)";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("startup_bench: no DISPLAY (run it through scripts/bench.sh)\n", stderr);
    return 1;
  }
  std::vector<double> start_ms, rss_mb, pss_mb;
  for (int run = 0; run < kRuns; ++run) {
    parvello::testing_support::TempDir home;  // a first start every time: new data folder and database
    parvello::e2e::AppUnderDriver app(home.path());
    if (auto e = app.start_driver()) {
      std::fprintf(stderr, "startup_bench: %s\n", e->c_str());
      return 1;
    }
    const auto t0 = Clock::now();
    if (auto e = app.open_session(PARVELLO_BINARY)) {
      std::fprintf(stderr, "startup_bench: %s\n", e->c_str());
      return 1;
    }
    bool answered = false;
    while (!answered && Clock::now() - t0 < 60s) {
      auto r = app.execute_async(kFirstCommand);
      answered = r.status == 200 && r.value.is_array();
      if (!answered) std::this_thread::sleep_for(5ms);
    }
    const auto t1 = Clock::now();
    if (!answered) {
      std::fputs("startup_bench: the page never answered\n", stderr);
      return 1;
    }
    app.wait_until("return document.readyState === 'complete'", 10s);
    std::this_thread::sleep_for(1s);  // let the processes settle after loading
    start_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    rss_mb.push_back(parvello::e2e::descendants_rss_kb(app.driver_pid()) / 1024.0);
    pss_mb.push_back(parvello::e2e::descendants_pss_kb(app.driver_pid()) / 1024.0);
    app.close_session();
  }
  std::printf("cold start to first command answered by the page: median %.0f ms, best %.0f ms (%d runs)\n",
              median(start_ms), *std::min_element(start_ms.begin(), start_ms.end()), kRuns);
  std::printf(
      "resident memory of parvello and its WebKit processes after loading: median %.1f MiB RSS (sum), "
      "%.1f MiB PSS\n",
      median(rss_mb), median(pss_mb));
  return 0;
}
