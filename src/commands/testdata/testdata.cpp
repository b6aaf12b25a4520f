/*
 * Makes up paid sales and stores them under the demo account by way of the sync's ingest.
 * generate_orders touches no database and draws its values from a generator with a fixed start, so
 * equal arguments give equal orders. generate_test_data limits the counts, builds the orders, then
 * takes the Db lock to find or create the account, ingest them and count the buyers. Order ids
 * repeat from run to run, and the message has its own wording for a run that adds nothing.
 */
#include "commands/testdata/testdata.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "commands/orders/orders.hpp"
#include "sync/ingest.hpp"
#include "util/text.hpp"

namespace parvello::commands::testdata {
namespace {

// The pool sizes appear again as plain numbers in the modulos of generate_orders. After a change
// of size both must agree: too large a modulo reads past the array, too small a one leaves entries
// unused.
constexpr std::array<std::string_view, 12> kGivenNames = {"Anna",   "Jonas", "Lena",  "Felix", "Marie", "Paul",
                                                          "Sophie", "Lukas", "Laura", "Tim",   "Julia", "Max"};
constexpr std::array<std::string_view, 12> kFamilyNames = {"Müller", "Schmidt",  "Schneider", "Fischer",
                                                           "Weber",  "Meyer",    "Wagner",    "Becker",
                                                           "Schulz", "Hoffmann", "Koch",      "Richter"};
constexpr std::array<std::string_view, 8> kAdjectives = {"Neuwertig", "Vintage",   "Selten",    "Kaum getragen",
                                                         "Retro",     "Limitiert", "Klassisch", "Gepflegt"};
constexpr std::array<std::string_view, 16> kProducts = {
    "Nike Air Max 90",       "Adidas Stan Smith",     "Levi's 501 Jeans",    "The North Face Jacke",
    "Dr. Martens 1460",      "New Balance 990v5",     "Carhartt Hoodie",     "Puma Suede Classic",
    "Lacoste Poloshirt",     "Tommy Hilfiger Hemd",   "Converse Chuck 70",   "Vans Old Skool",
    "Ralph Lauren Pullover", "Patagonia Fleecejacke", "Birkenstock Arizona", "Asics Gel-Lyte III"};
constexpr std::array<std::string_view, 8> kCities = {"Berlin",    "Hamburg",    "München", "Köln", "Frankfurt am Main",
                                                     "Stuttgart", "Düsseldorf", "Leipzig"};

// Three hours: the sales are spread over this span before now.
constexpr std::int64_t kStreamSeconds = 10'800;

// Knuth's MMIX linear congruential generator; a draw is the new state's top 31 bits.
class Generator {
 public:
  std::uint64_t draw() {
    // Unsigned overflow wraps modulo 2^64, which is the generator's modulus. The low bits of such
    // a generator repeat after short periods, hence the shift.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_ >> 33;
  }

 private:
  std::uint64_t state_ = 20260826;
};

// The width is a minimum: 7 at width 2 gives "07", 144 stays "144". Without the size test the
// unsigned subtraction would wrap for longer numbers.
std::string padded(std::uint64_t v, std::size_t width) {
  std::string s = text::num(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

// Both counts must be at least 1, as sales is a divisor and customers a modulus;
// generate_test_data sees to that.
std::vector<platforms::RawOrder> generate_orders(std::int64_t customers, std::int64_t sales, platforms::TimePoint now) {
  const auto n_customers = static_cast<std::uint64_t>(customers);
  const platforms::TimePoint start = now - std::chrono::seconds(kStreamSeconds);
  // Whole seconds, rounded down: 400 sales give 27 s, so the last one lies 399 * 27 = 10773 s
  // after start, 27 s before now. More than 10800 sales would give 0 and put all at the same time.
  const std::int64_t spacing = kStreamSeconds / sales;
  Generator g;
  std::vector<platforms::RawOrder> orders;
  orders.reserve(static_cast<std::size_t>(sales));
  for (std::int64_t i = 0; i < sales; ++i) {
    // Each sale takes ten draws in this order, each in its own statement so that the order is
    // fixed. Adding, dropping or moving one changes the data that follow.
    const std::uint64_t b1 = g.draw() % n_customers;
    const std::uint64_t b2 = g.draw() % n_customers;
    // With 60 customers, index 0 comes up in about 119 of 3600 sales, index 59 in about 1 of 3600.
    const std::uint64_t b = std::min(b1, b2);  // low indexes buy more often
    // Whole euros from 8 to 147; the next draw adds 50 cents to about half of them.
    const std::uint64_t euros = g.draw() % 140 + 8;
    const std::uint64_t cents = g.draw() % 2 == 1 ? 50 : 0;
    const std::string_view adjective = kAdjectives[g.draw() % 8];
    const std::string_view product = kProducts[g.draw() % 16];
    const std::uint64_t size = g.draw() % 12 + 36;
    const bool auction = g.draw() % 10 < 7;
    const std::uint64_t house = g.draw() % 120 + 1;
    // From 10000 to 89999, drawn without regard to the city. Like the house number it is new for
    // each sale, while name and city follow from the customer's index.
    const std::uint64_t postal = g.draw() % 80000 + 10000;

    // Given names turn fastest: index 61 gives 61 % 12 = 1 and 61 / 12 = 5, "Jonas Meyer". The
    // pairs repeat after 144 customers, so the username also carries the index, which keeps
    // customer 0 and customer 144 apart.
    const std::string_view given = kGivenNames[b % 12];
    const std::string_view family = kFamilyNames[(b / 12) % 12];
    const std::string price = text::cat(euros, ".", padded(cents, 2));
    const platforms::TimePoint created = start + std::chrono::seconds(i * spacing);

    platforms::RawOrder o;
    // Every pool word is one capital ASCII letter and lower-case letters.
    o.buyer.username = text::cat(text::ascii_lower(given), "_", text::ascii_lower(family), padded(b, 2));
    o.buyer.full_name = text::cat(given, " ", family);
    o.buyer.street = text::cat("Musterstraße ", house);
    o.buyer.postal_code = padded(postal, 5);
    o.buyer.city = std::string(kCities[b % 8]);
    o.buyer.country_code = "DE";
    // Built from the position alone, so every run numbers its sales from GEN-00000 again.
    o.external_id = "GEN-" + padded(static_cast<std::uint64_t>(i), 5);
    o.payment_status = "paid";
    o.created_at = created;
    // One item with quantity 1 and no shipping cost, so the total equals the unit price.
    o.total_amount = price;
    o.currency = "EUR";
    o.raw_json = "{}";
    platforms::RawOrderItem item;
    item.external_id = o.external_id + "-item";
    item.title = text::cat(adjective, " ", product, ", Gr. ", size);
    item.unit_price = price;
    item.sold_format = auction ? "AUCTION" : "FIXED_PRICE";
    item.quantity = 1;
    item.sold_at = created;
    o.items.push_back(std::move(item));
    orders.push_back(std::move(o));
  }
  return orders;
}

Result<TestDataResult> generate_test_data(db::Db& db, std::optional<std::int64_t> customers,
                                          std::optional<std::int64_t> sales, platforms::TimePoint now) {
  // Numbers out of range are pulled in and not refused: 0 becomes 1, and 20000 sales become 10000.
  const std::int64_t n_customers = customers ? std::clamp<std::int64_t>(*customers, 1, 1000) : 60;
  const std::int64_t n_sales = sales ? std::clamp<std::int64_t>(*sales, 1, 10'000) : 400;
  // Done before the lock is taken, so other users of the database do not wait for it.
  const auto orders = generate_orders(n_customers, n_sales, now);

  auto g = db.lock();
  SQLite::Database& conn = g.conn();
  auto account = db::catching([&]() -> Result<std::int64_t> {
    SQLite::Statement q(conn, "SELECT id FROM accounts WHERE platform = 'demo'");
    // An existing demo account is used again, so that repeated runs meet their earlier orders.
    if (q.executeStep()) return q.getColumn(0).getInt64();
    return orders::insert_demo_account(conn);
  });
  if (!account) return fail(account.error());
  auto stats = sync::ingest::ingest_orders(conn, *account, false, orders);
  if (!stats) return fail(stats.error());
  auto total = db::catching([&]() -> Result<std::int64_t> {
    // Counts the buyers of all orders in the account, those of earlier runs included, while the
    // order and item numbers below are only what this run added.
    SQLite::Statement q(conn, "SELECT count(DISTINCT buyer_id) FROM orders WHERE account_id = ?1");
    q.bind(1, *account);
    // A count without GROUP BY yields one row even for an empty table, so the column can be read
    // without a test.
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
  if (!total) return fail(total.error());

  TestDataResult r{*total, stats->new_orders, stats->new_items, ""};
  r.message = r.orders == 0 ? "Testdaten waren bereits vorhanden — nichts Neues angelegt."
                            : text::cat(r.orders, " Verkäufe von ", r.customers, " Kunden angelegt.");
  return r;
}

}  // namespace parvello::commands::testdata
