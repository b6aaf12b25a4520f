/*
 * Keeps at most one token set, tagged with the scope it was stored under. TokenScope::of joins
 * environment name, API base and a hash of the refresh token into one key; get and forget act only
 * when that key matches. Each TokenCache method locks the mutex for its own duration.
 */
#include "sync/token_cache.hpp"

#include <sodium.h>

#include <array>

namespace parvello::sync::worker {
namespace {

std::string fingerprint(std::string_view secret) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  // 16 hash bytes give 32 hex digits, and the 33rd character is the terminating zero.
  std::array<unsigned char, 16> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  return std::string(hex.data());
}

}  // namespace

TokenScope TokenScope::of(const platforms::ebay::auth::EbayEnv& env, std::string_view account_refresh_token) {
  return TokenScope(std::string(env.name()) + "|" + env.api_base() + "|" + fingerprint(account_refresh_token));
}

TokenScope TokenScope::of(const platforms::ebay::EbayAdapter& adapter) {
  return of(adapter.env, adapter.refresh_token);
}

std::optional<TokenSet> TokenCache::get(const TokenScope& scope) const {
  std::lock_guard lock(mutex_);
  if (!entry_ || !(entry_->scope == scope)) return std::nullopt;
  return entry_->tokens;
}

void TokenCache::put(const TokenScope& scope, std::optional<TokenSet> tokens) {
  std::lock_guard lock(mutex_);
  if (tokens)
    entry_.emplace(Entry{scope, std::move(*tokens)});
  else
    entry_.reset();
}

void TokenCache::clear() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

void TokenCache::forget(const TokenScope& scope, std::string_view refused_access_token) {
  std::lock_guard lock(mutex_);
  // If token A is refused after another caller has stored B, the comparison fails and B stays
  // cached.
  if (entry_ && entry_->scope == scope && entry_->tokens.access_token == refused_access_token) entry_.reset();
}

}  // namespace parvello::sync::worker
