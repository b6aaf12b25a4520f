#include "commands/orders/orders.hpp"

#include <algorithm>
#include <map>

#include "commands/money.hpp"
#include "db/columns.hpp"
#include "db/newest.hpp"
#include "platforms/ebay/order_status.hpp"
#include "util/text.hpp"

namespace parvello::commands::orders {
namespace {

// The session filter comes in two statement shapes: with a session, orders are found through
// idx_orders_session and items through idx_items_order, so the cost follows the session and
// not the whole history; without one every order is read, those without a session included.
// Both statements deliver rows by order id, which the indexes give without sorting, so items
// are attached by walking both lists side by side; the list order is made here afterwards,
// which saves the temporary sort b-trees of an ORDER BY on the time.
const std::string kOrderColumns = text::cat(R"(
SELECT o.id, o.external_id, o.session_id, o.buyer_id, b.external_id, b.full_name, b.city, b.country_code,
       o.created_at_remote, o.payment_status, o.status, o.total_amount, COALESCE(o.currency, 'EUR'), )",
                                            platforms::ebay::orders::kCancelRequestedSql, R"(
FROM orders o CROSS JOIN buyers b ON b.id = o.buyer_id)");
const std::string kOrdersOfSessionSql = kOrderColumns + R"(
WHERE o.session_id = ?1
ORDER BY o.id)";
const std::string kAllOrdersSql = kOrderColumns + R"(
WHERE o.id >= ?1
ORDER BY o.id)";

constexpr const char* kItemsOfSessionSql = R"(
SELECT i.order_id, i.id, i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_format, i.sold_at,
       i.storage_slot, i.printed_at, i.packed_at, i.deferred_at, i.shipment_id
FROM orders o CROSS JOIN order_items i ON i.order_id = o.id
WHERE o.session_id = ?1
ORDER BY o.id)";

constexpr const char* kAllItemsSql = R"(
SELECT i.order_id, i.id, i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_format, i.sold_at,
       i.storage_slot, i.printed_at, i.packed_at, i.deferred_at, i.shipment_id
FROM orders o CROSS JOIN order_items i ON i.order_id = o.id
WHERE o.id >= ?1
ORDER BY o.id)";

// The item-label jobs of a range of item ids, by item and then by job id, so the last row
// of an item is its newest job. Items of one session were ingested together, so their ids
// form a narrow range and this walks idx_jobs_ref once instead of seeking it per item.
constexpr const char* kLabelJobsSql = R"(
SELECT ref_id, status, CASE WHEN status IN ('sending', 'printing') THEN coalesce(cups_state, 'wird an den Drucker gesendet')
                            ELSE last_error END
FROM print_jobs
WHERE kind = 'item_label' AND ref_id BETWEEN ?1 AND ?2
ORDER BY ref_id, id)";


OrderItemView read_item(SQLite::Statement& q) {
  OrderItemView it;
  it.id = q.getColumn(1).getInt64();
  it.sequence_no = db::opt_i64(q.getColumn(2));
  it.title = q.getColumn(3).getString();
  it.quantity = q.getColumn(4).getInt64();
  it.unit_price = db::opt_text(q.getColumn(5));
  it.sold_format = db::opt_text(q.getColumn(6));
  it.sold_at = db::opt_text(q.getColumn(7));
  it.storage_slot = db::opt_text(q.getColumn(8));
  it.printed_at = db::opt_text(q.getColumn(9));
  it.packed_at = db::opt_text(q.getColumn(10));
  it.deferred_at = db::opt_text(q.getColumn(11));
  it.shipment_id = db::opt_i64(q.getColumn(12));
  return it;
}

OrderView read_order(SQLite::Statement& q) {
  OrderView o;
  o.id = q.getColumn(0).getInt64();
  o.external_id = q.getColumn(1).getString();
  o.session_id = db::opt_i64(q.getColumn(2));
  o.buyer_id = q.getColumn(3).getInt64();
  o.buyer_username = q.getColumn(4).getString();
  o.buyer_name = db::opt_text(q.getColumn(5));
  o.buyer_city = db::opt_text(q.getColumn(6));
  o.buyer_country = db::opt_text(q.getColumn(7));
  o.created_at_remote = q.getColumn(8).getString();
  o.payment_status = q.getColumn(9).getString();
  o.status = q.getColumn(10).getString();
  o.total_amount = db::opt_text(q.getColumn(11));
  o.currency = q.getColumn(12).getString();
  o.cancel_requested = q.getColumn(13).getInt() != 0;
  return o;
}

// Sets each item's print_status to the status of its newest item-label job, and
// print_detail to why it waits at the printer or why its last attempt failed.
void attach_label_states(SQLite::Database& conn, std::vector<OrderView>& orders) {
  std::vector<OrderItemView*> items;
  for (auto& o : orders)
    for (auto& it : o.items) items.push_back(&it);
  if (items.empty()) return;
  std::sort(items.begin(), items.end(), [](const OrderItemView* a, const OrderItemView* b) { return a->id < b->id; });

  SQLite::Statement q(conn, kLabelJobsSql);
  q.bind(1, items.front()->id);
  q.bind(2, items.back()->id);
  std::size_t at = 0;
  while (q.executeStep()) {
    const std::int64_t ref = q.getColumn(0).getInt64();
    while (at < items.size() && items[at]->id < ref) ++at;
    if (at == items.size()) break;
    if (items[at]->id == ref) {
      items[at]->print_status = q.getColumn(1).getString();
      items[at]->print_detail = db::opt_text(q.getColumn(2));
    }
  }
}

// Unnumbered items first, then by number; stable, so equal keys keep their order.
bool before_by_sequence(const OrderItemView& a, const OrderItemView& b) {
  if (!a.sequence_no) return b.sequence_no.has_value();
  return b.sequence_no && *a.sequence_no < *b.sequence_no;
}

// As SQLite sorts "sequence_no ASC" (NULL first), with the row id deciding between equals.
bool item_list_order(const OrderItemView& a, const OrderItemView& b) {
  if (a.sequence_no != b.sequence_no) return before_by_sequence(a, b);
  return a.id < b.id;
}

// Puts v in the order of the positions given, moving each element once: the records are
// large, and sorting them in place would move each many times.
template <class T>
void permute(std::vector<T>& v, const std::vector<std::uint32_t>& positions) {
  std::vector<T> out;
  out.reserve(v.size());
  for (auto p : positions) out.push_back(std::move(v[p]));
  v = std::move(out);
}

// Newest created first (the stored UTC texts compare like SQLite's BINARY collation), then
// highest id. Sorts small keys rather than the records, which keeps the sort in cache.
void sort_list_order(std::vector<OrderView>& orders) {
  struct Key {
    std::string_view created;
    std::int64_t id;
    std::uint32_t pos;
  };
  std::vector<Key> keys;
  keys.reserve(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i)
    keys.push_back({orders[i].created_at_remote, orders[i].id, static_cast<std::uint32_t>(i)});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (int c = a.created.compare(b.created); c != 0) return c > 0;
    return a.id > b.id;
  });
  std::vector<std::uint32_t> positions;
  positions.reserve(keys.size());
  for (const auto& k : keys) positions.push_back(k.pos);
  permute(orders, positions);
}

// Unnumbered items first, then by number; items with equal keys keep their order.
void stable_sort_by_sequence(std::vector<OrderItemView>& items) {
  if (std::is_sorted(items.begin(), items.end(), before_by_sequence)) return;
  std::vector<std::uint32_t> positions(items.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return before_by_sequence(items[a], items[b]); });
  permute(items, positions);
}

}  // namespace

Result<std::vector<OrderView>> query_orders(SQLite::Database& conn, std::optional<std::int64_t> session_id) {
  return db::catching([&]() -> Result<std::vector<OrderView>> {
    std::vector<OrderView> orders;
    // Over all sessions a year of orders would be read and sent at every reload: the newest
    // ones only, from the lowest id among them.
    const std::int64_t from_id = session_id ? 0 : db::first_of_newest(conn, "orders", kAllSessionsOrders);
    {
      SQLite::Statement count(conn, session_id ? "SELECT COUNT(*) FROM orders WHERE session_id = ?1"
                                               : "SELECT COUNT(*) FROM orders WHERE id >= ?1");
      count.bind(1, session_id ? *session_id : from_id);
      if (count.executeStep()) orders.reserve(static_cast<std::size_t>(count.getColumn(0).getInt64()));
    }
    SQLite::Statement oq(conn, session_id ? kOrdersOfSessionSql : kAllOrdersSql);
    oq.bind(1, session_id ? *session_id : from_id);
    while (oq.executeStep()) orders.push_back(read_order(oq));

    SQLite::Statement iq(conn, session_id ? kItemsOfSessionSql : kAllItemsSql);
    iq.bind(1, session_id ? *session_id : from_id);
    std::size_t at = 0;
    while (iq.executeStep()) {
      const std::int64_t order_id = iq.getColumn(0).getInt64();
      while (at < orders.size() && orders[at].id < order_id) ++at;
      if (at < orders.size() && orders[at].id == order_id) orders[at].items.push_back(read_item(iq));
    }

    attach_label_states(conn, orders);
    for (auto& o : orders) std::sort(o.items.begin(), o.items.end(), item_list_order);
    sort_list_order(orders);
    return orders;
  });
}

Result<std::vector<OrderView>> list_orders(db::Db& db, std::optional<std::int64_t> session_id) {
  auto g = db.read();
  return query_orders(g.conn(), session_id);
}

Result<std::vector<CustomerGroupView>> list_customer_groups(db::Db& db, std::optional<std::int64_t> session_id) {
  Result<std::vector<OrderView>> orders = [&] {
    auto g = db.read();
    return query_orders(g.conn(), session_id);
  }();
  if (!orders) return fail(orders.error());

  struct Group {
    CustomerGroupView view;
    std::int64_t total_cents = 0;
  };
  std::map<std::int64_t, Group> groups;
  // Room for each buyer's items first, so the large item records are moved only once.
  for (const auto& o : *orders) groups[o.buyer_id].view.item_count += static_cast<std::int64_t>(o.items.size());
  for (auto& [id, g] : groups) {
    g.view.items.reserve(static_cast<std::size_t>(g.view.item_count));
    g.view.item_count = 0;
  }
  // Newest order first: the first order of a buyer supplies the group's name and address.
  for (auto& o : *orders) {
    Group& g = groups[o.buyer_id];
    if (g.view.order_count == 0) {
      g.view.buyer_id = o.buyer_id;
      g.view.username = o.buyer_username;
      g.view.full_name = o.buyer_name;
      g.view.city = o.buyer_city;
      g.view.country_code = o.buyer_country;
      g.view.currency = o.currency;
    }
    g.view.order_count += 1;
    if (is_cancelled(o.payment_status)) g.view.cancelled_orders.push_back(o.external_id);
    if (o.cancel_requested) g.view.cancel_requested_orders.push_back(o.external_id);
    if (!is_cancelled(o.payment_status) && o.total_amount)
      g.total_cents = saturating_add_cents(g.total_cents, parse_cents(*o.total_amount));
    for (auto& item : o.items) {
      g.view.item_count += item.quantity;
      if (item.sequence_no) g.view.sequence_numbers.push_back(*item.sequence_no);
      g.view.items.push_back(std::move(item));
    }
  }

  std::vector<CustomerGroupView> out;
  out.reserve(groups.size());
  for (auto& [id, g] : groups) {
    g.view.total = format_cents(g.total_cents);
    std::sort(g.view.sequence_numbers.begin(), g.view.sequence_numbers.end());
    stable_sort_by_sequence(g.view.items);
    out.push_back(std::move(g.view));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CustomerGroupView& a, const CustomerGroupView& b) { return a.item_count > b.item_count; });
  return out;
}

}  // namespace parvello::commands::orders
