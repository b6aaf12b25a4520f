// Item labels: render time per label in ZPL and as PDF in each layout, and the time from
// an item-label job's insert to its bytes arriving at a queue of a private CUPS scheduler
// (the real worker, the real "lp"), polled once a second and woken by the commit.
// The last figure is taken with 400 finished jobs in the scheduler's history.
// Prints median and p95.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/print_seed.hpp"
#include "printing/driver_cups.hpp"
#include "printing/label.hpp"
#include "printing/queue.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace parvello;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, p95;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95)};
}

template <class F>
Figures time_runs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(ms(Clock::now() - start));
  }
  return figures(std::move(t));
}

void render_times() {
  const auto label = printing::label::ItemLabel::sample();
  constexpr int kRuns = 200;
  std::printf("Render time per label (%d runs each)\n", kRuns);
  auto zpl = time_runs(kRuns, [&] {
    auto z = printing::label::render_zpl(label, 101.6f, 152.4f);
    if (z.empty()) std::abort();
  });
  std::printf("  ZPL 101.6 x 152.4 mm            median %8.3f ms   p95 %8.3f ms\n", zpl.median, zpl.p95);
  struct Size {
    float w, h;
    const char* name;
  };
  for (const auto& s :
       {Size{101.6f, 152.4f, "PDF standard 101.6 x 152.4 mm"}, Size{40.0f, 50.0f, "PDF compact 40 x 50 mm"},
        Size{62.0f, 29.0f, "PDF narrow 62 x 29 mm"}, Size{29.0f, 62.0f, "PDF narrow turned 29 x 62 mm"}}) {
    std::size_t bytes = 0;
    auto f = time_runs(kRuns, [&] {
      auto pdf = printing::label::render_pdf_bytes(label, s.w, s.h);
      if (!pdf) std::abort();
      bytes = pdf->size();
    });
    std::printf("  %-31s median %8.3f ms   p95 %8.3f ms   (%zu bytes)\n", s.name, f.median, f.p95, bytes);
  }
}

// From an item-label job's insert to its bytes at the queue, over kLabels labels arriving
// at varying moments, with the worker polling alone (before) and woken by the commit (now).
Figures insert_to_printer(testing_support::RecordingApp& app, testing_support::CupsScheduler& cups,
                          const std::string& queue_name, const testing_support::SeededOrder& order, bool wake) {
  printing::queue::Environment env;
  env.wake_on_new_jobs = wake;
  std::jthread worker([&](std::stop_token stop) { printing::queue::run_worker(app, env, stop); });
  std::vector<double> latencies;
  for (std::size_t i = 0; i < order.item_ids.size(); ++i) {
    // Jobs arrive at varying moments of the worker's one-second rhythm, as sales do.
    std::this_thread::sleep_for(std::chrono::milliseconds((i * 379) % 1000));
    const std::size_t before = cups.captured_count(queue_name);
    const auto start = Clock::now();
    {
      auto g = app.db().lock();
      (void)printing::queue::enqueue_item_label(g.conn(), order.item_ids[i]);
    }
    while (cups.captured_count(queue_name) <= before && Clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    latencies.push_back(ms(Clock::now() - start));
  }
  worker.request_stop();
  worker.join();
  auto g = app.db().lock();
  g.conn().exec("UPDATE order_items SET printed_at = NULL");
  return figures(std::move(latencies));
}

void print_latency() {
  auto* cups = testing_support::CupsScheduler::shared();
  if (cups == nullptr) {
    std::printf("Insert-to-printer latency: skipped (%s)\n", testing_support::CupsScheduler::skip_reason().c_str());
    return;
  }
  const std::string queue_name = "Bench_Labels";
  if (!cups->add_queue(queue_name) || !cups->add_queue("Bench_History")) {
    std::printf("Insert-to-printer latency: skipped (queue could not be added)\n");
    return;
  }
  constexpr int kLabels = 50;
  testing_support::RecordingApp app;
  (void)db::settings::write(app.db(), "printer_item_label", queue_name);
  testing_support::SeededOrder order;
  {
    auto g = app.db().lock();
    order = testing_support::seed_order(g.conn(), kLabels);
  }
  for (const char* mode : {"pdf", "zpl"}) {
    (void)db::settings::write(app.db(), "label_mode", mode);
    const auto polled = insert_to_printer(app, *cups, queue_name, order, false);
    const auto woken = insert_to_printer(app, *cups, queue_name, order, true);
    std::printf(
        "Insert-to-printer latency, %s, %d labels: polled once a second (before) median %7.1f ms, p95 %7.1f ms; "
        "woken by the commit (now) median %7.1f ms, p95 %7.1f ms; before/now %.1fx (median), %.1fx (p95)\n",
        mode, kLabels, polled.median, polled.p95, woken.median, woken.p95, polled.median / woken.median,
        polled.p95 / woken.p95);
  }
  // At the end of a long stream CUPS keeps hundreds of finished jobs (MaxJobs 500); every
  // label's job is followed in CUPS right after lp, while the scheduler starts the label.
  const auto dummy = app.data_dir() / "history.zpl";
  std::ofstream(dummy) << "^XA^XZ";
  for (int i = 0; i < 400; ++i)
    (void)printing::driver_macos::print_raw(std::string("Bench_History"), dummy, "Verlauf");
  cups->wait_for_jobs("Bench_History", 400, std::chrono::seconds(120));
  (void)db::settings::write(app.db(), "label_mode", "pdf");
  const auto late = insert_to_printer(app, *cups, queue_name, order, true);
  std::printf(
      "Insert-to-printer latency, pdf, %d labels, with 400 finished jobs in CUPS: woken by the commit median %7.1f ms, "
      "p95 %7.1f ms\n",
      kLabels, late.median, late.p95);
}

}  // namespace

int main() {
  render_times();
  print_latency();
  return 0;
}
