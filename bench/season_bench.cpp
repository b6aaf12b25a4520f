// A seller's year in the data folder (150 streams, 100,000 orders with their order JSON,
// 8,000 buyers, 15,000 shipments and invoices, finished print jobs, 100,000 push events):
// what the window waits for. Each figure is the command as the page calls it, through
// the dispatcher, median and worst of several calls, in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "support/test_support.hpp"
#include "support/year_seed.hpp"

using parvello::testing_support::RecordingApp;
namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct Figure {
  double median = 0, worst = 0;
  std::size_t bytes = 0;
};

Figure measure(RecordingApp& app, const char* name, const nlohmann::json& args, int runs = 5) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    auto a = app.call(name, args);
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

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  RecordingApp app;
  app.drop_db();
  for (const char* f : {"parvello.db", "parvello.db-wal", "parvello.db-shm"}) fs::remove(app.data_dir() / f);
  std::int64_t current = 0;
  {
    auto t = std::chrono::steady_clock::now();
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
    print("shell reload of the current session", {times[2], times.back(), 0});
  }
  print("list_orders (all sessions)", measure(app, "list_orders", nlohmann::json::object(), 1));
  print("latency_report", measure(app, "latency_report", nlohmann::json::object(), 3));
  print("pickup_preview", measure(app, "pickup_preview", nlohmann::json::object()));
  print("list_documents (newest 500)", measure(app, "list_documents", {{"limit", 500}}));
  print("list_documents search RE-2026-102000",
        measure(app, "list_documents", {{"limit", 500}, {"search", "RE-2026-102000"}}));
  {
    // Invoices for buyers of the current session, each one new.
    std::vector<double> times;
    auto buyers = app.call("list_customer_groups", session).value;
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
  {
    auto g = app.call("generate_test_data", {{"customers", 500}, {"sales", 10000}});
    if (!g.ok) std::fprintf(stderr, "generate_test_data: %s\n", g.text.c_str());
    print("remove_demo_data (10,000 generated sales)", measure(app, "remove_demo_data", nlohmann::json::object(), 1));
  }
  return 0;
}
