// "list_shipments": the one read model of shipments the shipping view shows.
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <unordered_map>

#include "commands/money.hpp"
#include "commands/shipping/shipments.hpp"
#include "db/columns.hpp"
#include "db/newest.hpp"
#include "platforms/ebay/order_status.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

// The filter in two shapes, one session (through idx_shipments_session) or the newest
// shipments by id: one statement for both would read every shipment of the year.
std::string_view shape(bool one_session) { return one_session ? "s.session_id = ?1" : "s.id >= ?1"; }

// Newest invoice that no credit note cancelled, and the newest delivery note: joined
// by id, so each document costs one lookup instead of one per column. Item counts, goods
// value and the test flag come from one pass over the items (below).
std::string list_sql(bool one_session) {
  return text::cat(R"SQL(
SELECT s.id, s.buyer_id, b.external_id, b.full_name, b.city, b.country_code, s.session_id,
  s.weight_kg, s.length_cm, s.width_cm, s.height_cm, s.provider, s.carrier, s.service,
  s.shipping_option_code, s.tracking_number, s.tracking_url, s.status, s.cost, s.label_format,
  s.label_error, s.tracking_reported, s.created_at, s.label_path, s.pickup_id,
  inv.number, inv.path, dn.number, dn.path
FROM shipments s
LEFT JOIN buyers b ON b.id = s.buyer_id
LEFT JOIN documents inv ON inv.id = (
  SELECT d.id FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'invoice'
    AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)
  ORDER BY d.id DESC LIMIT 1)
LEFT JOIN documents dn ON dn.id = (
  SELECT d.id FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'delivery_note' ORDER BY d.id DESC LIMIT 1)
WHERE )SQL",
                   shape(one_session), R"SQL(
ORDER BY s.created_at DESC, s.id DESC
)SQL");
}

// The items of the listed shipments, one row each: counted, flagged and summed here in one
// pass, so a price text is read whole (a price kept as "2,50" is 2.50, not 2 + 50).
// The test accounts are found once for the whole list, not per item.
std::string goods_sql(bool one_session) {
  return text::cat(R"SQL(
SELECT i.shipment_id, i.unit_price, i.quantity,
  o.account_id IN (SELECT a.id FROM accounts a WHERE a.platform = 'demo' OR a.keychain_ref IN ('mock', 'demo')),
  o.external_id, o.payment_status = 'cancelled', )SQL",
                   platforms::ebay::orders::kCancelRequestedSql, R"SQL(
FROM order_items i JOIN shipments s ON s.id = i.shipment_id LEFT JOIN orders o ON o.id = i.order_id
WHERE )SQL",
                   shape(one_session), R"SQL(
ORDER BY i.shipment_id, o.external_id
)SQL");
}

// Adds an order id once (the rows come by order id).
void note_order(std::vector<std::string>& ids, const SQLite::Column& id) {
  if (id.isNull()) return;
  std::string text = id.getString();
  if (ids.empty() || ids.back() != text) ids.push_back(std::move(text));
}

struct Goods {
  std::int64_t cents = 0;
  std::int64_t count = 0;
  bool is_test = false;
  std::vector<std::string> cancelled, cancel_requested;
};

[[noreturn]] void wrong_type(const SQLite::Column& c, const char* expected) {
  throw SQLite::Exception(text::cat("Spalte ", c.getName(), ": ", expected, " erwartet"), SQLITE_MISMATCH);
}

std::int64_t integer(const SQLite::Column& c) {
  if (c.getType() != SQLITE_INTEGER) wrong_type(c, "Ganzzahl");
  return c.getInt64();
}
std::optional<std::int64_t> opt_integer(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return integer(c);
}
std::optional<double> opt_real(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  if (c.getType() != SQLITE_INTEGER && c.getType() != SQLITE_FLOAT) wrong_type(c, "Zahl");
  return c.getDouble();
}
std::string text_of(const SQLite::Column& c) {
  if (c.getType() != SQLITE_TEXT) wrong_type(c, "Text");
  return c.getString();
}
std::optional<std::string> opt_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return text_of(c);
}

// The stored quantity as it is (0 adds nothing); what does not read as a whole number counts 1.
std::int64_t quantity_of(const SQLite::Column& c) {
  if (c.getType() == SQLITE_INTEGER) return c.getInt64();
  if (c.getType() != SQLITE_TEXT) return 1;
  std::string_view t = c.getText();
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return 1;
  }
  return text::parse_i64(t).value_or(1);
}

ShipmentView read_row(const SQLite::Statement& q) {
  ShipmentView v;
  int i = 0;
  v.id = integer(q.getColumn(i++));
  v.buyer_id = integer(q.getColumn(i++));
  v.buyer_username = opt_text(q.getColumn(i++));
  v.buyer_name = opt_text(q.getColumn(i++));
  v.city = opt_text(q.getColumn(i++));
  v.country_code = opt_text(q.getColumn(i++));
  v.session_id = opt_integer(q.getColumn(i++));
  v.weight_kg = opt_real(q.getColumn(i++));
  v.length_cm = opt_real(q.getColumn(i++));
  v.width_cm = opt_real(q.getColumn(i++));
  v.height_cm = opt_real(q.getColumn(i++));
  v.provider = opt_text(q.getColumn(i++));
  v.carrier = opt_text(q.getColumn(i++));
  v.service = opt_text(q.getColumn(i++));
  v.shipping_option_code = opt_text(q.getColumn(i++));
  v.tracking_number = opt_text(q.getColumn(i++));
  v.tracking_url = opt_text(q.getColumn(i++));
  v.status = text_of(q.getColumn(i++));
  v.cost = opt_text(q.getColumn(i++));
  v.label_format = opt_text(q.getColumn(i++));
  v.label_error = opt_text(q.getColumn(i++));
  v.tracking_reported = integer(q.getColumn(i++)) != 0;
  v.created_at = text_of(q.getColumn(i++));
  v.label_path = opt_text(q.getColumn(i++));
  v.pickup_id = opt_integer(q.getColumn(i++));
  v.invoice_number = opt_text(q.getColumn(i++));
  v.invoice_path = opt_text(q.getColumn(i++));
  v.delivery_note_number = opt_text(q.getColumn(i++));
  v.delivery_note_path = opt_text(q.getColumn(i++));
  return v;
}

}  // namespace

Result<std::vector<ShipmentView>> list_shipments(db::Db& db, std::optional<std::int64_t> session_id) {
  auto g = db.read();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<std::vector<ShipmentView>> {
    // Over all sessions, the newest shipments only: a year's would be sent at every reload.
    const std::int64_t from_id = session_id ? 0 : db::first_of_newest(conn, "shipments", kAllSessionsShipments);
    std::unordered_map<std::int64_t, Goods> goods;
    const std::int64_t filter = session_id ? *session_id : from_id;
    SQLite::Statement items(conn, goods_sql(session_id.has_value()));
    items.bind(1, filter);
    while (items.executeStep()) {
      const auto price = items.getColumn(1);
      const std::int64_t cents = price.isNull() ? 0 : parse_cents(price.getText());
      auto& sums = goods[items.getColumn(0).getInt64()];
      sums.cents = saturating_add_cents(sums.cents, saturating_mul_cents(cents, quantity_of(items.getColumn(2))));
      ++sums.count;
      sums.is_test = sums.is_test || items.getColumn(3).getInt64() != 0;
      if (items.getColumn(5).getInt() != 0)
        note_order(sums.cancelled, items.getColumn(4));
      else if (items.getColumn(6).getInt() != 0)
        note_order(sums.cancel_requested, items.getColumn(4));
    }

    std::vector<ShipmentView> out;
    SQLite::Statement q(conn, list_sql(session_id.has_value()));
    q.bind(1, filter);
    while (q.executeStep()) {
      ShipmentView v = read_row(q);
      if (auto found = goods.find(v.id); found != goods.end()) {
        v.item_count = found->second.count;
        v.is_test = found->second.is_test;
        v.goods_value = format_cents(found->second.cents);
        v.cancelled_orders = std::move(found->second.cancelled);
        v.cancel_requested_orders = std::move(found->second.cancel_requested);
      } else {
        v.goods_value = format_cents(0);
      }
      out.push_back(std::move(v));
    }
    return out;
  });
}

}  // namespace parvello::commands::shipping
