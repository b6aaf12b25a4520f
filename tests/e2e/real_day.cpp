/*
 * Fills an existing database with one fixed, crowded day of sales for window tests to show. One
 * function writes the account, sessions and buyers, then the orders with their items, then the
 * shipments, so a row comes after those it refers to. Order and item numbers come from two
 * counters that run through the whole seeding, so the order of the loops decides which buyer gets
 * which number. A single transaction holds it all, and an exception before the commit leaves
 * nothing behind.
 */
#include "e2e/real_day.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace parvello::e2e {
namespace {

// A stored time stamp (UTC) in the given form.
std::string utc(std::chrono::system_clock::time_point at, const char* form = "%Y-%m-%d %H:%M:%S") {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, form, &tm);
  return out;
}

}  // namespace

void seed_real_day(const AppWorld& world) {
  // OPEN_READWRITE without OPEN_CREATE throws when the file is missing, so the database and its
  // tables must already be there. The rows below name account 1, which relies on the accounts
  // table being empty.
  SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  db.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
      "'Verkäuferkonto', 'ebay_refresh_token')");
  // Today's stream began an hour and a half ago, yesterday's a day before: a sale made now
  // joins today's, whenever the test runs.
  using namespace std::chrono_literals;
  const auto today = std::chrono::system_clock::now() - 90min;
  const auto yesterday = today - 24h;
  for (const auto& [id, at] : {std::pair{1, yesterday}, std::pair{2, today}})
    db.exec("INSERT INTO sessions (id, title, started_at) VALUES (" + std::to_string(id) + ", 'Verkäufe " +
            utc(at, "%d.%m.%Y") + "', '" + utc(at) + "')");
  const std::vector<std::pair<std::string, std::string>> places{
      {"Garmisch-Partenkirchen", "DE"}, {"Wien", "AT"}, {"Zürich", "CH"}, {"Amsterdam", "NL"}, {"Dresden", "DE"}};
  SQLite::Statement buyer(db,
                          "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, "
                          "country_code) VALUES (?1, 1, ?2, ?3, 'Packstation 123', '01067', ?4, ?5)");
  SQLite::Statement order(db,
                          "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, currency, raw_json) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, "
                          "'EUR', '{}')");
  SQLite::Statement item(db,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price, sold_format) "
                         "VALUES (?1, ?2, ?3, ?4, '1234.56', 'AUCTION')");
  int order_id = 0, seq = 0;
  auto add_order = [&](int session, int buyer_id, int items, const char* state) {
    ++order_id;
    order.bind(1, order_id);
    order.bind(2, session);
    order.bind(3, buyer_id);
    order.bind(4, "27-" + std::to_string(10000 + order_id) + "-" + std::to_string(50000 + order_id));
    // 10 to 59 minutes after the session began: order 49 lands at 59, order 50 at 10 again. With
    // today's start 90 minutes back, no order lies in the future.
    order.bind(5, utc((session == 2 ? today : yesterday) + std::chrono::minutes(10 + order_id % 50)));
    order.bind(6, state);
    // What the items cost, so an invoice bills what was paid.
    const int cents = 123456 * items;
    // Split as integers, so nothing is rounded: 4 items are 493824 cents, written as 4938.24.
    order.bind(7, std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100));
    order.exec();
    order.reset();
    for (int i = 0; i < items; ++i) {
      ++seq;
      item.bind(1, order_id);
      item.bind(2, seq);
      item.bind(3, "LI-" + std::to_string(seq));
      item.bind(4, std::string(kTitle) + " #" + std::to_string(1000 + seq));
      item.exec();
      item.reset();
    }
  };
  for (int b = 1; b <= 200; ++b) {
    const auto& [city, country] = places[b % places.size()];
    buyer.bind(1, b);
    buyer.bind(2, b == 1 ? std::string(kLongUser) : std::string(kLongUser) + "_" + std::to_string(b));
    buyer.bind(3, kLongName);
    buyer.bind(4, city);
    buyer.bind(5, country);
    buyer.exec();
    buyer.reset();
  }
  // The buyer of 40 items in 12 orders, then one order each; one of them cancelled.
  for (int o = 0; o < 12; ++o) add_order(2, 1, o < 4 ? 4 : 3, "paid");
  // Item numbers follow the buyer here: buyer b gets b + 39, so buyer 2 has 41, the cancelled
  // buyer 7 has 46 and buyer 200 has 239.
  for (int b = 2; b <= 200; ++b) add_order(2, b, 1, b == 7 ? "cancelled" : "paid");
  for (int b = 2; b <= 6; ++b) add_order(1, b, 1, "paid");
  // Without a WHERE both sessions get 244, the last number given after 40 + 199 + 5 items.
  db.exec("UPDATE sessions SET sequence_counter = " + std::to_string(seq));
  SQLite::Statement shipment(
      db,
      "INSERT INTO shipments (buyer_id, session_id, weight_kg, carrier, tracking_number, cost, "
      "status, provider, shipping_option_code) VALUES (?1, 2, 12.5, ?2, ?3, ?4, ?5, 'sendcloud', ?6)");
  // Buyers 2 to 13 get one shipment each; s = 0, 3, 6 and 9 stay drafts, the other eight are
  // purchased.
  for (int s = 0; s < 12; ++s) {
    const bool bought = s % 3 != 0;
    shipment.bind(1, s + 2);
    if (bought) {
      shipment.bind(2, "dhl");
      shipment.bind(3, "00340434161234567" + std::to_string(s));
      shipment.bind(4, "1234.56");
      shipment.bind(5, "purchased");
      shipment.bind(6, "dhl:paket/5kg");
    } else {
      // reset() keeps the old bindings, so a draft has to bind NULL itself; otherwise the draft at
      // s = 3 would carry the carrier, tracking number and cost of s = 2.
      shipment.bind(2);
      shipment.bind(3);
      shipment.bind(4);
      shipment.bind(5, "draft");
      shipment.bind(6);
    }
    shipment.exec();
    shipment.reset();
  }
  tx.commit();
}

}  // namespace parvello::e2e
