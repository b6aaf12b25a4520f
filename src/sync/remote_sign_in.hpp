#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The sign-in links this process handed out for signing in on another device. A
// code from the relay's stream is only taken while such a link is still open, only
// once, and only when it carries that link's state (or none at all): otherwise anyone
// able to push to the stream could connect a foreign eBay account.
namespace parvello::sync::push {

class RemoteSignIn {
 public:
  using Clock = std::chrono::system_clock;

  enum class Verdict {
    Taken,         // the open link's code; the link is closed now
    NoLink,        // no link was handed out in this run
    Expired,       // the link ran out or its code was taken already
    ForeignState,  // the code belongs to another link; the open one stays open
  };

  // A link with this state was created that stays valid until the given time.
  void expect_until(Clock::time_point until, std::string state);
  Verdict take(Clock::time_point now, std::optional<std::string_view> state);
  bool pending(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> until_;
  std::string state_;
  bool handed_out_ = false;
};

// The process's one register of open links.
RemoteSignIn& remote_sign_in();

}  // namespace parvello::sync::push
