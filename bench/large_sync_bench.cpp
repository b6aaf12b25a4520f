// The first sync of a large account: 25,000 orders with one or two items each, changed
// over 90 days, from the loopback eBay fake. Real sync runs, windows and ingest; meanwhile
// the page asks for "list_sessions" every 50 ms. Prints the total time, the runs needed,
// the longest single hold of the Db lock and how long "list_sessions" had to wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "support/test_support.hpp"
#include "sync/worker.hpp"

using namespace parvello;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kOrders = 25'000;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  testing_support::FakeEbay fake;
  testing_support::RecordingApp app;
  (void)db::settings::write(app.db(), "ebay_use_mock", "1");
  (void)db::settings::write(app.db(), "ebay_mock_base", fake.base());
  (void)db::settings::write(app.db(), "auto_print_labels", "1");

  const auto now = *sync::from_db_time("2026-12-16 10:00:00");
  const auto orders = testing_support::generated_orders(kOrders, now - 89 * 24h, now - 1min);
  std::size_t items = 0;
  for (const auto& o : orders) items += o["lineItems"].size();
  fake.set_orders(orders);

  // The page's command every 50 ms, timed from the call to its answer.
  std::atomic<bool> stop{false};
  std::vector<double> waits;
  std::thread page([&] {
    while (!stop) {
      const auto t0 = Steady::now();
      auto answer = app.call("list_sessions");
      waits.push_back(ms(Steady::now() - t0));
      if (!answer.ok) std::fprintf(stderr, "list_sessions: %s\n", answer.value.dump().c_str());
      std::this_thread::sleep_for(50ms);
    }
  });

  const auto t0 = Steady::now();
  int runs = 0;
  std::int64_t stored = 0;
  while (stored < static_cast<std::int64_t>(kOrders) && runs < 20) {
    const auto mark = now + std::chrono::minutes(runs);
    auto r = sync::worker::run_sync_recorded(app, [mark] { return mark; });
    ++runs;
    if (!r || !*r) {
      std::fprintf(stderr, "Abgleich fehlgeschlagen: %s\n", r ? "kein Konto" : r.error().text().c_str());
      break;
    }
    stored += (*r)->new_orders;
  }
  const auto total = Steady::now() - t0;
  stop = true;
  page.join();

  std::sort(waits.begin(), waits.end());
  const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  const double max = waits.empty() ? 0 : waits.back();
  std::printf("Erster Abgleich von %zu Bestellungen (%zu Positionen) vom eBay-Fake\n", kOrders, items);
  std::printf("  gespeichert:                 %lld Bestellungen\n", static_cast<long long>(stored));
  std::printf("  Gesamtzeit:                  %.1f s\n", ms(total) / 1000.0);
  std::printf("  Abgleichläufe:               %d\n", runs);
  std::printf("  Seitenabrufe:                %zu\n", fake.requests_to("/sell/fulfillment/v1/order").size());
  std::printf("  längste Db-Sperre am Stück:  %.1f ms\n",
              std::chrono::duration<double, std::milli>(app.db().longest_hold()).count());
  std::printf("  list_sessions alle 50 ms:    %zu Aufrufe, p99 %.1f ms, max %.1f ms\n", waits.size(), p99, max);
  return stored == static_cast<std::int64_t>(kOrders) ? 0 : 1;
}
