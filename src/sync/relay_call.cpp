/*
 * Sends one token-bearing request to the relay and turns a transport failure into a message for
 * the user.
 */
#include "sync/relay_call.hpp"

#include "platforms/ebay/auth.hpp"

namespace parvello::sync::relay {

Result<net::Response> send_with_token(const push::PushConfig& access, std::string_view method, std::string_view path,
                                      std::chrono::seconds timeout, PushLink* link) {
  if (!net::allows_credentials(access.base_url))
    return fail_message(platforms::ebay::auth::insecure_relay_text(access.base_url));
  net::Request req;
  req.method = std::string(method);
  req.url = access.base_url + std::string(path);
  req.authorization = "Bearer " + access.token;
  net::Limits limits;
  limits.total_timeout = timeout;
  auto res = net::send(req, limits);
  if (!res) return fail_message(net::failure_text(net::kRelay, res.error()) + ".");
  // Reached with any status, even a 500. A failed send has returned above and leaves the link as
  // it was.
  if (link != nullptr) link->note_answered();
  return std::move(*res);
}

}  // namespace parvello::sync::relay
