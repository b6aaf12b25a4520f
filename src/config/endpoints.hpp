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

// The path of the update feed below the product's web service; the updater fills in
// the three placeholders.
inline constexpr std::string_view kUpdatePath = "/updates/{{target}}/{{arch}}/{{current_version}}";
// The maker's minisign public key (Base64 of the key file); its secret key signs each
// release. Compiled in and never a setting, so no page call can change whom updates trust.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEI4MDU0N0Q4MzZGMkI0MgpSV1JDSzIrRGZWU0FpeUJDODZvbS9GbEtYOE9ySW"
    "1QZjRwOGZxQXFwTURRUnNNaWNYV0V1cTBoOAo=";

inline constexpr std::string_view kBundleId = "de.quorvex.parvello";
inline constexpr std::string_view kPackageName = "parvello";
inline constexpr std::string_view kDescription =
    "Live-Shopping-Verkäufe sofort etikettieren, nach Kunde gruppieren und versenden";
inline constexpr std::string_view kProductName = "Parvello";
inline constexpr std::string_view kVersion = PARVELLO_VERSION;

// The system and processor this build runs on: the first log line, the diagnostics
// report and the update address name them alike.
#if defined(__linux__)
inline constexpr std::string_view kSystem = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kSystem = "macos";
#else
inline constexpr std::string_view kSystem = "unknown";
#endif
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace parvello::config
