/*
 * Adds up the sales figures of one session, or of the whole database when no session is given. One
 * pass over the orders fills the totals and a map with one entry per buyer; a second pass over the
 * order items adds quantities to both. The map is then ranked by revenue for the top list. The
 * order pass must come first, because the item pass finds buyers in the map but creates none.
 * Money stays in integer cents until the end, when it becomes text.
 */
#include "commands/analytics/analytics.hpp"

#include <algorithm>
#include <map>

#include "commands/money.hpp"
#include "db/columns.hpp"

namespace parvello::commands::analytics {
namespace {

constexpr std::size_t kTopCustomers = 10;

// With a session, its orders are found through the figure index (no order row, with its
// order JSON, is read); without one, every order counts, those without a session too.
constexpr const char* kOrdersColumns = R"(
SELECT o.buyer_id, b.external_id, b.full_name, o.total_amount
FROM orders o INDEXED BY idx_orders_session_figures JOIN buyers b ON b.id = o.buyer_id
WHERE o.payment_status != 'cancelled')";

// Read by position in session_analytics. A NULL sold_format makes the comparison NULL, which reads
// as 0 and so counts as no auction.
constexpr const char* kItemsColumns = R"(
SELECT o.buyer_id, i.quantity, i.sold_format = 'AUCTION', i.printed_at IS NOT NULL, i.packed_at IS NOT NULL
FROM orders o INDEXED BY idx_orders_session_figures JOIN order_items i ON i.order_id = o.id
WHERE o.payment_status != 'cancelled')";

// The filter is glued on as text, so both column strings must end inside their WHERE clause; a
// trailing GROUP BY or ORDER BY would break the statement.
SQLite::Statement filtered(SQLite::Database& conn, const char* columns, std::optional<std::int64_t> session_id) {
  if (!session_id) return SQLite::Statement(conn, columns);
  SQLite::Statement q(conn, std::string(columns) + " AND o.session_id = ?1");
  q.bind(1, *session_id);
  return q;
}

// Orders without a session count as one common session 0; read from the buyers' index.
constexpr const char* kLoyaltySql = R"(
SELECT COALESCE(SUM(n = 1), 0), COALESCE(SUM(n > 1), 0) FROM (
  SELECT COUNT(DISTINCT COALESCE(session_id, 0)) AS n
  FROM orders INDEXED BY idx_orders_buyer_sessions WHERE payment_status != 'cancelled' GROUP BY buyer_id))";

// Keeps cents beside the view because the view holds revenue as text, and as text "9.00" would
// sort above "10.00".
struct Buyer {
  TopCustomer view;
  std::int64_t revenue_cents = 0;
};

double ratio(std::int64_t numerator, std::int64_t divisor) {
  if (divisor < 1) return 0;
  return static_cast<double>(numerator) / static_cast<double>(divisor);
}

// Multiplies as a double, so counts held at the 64-bit limit cannot overflow: 3 of 12 gives 25.0.
double percent(std::int64_t numerator, std::int64_t divisor) {
  if (divisor < 1) return 0;
  return static_cast<double>(numerator) * 100.0 / static_cast<double>(divisor);
}

}  // namespace

Result<AnalyticsView> session_analytics(db::Db& db, std::optional<std::int64_t> session_id) {
  auto g = db.read();
  SQLite::Database& conn = g.conn();
  return db::catching([&]() -> Result<AnalyticsView> {
    AnalyticsView v;
    std::int64_t revenue_cents = 0;
    std::map<std::int64_t, Buyer> buyers;

    SQLite::Statement oq = filtered(conn, kOrdersColumns, session_id);
    while (oq.executeStep()) {
      const std::int64_t buyer_id = oq.getColumn(0).getInt64();
      const auto amount = oq.getColumn(3);
      // An order without an amount adds 0 cents but still counts as an order.
      const std::int64_t cents = amount.isNull() ? 0 : parse_cents(amount.getString());
      auto [pos, created] = buyers.try_emplace(buyer_id);
      if (created) {
        pos->second.view.buyer_id = buyer_id;
        pos->second.view.username = oq.getColumn(1).getString();
        pos->second.view.full_name = db::opt_text(oq.getColumn(2));
      }
      v.orders += 1;
      revenue_cents = saturating_add_cents(revenue_cents, cents);
      pos->second.view.orders += 1;
      pos->second.revenue_cents = saturating_add_cents(pos->second.revenue_cents, cents);
    }

    std::int64_t auction_items = 0;
    SQLite::Statement iq = filtered(conn, kItemsColumns, session_id);
    while (iq.executeStep()) {
      // Stored quantities are bounded, but rows written by older versions may not be:
      // the sums are held at the 64-bit limits instead of overflowing.
      const std::int64_t quantity = iq.getColumn(1).getInt64();
      auto add = [quantity](std::int64_t& sum) { sum = saturating_add_cents(sum, quantity); };
      add(v.items);
      if (iq.getColumn(2).getInt() == 1) add(auction_items);
      if (iq.getColumn(3).getInt() == 1) add(v.printed_items);
      if (iq.getColumn(4).getInt() == 1) add(v.packed_items);
      // An item whose buyer is not in the map still counts in the totals above.
      if (auto b = buyers.find(iq.getColumn(0).getInt64()); b != buyers.end()) add(b->second.view.items);
    }
    v.buyers = static_cast<std::int64_t>(buyers.size());

    std::vector<Buyer> ranked;
    ranked.reserve(buyers.size());
    for (auto& [id, b] : buyers) ranked.push_back(std::move(b));
    // Equal revenue is decided by items, and a full tie keeps the map's order, lowest buyer_id
    // first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Buyer& a, const Buyer& b) {
      if (a.revenue_cents != b.revenue_cents) return a.revenue_cents > b.revenue_cents;
      return a.view.items > b.view.items;
    });
    for (std::size_t i = 0; i < ranked.size() && i < kTopCustomers; ++i) {
      ranked[i].view.revenue = format_cents(ranked[i].revenue_cents);
      v.top_customers.push_back(std::move(ranked[i].view));
    }

    // An aggregate without an outer GROUP BY yields one row even with no orders. A buyer with
    // orders in session 4 and without a session has n = 2 and is returning; two orders in session
    // 4 give n = 1.
    SQLite::Statement lq(conn, kLoyaltySql);
    if (lq.executeStep()) {
      v.one_time_buyers = lq.getColumn(0).getInt64();
      v.returning_buyers = lq.getColumn(1).getInt64();
    }
    v.sessions_total = db::scalar_i64(conn, "SELECT COUNT(*) FROM sessions");

    v.revenue = format_cents(revenue_cents);
    v.avg_items_per_buyer = ratio(v.items, v.buyers);
    // Whole-cent division drops the remainder: 1000 cents over 3 orders gives 333.
    v.avg_order_value = format_cents(v.orders < 1 ? 0 : revenue_cents / v.orders);
    v.auction_share_percent = percent(auction_items, v.items);
    v.unprinted_items = v.items - v.printed_items;
    v.repeat_rate_percent = percent(v.returning_buyers, v.one_time_buyers + v.returning_buyers);
    return v;
  });
}

}  // namespace parvello::commands::analytics
