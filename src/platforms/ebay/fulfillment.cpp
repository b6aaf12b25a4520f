/*
 * Reports a shipment to eBay: the lines, carrier and tracking number become a JSON body that is
 * posted under the order's address with the adapter's access token. post_shipping_fulfillment does
 * the work and tells a refused token from other failures; create_shipping_fulfillment and
 * EbayAdapter::report_tracking pass on its result as a plain status. The token must be renewed
 * beforehand, as the adapter is const throughout.
 */
#include "platforms/ebay/fulfillment.hpp"

#include <algorithm>
#include <chrono>

#include "net/http_client.hpp"
#include "platforms/ebay/ebay_errors.hpp"
#include "platforms/ebay/orders.hpp"
#include "util/text.hpp"

namespace parvello::platforms::ebay::fulfillment {

Json fulfillment_body(const std::vector<ShippedLine>& lines, const std::string& carrier_code,
                      const std::string& tracking_number, TimePoint shipped_at) {
  Json items = Json::array();
  // The lines are sent in the order given, without merging, so two entries with the same id stay
  // two items. An empty list gives an empty array.
  for (const auto& line : lines)
    items.push_back(Json{{"lineItemId", line.line_item_id}, {"quantity", std::max<std::int64_t>(line.quantity, 1)}});
  return Json{{"lineItems", std::move(items)},
              {"shippedDate", orders::ebay_time(shipped_at)},
              {"shippingCarrierCode", carrier_code},
              {"trackingNumber", tracking_number}};
}

std::expected<void, FulfillmentFailure> post_shipping_fulfillment(const EbayAdapter& adapter,
                                                                  const std::string& order_id,
                                                                  const std::vector<ShippedLine>& lines,
                                                                  const std::string& carrier_code,
                                                                  const std::string& tracking_number) {
  // Builds each failure of this function; token_rejected stays false unless the caller sets it, so
  // a missing token or a failed connection does not look like a refusal by eBay.
  auto refused = [](std::string text, bool token_rejected = false) {
    return std::unexpected(FulfillmentFailure{error::AppError::message(std::move(text)), token_rejected});
  };
  // Checked before the body is built, so an absent or nearly expired token costs no request.
  if (!adapter.tokens || !adapter.tokens->is_usable()) return refused(std::string(auth::kNoUsableToken));
  // The shipped date is the moment of this report, not a time taken from the lines.
  const Json body = fulfillment_body(lines, carrier_code, tracking_number, std::chrono::system_clock::now());
  // The order id is a path segment: escaped, so it cannot reach another address.
  auto request = net::Request::post_json(
      adapter.env.api_base() + "/sell/fulfillment/v1/order/" + net::escape(order_id) + "/shipping_fulfillment",
      body.dump());
  request.authorization = "Bearer " + adapter.tokens->access_token;
  auto response = net::send(request, net::ebay_limits());
  if (!response)
    return refused(text::cat(net::failure_text(net::kEbay, response.error()),
                             ". Tracking wurde NICHT übermittelt — später erneut versuchen."));
  if (response->status == 201) return {};
  // Other 2xx answers land here too. errors::said also logs the answer, so leaving it out would
  // lose the log entry as well as the quoted message. Only a 401 marks the token as rejected.
  return refused(text::cat("eBay hat die Tracking-Übermittlung abgelehnt (HTTP ", net::status_text(response->status),
                           ").", errors::said(*response, "Tracking-Übermittlung")),
                 response->status == 401);
}

Status create_shipping_fulfillment(const EbayAdapter& adapter, const std::string& order_id,
                                   const std::vector<ShippedLine>& lines, const std::string& carrier_code,
                                   const std::string& tracking_number) {
  auto r = post_shipping_fulfillment(adapter, order_id, lines, carrier_code, tracking_number);
  // Drops token_rejected. A caller that has to discard a refused token needs
  // post_shipping_fulfillment instead.
  if (!r) return fail(std::move(r.error().error));
  return {};
}

}  // namespace parvello::platforms::ebay::fulfillment

namespace parvello::platforms::ebay {

Status EbayAdapter::report_tracking(const std::string& order_id, const std::vector<ShippedLine>& lines,
                                    const std::string& carrier_code, const std::string& tracking_number) const {
  return fulfillment::create_shipping_fulfillment(*this, order_id, lines, carrier_code, tracking_number);
}

}  // namespace parvello::platforms::ebay
