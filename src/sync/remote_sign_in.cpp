/*
 * Remembers the deadline and state of the latest sign-in link under a mutex; a new link replaces
 * the one before it.
 */
#include "sync/remote_sign_in.hpp"

namespace parvello::sync::push {

void RemoteSignIn::expect_until(Clock::time_point until, std::string state) {
  std::lock_guard lock(mutex_);
  until_ = until;
  state_ = std::move(state);
  handed_out_ = true;
}

RemoteSignIn::Verdict RemoteSignIn::take(Clock::time_point now, std::optional<std::string_view> state) {
  std::lock_guard lock(mutex_);
  // The deadline itself already counts as too late. handed_out_ is never cleared, so a second take
  // after a success reports Expired and not NoLink.
  if (!until_ || now >= *until_) {
    until_.reset();
    return handed_out_ ? Verdict::Expired : Verdict::NoLink;
  }
  if (state && *state != state_) return Verdict::ForeignState;
  until_.reset();
  return Verdict::Taken;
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
