// The page in the real window on the real core, timed by the page's own marks: cold
// starts to the first painted lists (empty database and a season of 20,000 items; the
// newest session and then "Alle Sessions"), and the re-read after "orders-updated" from
// the event to the painted lists, split into waiting for the core and rendering. At 20,000
// items with "Alle Sessions" also each view's switch from the click to the painted view, and
// in the packing view Enter to the painted verdict, each scan followed by its full reload.
// Before all that, each list command called through the page at 500, 2,000 and 20,000
// items (and all sessions), with the main thread's longest gap meanwhile.
#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_suite.hpp"
#include "fakes/cups_scheduler.hpp"
#include "support/season_seed.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kStarts = 5;
constexpr int kRereads = 20;
constexpr int kSwitches = 10;
constexpr int kScans = 200;
constexpr int kSettingsOpenings = 10;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.95))];
}

// Waits for the next painted lists and returns the marks of that reload (ms since the page's start).
const char* kAwaitPaint = R"(
  for (let i = 0; i < 2400 && performance.getEntriesByName("parvello:lists-painted").length === 0; ++i)
    await new Promise(r => setTimeout(r, 25));
  const at = name => { const e = performance.getEntriesByName(name); return e.length ? e[e.length - 1].startTime : null; };
  return {start: at("parvello:reload-start"), answered: at("parvello:lists-answered"), painted: at("parvello:lists-painted")};
)";

// Waits until every reload started so far has painted (a start runs two: the first one
// chooses the session, which starts the second). Marks of a reload still under way would
// otherwise land among the measured step's.
const char* kAwaitQuiet = R"(
  const count = (name) => performance.getEntriesByName(name).length;
  for (let i = 0; i < 2400 && count("parvello:reload-start") > count("parvello:lists-painted"); ++i)
    await new Promise(r => setTimeout(r, 25));
)";

json run_page(parvello::e2e::AppUnderDriver& app, const std::string& before) {
  auto r = app.execute_async((before.empty() ? std::string() : std::string(kAwaitQuiet)) + before + kAwaitPaint);
  if (r.status != 200 || !r.value.is_object() || r.value["painted"].is_null()) {
    std::fprintf(stderr, "ui_bench: keine gemalten Listen: %s\n", r.error().c_str());
    std::exit(1);
  }
  return r.value;
}

void measure(const char* label, int items) {
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  if (items > 0) {
    SQLite::Database conn(world.database().string(), SQLite::OPEN_READWRITE);
    parvello::testing_support::seed_season(conn, items, 2000);
  }
  std::vector<double> newest, all;
  for (int run = 0; run < kStarts; ++run) {
    auto e = run == 0 ? world.launch(PARVELLO_BINARY) : world.restart(PARVELLO_BINARY);
    if (e) {
      std::fprintf(stderr, "ui_bench: %s\n", e->c_str());
      std::exit(1);
    }
    auto& app = world.driver();
    // The first lists of a start: those of the newest session.
    newest.push_back(run_page(app, "")["painted"].get<double>());
    if (items > 0) {
      auto m = run_page(app, R"(
        performance.clearMarks();
        const s = document.querySelector("select[aria-label=Session]");
        s.value = "all";
        s.dispatchEvent(new Event("change", {bubbles: true}));)");
      all.push_back(m["painted"].get<double>() - m["start"].get<double>());
    }
  }
  std::printf("%s: cold start to first lists painted, newest session: median %.0f ms (%d starts)\n", label,
              median(newest), kStarts);
  if (!all.empty())
    std::printf("%s: switch to \"Alle Sessions\" to lists painted: median %.0f ms (%d starts)\n", label, median(all),
                kStarts);

  if (items == 0) return;
  // The re-read after a sale, with the newest session selected as after a start.
  if (auto e = world.restart(PARVELLO_BINARY)) {
    std::fprintf(stderr, "ui_bench: %s\n", e->c_str());
    std::exit(1);
  }
  run_page(world.driver(), "");
  std::vector<double> total, wait, render;
  for (int i = 0; i < kRereads; ++i) {
    auto m = run_page(world.driver(), R"(
      performance.clearMarks();
      window.__parvelloEvent("orders-updated", null);)");
    const double start = m["start"].get<double>(), answered = m["answered"].get<double>(),
                 painted = m["painted"].get<double>();
    total.push_back(painted - start);
    wait.push_back(answered - start);
    render.push_back(painted - answered);
  }
  std::printf(
      "%s: re-read after \"orders-updated\" to lists painted: median %.0f ms, p95 %.0f ms (%d); waiting for the "
      "core median %.0f ms, p95 %.0f ms; rendering median %.0f ms, p95 %.0f ms\n",
      label, median(total), p95(total), kRereads, median(wait), p95(wait), median(render), p95(render));
}

// Clicks a sidebar entry and answers when the view's marker is painted (ms), -1 without it.
const char* kSwitch = R"(
  const [label, marker] = arguments;
  return await new Promise((done) => {
  const button = [...document.querySelectorAll("nav[aria-label=Ansichten] button")].find((b) => b.textContent.includes(label));
  if (!button) return done(-1);
  const t0 = performance.now();
  button.click();
  const check = () => {
    if (document.querySelector(marker)) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    else if (performance.now() - t0 > 25000) done(-1);
    else setTimeout(check, 1);
  };
  check();
  });
)";

// Types a code into the scan field and presses Enter; answers the time to the painted
// verdict once the full reload the scan started has painted its lists too.
const char* kScan = R"(
  const [code] = arguments;
  return await new Promise((done) => {
  const painted = () => performance.getEntriesByName("parvello:lists-painted").length;
  const reloads = painted();
  const shown = () => {
    const r = document.querySelector("[data-testid=scan-result]");
    return r ? r.textContent + "|" + r.dataset.status : null;
  };
  const old = shown();
  const field = document.querySelector("input[aria-label=Scan]");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  setter.call(field, code);
  field.dispatchEvent(new Event("input", {bubbles: true}));
  const before = document.querySelector("[data-testid=scan-result]");
  if (before) before.dataset.old = "1";
  const t0 = performance.now();
  field.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true}));
  let verdict = null;
  const check = () => {
    const now = document.querySelector("[data-testid=scan-result]");
    if (verdict === null && now && (now.dataset.old !== "1" || shown() !== old)) {
      requestAnimationFrame(() => requestAnimationFrame(() => { verdict = performance.now() - t0; check(); }));
      return;
    }
    if (verdict !== null && painted() > reloads) return done(verdict);
    if (performance.now() - t0 > 25000) return done(verdict === null ? -1 : verdict);
    setTimeout(check, 1);
  };
  check();
  });
)";

void measure_views() {
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  {
    SQLite::Database conn(world.database().string(), SQLite::OPEN_READWRITE);
    parvello::testing_support::seed_season(conn, 20000, 2000);
  }
  if (auto e = world.launch(PARVELLO_BINARY)) {
    std::fprintf(stderr, "ui_bench: %s\n", e->c_str());
    std::exit(1);
  }
  auto& app = world.driver();
  // Polled from outside: a first paint of 20,000 items may outlast one script call.
  const auto painted = [&app] {
    for (int i = 0; i < 600; ++i) {
      auto r = app.execute("return performance.getEntriesByName('parvello:lists-painted').length > 0;");
      if (r.value == true) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  };
  if (!painted()) {
    std::fputs("ui_bench: views: the first lists were never painted\n", stderr);
    std::exit(1);
  }
  app.execute(R"(
    performance.clearMarks();
    const s = document.querySelector("select[aria-label=Session]");
    s.value = "all";
    s.dispatchEvent(new Event("change", {bubbles: true}));
    return null;)");
  if (!painted()) {
    std::fputs("ui_bench: views: \"Alle Sessions\" was never painted\n", stderr);
    std::exit(1);
  }

  struct View {
    const char* label;
    const char* marker;
  };
  const View rest{"Auswertung", "[role=group][aria-label=Umsatz], main h2"};
  const std::vector<View> views{
      {"Live-Verlauf", "[data-testid=order-card]"},      {"Nach Kunde", "[data-testid=customer-card]"},
      {"Packmodus", "input[aria-label=Scan]"},           {"Versand", "[data-testid=shipment-card], main h2"},
      {"Auswertung", "[role=group][aria-label=Umsatz]"}, {"Belege", "main table, main h2"},
  };
  for (const auto& v : views) {
    std::vector<double> ms;
    for (int i = 0; i < kSwitches; ++i) {
      // From another view each time, so the view is built afresh.
      app.execute_async(kSwitch, json::array({v.label == rest.label ? "Belege" : rest.label, rest.marker}));
      auto r = app.execute_async(kSwitch, json::array({v.label, v.marker}));
      if (r.status == 200 && r.value.is_number() && r.value.get<double>() >= 0) ms.push_back(r.value.get<double>());
    }
    if (ms.empty())
      std::printf("20,000 items, \"Alle Sessions\": switch to %s not measured\n", v.label);
    else
      std::printf("20,000 items, \"Alle Sessions\": switch to %s, click to painted: median %.0f ms (%zu)\n", v.label,
                  median(ms), ms.size());
  }

  app.execute_async(kSwitch, json::array({"Packmodus", "input[aria-label=Scan]"}));
  std::vector<double> scans;
  for (int i = 0; i < kScans; ++i) {
    // Item numbers of the season: a mix of first scans, other buyers' items and repeats.
    const std::string code = "#" + std::to_string(1 + (i * 37) % 500);
    auto r = app.execute_async(kScan, json::array({code}));
    if (r.status == 200 && r.value.is_number() && r.value.get<double>() >= 0) scans.push_back(r.value.get<double>());
  }
  std::printf(
      "20,000 items, \"Alle Sessions\": packing, Enter to verdict painted (each scan with its reload): median %.0f ms, "
      "p95 %.0f ms (%zu scans)\n",
      median(scans), p95(scans), scans.size());
}

// Opens the settings dialog from the sidebar and answers when every section has loaded
// and been painted (ms from the click), -1 when it never does; then closes it again.
const char* kOpenSettings = R"(
  return await new Promise((done) => {
  performance.clearMarks("parvello:settings-loaded");
  const button = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Einstellungen" || b.title.startsWith("Einstellungen ("));
  if (!button) return done(-1);
  const t0 = performance.now();
  button.click();
  const check = () => {
    const mark = performance.getEntriesByName("parvello:settings-loaded");
    if (mark.length) {
      const ms = mark[0].startTime - t0;
      document.querySelector("button[aria-label='Einstellungen schließen']")?.click();
      requestAnimationFrame(() => done(ms));
    } else if (performance.now() - t0 > 25000) done(-1);
    else setTimeout(check, 1);
  };
  check();
  });
)";

// The dialog's ten loads side by side, with the printer list of a scheduler with two queues.
void measure_settings() {
  auto* cups = parvello::testing_support::CupsScheduler::shared();
  if (cups == nullptr || !cups->add_queue("bench_etiketten") || !cups->add_queue("bench_a4")) {
    std::printf("settings dialog: skipped (no private printer scheduler: %s)\n",
                parvello::testing_support::CupsScheduler::skip_reason().c_str());
    return;
  }
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  world.set_setting("onboarding_done", "1");
  world.set_setting("printer_item_label", "bench_etiketten");
  if (auto e = world.launch(PARVELLO_BINARY)) {
    std::fprintf(stderr, "ui_bench: %s\n", e->c_str());
    std::exit(1);
  }
  auto& app = world.driver();
  run_page(app, "");
  std::vector<double> ms;
  for (int i = 0; i < kSettingsOpenings; ++i) {
    auto r = app.execute_async(kOpenSettings);
    if (r.status == 200 && r.value.is_number() && r.value.get<double>() >= 0) ms.push_back(r.value.get<double>());
  }
  if (ms.empty())
    std::printf("settings dialog: open to every section loaded not measured\n");
  else
    std::printf(
        "settings dialog (2 printers): click to every section loaded and painted: median %.0f ms (%zu openings)\n",
        median(ms), ms.size());
}

// Each list command called through the page's bridge as `invoke` does it (post, then
// JSON.parse), timed inside the page from the call to the parsed value, while a 10 ms
// page timer notes the longest gap the main thread left it. Answers of at most
// kBudgetMs per command and size.
const char* kListCalls = R"(
  const [cmd, args, runs, budget] = arguments;
  const times = [];
  let gap = 0, last = performance.now();
  const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
  await new Promise(r => setTimeout(r, 30));
  const start = performance.now();
  let bytes = 0, failed = null;
  for (let i = 0; i < runs && (i < 3 || performance.now() - start < budget); ++i) {
    const t0 = performance.now();
    try {
      const text = await window.webkit.messageHandlers.parvello.postMessage({cmd, args});
      JSON.parse(text);
      bytes = text.length;
    } catch (e) { failed = String(e); break; }
    times.push(performance.now() - t0);
  }
  await new Promise(r => setTimeout(r, 30));
  clearInterval(timer);
  return {times, gap, bytes, failed};
)";

// Stops the program when its processes together hold more than this (the machine is shared).
constexpr long kMemoryLimitKb = 3L * 1024 * 1024;

struct ListFigures {
  double median = 0, p95 = 0, gap = 0;
  std::size_t calls = 0, bytes = 0;
  std::string failed;
};

ListFigures list_call(parvello::e2e::AppUnderDriver& app, const std::string& cmd, const json& args) {
  auto r = app.execute_async(kListCalls, json::array({cmd, args, 15, 20000}));
  ListFigures f;
  if (r.status != 200 || !r.value.is_object() || !r.value.contains("times")) {
    f.failed = r.error();
    return f;
  }
  if (r.value["failed"].is_string()) f.failed = r.value["failed"].get<std::string>();
  std::vector<double> t = r.value["times"].get<std::vector<double>>();
  f.calls = t.size();
  f.median = median(t);
  f.p95 = p95(t);
  f.gap = r.value["gap"].get<double>();
  f.bytes = r.value["bytes"].get<std::size_t>();
  return f;
}

// Watches the memory of the program's processes while a size is measured; past the limit
// it ends the program, and the measurement prints what it got.
class MemoryGuard {
 public:
  explicit MemoryGuard(pid_t driver) : driver_(driver) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const long kb = parvello::e2e::descendants_rss_kb(driver_);
        peak_kb_ = std::max(peak_kb_.load(), kb);
        if (kb > kMemoryLimitKb && !tripped_) {
          tripped_ = true;
          kill_descendants();
        }
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~MemoryGuard() {
    stop_ = true;
    thread_.join();
  }
  bool tripped() const { return tripped_; }
  long peak_kb() const { return peak_kb_; }

 private:
  void kill_descendants() {
    for (const auto& p : parvello::e2e::descendants_memory(driver_).processes) ::kill(p.pid, SIGKILL);
  }
  pid_t driver_;
  std::atomic<bool> stop_{false}, tripped_{false};
  std::atomic<long> peak_kb_{0};
  std::thread thread_;
};

// One window on a season of `items` items in its newest session; for 20,000 also over all
// sessions.
void measure_lists(int items) {
  parvello::testing_support::TempDir home;
  parvello::e2e::AppWorld world(home.path());
  std::int64_t session = 0;
  {
    SQLite::Database conn(world.database().string(), SQLite::OPEN_READWRITE);
    session = parvello::testing_support::seed_season(conn, items, std::min(items, 2000));
  }
  const std::string newest = std::to_string(items) + " items, newest session";
  if (auto e = world.launch(PARVELLO_BINARY)) {
    std::printf("%s: window not started: %s\n", newest.c_str(), e->c_str());
    return;
  }
  auto& app = world.driver();
  MemoryGuard guard(app.driver_pid());
  // The page paints its first lists first; a paint that does not come in time is left running.
  for (int i = 0; i < 240 && !guard.tripped(); ++i) {
    auto r = app.execute("return performance.getEntriesByName('parvello:lists-painted').length > 0;");
    if (r.value == true) break;
    std::this_thread::sleep_for(500ms);
  }
  std::vector<std::pair<std::string, json>> scopes = {{newest, json(session)}};
  if (items >= 20000) scopes.push_back({"all sessions (" + std::to_string(items + 500) + " items)", json(nullptr)});
  for (const auto& [label_text, scope] : scopes) {
    const char* label = label_text.c_str();
    const std::vector<std::pair<std::string, json>> calls = {
        {"list_sessions", json::object()},
        {"list_orders", {{"sessionId", scope}}},
        {"list_customer_groups", {{"sessionId", scope}}},
        {"list_shipments", {{"sessionId", scope}}},
        {"session_analytics", {{"sessionId", scope}}},
    };
    for (const auto& [cmd, args] : calls) {
      if (guard.tripped()) {
        std::printf("%s: %-20s not measured: the program was stopped at %.0f MiB over all processes\n", label,
                    cmd.c_str(), guard.peak_kb() / 1024.0);
        continue;
      }
      auto f = list_call(app, cmd, args);
      if (f.calls == 0) {
        std::printf("%s: %-20s not measured: %s\n", label, cmd.c_str(), f.failed.c_str());
        continue;
      }
      std::printf(
          "%s: %-20s median %7.1f ms  p95 %7.1f ms  (%2zu calls, %8.1f KiB)  main thread's longest gap %6.0f ms\n",
          label, cmd.c_str(), f.median, f.p95, f.calls, f.bytes / 1024.0, f.gap);
    }
  }
  std::printf("%s: all processes' peak memory %.0f MiB RSS%s\n", newest.c_str(), guard.peak_kb() / 1024.0,
              guard.tripped() ? " (stopped at the limit)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("ui_bench: no DISPLAY (run it through scripts/bench.sh)\n", stderr);
    return 1;
  }
  // "ui_bench views" measures the views alone, "ui_bench settings" the settings dialog,
  // "ui_bench lists" the list calls alone.
  if (argc > 1 && std::string(argv[1]) == "views") {
    measure_views();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "settings") {
    measure_settings();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "lists") {
    for (int items : {500, 2000, 20000}) measure_lists(items);
    return 0;
  }
  for (int items : {500, 2000, 20000}) measure_lists(items);
  measure("empty database", 0);
  measure("20,000 items (+500 in an older session)", 20000);
  measure_views();
  measure_settings();
  return 0;
}
