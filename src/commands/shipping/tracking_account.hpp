#pragma once
#include <cstdint>
#include <set>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "platforms/ebay/adapter.hpp"

namespace parvello::commands::shipping {

// The eBay connection a shipment's tracking goes through: that of its orders' own
// account (orders.account_id) in that account's environment, with a fresh token. When
// that account is not the one connected now, a German refusal names it and nothing is
// sent (no token refreshed, no fulfilment).
Result<platforms::ebay::EbayAdapter> tracking_adapter(app::AppHandle& app, const std::set<std::int64_t>& accounts,
                                                      std::size_t orders);

}  // namespace parvello::commands::shipping
