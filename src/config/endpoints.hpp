#pragma once
#include <string_view>

// Addresses of the product's own web service.
namespace parvello::config {

// Base address of the relay when the setting "relay_url" is unset or empty.
inline constexpr std::string_view kDefaultRelayUrl = "https://relay.parvello.app";
// The relay address that earlier versions stored as their default.
inline constexpr std::string_view kLegacyRelayUrl = "https://parvello-relay.quorvex.de";

inline constexpr std::string_view kBundleId = "de.quorvex.parvello";
inline constexpr std::string_view kProductName = "Parvello";
inline constexpr std::string_view kVersion = PARVELLO_VERSION;

}  // namespace parvello::config
