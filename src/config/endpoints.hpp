#pragma once
#include <string_view>

// Addresses of the product's own web service and of the services it calls.
namespace parvello::config {

// Sendcloud's API v3. Never a setting: the page writes settings, and a base it could
// change would send the Sendcloud keys elsewhere.
inline constexpr std::string_view kSendcloudApiBase = "https://panel.sendcloud.sc/api/v3";

// Base address of the relay when the setting "relay_url" is unset or empty.
inline constexpr std::string_view kDefaultRelayUrl = "https://relay.parvello.app";
// The relay address that earlier versions stored as their default.
inline constexpr std::string_view kLegacyRelayUrl = "https://parvello-relay.quorvex.de";

inline constexpr std::string_view kBundleId = "de.quorvex.parvello";
inline constexpr std::string_view kProductName = "Parvello";
inline constexpr std::string_view kVersion = PARVELLO_VERSION;

}  // namespace parvello::config
