#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "net/http_client.hpp"
#include "shipping/service.hpp"

// The client of Sendcloud's API v3. The keys travel only in the Basic header of each
// request: never in an address, a log line or a message.
namespace parvello::shipping::sendcloud {

// What the client needs to know besides the keys.
struct Connection {
  std::string base_url;                     // ".../api/v3", no trailing "/"
  std::chrono::milliseconds total_timeout;  // per request: connect, send, receive all
};

// Answers above this size are refused: no label or reply comes near it.
inline constexpr std::uint64_t kMaxAnswerBytes = 20ull * 1024 * 1024;

class Sendcloud final : public ShippingService {
 public:
  Sendcloud(std::string public_key, std::string secret_key, Connection connection);

  std::string_view provider_id() const override { return "sendcloud"; }
  Status validate() const override;
  Result<std::vector<ShippingOption>> shipping_options(const Address& from, const Address& to,
                                                       const ParcelInput& parcel) const override;
  LabelOutcome create_label(const LabelRequest& request) const override;
  Result<std::string> download_label(const std::string& parcel_id, bool zpl) const override;
  Status cancel(const std::string& provider_shipment_id) const override;
  bool supports_pickup(std::string_view carrier_code) const override;
  Result<PickupResult> create_pickup(const PickupRequest& request) const override;
  Result<PickupResult> pickup_status(const std::string& provider_pickup_id) const override;

  // Sendcloud's address object: the five main keys always, the others only when set
  // (the e-mail only when it passes the filter against example and test domains).
  static nlohmann::json address_json(const Address& a);
  // Sendcloud's parcel object: weight in kg with three decimals (at least 0.001), the
  // dimensions with one decimal when all three are known.
  static nlohmann::json parcel_json(const ParcelInput& p);

  const std::string& base_url() const { return connection_.base_url; }

 private:
  // `path` begins with "/"; ids in it are already encoded.
  net::Request request(std::string method, const std::string& path) const;
  net::Limits limits() const;
  // A JSON POST, not yet sent.
  net::Request json_request(const std::string& path, const nlohmann::json& body) const;
  Result<nlohmann::json> post(const std::string& path, const nlohmann::json& body, std::string_view context) const;
  Result<net::Response> send(const net::Request& request) const;

  std::string public_key_;
  std::string secret_key_;
  Connection connection_;
};

// The transport failure as the seller reads it.
error::AppError unreachable(const net::TransportError& e);
// A received answer to its JSON value, or the failure worded for `context`.
Result<nlohmann::json> check(const net::Response& response, std::string_view context);
// Sendcloud's error body to one text: the messages it lists (with the fields they name), or
// the start of an answer that is no JSON. Empty for JSON without a message: Sendcloud's JSON
// itself is never the seller's to read.
std::string extract_errors(std::string_view body);
// A refused answer's errors as extract_errors reads them; the body itself goes to the log,
// under `what`.
std::string refused_errors(const net::Response& response, std::string_view what);
// Status, context and extracted errors to the seller's message.
std::string translate_error(long status, std::string_view context, std::string_view errors);
// The options of a quote reply ("data"), test option last, then by price, stably.
std::vector<ShippingOption> read_shipping_options(const nlohmann::json& reply);
// Sendcloud's weight object ({"value", "unit"}) to kilograms; none without a value.
std::optional<double> weight_kg(const nlohmann::json& weight);
// Sendcloud's pickup object (or a reply holding it in "data").
Result<PickupResult> parse_pickup_result(const nlohmann::json& reply);
// A body read as text: invalid UTF-8 replaced, so later JSON and database writes hold.
std::string as_text(std::string_view body);

}  // namespace parvello::shipping::sendcloud
