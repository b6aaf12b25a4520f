#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// The figures of one session, or of all: sales, buyers, formats, labelling and packing progress.
namespace parvello::commands::analytics {

struct TopCustomer {
  std::int64_t buyer_id = 0;
  std::string username;
  std::optional<std::string> full_name;
  std::int64_t orders = 0;
  std::int64_t items = 0;
  std::string revenue = "0.00";
};
PARVELLO_RECORD(TopCustomer, buyer_id, username, full_name, orders, items, revenue)

struct AnalyticsView {
  std::int64_t orders = 0;
  std::int64_t items = 0;  // quantities
  std::int64_t buyers = 0;
  std::string revenue;
  double avg_items_per_buyer = 0;
  std::string avg_order_value;
  double auction_share_percent = 0;
  std::int64_t printed_items = 0;
  std::int64_t unprinted_items = 0;
  std::int64_t packed_items = 0;
  std::vector<TopCustomer> top_customers;  // at most 10, best first
  // These three and sessions_total look at the whole database, whatever the filter.
  std::int64_t one_time_buyers = 0;
  std::int64_t returning_buyers = 0;
  double repeat_rate_percent = 0;
  std::int64_t sessions_total = 0;
};
PARVELLO_RECORD(AnalyticsView, orders, items, buyers, revenue, avg_items_per_buyer, avg_order_value,
                auction_share_percent, printed_items, unprinted_items, packed_items, top_customers, one_time_buyers,
                returning_buyers, repeat_rate_percent, sessions_total)

// Cancelled orders count nowhere here.
Result<AnalyticsView> session_analytics(db::Db& db, std::optional<std::int64_t> session_id);

}  // namespace parvello::commands::analytics
