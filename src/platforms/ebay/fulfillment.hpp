#pragma once
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "platforms/ebay/adapter.hpp"
#include "util/json.hpp"

// Shipping fulfilments: telling eBay that line items of one order left with a
// carrier and a tracking number.
namespace parvello::platforms::ebay::fulfillment {

// The request body, members in ascending key order. eBay reads each line item's
// "quantity" as the units under this tracking number; fewer than were sold leaves the
// order partly fulfilled. A quantity below 1 is sent as 1, eBay's smallest.
Json fulfillment_body(const std::vector<ShippedLine>& lines, const std::string& carrier_code,
                      const std::string& tracking_number, TimePoint shipped_at);

struct FulfillmentFailure {
  error::AppError error;
  // eBay answered 401: the access token was refused and must not be used again.
  bool token_rejected = false;
};

// POSTs one shipping fulfilment; only 201 counts as success.
std::expected<void, FulfillmentFailure> post_shipping_fulfillment(const EbayAdapter& adapter,
                                                                  const std::string& order_id,
                                                                  const std::vector<ShippedLine>& lines,
                                                                  const std::string& carrier_code,
                                                                  const std::string& tracking_number);
// The same, with the failure's text only.
Status create_shipping_fulfillment(const EbayAdapter& adapter, const std::string& order_id,
                                   const std::vector<ShippedLine>& lines, const std::string& carrier_code,
                                   const std::string& tracking_number);

}  // namespace parvello::platforms::ebay::fulfillment
