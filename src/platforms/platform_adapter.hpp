#pragma once
#include <concepts>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "platforms/records.hpp"

namespace parvello::platforms {

// The seam to a marketplace. Callers hold the concrete adapter and call it directly,
// so the interface is a compile-time contract rather than a virtual base. Every
// operation blocks its (runtime worker) thread while it waits for the network.
//   authenticate             obtain a new access token with the refresh token
//   refresh_token_if_needed  authenticate unless the current token is still usable
//   fetch_orders_since       orders modified at or after the time (needs a usable token)
//   report_tracking          report one order's shipment (needs a usable token)
template <class A>
concept PlatformAdapter = requires(A& a, const A& ca, TimePoint since, const std::string& text,
                                   const std::vector<ShippedLine>& lines) {
  { a.authenticate() } -> std::same_as<Status>;
  { a.refresh_token_if_needed() } -> std::same_as<Status>;
  { ca.fetch_orders_since(since) } -> std::same_as<Result<std::vector<RawOrder>>>;
  { ca.report_tracking(text, lines, text, text) } -> std::same_as<Status>;
};

}  // namespace parvello::platforms
