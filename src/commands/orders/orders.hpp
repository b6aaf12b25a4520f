#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// The read model of sessions, orders and customer groups, and the demo stream.
namespace parvello::commands::orders {

// Lists over all sessions hold the newest orders (and their buyers' groups) only.
inline constexpr std::int64_t kAllSessionsOrders = 1000;

struct SessionView {
  std::int64_t id = 0;
  std::string title;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t order_count = 0;
  std::int64_t item_count = 0;  // item rows, not quantities
  std::int64_t buyer_count = 0;
  std::string revenue;  // cancelled orders left out
  std::string currency = "EUR";
};
PARVELLO_RECORD(SessionView, id, title, started_at, ended_at, order_count, item_count, buyer_count, revenue, currency)

struct OrderItemView {
  std::int64_t id = 0;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 0;
  std::optional<std::string> unit_price;
  std::optional<std::string> sold_format;
  std::optional<std::string> sold_at;
  std::optional<std::string> storage_slot;
  std::optional<std::string> printed_at;
  std::optional<std::string> packed_at;
  // Of the newest item-label job: "pending", "sending", "printing" (CUPS has it), "done", "failed".
  std::optional<std::string> print_status;
  std::optional<std::string> deferred_at;
  std::optional<std::int64_t> shipment_id;
  // Why that job waits at the printer, or the German error of its last failed attempt.
  std::optional<std::string> print_detail;
};
PARVELLO_RECORD(OrderItemView, id, sequence_no, title, quantity, unit_price, sold_format, sold_at, storage_slot,
                printed_at, packed_at, print_status, deferred_at, shipment_id, print_detail)

struct OrderView {
  std::int64_t id = 0;
  std::string external_id;
  std::optional<std::int64_t> session_id;
  std::int64_t buyer_id = 0;
  std::string buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> buyer_city;
  std::optional<std::string> buyer_country;
  std::string created_at_remote;
  std::string payment_status;
  std::string status;
  std::optional<std::string> total_amount;
  std::string currency;
  std::vector<OrderItemView> items;  // by sequence number, unnumbered first
  bool cancel_requested = false;     // a cancellation asked for at eBay, not yet decided
};
PARVELLO_RECORD(OrderView, id, external_id, session_id, buyer_id, buyer_username, buyer_name, buyer_city, buyer_country,
                created_at_remote, payment_status, status, total_amount, currency, items, cancel_requested)

struct CustomerGroupView {
  std::int64_t buyer_id = 0;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> city;
  std::optional<std::string> country_code;
  std::int64_t order_count = 0;
  std::int64_t item_count = 0;  // sum of quantities
  std::string total;            // cancelled orders left out
  std::string currency;
  std::vector<std::int64_t> sequence_numbers;
  std::vector<OrderItemView> items;
  // eBay order ids, newest first: cancelled (or refunded in full), and with a cancellation asked for.
  std::vector<std::string> cancelled_orders;
  std::vector<std::string> cancel_requested_orders;
};
PARVELLO_RECORD(CustomerGroupView, buyer_id, username, full_name, city, country_code, order_count, item_count, total,
                currency, sequence_numbers, items, cancelled_orders, cancel_requested_orders)

struct DemoDataResult {
  bool created = false;
  std::string message;
};
PARVELLO_RECORD(DemoDataResult, created, message)

// True for an order that stays visible but counts in no money sum.
inline bool is_cancelled(const std::string& payment_status) { return payment_status == "cancelled"; }

// The orders of one session (or of all, orders without a session included), newest
// first, each with its items. The caller holds the Db lock.
Result<std::vector<OrderView>> query_orders(SQLite::Database& conn, std::optional<std::int64_t> session_id);

Result<std::vector<SessionView>> list_sessions(db::Db& db);
Result<std::vector<OrderView>> list_orders(db::Db& db, std::optional<std::int64_t> session_id);
Result<std::vector<CustomerGroupView>> list_customer_groups(db::Db& db, std::optional<std::int64_t> session_id);

Result<DemoDataResult> seed_demo_data(db::Db& db);
// The local demo account row ('demo', 'EBAY_DE', "Demo-Konto"); returns its id. Throws
// the database's exception; the caller holds the Db lock.
std::int64_t insert_demo_account(SQLite::Database& conn);
Result<DemoDataResult> remove_demo_data(db::Db& db);

}  // namespace parvello::commands::orders
