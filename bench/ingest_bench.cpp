// Order ingest throughput against two floors on the same file settings, and the wall
// time of a full sync from the loopback eBay fake. Prints its figures.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"
#include "sync/worker.hpp"

namespace {

using namespace parvello;
using Clock = std::chrono::steady_clock;

const int kOrders = std::getenv("BENCH_ORDERS") ? std::atoi(std::getenv("BENCH_ORDERS")) : 10'000;
constexpr int kItems = 3;
constexpr int kBuyers = 2'000;

std::vector<platforms::RawOrder> make_orders() {
  const auto start = *sync::from_db_time("2026-12-16 08:00:00");
  std::vector<platforms::RawOrder> out;
  out.reserve(kOrders);
  for (int i = 0; i < kOrders; ++i) {
    platforms::RawOrder o;
    o.external_id = "O-" + std::to_string(i);
    o.buyer.username = "kaeufer" + std::to_string(i % kBuyers);
    o.buyer.full_name = "Erika Mustermann";
    o.buyer.street = "Hauptstraße 1";
    o.buyer.postal_code = "10115";
    o.buyer.city = "Berlin";
    o.buyer.country_code = "DE";
    o.payment_status = "paid";
    o.raw_json = R"({"orderId":")" + o.external_id + R"(","orderPaymentStatus":"PAID"})";
    o.total_amount = "30.00";
    o.currency = "EUR";
    o.created_at = start + std::chrono::seconds(i);
    o.modified_at = o.created_at;
    for (int k = 0; k < kItems; ++k) {
      platforms::RawOrderItem item;
      item.external_id = o.external_id + "-" + std::to_string(k);
      item.title = "Artikel " + std::to_string(k);
      item.item_id = "1100" + std::to_string(i);
      item.unit_price = "10.00";
      item.sold_format = "AUCTION";
      item.sold_at = o.created_at;
      o.items.push_back(std::move(item));
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::int64_t make_account(SQLite::Database& conn) {
  conn.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'Bench', "
      "'ebay_refresh_token')");
  return conn.getLastInsertRowid();
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Wall time and this process's CPU time of one measured run.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <class F>
Timing timed(F&& f) {
  const double c0 = cpu_now();
  const auto t0 = Clock::now();
  f();
  return Timing{seconds_since(t0), cpu_now() - c0};
}

Timing run_ingest(const std::vector<platforms::RawOrder>& orders) {
  testing_support::TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  auto g = db->lock();
  const auto account = make_account(g.conn());
  Result<sync::ingest::IngestStats> stats;
  const Timing t = timed([&] { stats = sync::ingest::ingest_orders(g.conn(), account, true, orders); });
  if (!stats || stats->new_orders != kOrders) std::fprintf(stderr, "ingest failed\n");
  return t;
}

// The same rows with bare prepared statements: what storing them costs at the least.
Timing run_floor(const std::vector<platforms::RawOrder>& orders, bool one_transaction) {
  testing_support::TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  auto g = db->lock();
  auto& conn = g.conn();
  const auto account = make_account(conn);
  SQLite::Statement buyer(conn,
                          "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, "
                          "country_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  SQLite::Statement session(conn, "INSERT INTO sessions (title, started_at, sequence_counter) VALUES ('S', ?1, ?2)");
  SQLite::Statement counter(conn, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2");
  SQLite::Statement order(conn,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "modified_at_remote, payment_status, total_amount, currency, raw_json) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  SQLite::Statement item(conn,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, item_id, sku, title, quantity, "
                         "unit_price, sold_format, sold_at) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, ?9)");
  SQLite::Statement job(conn, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)");
  std::vector<std::int64_t> buyer_ids(kBuyers, 0);
  std::int64_t session_id = 0, seq = 0;

  const double c0 = cpu_now();
  const auto t0 = Clock::now();
  if (one_transaction) conn.exec("BEGIN");
  for (int i = 0; i < kOrders; ++i) {
    const auto& o = orders[static_cast<std::size_t>(i)];
    if (!one_transaction) conn.exec("BEGIN");
    const std::string created = sync::to_db_time(o.created_at);
    if (session_id == 0) {
      session.bind(1, created);
      session.bind(2, std::int64_t{0});
      session.exec();
      session_id = conn.getLastInsertRowid();
    }
    auto& b = buyer_ids[static_cast<std::size_t>(i % kBuyers)];
    if (b == 0) {
      buyer.reset();
      buyer.bind(1, account);
      buyer.bind(2, o.buyer.username);
      buyer.bind(3, *o.buyer.full_name);
      buyer.bind(4, *o.buyer.street);
      buyer.bind(5, *o.buyer.postal_code);
      buyer.bind(6, *o.buyer.city);
      buyer.bind(7, *o.buyer.country_code);
      buyer.exec();
      b = conn.getLastInsertRowid();
    }
    order.reset();
    order.bind(1, account);
    order.bind(2, session_id);
    order.bind(3, b);
    order.bind(4, o.external_id);
    order.bind(5, created);
    order.bind(6, created);
    order.bind(7, o.payment_status);
    order.bind(8, *o.total_amount);
    order.bind(9, *o.currency);
    order.bind(10, o.raw_json);
    order.exec();
    const auto order_id = conn.getLastInsertRowid();
    for (const auto& it : o.items) {
      item.reset();
      item.bind(1, order_id);
      item.bind(2, ++seq);
      item.bind(3, it.external_id);
      item.bind(4, *it.item_id);
      item.bind(5, it.title);
      item.bind(6, it.quantity);
      item.bind(7, *it.unit_price);
      item.bind(8, *it.sold_format);
      item.bind(9, created);
      item.exec();
      job.reset();
      job.bind(1, conn.getLastInsertRowid());
      job.exec();
    }
    counter.reset();
    counter.bind(1, seq);
    counter.bind(2, session_id);
    counter.exec();
    if (!one_transaction) conn.exec("COMMIT");
  }
  if (one_transaction) conn.exec("COMMIT");
  return Timing{seconds_since(t0), cpu_now() - c0};
}

double run_full_sync() {
  testing_support::RecordingApp app;
  testing_support::FakeEbay fake;
  (void)db::settings::write(app.db(), "ebay_use_mock", "1");
  (void)db::settings::write(app.db(), "ebay_mock_base", fake.base());
  const auto now = std::chrono::system_clock::now();
  std::vector<nlohmann::json> list;
  for (int i = 0; i < 2'000; ++i)
    list.push_back(testing_support::ebay_order(
        "S-" + std::to_string(i), platforms::ebay::orders::ebay_time(now - std::chrono::seconds(4'000 - i)),
        "kaeufer" + std::to_string(i % 400),
        {{"S-" + std::to_string(i) + "-1"}, {"S-" + std::to_string(i) + "-2"}, {"S-" + std::to_string(i) + "-3"}}));
  fake.set_orders(std::move(list));
  const auto t0 = Clock::now();
  auto run = sync::worker::run_sync_recorded(app);
  const double s = seconds_since(t0);
  const auto pages = fake.requests_to("/sell/fulfillment/v1/order").size();
  if (!run || !*run || (*run)->new_orders != 2'000) std::fprintf(stderr, "full sync failed\n");
  std::printf("full sync: 2000 orders, %zu pages, 6000 items: %.3f s wall time\n", pages, s);
  return s;
}

Timing best(const Timing& a, const Timing& b) { return Timing{std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)}; }

}  // namespace

int main() {
  const auto orders = make_orders();
  // The commits dominate and the disk is shared: alternate the runs and keep the best of each.
  Timing ingest{1e9, 1e9}, floor_per_order{1e9, 1e9};
  for (int round = 0; round < 2; ++round) {
    floor_per_order = best(floor_per_order, run_floor(orders, false));
    ingest = best(ingest, run_ingest(orders));
  }
  const Timing floor_one_tx = run_floor(orders, true);
  auto rate = [](double s) { return kOrders / s; };
  std::printf("ingest of %d orders x %d items into a fresh database (WAL, default synchronous), best of 2 runs\n",
              kOrders, kItems);
  std::printf("  ingest_orders, tx per order:           %8.0f orders/s  wall %7.3f s  cpu %6.3f s\n", rate(ingest.wall),
              ingest.wall, ingest.cpu);
  std::printf("  bare statements, tx per order (floor):  %8.0f orders/s  wall %7.3f s  cpu %6.3f s\n",
              rate(floor_per_order.wall), floor_per_order.wall, floor_per_order.cpu);
  std::printf("  bare statements, one tx (floor):        %8.0f orders/s  wall %7.3f s  cpu %6.3f s\n",
              rate(floor_one_tx.wall), floor_one_tx.wall, floor_one_tx.cpu);
  std::printf("  ratio ingest / floor with tx per order: %.2f (wall)  %.2f (cpu)\n", floor_per_order.wall / ingest.wall,
              floor_per_order.cpu / ingest.cpu);
  std::printf("  ratio ingest / floor with one tx:       %.3f (wall)  %.3f (cpu)\n", floor_one_tx.wall / ingest.wall,
              floor_one_tx.cpu / ingest.cpu);
  if (!std::getenv("BENCH_ORDERS")) run_full_sync();
  return 0;
}
