#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// What an eBay order's payment and cancellation say for the packing table. Both change
// at eBay after an order was first stored; every sync stores them afresh.
namespace parvello::platforms::ebay::orders {

// "cancelled" when eBay cancelled the order ("cancelStatus" → "cancelState" CANCELED,
// any letter case) or gave all the money back ("orderPaymentStatus" FULLY_REFUNDED);
// "paid" for PAID and PARTIALLY_REFUNDED; "pending" otherwise (PENDING, FAILED, missing).
std::string payment_status(const nlohmann::json& order);

// A cancellation the buyer or seller asked for that eBay has not decided yet
// ("cancelState" IN_PROGRESS): the order stays paid until then.
bool cancel_requested(const nlohmann::json& order);

// SQL for "the stored order (alias `o`) has an open cancel request", read from the order's
// raw JSON as eBay last served it; rows without readable JSON (demo data) have none.
inline constexpr std::string_view kCancelRequestedSql =
    "(o.payment_status = 'paid' AND instr(o.raw_json, 'IN_PROGRESS') > 0 AND json_valid(o.raw_json) AND "
    "upper(coalesce(json_extract(o.raw_json, '$.cancelStatus.cancelState'), '')) = 'IN_PROGRESS')";
}  // namespace parvello::platforms::ebay::orders
