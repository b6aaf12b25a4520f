#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platforms/ebay/adapter.hpp"
#include "platforms/ebay/auth.hpp"

// The in-memory eBay access token, shared by the sync worker, the sign-in commands
// and the tracking upload. It is never written to disk and never held together with
// the Db lock: callers only copy a token set in or out.
namespace parvello::sync::worker {

using platforms::ebay::auth::TokenSet;

// Whose token a set is: the environment, its API base address and the account (a
// fingerprint of the account's refresh token). A token is only handed back for the
// scope it was stored under, so switching to the test server, another environment or
// another account never sends a token where it does not belong.
class TokenScope {
 public:
  static TokenScope of(const platforms::ebay::auth::EbayEnv& env, std::string_view account_refresh_token);
  static TokenScope of(const platforms::ebay::EbayAdapter& adapter);
  bool operator==(const TokenScope&) const = default;

 private:
  explicit TokenScope(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

class TokenCache {
 public:
  // The cached set when it belongs to `scope`, else none.
  std::optional<TokenSet> get(const TokenScope& scope) const;
  // Replaces the content (none empties it).
  void put(const TokenScope& scope, std::optional<TokenSet> tokens);
  void clear();
  // Drops the cached set after eBay refused it, unless another caller has already
  // stored a different token meanwhile.
  void forget(const TokenScope& scope, std::string_view refused_access_token);

 private:
  struct Entry {
    TokenScope scope;
    TokenSet tokens;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace parvello::sync::worker
