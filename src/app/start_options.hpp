#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

// What the program is started with: the automation flag for the window tests, and
// start options that point an outside service at a loopback fake.
namespace parvello::app {

// Where one eBay environment answers: its API and its sign-in base address.
struct EbayAddresses {
  std::string api_base;
  std::string auth_base;
};

// The outside services' addresses; the built-in ones unless a start option says otherwise.
struct Endpoints {
  std::string sendcloud_base;                           // Sendcloud API v3, no trailing "/"
  std::chrono::milliseconds sendcloud_timeout{90'000};  // per request, all of it
  // The update feed's address with its placeholders; none: the configured one. Only the
  // address: the key that updates must be signed with stays the compiled-in one.
  std::optional<std::string> update_feed;
  // How long a call to eBay or the relay waits for a byte before it checks whether a new
  // connection would be answered (and gives the hanging one up if so).
  std::chrono::milliseconds patience = net::kPatience;
  // eBay's sandbox and production; none: eBay's own addresses (tests name loopback fakes).
  std::optional<EbayAddresses> ebay_sandbox;
  std::optional<EbayAddresses> ebay_production;
};
Endpoints default_endpoints();

struct StartOptions {
  bool automation = false;
  // Leaves WebKit's own drawing (on the GPU where it can) in place, for benchmarks to compare.
  bool hardware_acceleration = false;
  Endpoints endpoints = default_endpoints();
};

// "--automation", "--sendcloud-base=URL" and "--update-feed=URL" (the feed's base; the
// feed's path is appended). A base must be an http(s) address on the
// loopback host (a test's fake); anything else is refused with a German text, so the
// program never sends the keys to an address given on a command line. Other
// arguments are left to the toolkit.
std::expected<StartOptions, std::string> parse_start_options(std::span<const std::string_view> args);

}  // namespace parvello::app
