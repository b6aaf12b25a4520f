/*
 * Forwards each call to the platform keychain under the one service name config::kBundleId and
 * hands its result or error back unchanged.
 */
#include "secrets/secrets.hpp"

#include "config/endpoints.hpp"
#include "platform/keychain.hpp"

namespace parvello::secrets {

Status set_secret(std::string_view key, std::string_view value) {
  return platform::keychain::store(config::kBundleId, key, value);
}

Result<std::optional<std::string>> get_secret(std::string_view key) {
  return platform::keychain::lookup(config::kBundleId, key);
}

Status delete_secret(std::string_view key) { return platform::keychain::remove(config::kBundleId, key); }

}  // namespace parvello::secrets
