// End-of-day planning and the box suggestion through the dispatcher, as the page calls
// them: "pickup_preview" over 5,000 waiting parcels of 8 carriers, and "suggest_package"
// for one shipment of 500 items choosing among 50 boxes. Prints ms per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kShipments = 5000;
constexpr int kItems = 500;
constexpr int kBoxes = 50;
constexpr int kCalls = 200;
// The length is repeated as a plain 8 in fill and in main's check of the groups, so all three
// change together.
const char* const kCarriers[] = {"dhl_de", "dpd", "ups", "gls_de", "hermes_de", "fedex", "deutsche_post", "brt"};

// Fills both scenarios in one transaction: the waiting parcels for the preview, then one draft
// holding all items, and the boxes to choose from. The literal ids 1 for account, buyer and order
// rely on empty tables.
void fill(parvello::db::Db& db) {
  auto g = db.lock();
  auto& c = g.conn();
  SQLite::Transaction tx(c);
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', 'x')");
  c.exec("INSERT INTO buyers (account_id, external_id) VALUES (1, 'kunde')");
  SQLite::Statement ship(c,
                         "INSERT INTO shipments (buyer_id, weight_kg, status, provider, carrier) "
                         "VALUES (1, ?1, ?2, 'sendcloud', ?3)");
  const char* const states[] = {"purchased", "printed", "reported"};
  for (int i = 0; i < kShipments; ++i) {
    ship.reset();
    // Weights run from 0.5 to 2.4 kg and repeat every 20 parcels.
    ship.bind(1, 0.5 + (i % 20) * 0.1);
    // Three states and eight carriers have no common factor, so within 24 parcels every carrier
    // occurs in every state. Each carrier ends up with 625 parcels.
    ship.bind(2, states[i % 3]);
    ship.bind(3, kCarriers[i % 8]);
    ship.exec();
  }
  // Drafts and other shipments the planning passes over.
  c.exec("INSERT INTO shipments (buyer_id, status) VALUES (1, 'draft')");
  // Read before the next insert changes it. As the draft follows 5,000 parcels in an empty table
  // its id is 5,001, which main works out again as kShipments + 1.
  const auto big = c.getLastInsertRowid();
  c.exec(
      "INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) "
      "VALUES (1, 1, 'O1', '2026-01-01 18:00:00', 'paid', '{}')");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, shipment_id, external_id, title, quantity) "
                         "VALUES (1, ?1, ?2, 'Artikel', 1)");
  for (int i = 0; i < kItems; ++i) {
    item.reset();
    item.bind(1, big);
    item.bind(2, "L" + std::to_string(i));
    item.exec();
  }
  SQLite::Statement box(c,
                        "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg, active) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (int i = 0; i < kBoxes; ++i) {
    box.reset();
    box.bind(1, "Karton " + std::to_string(i));
    // Size and load grow with i: box 0 is 20 x 15 x 10 cm for 2 kg, box 11 is 42 x 26 x 21 cm for
    // 13 kg and the first whose limit covers the 12.5 kg that main asks for.
    box.bind(2, 20.0 + i * 2);
    box.bind(3, 15.0 + i);
    box.bind(4, 10.0 + i);
    box.bind(5, 2.0 + i);
    // Every seventh box, starting with the first, is stored as inactive: 8 of the 50, which leaves
    // 42 active.
    box.bind(6, i % 7 == 0 ? 0 : 1);
    box.exec();
  }
  tx.commit();
}

struct Figures {
  double median, p95, max;
};

// Runs the call 200 times and ignores its answer, so callers check one answer beforehand. Sorted,
// the median is index 100 and the 95th percentile index 190.
template <class F>
Figures measure(F&& call) {
  std::vector<double> ms;
  for (int i = 0; i < kCalls; ++i) {
    auto t0 = Clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

}  // namespace

int main() {
  parvello::testing_support::RecordingApp app;
  fill(app.db());
  const auto big = kShipments + 1;

  // An untimed call first proves that the planning sees all eight carriers; otherwise the figures
  // would describe the wrong work.
  auto first = app.call("pickup_preview");
  if (!first.ok || first.value["groups"].size() != 8) {
    std::fprintf(stderr, "pickup_preview: %s\n", first.value.dump().c_str());
    return 1;
  }
  auto preview = measure([&] { app.call("pickup_preview"); });
  std::printf("pickup_preview, %d waiting shipments over 8 carriers: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
              kShipments, preview.median, preview.p95, preview.max);

  auto s = app.call("suggest_package", {{"shipmentId", big}, {"weightKg", 12.5}});
  // Confirms that the draft's 500 items were all counted, and thus that the calculated id is
  // right.
  if (!s.ok || s.value["item_count"] != kItems) {
    std::fprintf(stderr, "suggest_package: %s\n", s.value.dump().c_str());
    return 1;
  }
  // The arguments are built inside the timed call, so their small cost is part of the figure.
  auto suggest = measure([&] { app.call("suggest_package", {{"shipmentId", big}, {"weightKg", 12.5}}); });
  std::printf("suggest_package, %d items, %d boxes: median %.3f ms, p95 %.3f ms, max %.3f ms (suggested %s)\n", kItems,
              kBoxes, suggest.median, suggest.p95, suggest.max, s.value["package"]["name"].dump().c_str());
  return 0;
}
