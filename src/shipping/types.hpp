#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

// The plain values that cross the shipping-provider interface.
namespace parvello::shipping {

// A postal address: sender, the buyer's delivery address, the pickup address.
struct Address {
  std::string name;
  std::optional<std::string> company;
  std::string street;  // the provider's first address line
  std::optional<std::string> house_number;
  std::optional<std::string> street_extra;
  std::string postal_code;
  std::string city;
  std::string country_code;  // two letters, e.g. "DE"
  std::optional<std::string> email;
  std::optional<std::string> phone;
};
PARVELLO_RECORD(Address, name, company, street, house_number, street_extra, postal_code, city, country_code, email,
                phone)

// The page's form of an address: an object of the ten field names (name, street,
// postal_code, city and country_code required) or an array of the ten values.
std::expected<Address, std::string> read_address(const nlohmann::json& j);

// The parcel as the seller enters it.
struct ParcelInput {
  double weight_kg = 0;
  std::optional<double> length_cm;
  std::optional<double> width_cm;
  std::optional<double> height_cm;
};

// One way to ship a parcel as the provider quoted it.
struct ShippingOption {
  std::string code;  // handed back unchanged when the label is bought
  std::string carrier_code;
  std::string carrier_name;
  std::string name;
  std::optional<std::string> price;  // decimal text
  std::optional<std::string> currency;
  std::optional<double> min_weight_kg;
  std::optional<double> max_weight_kg;
  bool is_test = false;
};
PARVELLO_RECORD(ShippingOption, code, carrier_code, carrier_name, name, price, currency, min_weight_kg, max_weight_kg,
                is_test)

// Everything needed to announce one parcel and buy its label.
struct LabelRequest {
  ParcelInput parcel;
  Address from;
  Address to;
  std::string shipping_option_code;
  std::string reference;                   // order number and external reference at the provider
  std::optional<std::string> goods_value;  // "12.30"
  std::string currency;
};

// The outcome of a successful purchase.
struct LabelResult {
  std::string provider;              // "sendcloud"
  std::string provider_shipment_id;  // needed for cancellation; empty when none
  std::string parcel_id;             // needed to download the label
  std::string carrier;
  std::optional<std::string> tracking_number;
  std::optional<std::string> tracking_url;
  std::optional<std::string> price;
  std::optional<std::string> currency;
  // The shipping option the provider announced it with, when its reply names one.
  std::optional<std::string> shipping_option_code;
  // The purchase was made by an earlier attempt under the same reference, whose answer
  // never arrived; the provider returned it instead of buying again.
  bool earlier_attempt = false;
};

using UtcSeconds = std::chrono::sys_seconds;

// A carrier pickup to book.
struct PickupRequest {
  std::string carrier_code;
  Address address;
  std::string reference;
  double total_weight_kg = 0;
  UtcSeconds start;
  UtcSeconds end;
  std::uint32_t parcel_count = 0;
};

enum class PickupState { Requested, Confirmed, Failed, Cancelled };

// "requested", "confirmed", "failed", "cancelled": what the pickup commands store.
std::string_view to_text(PickupState s);
std::optional<PickupState> pickup_state_from_text(std::string_view text);

// The provider's view of a pickup booking.
struct PickupResult {
  std::string provider_pickup_id;
  std::string provider_status;  // upper-cased; empty when the provider sends none
  std::optional<std::string> tracking_number;
  PickupState state = PickupState::Requested;
};

}  // namespace parvello::shipping
