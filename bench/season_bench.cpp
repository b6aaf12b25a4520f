// A seller's year in the data folder (150 streams, 100,000 orders with their order JSON,
// 8,000 buyers, 15,000 shipments and invoices, finished print jobs, 100,000 push events):
// what the window waits for. Each figure is the command as the page calls it, through
// the dispatcher, median and worst of several calls, in ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/worker.hpp"
#include "support/test_support.hpp"
#include "support/year_seed.hpp"

using parvello::testing_support::RecordingApp;
namespace fs = std::filesystem;

namespace {

// Fractional milliseconds on the steady clock, so a change of the system time during a run can't
// bend a figure.
double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct Figure {
  double median = 0, worst = 0;
  std::size_t bytes = 0;
};

// Sorts the times of all runs: with the default 5 the median is times[2] and the worst times[4].
// With one run both are the same value, and with none the index would be out of range, so runs
// must be at least 1. A failed call is reported on stderr, but its time still counts.
Figure measure(RecordingApp& app, const char* name, const nlohmann::json& args, int runs = 5) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    auto a = app.call(name, args);
    // The time is taken before the answer is looked at, so neither its size nor an error message
    // counts in it.
    times.push_back(ms_since(t));
    bytes = a.text.size();
    if (!a.ok) std::fprintf(stderr, "%s: %s\n", name, a.text.c_str());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back(), bytes};
}

void print(const char* what, const Figure& f) {
  std::printf("%-52s median %8.1f ms  worst %8.1f ms  answer %9zu bytes\n", what, f.median, f.worst, f.bytes);
}

// A stream in poll mode on the season: a sale every 0.75 s, the worker polling at its
// shortest active interval, the page reloading the newest session again and again. The
// window's thread waits only for the synchronous commands, which need the write lock at
// most as long as it is held; a reload's lists come from the read connection.
void stream_in_poll_mode(RecordingApp& app) {
  parvello::testing_support::FakeEbay ebay;
  // The list's element type is deduced from the first pair, which is why that one spells it out;
  // std::string as the value lets ebay.base() stand beside the literals. All five are written
  // before the first sync and the worker's start, so both run with them.
  for (auto [k, v] : {std::pair<const char*, std::string>{"ebay_use_mock", "1"},
                      {"ebay_mock_base", ebay.base()},
                      {"trigger_mode", "poll"},
                      {"sync_interval_active", "5"},
                      {"auto_print_labels", "0"}})
    (void)parvello::db::settings::write(app.db(), k, v);
  // One sync on this thread before the worker exists; a failure is reported and the run goes on.
  if (auto first = parvello::sync::worker::run_sync_recorded(app); !first)
    std::fprintf(stderr, "first sync: %s\n", first.error().text().c_str());
  // Set here and read by the three threads below, hence atomic.
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    parvello::sync::worker::run_loop(app, parvello::sync::system_clock(), [&](std::chrono::seconds d) {
      // The loop's wait is cut into 5 ms naps that look at stop, so the end of the run needn't sit
      // out a whole interval.
      const auto until = std::chrono::steady_clock::now() + d;
      while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // False after a stop; worker.join() below counts on run_loop returning then.
      return !stop;
    });
  });
  // 40 sales at 0.75 s take about 30 s, less than the 36 s of the reload loop, so the last sales
  // still fall into the measured time.
  std::thread seller([&] {
    for (int i = 0; i < 40 && !stop; ++i) {
      const std::string id = "S-" + std::to_string(i);
      // The id goes into order, buyer and item, as in S-3, kaeufer-S-3 and S-3-1, so no two sales
      // share one.
      ebay.add_order(parvello::testing_support::ebay_order(
          id, parvello::platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()), "kaeufer-" + id,
          {{id + "-1"}}));
      std::this_thread::sleep_for(std::chrono::milliseconds(750));
    }
  });
  // What a scan or a label waits for the write lock meanwhile.
  std::vector<double> lock_waits;
  // Until probe.join() only this thread touches lock_waits, so the vector needs no lock of its
  // own.
  std::thread probe([&] {
    while (!stop) {
      const auto t = std::chrono::steady_clock::now();
      { auto g = app.db().lock(); }
      // The guard is already gone here: the figure is taking and releasing the lock, and the probe
      // holds up the others as briefly as it can.
      lock_waits.push_back(ms_since(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<double> sync_commands, reloads;
  // Checked only before a round, so a reload begun just before the end is finished and counted.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(36);
  while (std::chrono::steady_clock::now() < until) {
    const auto t = std::chrono::steady_clock::now();
    for (const char* name : {"list_channels", "print_queue_stats"}) {
      const auto c = std::chrono::steady_clock::now();
      app.call(name);
      // A value of its own for each of the two commands; the reload's time from t contains both of
      // them as well.
      sync_commands.push_back(ms_since(c));
    }
    auto sessions = app.call("list_sessions").value;
    nlohmann::json newest = nlohmann::json::object();
    // The first row is taken as the newest session. Without any session the object stays empty and
    // the commands are called with no session filter.
    if (!sessions.empty()) newest["sessionId"] = sessions[0]["id"].get<std::int64_t>();
    for (const char* name : {"list_orders", "list_customer_groups", "list_shipments", "session_analytics"})
      app.call(name, newest);
    // Taken before the 200 ms pause, which would otherwise count as reload time.
    reloads.push_back(ms_since(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Must come before the joins, since the loops of worker and probe end only on it.
  stop = true;
  seller.join();
  worker.join();
  probe.join();
  // Sorts a copy and needs at least one value. It is called after the joins, when no thread
  // appends to lock_waits any more.
  auto figure = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return Figure{v[v.size() / 2], v.back(), 0};
  };
  std::printf("stream in poll mode (40 sales in 30 s, polls every 5 s, %zu reloads, %d order requests):\n",
              reloads.size(), ebay.order_requests());
  print("  window-thread commands (list_channels, queue)", figure(sync_commands));
  print("  reload of the live session", figure(reloads));
  print("  wait for the write lock (a scan, a label)", figure(lock_waits));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  RecordingApp app;
  // The app lets go of its database before the files are removed; -wal and -shm go too, as
  // leftovers would belong to the old database.
  app.drop_db();
  for (const char* f : {"parvello.db", "parvello.db-wal", "parvello.db-shm"}) fs::remove(app.data_dir() / f);
  std::int64_t current = 0;
  {
    auto t = std::chrono::steady_clock::now();
    // This connection lives only in this block, so it is gone when app.reopen_db() runs.
    auto conn = parvello::db::open(app.data_dir() / "parvello.db");
    if (!conn) return 1;
    current = parvello::testing_support::seed_year(**conn);
    std::printf("season folder: seeded in %.1f s, %.0f MiB\n", ms_since(t) / 1000,
                static_cast<double>(fs::file_size(app.data_dir() / "parvello.db")) / 1048576.0);
  }
  app.reopen_db();
  for (auto [k, v] : {std::pair{"sender_name", "Max Muster"},
                      {"sender_street", "Hauptstr. 5"},
                      {"sender_postal_code", "12345"},
                      {"sender_city", "Berlin"},
                      {"invoice_tax_mode", "kleinunternehmer"}})
    app.call("set_setting", {{"key", k}, {"value", v}});

  const nlohmann::json session = {{"sessionId", current}};
  print("list_sessions", measure(app, "list_sessions", nlohmann::json::object()));
  print("session_analytics (current session)", measure(app, "session_analytics", session));
  print("session_analytics (all sessions)", measure(app, "session_analytics", nlohmann::json::object()));
  for (const char* name : {"list_channels", "print_queue_stats"}) print(name, measure(app, name, nlohmann::json::object()));
  for (const char* name : {"list_orders", "list_customer_groups", "list_shipments"})
    print((std::string(name) + " (current session)").c_str(), measure(app, name, session));
  // A shell reload of the current session, its commands one after the other as the page sends them.
  {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      const auto t = std::chrono::steady_clock::now();
      for (const char* name : {"list_channels", "print_queue_stats", "list_sessions"}) app.call(name);
      for (const char* name : {"list_orders", "list_customer_groups", "list_shipments", "session_analytics"})
        app.call(name, session);
      times.push_back(ms_since(t));
    }
    std::sort(times.begin(), times.end());
    // times[2] is the middle of exactly five runs, so the index has to follow if the loop count
    // changes.
    print("shell reload of the current session", {times[2], times.back(), 0});
  }
  // One run, so median and worst print the same value.
  print("list_orders (all sessions)", measure(app, "list_orders", nlohmann::json::object(), 1));
  print("latency_report", measure(app, "latency_report", nlohmann::json::object(), 3));
  print("export_session_csv (current session)", measure(app, "export_session_csv", session, 3));
  print("export_session_csv (all sessions)", measure(app, "export_session_csv", nlohmann::json::object(), 1));
  print("pickup_preview", measure(app, "pickup_preview", nlohmann::json::object()));
  print("list_documents (newest 500)", measure(app, "list_documents", {{"limit", 500}}));
  print("list_documents search RE-2026-102000",
        measure(app, "list_documents", {{"limit", 500}, {"search", "RE-2026-102000"}}));
  {
    // Invoices for buyers of the current session, each one new.
    std::vector<double> times;
    auto buyers = app.call("list_customer_groups", session).value;
    // One invoice per buyer until seven succeed or the buyers run out. Unlike in measure, a
    // refused call is left out of the figure.
    for (std::size_t i = 0; i < buyers.size() && times.size() < 7; ++i) {
      const auto t = std::chrono::steady_clock::now();
      auto a = app.call("create_document",
                        {{"kind", "invoice"}, {"buyerId", buyers[i]["buyer_id"]}, {"sessionId", current}});
      if (a.ok)
        times.push_back(ms_since(t));
      else
        std::fprintf(stderr, "create_document: %s\n", a.text.c_str());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) print("create_document (invoice)", {times[times.size() / 2], times.back(), 0});
  }
  // Changes settings and brings in new orders, so it comes after the figures on the seeded year
  // alone.
  stream_in_poll_mode(app);
  {
    auto g = app.call("generate_test_data", {{"customers", 500}, {"sales", 10000}});
    if (!g.ok) std::fprintf(stderr, "generate_test_data: %s\n", g.text.c_str());
    // A single run, since the demo data is generated just once above.
    print("remove_demo_data (10,000 generated sales)", measure(app, "remove_demo_data", nlohmann::json::object(), 1));
  }
  return 0;
}
