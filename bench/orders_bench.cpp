// The read model the page re-reads after every sale and every printed label, by size:
// 500, 2,000 and 20,000 items in the newest session, and all sessions of the 20,000
// season. Per list: the records alone, and records with their answer text, written
// through the ordered_json tree and its dump (before) and straight to text (now); then
// the two writers alone on the same records, as a ratio. Median of several calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands/analytics/analytics.hpp"
#include "commands/orders/orders.hpp"
#include "commands/shipping/shipments.hpp"
#include "support/season_seed.hpp"
#include "support/test_support.hpp"
#include "util/json_writer.hpp"

namespace {

using namespace parvello;
using Clock = std::chrono::steady_clock;

constexpr int kBuyers = 2000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(ms_since(start));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string tree_text(const auto& records) { return Json(records).dump(-1, ' ', true, Json::error_handler_t::replace); }

template <class Fn>
void measure(const char* scope, const char* name, int runs, Fn fn) {
  auto first = fn();
  if (!first) {
    std::printf("  %-24s %-22s failed: %s\n", scope, name, first.error().text().c_str());
    return;
  }
  std::size_t bytes = 0;
  const double records = median_ms(runs, [&] { (void)fn(); });
  const double with_tree = median_ms(runs, [&] { bytes = tree_text(*fn()).size(); });
  const double with_text = median_ms(runs, [&] { bytes = json_text::write(*fn()).size(); });
  const double tree_alone = median_ms(runs, [&] { (void)tree_text(*first); });
  const double text_alone = median_ms(runs, [&] { (void)json_text::write(*first); });
  if (tree_text(*first) != json_text::write(*first)) std::printf("  !! %s %s: the two texts differ\n", scope, name);
  std::printf(
      "  %-24s %-22s records %8.2f ms | with answer: tree %8.2f ms, text %8.2f ms (%.2fx) | writer alone: tree %7.2f "
      "ms, text %7.2f ms (%.1fx) | %7.1f KiB\n",
      scope, name, records, with_tree, with_text, with_tree / with_text, tree_alone, text_alone,
      tree_alone / text_alone, bytes / 1024.0);
}

void season(int items) {
  testing_support::TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  std::int64_t session = 0;
  {
    auto g = db->lock();
    session = testing_support::seed_season(g.conn(), items, std::min(kBuyers, items));
  }
  const int runs = items >= 20000 ? 7 : items >= 2000 ? 21 : 51;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> scopes = {
      {std::to_string(items) + " items, newest", session}};
  if (items >= 20000) scopes.push_back({"all sessions (" + std::to_string(items + 500) + ")", std::nullopt});
  for (const auto& [scope, id] : scopes) {
    const char* s = scope.c_str();
    measure(s, "list_orders", runs, [&, id = id] { return commands::orders::list_orders(*db, id); });
    measure(s, "list_customer_groups", runs, [&, id = id] { return commands::orders::list_customer_groups(*db, id); });
    measure(s, "list_shipments", runs, [&, id = id] { return commands::shipping::list_shipments(*db, id); });
    measure(s, "session_analytics", runs, [&, id = id] { return commands::analytics::session_analytics(*db, id); });
  }
  measure(scopes.front().first.c_str(), "list_sessions", runs, [&] { return commands::orders::list_sessions(*db); });
}

}  // namespace

int main() {
  std::printf("read model by size, median per call (ratio: before/now)\n");
  for (int items : {500, 2000, 20000}) season(items);
  return 0;
}
