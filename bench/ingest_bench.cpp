// Order ingest throughput against two floors on the same file settings, and the wall
// time of a full sync from the loopback eBay fake. Prints its figures.
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <span>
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

// The variable replaces the default of 10,000 orders. main also skips the full sync when it is
// set, so setting it gives a run of the contenders alone.
const int kOrders = std::getenv("BENCH_ORDERS") ? std::atoi(std::getenv("BENCH_ORDERS")) : 10'000;
constexpr int kItems = 3;
// Buyer names repeat after this many orders: with 10,000 orders each buyer has five, so four of
// five orders meet a buyer who is already stored.
constexpr int kBuyers = 2'000;

// Builds the same input for all contenders, one second apart and with unique ids. The optional
// fields that FloorContender dereferences without a check are all filled here, so a field dropped
// here must be dropped there too. The total matches the lines: 3 items at 10.00 make 30.00.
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
      // Shared by the three lines of one order; only external_id tells them apart.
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

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
// Processor time of the whole process. Waiting for the disk shows in the wall time but not here,
// which is why both are reported.
double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// SQLite keeps this counter per connection, and the final 0 asks it not to reset. The value
// therefore keeps growing, and a caller has to subtract an earlier reading, as feed does.
int pages_written(SQLite::Database& conn) {
  int current = 0, high = 0;
  sqlite3_db_status(conn.getHandle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 0);
  return current;
}

// Accumulated wall time, CPU time and pages written of one contender.
struct Totals {
  double wall = 0;
  double cpu = 0;
  std::int64_t pages = 0;
};

// One contender on its own fresh database file, fed block by block.
class Contender {
 public:
  virtual ~Contender() = default;
  // Takes the lock before reading any counter, so waiting for it is not measured, and holds it
  // until the block is stored. Each call adds its differences to totals, which lets main feed the
  // blocks of two contenders in turns and still get one sum for each.
  void feed(std::span<const platforms::RawOrder> block) {
    auto g = db_->lock();
    const int p0 = pages_written(g.conn());
    const double c0 = cpu_now();
    const auto t0 = Clock::now();
    store(g.conn(), block);
    totals.wall += seconds_since(t0);
    totals.cpu += cpu_now() - c0;
    totals.pages += pages_written(g.conn()) - p0;
  }
  Totals totals;

 protected:
  Contender() : db_(testing_support::open_test_db(dir_.path())) {
    auto g = db_->lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
        "'Bench', 'ebay_refresh_token')");
    account_ = g.conn().getLastInsertRowid();
  }
  // The measured work. It runs with the lock held and should have committed the block on return,
  // since whatever is written later escapes the totals.
  virtual void store(SQLite::Database& conn, std::span<const platforms::RawOrder> block) = 0;
  std::int64_t account_ = 0;

 private:
  // Has to stay above db_: the constructor opens the database inside this folder, and members are
  // destroyed in reverse order, so the database closes before the folder object goes.
  testing_support::TempDir dir_;
  std::unique_ptr<db::Db> db_;
};

class IngestContender final : public Contender {
  void store(SQLite::Database& conn, std::span<const platforms::RawOrder> block) override {
    auto stats = sync::ingest::ingest_orders(conn, account_, true, block);
    // Every order fed is new to this database, so the count of new orders must equal the block
    // size. A mismatch is only reported; the benchmark goes on and still prints its figures.
    if (!stats || stats->new_orders != static_cast<std::int64_t>(block.size())) std::fprintf(stderr, "ingest failed\n");
  }
};

// The same rows with bare prepared statements: what storing them costs at the least.
class FloorContender final : public Contender {
 public:
  explicit FloorContender(bool one_transaction) : one_transaction_(one_transaction) {}

 private:
  // Writes each order in dependency order, as every row needs the id of the one before: session,
  // buyer, order, then each item with its print job, and last the session's counter. The flag only
  // moves BEGIN and COMMIT: around the whole block, or around each order.
  void store(SQLite::Database& conn, std::span<const platforms::RawOrder> block) override {
    // Statements need the connection, which is first at hand here. Testing one pointer is enough
    // because prepare sets all six together. The cost of preparing falls into the first measured
    // block.
    if (!buyer_) prepare(conn);
    if (one_transaction_) conn.exec("BEGIN");
    for (const auto& o : block) {
      if (!one_transaction_) conn.exec("BEGIN");
      const std::string created = sync::to_db_time(o.created_at);
      // Zero means that no session exists yet, as SQLite numbers these rows from 1. The first
      // order creates the session and all later ones, in later blocks too, share it.
      if (session_id_ == 0) {
        session_->reset();
        session_->bind(1, created);
        session_->exec();
        session_id_ = conn.getLastInsertRowid();
      }
      // One lookup both finds a known buyer and reserves a place for a new one. The 0 is a
      // placeholder that the insert below replaces with the row id: order 0 stores kaeufer0, and
      // order 2,000 finds it again.
      auto [it, fresh] = buyer_ids_.try_emplace(o.buyer.username, 0);
      if (fresh) {
        auto& b = *buyer_;
        b.reset();
        b.bind(1, account_);
        b.bind(2, o.buyer.username);
        b.bind(3, *o.buyer.full_name);
        b.bind(4, *o.buyer.street);
        b.bind(5, *o.buyer.postal_code);
        b.bind(6, *o.buyer.city);
        b.bind(7, *o.buyer.country_code);
        b.exec();
        it->second = conn.getLastInsertRowid();
      }
      auto& q = *order_;
      q.reset();
      q.bind(1, account_);
      q.bind(2, session_id_);
      q.bind(3, it->second);
      q.bind(4, o.external_id);
      q.bind(5, created);
      q.bind(6, created);
      q.bind(7, o.payment_status);
      q.bind(8, *o.total_amount);
      q.bind(9, *o.currency);
      q.bind(10, o.raw_json);
      q.exec();
      // Kept in a variable because the item and job inserts below change the last row id.
      const auto order_id = conn.getLastInsertRowid();
      for (const auto& line : o.items) {
        auto& i = *item_;
        i.reset();
        i.bind(1, order_id);
        // Numbers run on through the session and across blocks: the first order gets 1 to 3, the
        // second 4 to 6.
        i.bind(2, ++seq_);
        i.bind(3, line.external_id);
        i.bind(4, *line.item_id);
        i.bind(5, line.title);
        i.bind(6, line.quantity);
        i.bind(7, *line.unit_price);
        i.bind(8, *line.sold_format);
        i.bind(9, created);
        i.exec();
        job_->reset();
        // At this point the last row id is still that of the item just inserted, so the job refers
        // to it.
        job_->bind(1, conn.getLastInsertRowid());
        job_->exec();
      }
      // Stores the last number given out, 6 after the second order. It happens before the COMMIT,
      // so items and counter become durable together.
      counter_->reset();
      counter_->bind(1, seq_);
      counter_->bind(2, session_id_);
      counter_->exec();
      if (!one_transaction_) conn.exec("COMMIT");
    }
    if (one_transaction_) conn.exec("COMMIT");
  }

  void prepare(SQLite::Database& conn) {
    buyer_ = std::make_unique<SQLite::Statement>(
        conn,
        "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, country_code) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    session_ = std::make_unique<SQLite::Statement>(conn, "INSERT INTO sessions (title, started_at) VALUES ('S', ?1)");
    counter_ = std::make_unique<SQLite::Statement>(conn, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2");
    order_ = std::make_unique<SQLite::Statement>(
        conn,
        "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, modified_at_remote, "
        "payment_status, total_amount, currency, raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    item_ = std::make_unique<SQLite::Statement>(
        conn,
        "INSERT INTO order_items (order_id, sequence_no, external_id, item_id, sku, title, quantity, unit_price, "
        "sold_format, sold_at) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, ?9)");
    job_ = std::make_unique<SQLite::Statement>(conn, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)");
  }

  bool one_transaction_;
  // These are destroyed before the base class and its database, so the statements are finalized
  // while the connection is still open.
  std::unique_ptr<SQLite::Statement> buyer_, session_, counter_, order_, item_, job_;
  std::map<std::string, std::int64_t> buyer_ids_;
  std::int64_t session_id_ = 0, seq_ = 0;
};

// Measures the whole path from HTTP request to stored rows, using an app and a fake server of its
// own. The orders are dated from 4,000 down to 2,001 seconds before now, so all lie in the past,
// oldest first.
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
  // Started after the list has been handed over, so building the orders is not timed.
  const auto t0 = Clock::now();
  auto run = sync::worker::run_sync_recorded(app);
  const double s = seconds_since(t0);
  const auto pages = fake.requests_to("/sell/fulfillment/v1/order").size();
  // The order of the tests matters: first an error, then an empty result, and only then the count,
  // which needs both to be present.
  if (!run || !*run || (*run)->new_orders != 2'000) std::fprintf(stderr, "full sync failed\n");
  std::printf("full sync: 2000 orders, %zu pages, 6000 items: %.3f s wall time\n", pages, s);
  return s;
}

}  // namespace

int main() {
  const auto orders = make_orders();
  // Commits dominate and the disk is shared with other work: the two contenders with a
  // transaction per order take turns in blocks, so both see the same disk conditions.
  IngestContender ingest;
  FloorContender floor_per_order(false);
  // With 10,000 orders this makes 40 blocks, and each contender goes first in 20 of them.
  constexpr std::size_t kBlock = 250;
  const std::span<const platforms::RawOrder> all(orders);
  for (std::size_t at = 0, turn = 0; at < all.size(); at += kBlock, ++turn) {
    // The last block may be shorter: 600 orders give 250, 250 and 100.
    auto block = all.subspan(at, std::min(kBlock, all.size() - at));
    if (turn % 2 == 0) {
      ingest.feed(block);
      floor_per_order.feed(block);
    } else {
      floor_per_order.feed(block);
      ingest.feed(block);
    }
  }
  FloorContender floor_one_tx(true);
  // A single feed with all orders means a single BEGIN and COMMIT.
  floor_one_tx.feed(all);

  auto line = [](const char* name, const Totals& t) {
    std::printf("  %-40s %8.0f orders/s  wall %7.3f s  cpu %6.3f s  %5.1f pages/order\n", name, kOrders / t.wall,
                t.wall, t.cpu, static_cast<double>(t.pages) / kOrders);
  };
  std::printf("ingest of %d orders x %d items into fresh databases (WAL, default synchronous)\n", kOrders, kItems);
  line("ingest_orders, one tx per order", ingest.totals);
  line("floor: bare statements, one tx per order", floor_per_order.totals);
  line("floor: bare statements, one tx for all", floor_one_tx.totals);
  // Floor time divided by ingest time, so a higher value is better for ingest: 1 s against 2 s
  // prints 0.50, half the speed of the bare statements.
  std::printf("  ratio ingest / floor (tx per order): %.2f wall, %.2f cpu\n",
              floor_per_order.totals.wall / ingest.totals.wall, floor_per_order.totals.cpu / ingest.totals.cpu);
  std::printf("  ratio ingest / floor (one tx):       %.3f wall, %.3f cpu\n",
              floor_one_tx.totals.wall / ingest.totals.wall, floor_one_tx.totals.cpu / ingest.totals.cpu);
  if (!std::getenv("BENCH_ORDERS")) run_full_sync();
  return 0;
}
