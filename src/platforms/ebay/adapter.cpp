/*
 * Renews the access token when it is no longer usable and hands order fetching on to the orders
 * code. The fetch is const and cannot renew a token, so refresh_token_if_needed has to run before
 * it.
 */
#include "platforms/ebay/adapter.hpp"

#include "platforms/ebay/orders.hpp"

namespace parvello::platforms::ebay {

Status EbayAdapter::authenticate() {
  auto set =
      auth::token_request(backend, env, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}, patience);
  // Swaps the refusal for the fixed text that is_sign_in_refused compares as a whole;
  // is_invalid_grant no longer matches it afterwards.
  if (!set && auth::is_invalid_grant(set.error())) return fail_message(std::string(auth::kSignInRefusedText));
  if (!set) return fail(std::move(set.error()));
  tokens = std::move(*set);
  return {};
}

Status EbayAdapter::refresh_token_if_needed() {
  if (tokens && tokens->is_usable()) return {};
  return authenticate();
}

Result<std::vector<RawOrder>> EbayAdapter::fetch_orders_since(TimePoint since) const {
  return orders::fetch_orders_since(*this, since);
}

}  // namespace parvello::platforms::ebay
