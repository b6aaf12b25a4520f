// "list_shipments" as the shipping view calls it: the page reloads the whole list on
// the main thread after every action and print event, so one call must stay well
// under 50 ms. 5,000 shipments with 20,000 items, documents for half of them and a
// label bought for a third; figures for all sessions and for one session, through
// the dispatcher (with the JSON answer) and for the query alone.
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/shipping_shipments.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSessions = 50;
constexpr int kShipments = 5000;
constexpr int kItemsPerShipment = 4;
constexpr int kBuyers = 2000;

void fill(parvello::db::Db& db) {
  auto g = db.lock();
  auto& c = g.conn();
  SQLite::Transaction tx(c);
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', 'x')");
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
  SQLite::Statement buyer(c,
                          "INSERT INTO buyers (account_id, external_id, full_name, city) VALUES (1, ?1, 'K', 'Ort')");
  for (int b = 1; b <= kBuyers; ++b) {
    buyer.reset();
    buyer.bind(1, "kunde" + std::to_string(b));
    buyer.exec();
  }
  SQLite::Statement session(c, "INSERT INTO sessions (title, started_at) VALUES (?1, '2026-01-01 18:00:00')");
  for (int s = 1; s <= kSessions; ++s) {
    session.reset();
    session.bind(1, "Stream " + std::to_string(s));
    session.exec();
  }
  SQLite::Statement ship(c,
                         "INSERT INTO shipments (buyer_id, session_id, status, weight_kg, created_at, carrier, "
                         "tracking_number, cost, provider, label_path, label_format) VALUES (?1, ?2, ?3, 1.5, ?4, ?5, "
                         "?6, ?7, ?8, ?9, ?10)");
  SQLite::Statement order(c,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, raw_json) VALUES (?1, ?2, ?3, ?4, '2026-01-01 18:00:00', 'paid', '{}')");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, shipment_id, sequence_no, external_id, title, unit_price, "
                         "quantity) VALUES (?1, ?2, ?3, ?4, 'Artikel', '9.99', 2)");
  SQLite::Statement doc(
      c,
      "INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, "
      "total_cents, path, reference_id) VALUES (?1, ?2, ?3, ?4, ?5, '[]', '2026-01-02', 100, ?6, ?7)");
  int n = 0;
  for (int s = 1; s <= kShipments; ++s) {
    const int buyer_id = (s % kBuyers) + 1;
    const int session_id = (s % kSessions) + 1;
    const bool bought = s % 3 == 0;
    ship.reset();
    ship.bind(1, buyer_id);
    ship.bind(2, session_id);
    ship.bind(3, bought ? "purchased" : "draft");
    ship.bind(4, "2026-01-01 19:" + std::string(s % 60 < 10 ? "0" : "") + std::to_string(s % 60) + ":00");
    if (bought) {
      ship.bind(5, "dhl");
      ship.bind(6, "TRK" + std::to_string(s));
      ship.bind(7, "4.99");
      ship.bind(8, "sendcloud");
      ship.bind(9, "/labels/versand_" + std::to_string(s) + ".pdf");
      ship.bind(10, "pdf");
    } else {
      for (int k = 5; k <= 10; ++k) ship.bind(k);
    }
    ship.exec();
    const auto shipment_id = c.getLastInsertRowid();
    std::int64_t order_id = 0;
    for (int i = 0; i < kItemsPerShipment; ++i) {
      if (i % 2 == 0) {
        order.reset();
        order.bind(1, s % 50 == 0 ? 2 : 1);
        order.bind(2, session_id);
        order.bind(3, buyer_id);
        order.bind(4, "O" + std::to_string(++n));
        order.exec();
        order_id = c.getLastInsertRowid();
      }
      item.reset();
      item.bind(1, order_id);
      item.bind(2, shipment_id);
      item.bind(3, i + 1);
      item.bind(4, "L" + std::to_string(++n));
      item.exec();
    }
    if (s % 2 == 0) {
      for (const char* kind : {"invoice", "delivery_note"}) {
        doc.reset();
        doc.bind(1, kind);
        doc.bind(2, std::string(kind[0] == 'i' ? "RE-" : "LS-") + std::to_string(s));
        doc.bind(3, buyer_id);
        doc.bind(4, session_id);
        doc.bind(5, shipment_id);
        doc.bind(6, "/belege/" + std::to_string(s) + kind + ".pdf");
        doc.bind(7);
        doc.exec();
      }
    }
  }
  tx.commit();
  // No ANALYZE: the application never gathers statistics, and with them the planner
  // would scan all documents for each credit-note check.
}

struct Figures {
  double median, p95, max;
};
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}
template <class F>
Figures time_calls(int n, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return figures(ms);
}
void print(const char* what, const Figures& f) {
  std::printf("%-44s median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, f.median, f.p95, f.max);
}

}  // namespace

int main() {
  parvello::testing_support::RecordingApp app;
  fill(app.db());
  if (const char* keep = std::getenv("SHIPMENTS_BENCH_DB")) {
    auto g = app.db().lock();
    g.conn().exec(std::string("VACUUM INTO '") + keep + "'");
  }
  std::printf("list_shipments: %d shipments, %d items, documents for half, a third bought\n", kShipments,
              kShipments * kItemsPerShipment);
  std::size_t listed = 0;
  print("dispatcher, all sessions (JSON answer)",
        time_calls(40, [&] { listed = app.call("list_shipments").value.size(); }));
  print("dispatcher, one session", time_calls(200, [&] { app.call("list_shipments", {{"sessionId", 7}}); }));
  print("query and records, all sessions",
        time_calls(40, [&] { (void)parvello::commands::shipping::list_shipments(app.db(), std::nullopt); }));
  print("query and records, one session",
        time_calls(200, [&] { (void)parvello::commands::shipping::list_shipments(app.db(), 7); }));
  std::printf("(%zu shipments listed)\n", listed);
  return 0;
}
