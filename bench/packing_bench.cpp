// "pack_scan" latency at the packing table on a database of 20,000 items: a barcode
// scanner fires several codes a second, so each answer must stay far below 10 ms.
// Prints median, 99th percentile and maximum for the three kinds of code: the first scan
// of an item packs it (a write), the repeat through the dispatcher only reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commands/packing_mode/packing_mode.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSessions = 100;
constexpr int kItemsPerSession = 200;  // 20,000 items
constexpr int kBuyers = 2000;
constexpr int kScans = 2000;

// Stores 100 sessions of 200 single-item orders in one transaction. The tables must be empty at
// the start: sessions then get ids 1 to 100 and items 1 to 20,000 in insertion order, and main
// calculates ids from that instead of querying them.
void fill(parvello::db::Db& db) {
  auto g = db.lock();
  auto& c = g.conn();
  SQLite::Transaction tx(c);
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', 'x')");
  SQLite::Statement buyer(c, "INSERT INTO buyers (account_id, external_id) VALUES (1, ?1)");
  for (int b = 1; b <= kBuyers; ++b) {
    buyer.reset();
    buyer.bind(1, "kunde" + std::to_string(b));
    buyer.exec();
  }
  SQLite::Statement session(c, "INSERT INTO sessions (title, started_at) VALUES (?1, '2026-01-01 18:00:00')");
  SQLite::Statement order(c,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, raw_json) VALUES (1, ?1, ?2, ?3, '2026-01-01 18:00:00', 'paid', '{}')");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price) "
                         "VALUES (?1, ?2, ?3, 'Artikel', '9.99')");
  // A fixed seed gives the same spread of buyers over orders on every run, which keeps figures
  // comparable.
  std::mt19937 rng(7);
  int n = 0;
  for (int s = 1; s <= kSessions; ++s) {
    session.reset();
    session.bind(1, "Stream " + std::to_string(s));
    session.exec();
    for (int i = 1; i <= kItemsPerSession; ++i) {
      order.reset();
      order.bind(1, s);
      // The remainder runs from 0 to 1,999; adding 1 turns it into an existing buyer id.
      order.bind(2, static_cast<int>(rng() % kBuyers) + 1);
      order.bind(3, "O" + std::to_string(++n));
      order.exec();
      item.reset();
      // The last row id is that of the order inserted just above.
      item.bind(1, c.getLastInsertRowid());
      // Starts again at 1 in every session, so a number such as 5 occurs 100 times in the database
      // and is unique only together with its session.
      item.bind(2, i);
      item.bind(3, "L" + std::to_string(n));
      item.exec();
    }
  }
  tx.commit();
}

struct Figures {
  double median, p99, max;
};

// Takes a copy to sort, leaving the caller's vector in call order. It needs at least one value.
// With 2,000 scans the median is index 1,000 and the 99th percentile index 1,980.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

}  // namespace

int main() {
  parvello::testing_support::RecordingApp app;
  fill(app.db());
  // One generator serves all three kinds, so each kind continues the sequence and scans other
  // items, while a new run of the program repeats the same scans.
  std::mt19937 rng(42);
  struct Kind {
    const char* name;
    bool with_session;
    bool by_id;
  };
  const Kind kinds[] = {{"sequence number, session selected", true, false},
                        {"sequence number, all sessions", false, false},
                        {"item id (QR code), session selected", true, true}};
  std::printf("pack_scan on %d items, %d buyers, %d sessions (%d scans each)\n", kSessions * kItemsPerSession, kBuyers,
              kSessions, kScans);
  for (const auto& kind : kinds) {
    std::vector<double> direct, dispatched;
    for (int i = 0; i < kScans; ++i) {
      const int session = static_cast<int>(rng() % kSessions) + 1;
      const int seq = static_cast<int>(rng() % kItemsPerSession) + 1;
      // Recreates the id that fill's insertion order produced: session 3, number 5 gives 2 * 200 +
      // 5 = 405. Changing the loops in fill breaks this.
      const long long id = (session - 1) * kItemsPerSession + seq;
      char code[24];
      // An item id is padded to eight digits, so 405 becomes 00000405; a sequence number is
      // written with a leading #, as in #5.
      if (kind.by_id)
        std::snprintf(code, sizeof code, "%08lld", id);
      else
        std::snprintf(code, sizeof code, "#%d", seq);
      // An empty value stands for the kind that searches without a selected session.
      const std::optional<std::int64_t> sid = kind.with_session ? std::optional<std::int64_t>(session) : std::nullopt;
      const std::int64_t buyer = static_cast<std::int64_t>(rng() % kBuyers) + 1;
      auto t0 = Clock::now();
      auto r = parvello::commands::packing_mode::pack_scan(app.db(), sid, buyer, code);
      auto t1 = Clock::now();
      if (!r) {
        std::fprintf(stderr, "pack_scan failed: %s\n", r.error().text().c_str());
        return 1;
      }
      // Built between the two timed spans, so the cost of the JSON arguments enters neither
      // figure.
      nlohmann::json args = {{"code", code}, {"buyerId", buyer}};
      // Without a session the key is left out altogether, not sent as null.
      if (sid) args["sessionId"] = *sid;
      auto t2 = Clock::now();
      // Sends the same code and buyer again, straight after the direct call, so it meets the state
      // which that call left behind. Swapping the two would exchange what the columns measure.
      auto answer = app.call("pack_scan", args);
      auto t3 = Clock::now();
      if (!answer.ok) return 1;
      direct.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      dispatched.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    auto d = figures(direct), p = figures(dispatched);
    std::printf("  %-38s packs     median %.3f ms  p99 %.3f ms  max %.3f ms\n", kind.name, d.median, d.p99, d.max);
    std::printf("  %-38s repeat    median %.3f ms  p99 %.3f ms  max %.3f ms\n", "", p.median, p.p99, p.max);
  }
  return 0;
}
