#pragma once
#include <chrono>
#include <mutex>
#include <optional>

// The sign-in links this process handed out for signing in on another device. A
// code from the relay's stream is only taken while such a link is still open, and
// only once: otherwise anyone able to push to the stream could connect a foreign
// eBay account.
namespace parvello::sync::push {

class RemoteSignIn {
 public:
  using Clock = std::chrono::system_clock;

  // A link was created that stays valid until the given time.
  void expect_until(Clock::time_point until);
  // True (and closes the link) when a link is open at `now`.
  bool take(Clock::time_point now);
  bool pending(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> until_;
};

// The process's one register of open links.
RemoteSignIn& remote_sign_in();

}  // namespace parvello::sync::push
