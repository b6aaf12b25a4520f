// Milliseconds per call of the after-stream views on one session of 20,000 items and
// 2,000 buyers (every item its own order with an item-label job, as ingest leaves them).
#include <benchmark/benchmark.h>

#include "commands/analytics.hpp"
#include "commands/orders.hpp"
#include "support/season_seed.hpp"
#include "support/test_support.hpp"

namespace {

using namespace parvello;

constexpr int kItems = 20000;
constexpr int kBuyers = 2000;

struct World {
  testing_support::TempDir dir;
  std::unique_ptr<db::Db> db = testing_support::open_test_db(dir.path());
  std::int64_t session = 0;

  World() {
    auto g = db->lock();
    session = testing_support::seed_season(g.conn(), kItems, kBuyers);
  }
};

World& world() {
  static World w;
  return w;
}

// The views as the page receives them: the records and their JSON.
template <class F>
void view(benchmark::State& state, F&& fn, bool with_json) {
  auto& w = world();
  for (auto _ : state) {
    auto r = fn(*w.db, w.session);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    if (with_json) {
      Json j = *r;
      benchmark::DoNotOptimize(j);
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_list_orders(benchmark::State& s) {
  view(
      s, [](db::Db& d, std::int64_t id) { return commands::orders::list_orders(d, id); }, s.range(0) != 0);
}
void BM_list_customer_groups(benchmark::State& s) {
  view(
      s, [](db::Db& d, std::int64_t id) { return commands::orders::list_customer_groups(d, id); }, s.range(0) != 0);
}
void BM_session_analytics(benchmark::State& s) {
  view(
      s, [](db::Db& d, std::int64_t id) { return commands::analytics::session_analytics(d, id); }, s.range(0) != 0);
}
void BM_list_sessions(benchmark::State& s) {
  view(
      s, [](db::Db& d, std::int64_t) { return commands::orders::list_sessions(d); }, s.range(0) != 0);
}

}  // namespace

// Argument 0: the records only; 1: records and their JSON answer.
BENCHMARK(BM_list_customer_groups)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_orders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_session_analytics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_sessions)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
