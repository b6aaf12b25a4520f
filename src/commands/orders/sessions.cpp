// The session list with each session's figures. Counting a session walks its orders and
// items; an ended session's figures are kept in session_figures (dropped by triggers when
// its orders or items change), so a reload over a year of streams counts only what changed.
#include <vector>

#include "commands/money.hpp"
#include "commands/orders/orders.hpp"
#include "db/columns.hpp"
#include "logging/log.hpp"

namespace parvello::commands::orders {
namespace {

constexpr const char* kSessionsSql = R"(
SELECT s.id, s.title, s.started_at, s.ended_at, f.orders, f.items, f.buyers, f.revenue_cents
FROM sessions s LEFT JOIN session_figures f ON f.session_id = s.id
ORDER BY s.started_at DESC)";

struct Figures {
  std::int64_t orders = 0, items = 0, buyers = 0, revenue_cents = 0;
};

Figures count_session(SQLite::Database& conn, std::int64_t session_id) {
  Figures f;
  SQLite::Statement o(conn,
                      "SELECT COUNT(*), COUNT(DISTINCT buyer_id) FROM orders INDEXED BY idx_orders_session_figures "
                      "WHERE session_id = ?1");
  o.bind(1, session_id);
  if (o.executeStep()) {
    f.orders = o.getColumn(0).getInt64();
    f.buyers = o.getColumn(1).getInt64();
  }
  SQLite::Statement i(conn,
                      "SELECT COUNT(*) FROM orders o INDEXED BY idx_orders_session_figures "
                      "JOIN order_items i ON i.order_id = o.id WHERE o.session_id = ?1");
  i.bind(1, session_id);
  if (i.executeStep()) f.items = i.getColumn(0).getInt64();
  // Once per distinct amount, summed in cents here.
  SQLite::Statement r(conn,
                      "SELECT total_amount, COUNT(*) FROM orders INDEXED BY idx_orders_session_figures "
                      "WHERE session_id = ?1 AND payment_status != 'cancelled' AND total_amount IS NOT NULL "
                      "GROUP BY total_amount");
  r.bind(1, session_id);
  while (r.executeStep())
    f.revenue_cents = saturating_add_cents(
        f.revenue_cents, saturating_mul_cents(parse_cents(r.getColumn(0).getString()), r.getColumn(1).getInt64()));
  return f;
}

// Keeps the counted figures of ended sessions; a live session changes with every sale and
// is counted each time (one session's rows). Failing to keep them only costs the next count.
void keep(SQLite::Database& conn, const std::vector<std::pair<std::int64_t, Figures>>& counted) {
  if (counted.empty()) return;
  try {
    SQLite::Transaction tx(conn);
    SQLite::Statement ins(conn,
                          "INSERT OR REPLACE INTO session_figures (session_id, orders, items, buyers, revenue_cents) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& [id, f] : counted) {
      ins.bind(1, id);
      ins.bind(2, f.orders);
      ins.bind(3, f.items);
      ins.bind(4, f.buyers);
      ins.bind(5, f.revenue_cents);
      ins.exec();
      ins.reset();
    }
    tx.commit();
  } catch (const SQLite::Exception& e) {
    logging::warn("parvello_lib::commands::orders",
                  std::string("Session-Kennzahlen nicht gespeichert: ") + e.what());
  }
}

}  // namespace

Result<std::vector<SessionView>> list_sessions(db::Db& db) {
  auto g = db.lock();
  return db::catching([&]() -> Result<std::vector<SessionView>> {
    std::vector<SessionView> sessions;
    std::vector<std::pair<std::int64_t, Figures>> counted;
    {
      SQLite::Statement q(g.conn(), kSessionsSql);
      while (q.executeStep()) {
        SessionView s;
        s.id = q.getColumn(0).getInt64();
        s.title = q.getColumn(1).getString();
        s.started_at = q.getColumn(2).getString();
        s.ended_at = db::opt_text(q.getColumn(3));
        Figures f;
        if (q.getColumn(4).isNull()) {
          f = count_session(g.conn(), s.id);
          if (s.ended_at) counted.emplace_back(s.id, f);
        } else {
          f = {q.getColumn(4).getInt64(), q.getColumn(5).getInt64(), q.getColumn(6).getInt64(),
               q.getColumn(7).getInt64()};
        }
        s.order_count = f.orders;
        s.item_count = f.items;
        s.buyer_count = f.buyers;
        s.revenue = format_cents(f.revenue_cents);
        sessions.push_back(std::move(s));
      }
    }
    keep(g.conn(), counted);
    return sessions;
  });
}

}  // namespace parvello::commands::orders
