#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/time.hpp"

// One marketplace order as fetched, before ingest stores it.
namespace parvello::platforms {

using TimePoint = sync::TimePoint;

// Each optional text is either absent or non-empty; producers turn "" into none.
struct RawBuyer {
  std::string username = "unbekannt";  // the buyer's external id
  std::optional<std::string> full_name;
  std::optional<std::string> company;
  std::optional<std::string> street;
  std::optional<std::string> street_extra;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> state_province;
  std::optional<std::string> country_code;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  // The order carries a ship-to address: name and address fields above are then the
  // whole address, an absent field being one the address does not have.
  bool ship_to_given = false;
};

struct RawOrderItem {
  std::string external_id;
  std::string title = "(ohne Titel)";
  std::optional<std::string> item_id;
  std::optional<std::string> sku;
  std::optional<std::string> unit_price;  // one unit's price, a decimal text
  std::optional<std::string> sold_format;
  std::int64_t quantity = 1;
  std::optional<TimePoint> sold_at;
  std::optional<std::string> discount_amount;  // the whole line's price discount, a decimal text
};

struct RawOrder {
  std::string external_id;
  RawBuyer buyer;
  std::string payment_status = "pending";  // "pending", "paid" or "cancelled"
  std::vector<RawOrderItem> items;
  std::string raw_json;
  // What the buyer paid the seller, a decimal text (never a float): the items less their
  // discounts plus the shipping; taxes the marketplace collects and remits itself are not in it.
  std::optional<std::string> total_amount;
  std::optional<std::string> currency;
  // The delivery cost less its delivery discount, when the marketplace names one.
  std::optional<std::string> shipping_amount;
  // Order discounts not attributed to one line (the lines carry their own).
  std::optional<std::string> discount_amount;
  TimePoint created_at{};
  std::optional<TimePoint> modified_at;
  // A hash of the order exactly as the marketplace sent it, when known: the same
  // fingerprint fetched again is the same order unchanged.
  std::optional<std::uint64_t> fingerprint;
};

// One line item of a shipment as reported to the marketplace: the units that left
// under the tracking number.
struct ShippedLine {
  std::string line_item_id;
  std::int64_t quantity = 1;
  bool operator==(const ShippedLine&) const = default;
};

}  // namespace parvello::platforms
