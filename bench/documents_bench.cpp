// Creating one invoice: collecting the items, numbering, rendering the A4 PDF with its
// four embedded fonts, writing the file and storing the row. Prints median and maximum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/documents/documents.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 30;
constexpr int kItemsPerInvoice = 12;

// Seeds what create_document is called on, in one transaction: sender settings, one account, then
// one buyer with one paid order for each run, so no run invoices an order that an earlier one
// used. The literal account id 1 holds only while the accounts table starts out empty.
void world(parvello::db::Db& db) {
  auto g = db.lock();
  auto& c = g.conn();
  SQLite::Transaction tx(c);
  c.exec(
      "INSERT INTO settings (key, value) VALUES ('sender_name', 'Max Muster'), ('sender_street', 'Hauptstr. 5'), "
      "('sender_postal_code', '12345'), ('sender_city', 'Berlin'), ('invoice_tax_mode', 'regular'), "
      "('invoice_footer', 'Musterbank · IBAN DE00 1234 5678 9000 0000 00')");
  c.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', 'V', 'x')");
  SQLite::Statement buyer(c,
                          "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city) "
                          "VALUES (1, ?1, 'Anna Beispiel', 'Weg 1', '54321', 'Köln')");
  SQLite::Statement order(c,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, raw_json) VALUES (1, NULL, ?1, ?2, '2026-01-01 18:00:00', "
                          "'paid', '124.78', '{}')");
  SQLite::Statement item(c,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price, sold_at) "
                         "VALUES (?1, ?2, ?3, 'Vintage Lederjacke Größe M mit Futter, sehr guter Zustand', '9.99', "
                         "'2026-01-01 18:10:00')");
  for (int b = 1; b <= kRuns; ++b) {
    buyer.reset();
    buyer.bind(1, "kunde" + std::to_string(b));
    buyer.exec();
    order.reset();
    // The loop number doubles as the buyer's row id: buyers go into an empty table in the same
    // order, so the b-th gets id b. main passes that same b to create_document.
    order.bind(1, b);
    order.bind(2, "O" + std::to_string(b));
    order.exec();
    // Must be read before the item loop, because each item insert replaces the last row id.
    const auto order_id = c.getLastInsertRowid();
    for (int i = 1; i <= kItemsPerInvoice; ++i) {
      item.reset();
      item.bind(1, order_id);
      item.bind(2, i);
      // Unique as long as an invoice has fewer than 100 items: order 2 ends at L212 and order 3
      // starts at L301.
      item.bind(3, "L" + std::to_string(b * 100 + i));
      item.exec();
    }
  }
  tx.commit();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  parvello::testing_support::RecordingApp app;
  world(app.db());
  std::vector<double> create;
  std::uintmax_t bytes = 0;
  for (int b = 1; b <= kRuns; ++b) {
    auto t0 = Clock::now();
    auto v = parvello::commands::documents::create_document(app, "invoice", std::nullopt, b, std::nullopt);
    // The clock stops before the result is checked and the file size is read, so neither counts
    // towards the figure.
    create.push_back(ms(Clock::now() - t0));
    if (!v) {
      std::fprintf(stderr, "create_document failed: %s\n", v.error().text().c_str());
      return 1;
    }
    // Overwritten on each pass, so the printed size is that of the last invoice.
    bytes = std::filesystem::file_size(v->path);
  }
  // Sorting makes the picks below valid: of 30 values, index 15 is the upper of the two middle
  // ones and the last is the maximum.
  std::sort(create.begin(), create.end());
  std::printf(
      "invoice with %d items, create and write (incl. PDF with 4 fonts, %ju bytes): median %.2f ms  max %.2f ms\n",
      kItemsPerInvoice, bytes, create[create.size() / 2], create.back());
  return 0;
}
