// "list_shipments" as the shipping view calls it: the page reloads the whole list on
// the main thread after every action and print event, so one call must stay well
// under 50 ms. 5,000 shipments with 20,000 items, documents for half of them and a
// label bought for a third; figures for all sessions and for one session, through
// the dispatcher (with the JSON answer) and for the query alone. Then the road of a
// label against the loopback Sendcloud answering at once: quote to purchase answer, the
// purchase answer to the label's bytes at a CUPS capture queue through the real worker,
// and the list while a purchase waits 2 s at Sendcloud (no lock is held meanwhile).
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commands/shipping/shipments.hpp"
#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_sendcloud.hpp"
#include "printing/queue.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// 5,000 shipments over 50 sessions make 100 per session, and over 2,000 buyers two or three per
// buyer.
constexpr int kSessions = 50;
constexpr int kShipments = 5000;
constexpr int kItemsPerShipment = 4;
constexpr int kBuyers = 2000;

// Everything goes in under one lock and one transaction, so there is a single commit instead of
// one per row, and an exception on the way rolls the whole filling back. It expects an empty
// database: the statements below rely on ids that count from 1.
void fill(parvello::db::Db& db) {
  auto g = db.lock();
  auto& c = g.conn();
  SQLite::Transaction tx(c);
  // This account gets id 1 and the demo account after it id 2; buyers and orders below name them
  // by these numbers.
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', 'x')");
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
  SQLite::Statement buyer(c,
                          "INSERT INTO buyers (account_id, external_id, full_name, city) VALUES (1, ?1, 'K', 'Ort')");
  for (int b = 1; b <= kBuyers; ++b) {
    // SQLite refuses new bindings on a statement that has run and was not reset, so the reset
    // comes before the bind in all these loops.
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
  // One counter for orders and items, so no external id repeats. The first shipment uses O1, L2,
  // L3, O4, L5 and L6.
  int n = 0;
  for (int s = 1; s <= kShipments; ++s) {
    // Shipment 1 goes to buyer 2 and session 2. As 50 divides 2,000, the shipments of one buyer,
    // such as 1, 2001 and 4001 for buyer 2, all fall into the same session.
    const int buyer_id = (s % kBuyers) + 1;
    const int session_id = (s % kSessions) + 1;
    const bool bought = s % 3 == 0;
    ship.reset();
    ship.bind(1, buyer_id);
    ship.bind(2, session_id);
    ship.bind(3, bought ? "purchased" : "draft");
    // The minute is padded to two digits to keep the text a valid time that sorts correctly:
    // shipment 65 gets 19:05:00. Shipments 60 apart share a time.
    ship.bind(4, "2026-01-01 19:" + std::string(s % 60 < 10 ? "0" : "") + std::to_string(s % 60) + ":00");
    if (bought) {
      ship.bind(5, "dhl");
      ship.bind(6, "TRK" + std::to_string(s));
      ship.bind(7, "4.99");
      ship.bind(8, "sendcloud");
      ship.bind(9, "/labels/versand_" + std::to_string(s) + ".pdf");
      ship.bind(10, "pdf");
    } else {
      // bind with an index alone binds NULL. A reset keeps the old bindings, so without this a
      // draft would take over the label and tracking number of the bought shipment before it.
      for (int k = 5; k <= 10; ++k) ship.bind(k);
    }
    ship.exec();
    // Read at once, because the order and item inserts below change the last row id.
    const auto shipment_id = c.getLastInsertRowid();
    std::int64_t order_id = 0;
    for (int i = 0; i < kItemsPerShipment; ++i) {
      // Items 0 and 2 open a new order and items 1 and 3 join it, so a shipment has two orders of
      // two items, 10,000 orders in all.
      if (i % 2 == 0) {
        order.reset();
        // Shipments 50, 100 and so on belong to the demo account. That makes 100 of them, and by
        // the session rule above all lie in session 1.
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
    // 2,500 shipments get an invoice and a delivery note, 5,000 documents in all; shipment 2 has
    // RE-2 and LS-2.
    if (s % 2 == 0) {
      for (const char* kind : {"invoice", "delivery_note"}) {
        doc.reset();
        doc.bind(1, kind);
        doc.bind(2, std::string(kind[0] == 'i' ? "RE-" : "LS-") + std::to_string(s));
        doc.bind(3, buyer_id);
        doc.bind(4, session_id);
        doc.bind(5, shipment_id);
        doc.bind(6, "/belege/" + std::to_string(s) + kind + ".pdf");
        // NULL again, so none of these documents refers to another one.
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
// Needs at least one value. With 40 calls the p95 is the 39th value, but with 20 or fewer its
// index is the last one, so p95 and max are equal.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}
// Whatever f returns is dropped, so a call that fails counts like one that succeeds.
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

// ── quote → buy → printer, against the loopback Sendcloud answering at once ──
void purchase_figures() {
  using parvello::testing_support::FakeSendcloud;
  // An app of its own, separate from the 5,000 shipments in main, so ids start at 1 again.
  parvello::testing_support::RecordingApp app;
  FakeSendcloud sendcloud;
  app.endpoints_.sendcloud_base = sendcloud.base();
  auto& db = app.db();
  // Tried before anything is written to the database, so without a keyring the function ends here
  // with nothing to undo. The key is deleted again at the end of the function.
  if (!parvello::secrets::set_secret("sendcloud_secret_key", "sk-test")) {
    std::printf("purchase figures skipped: no keyring (run inside the private session)\n");
    return;
  }
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"sendcloud_public_key", "pk-test"},
                                                                             {"sender_name", "Laden"},
                                                                             {"sender_street", "Marktweg 3"},
                                                                             {"sender_postal_code", "50667"},
                                                                             {"sender_city", "Köln"}})
    (void)parvello::db::settings::write(db, k, v);
  {
    auto g = db.lock();
    auto& c = g.conn();
    c.exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', "
        "'x')");
    c.exec(
        "INSERT INTO buyers (account_id, external_id, street, postal_code, city) VALUES (1, 'k', 'Weg 1', '10115', "
        "'Berlin')");
    c.exec(
        "INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) "
        "VALUES (1, 1, 'O1', '2026-01-01 18:00:00', 'paid', '{}')");
    // Shipments 1 to 50 are for the timed purchases, and 51 stays a draft for the slow one at the
    // end. Each holds one item of order 1; the item names its shipment by s, which relies on the
    // ids running from 1 without a gap.
    for (int s = 1; s <= 51; ++s) {
      c.exec("INSERT INTO shipments (buyer_id, status) VALUES (1, 'draft')");
      c.exec("INSERT INTO order_items (order_id, shipment_id, external_id, title, unit_price) VALUES (1, " +
             std::to_string(s) + ", 'L" + std::to_string(s) + "', 'A', '9.99')");
    }
  }
  std::vector<double> ms;
  for (int s = 1; s <= 50; ++s) {
    const auto t0 = Clock::now();
    // The first option's code and price go back into the purchase, so the figure spans both
    // commands. With an empty list of options, at(0) throws and ends the run.
    auto options = app.call("shipment_options", {{"shipmentId", s}, {"parcel", {{"weight_kg", 1.2}}}});
    auto bought = app.call("buy_label", {{"shipmentId", s},
                                         {"shippingOptionCode", options.value.at(0)["code"]},
                                         {"price", options.value.at(0)["price"]}});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A failed purchase is reported, yet its time is already in the list.
    if (!bought.ok) std::printf("buy failed: %s\n", bought.value.dump().c_str());
  }
  print("quote → buy answer (50 shipments)", figures(ms));

  // Needs both a running scheduler and a queue it accepted; otherwise this part is skipped and the
  // run goes on below.
  if (auto* cups = parvello::testing_support::CupsScheduler::shared(); cups && cups->add_queue("Bench_ZPL")) {
    (void)parvello::db::settings::write(db, "printer_shipping_label", "Bench_ZPL");
    {
      auto g = db.lock();
      // Jobs left from the purchases above would be picked up by process_once and be counted among
      // those of this loop.
      g.conn().exec("DELETE FROM print_jobs");
    }
    std::vector<double> to_printer;
    for (int i = 0; i < 10; ++i) {
      const std::int64_t s = 1 + i;
      {
        auto g = db.lock();
        // Shipments 1 to 10 were bought in the loop above, so they are set to cancelled before
        // they are bought a second time.
        g.conn().exec("UPDATE shipments SET status = 'cancelled' WHERE id = " + std::to_string(s));
      }
      (void)app.call("buy_label", {{"shipmentId", s}, {"shippingOptionCode", "dhl:paket"}, {"format", "zpl"}});
      // The clock starts after the purchase has answered, so the figure is one pass of the worker,
      // called directly on this thread, plus the wait for the job to arrive.
      const auto t0 = Clock::now();
      (void)parvello::printing::queue::process_once(app);
      // The queue's jobs add up over the loop, so round i waits for i + 1 of them; a fixed 1 would
      // return at once from the second round on.
      cups->wait_for_jobs("Bench_ZPL", static_cast<std::size_t>(i + 1));
      to_printer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    print("buy answer → ZPL bytes at the CUPS queue", figures(to_printer));
  } else {
    std::printf("CUPS figures skipped: no private scheduler\n");
  }

  // The list while a purchase waits 2 s at Sendcloud: no lock is held meanwhile.
  parvello::testing_support::ScriptedAnswer slow;
  slow.status = 201;
  slow.body = R"({"data":{"id":"slow","carrier":{"code":"dhl"},"parcels":[{"id":77,"tracking_number":"S1"}]}})";
  slow.delay = std::chrono::milliseconds(2000);
  // Scripted before the call starts, so that the purchase meets the slow answer.
  sendcloud.script(FakeSendcloud::Route::Announce, slow);
  auto pending = app.call_async("buy_label", {{"shipmentId", 51}, {"shippingOptionCode", "dhl:paket"}});
  // Gives the purchase time to reach Sendcloud. About 1.8 s of its wait remain for the 20 calls
  // below, so they overlap it as long as one takes less than some 90 ms. The list here covers this
  // app's 51 shipments, not the 5,000 of main.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  print("list_shipments during a 2 s purchase", time_calls(20, [&] { app.call("list_shipments"); }));
  // The purchase still uses app and sendcloud, so it has to end before they are destroyed on
  // return.
  pending.wait();
  (void)parvello::secrets::delete_secret("sendcloud_secret_key");
}

}  // namespace

int main() {
  parvello::testing_support::RecordingApp app;
  fill(app.db());
  // Keeps a compact copy of the filled database for a look at it by hand. VACUUM can't run inside
  // a transaction, which fill has ended by now, and VACUUM INTO fails if the target already exists
  // with content.
  if (const char* keep = std::getenv("SHIPMENTS_BENCH_DB")) {
    auto g = app.db().lock();
    g.conn().exec(std::string("VACUUM INTO '") + keep + "'");
  }
  std::printf("list_shipments: %d shipments, %d items, documents for half, a third bought\n", kShipments,
              kShipments * kItemsPerShipment);
  // Taken from the last answer and printed at the end, so a list that came back empty or short
  // shows beside its figures.
  std::size_t listed = 0;
  print("dispatcher, all sessions (JSON answer)",
        time_calls(40, [&] { listed = app.call("list_shipments").value.size(); }));
  // Session 7 holds the 100 shipments with s % 50 == 6. The calls are shorter than for all
  // sessions, so there are 200 of them.
  print("dispatcher, one session", time_calls(200, [&] { app.call("list_shipments", {{"sessionId", 7}}); }));
  // Calls the function past the dispatcher; the gap to the first figure is the cost of dispatch
  // and the JSON answer.
  print("query and records, all sessions",
        time_calls(40, [&] { (void)parvello::commands::shipping::list_shipments(app.db(), std::nullopt); }));
  print("query and records, one session",
        time_calls(200, [&] { (void)parvello::commands::shipping::list_shipments(app.db(), 7); }));
  std::printf("(%zu shipments listed)\n", listed);
  purchase_figures();
  return 0;
}
