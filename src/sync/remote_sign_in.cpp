#include "sync/remote_sign_in.hpp"

namespace parvello::sync::push {

void RemoteSignIn::expect_until(Clock::time_point until) {
  std::lock_guard lock(mutex_);
  if (!until_ || *until_ < until) until_ = until;
}

bool RemoteSignIn::take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const bool open = until_ && now < *until_;
  until_.reset();
  return open;
}

bool RemoteSignIn::pending(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return until_ && now < *until_;
}

RemoteSignIn& remote_sign_in() {
  static RemoteSignIn r;
  return r;
}

}  // namespace parvello::sync::push
