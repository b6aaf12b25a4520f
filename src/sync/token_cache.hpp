#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

// The in-memory eBay access token, shared by the sync worker, the sign-in commands
// and the tracking upload. Never held together with the Db lock.
namespace parvello::sync::worker {

struct CachedToken {
  std::string access_token;
  std::string refresh_token;
  std::chrono::system_clock::time_point expires_at;
  // Whose token this is: a token is never handed to another environment, server or account.
  std::string scope_key;
};

class TokenCache {
 public:
  std::mutex& mutex() { return mutex_; }
  std::optional<CachedToken>& slot() { return token_; }

 private:
  std::mutex mutex_;
  std::optional<CachedToken> token_;
};

}  // namespace parvello::sync::worker
