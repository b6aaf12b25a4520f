// The built-in demo stream: one account, one open session, four buyers, twelve sales.
#include <array>
#include <string_view>

#include "commands/documents/documents.hpp"
#include "commands/orders/orders.hpp"
#include "util/text.hpp"

namespace parvello::commands::orders {
namespace {

// The views point to string literals; they are copied into std::string when bound to a statement.
struct DemoBuyer {
  std::string_view username;
  std::string_view full_name;
  std::string_view city;
};

// The position is the buyer number used in kSales, so reordering this list hands the sales to
// other buyers.
constexpr std::array<DemoBuyer, 4> kBuyers{{
    {"schuhfan_koeln", "Anna Becker", "Köln"},
    {"isar_jonas88", "Jonas Huber", "München"},
    {"hanseatin_lena", "Lena Petersen", "Hamburg"},
    {"felix_lpz", "Felix Schubert", "Leipzig"},
}};

// One sale becomes one order with a single item, and price is stored both as the order total and
// as the item's unit price.
struct DemoSale {
  int buyer;  // 1-based, as in kBuyers
  std::string_view price;
  std::string_view format;
  std::string_view title;
};

// Listed oldest first; the position gives the sequence number, the external ids and the age of the
// sale. Each buyer appears more than once (the first has five sales), so grouping by customer has
// something to combine.
constexpr std::array<DemoSale, 12> kSales{{
    {1, "87.50", "AUCTION", "Nike Air Max 90, Gr. 43"},
    {2, "45.00", "AUCTION", "Levi's 501 Jeans W32/L34"},
    {1, "65.00", "FIXED_PRICE", "Adidas Stan Smith, Gr. 42"},
    {3, "120.00", "AUCTION", "The North Face Regenjacke, Gr. L"},
    {1, "95.00", "AUCTION", "Nike Air Force 1, Gr. 43"},
    {4, "25.00", "FIXED_PRICE", "Lacoste Poloshirt, Gr. M"},
    {2, "78.00", "AUCTION", "Dr. Martens 1460 Stiefel, Gr. 39"},
    {1, "110.00", "AUCTION", "New Balance 990v5, Gr. 44"},
    {3, "89.00", "AUCTION", "Carhartt Sweatshirt, Gr. XL"},
    {1, "38.00", "FIXED_PRICE", "Puma Suede Classic, Gr. 42"},
    {2, "42.50", "AUCTION", "Levi's Jeansjacke, Gr. S"},
    {4, "150.00", "AUCTION", "Moncler Daunenjacke, Gr. L"},
}};

// Pads with zeros on the left: 7 becomes "0007". Longer numbers stay as they are.
std::string four_digits(int k) {
  std::string n = text::num(k);
  while (n.size() < 4) n.insert(n.begin(), '0');
  return n;
}

// Used as a subquery inside the DELETE statements, so it is evaluated anew each time. The account
// rows must therefore outlive every statement that finds its rows through them.
constexpr const char* kAffectedAccounts =
    "SELECT id FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'";

// The same holds for buyers: once their rows are gone, this query finds nothing, so whatever hangs
// on a buyer has to be deleted first.
std::string affected_buyers() { return std::string("SELECT id FROM buyers WHERE account_id IN (") + kAffectedAccounts + ")"; }

// Writes account, session and buyers before the sales, because each order needs the ids of all
// three. Database errors leave as exceptions, and the caller supplies the transaction that keeps a
// half-written set from staying.
Result<DemoDataResult> insert_demo_set(SQLite::Database& conn) {
  const std::int64_t account = insert_demo_account(conn);
  // Two hours back puts the start before the oldest sale, which is 96 minutes old.
  conn.exec("INSERT INTO sessions (title, started_at) VALUES ('Demo-Stream', datetime('now', '-2 hours'))");
  const std::int64_t session = conn.getLastInsertRowid();

  std::vector<std::int64_t> buyer_ids;
  SQLite::Statement buyer(conn,
                          "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, "
                          "country_code) VALUES (?1, ?2, ?3, 'Musterstraße 1', '50667', ?4, 'DE')");
  for (const auto& b : kBuyers) {
    // The statement is prepared once and reused; SQLite refuses new bindings on a statement that
    // has run until it is reset.
    buyer.reset();
    buyer.bind(1, account);
    buyer.bind(2, std::string(b.username));
    buyer.bind(3, std::string(b.full_name));
    buyer.bind(4, std::string(b.city));
    buyer.exec();
    // Ids are collected in the order of kBuyers, so buyer number n is found at index n - 1.
    buyer_ids.push_back(conn.getLastInsertRowid());
  }

  // ?5 is a SQLite time modifier such as "-96 minutes", so the times are relative to the moment of
  // seeding. The item below gets the same modifier for sold_at.
  SQLite::Statement order(conn,
                          "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, raw_json) "
                          "VALUES (?1, ?2, ?3, ?4, datetime('now', ?5), 'paid', ?6, '{}')");
  SQLite::Statement item(conn,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price, "
                         "sold_format, sold_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now', ?7))");
  std::int64_t sales = 0;
  for (std::size_t i = 0; i < kSales.size(); ++i) {
    const DemoSale& s = kSales[i];
    // Counts from 1: the first sale is "DEMO-0001" and the twelfth "DEMO-0012".
    const int k = static_cast<int>(i) + 1;
    // Eight minutes apart, from 96 minutes ago to 8 minutes ago.
    const std::string age = text::cat("-", 96 - 8 * (k - 1), " minutes");
    order.reset();
    order.bind(1, account);
    order.bind(2, session);
    order.bind(3, buyer_ids.at(static_cast<std::size_t>(s.buyer - 1)));
    order.bind(4, "DEMO-" + four_digits(k));
    order.bind(5, age);
    order.bind(6, std::string(s.price));
    order.exec();
    // Must be read before the item is inserted, because that insert replaces the connection's last
    // row id.
    const std::int64_t order_id = conn.getLastInsertRowid();
    // Raised before it is bound, so the numbering starts at 1 and sales ends as the highest number
    // given, which the session's counter takes over below.
    ++sales;
    item.reset();
    item.bind(1, order_id);
    item.bind(2, sales);
    item.bind(3, "DEMO-ITEM-" + four_digits(k));
    item.bind(4, std::string(s.title));
    item.bind(5, std::string(s.price));
    item.bind(6, std::string(s.format));
    item.bind(7, age);
    item.exec();
  }

  // The next sale ingested into the open demo session continues the numbering.
  SQLite::Statement counter(conn, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2");
  counter.bind(1, sales);
  counter.bind(2, session);
  counter.exec();

  return DemoDataResult{
      true, text::cat("Testdaten angelegt: 1 Session, ", buyer_ids.size(), " Käufer, ", sales, " Verkäufe.")};
}

}  // namespace

// The platform value 'demo' is the mark by which seed_demo_data notices existing demo data and
// remove_demo_data finds it again.
std::int64_t insert_demo_account(SQLite::Database& conn) {
  conn.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
  return conn.getLastInsertRowid();
}

// The lock is taken before the count and held until the set is written, so two calls through it
// cannot both find no demo account and seed twice. A repeated call changes nothing and reports
// created as false.
Result<DemoDataResult> seed_demo_data(db::Db& db) {
  auto g = db.lock();
  return db::catching([&]() -> Result<DemoDataResult> {
    if (db::scalar_i64(g.conn(), "SELECT COUNT(*) FROM accounts WHERE platform = 'demo'") > 0)
      return DemoDataResult{false, "Testdaten sind bereits angelegt."};
    return db::transaction(g.conn(), [&] { return insert_demo_set(g.conn()); });
  });
}

// Removes the data of the demo accounts and of those named "Mock-Server". The statements run from
// dependent rows to the rows they hang on, since most of them find their targets through buyers or
// accounts that still have to exist.
Result<DemoDataResult> remove_demo_data(db::Db& db) {
  auto g = db.lock();
  SQLite::Database& conn = g.conn();
  const std::string buyers = affected_buyers();
  return db::transaction(conn, [&]() -> Result<DemoDataResult> {
    // The register never gets a gap: numbers of the real range stay.
    if (auto kept = documents::keep_registered_test_documents(conn, buyers); !kept) return fail(kept.error());
    // Comes after the step above, which needs to see the buyers' documents before they are
    // deleted.
    conn.exec("DELETE FROM documents WHERE buyer_id IN (" + buyers + ")");
    conn.exec(std::string("DELETE FROM orders WHERE account_id IN (") + kAffectedAccounts + ")");
    // A print job knows its shipment only by ref_id, so these jobs have to go while the shipments
    // can still be looked up.
    conn.exec("DELETE FROM print_jobs WHERE kind = 'shipping_label' AND ref_id IN "
              "(SELECT id FROM shipments WHERE buyer_id IN (" + buyers + "))");
    conn.exec("DELETE FROM shipments WHERE buyer_id IN (" + buyers + ")");
    conn.exec(std::string("DELETE FROM buyers WHERE account_id IN (") + kAffectedAccounts + ")");
    // Documents that remain let go of a session without orders before the next statement deletes
    // it, so none keeps pointing to a missing session.
    conn.exec("UPDATE documents SET session_id = NULL WHERE session_id IS NOT NULL "
              "AND NOT EXISTS (SELECT 1 FROM orders o WHERE o.session_id = documents.session_id)");
    // NOT EXISTS rather than NOT IN: orders without a session carry NULL, which would make NOT IN match nothing.
    conn.exec("DELETE FROM sessions WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.session_id = sessions.id)");
    // Label jobs are recognised by their missing item rather than by account, so this has to
    // follow the removal of the orders.
    conn.exec("DELETE FROM print_jobs WHERE kind = 'item_label' "
              "AND NOT EXISTS (SELECT 1 FROM order_items i WHERE i.id = print_jobs.ref_id)");
    // Last, because the subqueries above find buyers and orders through these rows. The condition
    // must stay the same as in kAffectedAccounts.
    conn.exec("DELETE FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'");
    return DemoDataResult{false, "Testdaten entfernt (Demo und Mock-Server)."};
  });
}

}  // namespace parvello::commands::orders
