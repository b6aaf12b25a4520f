#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "shipping/types.hpp"

namespace parvello::shipping {

// A purchase that did not go through.
struct LabelFailure {
  error::AppError error;
  // The provider may have carried it out all the same (no answer after sending, a 5xx
  // answer, an answer that could not be read): a new attempt must ask again under the
  // same reference, which returns that purchase instead of buying a second label.
  bool outcome_unknown = false;
  std::string text() const { return error.text(); }
};
using LabelOutcome = std::expected<LabelResult, LabelFailure>;

// A shipping service as the shipment commands use it. Implementations are immutable
// and may be used from several worker threads at once; each operation blocks for its
// own request(s). Every failure is an AppError::Message with a finished German text.
// No operation touches the database, the settings or the keychain.
class ShippingService {
 public:
  virtual ~ShippingService() = default;

  // The provider's key; no I/O.
  virtual std::string_view provider_id() const = 0;
  // Whether the stored keys work.
  virtual Status validate() const = 0;
  // The options in the provider's preferred order.
  virtual Result<std::vector<ShippingOption>> shipping_options(const Address& from, const Address& to,
                                                               const ParcelInput& parcel) const = 0;
  // Announces the parcel: this buys the label. The request's reference is the provider's
  // key of the purchase; asking again under it never buys twice.
  virtual LabelOutcome create_label(const LabelRequest& request) const = 0;
  // The label file's bytes (ZPL for a label printer, else PDF); never empty.
  virtual Result<std::string> download_label(const std::string& parcel_id, bool zpl) const = 0;
  virtual Status cancel(const std::string& provider_shipment_id) const = 0;
  // Whether pickups can be booked for this carrier with what the program knows; no I/O.
  virtual bool supports_pickup(std::string_view carrier_code) const = 0;
  virtual Result<PickupResult> create_pickup(const PickupRequest& request) const = 0;
  virtual Result<PickupResult> pickup_status(const std::string& provider_pickup_id) const = 0;
};

}  // namespace parvello::shipping
