#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platforms/ebay/auth.hpp"
#include "platforms/platform_adapter.hpp"

namespace parvello::platforms::ebay {

// The eBay connection of one sync run, account binding or tracking report: a plain
// value built fresh from the settings, the keychain and the token cache.
struct EbayAdapter {
  std::string marketplace;    // sent with every order request
  std::string refresh_token;  // never changed here; a new one lives only in `tokens`
  auth::TokenBackend backend;
  std::optional<auth::TokenSet> tokens;
  auth::EbayEnv env = auth::EbayEnv::sandbox();
  // How long a call waits for a byte before it checks whether a new connection to eBay is
  // answered; if so it is given up and sent once more on a new connection.
  std::chrono::milliseconds patience = net::kPatience;

  // Obtains a new access token with the refresh-token grant; on failure `tokens` stays.
  Status authenticate();
  // Keeps a usable token, otherwise authenticates.
  Status refresh_token_if_needed();
  // Orders modified at or after `since`, page by page; needs a usable token.
  Result<std::vector<RawOrder>> fetch_orders_since(TimePoint since) const;
  // Reports the shipment of line items of one order, each with the units shipped; needs a
  // usable token.
  Status report_tracking(const std::string& order_id, const std::vector<ShippedLine>& lines,
                         const std::string& carrier_code, const std::string& tracking_number) const;
};

static_assert(PlatformAdapter<EbayAdapter>);

}  // namespace parvello::platforms::ebay
