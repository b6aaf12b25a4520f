/*
 * Reduces the payment and cancel states in an order's JSON to one status word and one flag, the
 * flag being derived from the status as well as from the cancel state.
 */
#include "platforms/ebay/order_status.hpp"

namespace parvello::platforms::ebay::orders {
namespace {

using nlohmann::json;

// The view points into `order`, so it holds only while that JSON lives unchanged; a missing key, a
// non-object and a non-string all read as empty.
std::string_view text_at(const json& order, std::string_view outer, std::string_view inner = {}) {
  if (!order.is_object()) return {};
  auto it = order.find(outer);
  if (it == order.end()) return {};
  const json* v = &*it;
  if (!inner.empty()) {
    if (!v->is_object()) return {};
    auto in = v->find(inner);
    if (in == v->end()) return {};
    v = &*in;
  }
  return v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::string payment_status(const json& order) {
  const std::string_view cancel = text_at(order, "cancelStatus", "cancelState");
  const std::string_view paid = text_at(order, "orderPaymentStatus");
  // The money went back in full: for the packing table the order is gone as if cancelled.
  if (equals_ignoring_ascii_case(cancel, "canceled") || paid == "FULLY_REFUNDED") return "cancelled";
  // Matched exactly, unlike the cancel state: "paid" in lower case would end as "pending".
  if (paid == "PAID" || paid == "PARTIALLY_REFUNDED") return "paid";
  return "pending";
}

bool cancel_requested(const json& order) {
  // IN_PROGRESS alone is not enough: with FULLY_REFUNDED the status is "cancelled", so this gives
  // false.
  return equals_ignoring_ascii_case(text_at(order, "cancelStatus", "cancelState"), "in_progress") &&
         payment_status(order) == "paid";
}

}  // namespace parvello::platforms::ebay::orders
