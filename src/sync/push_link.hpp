#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

// How the relay's event stream stands right now, shared by the push listener, the
// sync worker and the push test: the worker polls at the active interval while the
// stream is not up and wakes at once when it drops; the push test waits for its own
// notification to come back.
namespace parvello::sync {

class PushLink {
 public:
  using Clock = std::chrono::steady_clock;

  // The listener's word: up ("connected") or not (connecting, error, stalled, off).
  void set_connected(bool up);
  bool connected() const;
  // Sleeps up to `d`; ends early when the stream drops, the network comes back or `stop`
  // is requested.
  void sleep(std::chrono::milliseconds d, std::stop_token stop);

  // The network as the calls to the relay and to eBay find it. A call that got no answer
  // at all (unreachable, cut off, a black hole) marks it failing; the next answer from
  // anywhere is the network back, which ends the waits of whoever backs off meanwhile.
  // `probe_url`: an address of the service that went unanswered, for a waiter to ask.
  void note_unanswered(std::string probe_url = {});
  void note_answered();
  bool network_failing() const;
  // The address the last unanswered call left, empty when none or the network is back.
  std::string probe_url() const;
  // How often the network has come back so far, to tell whether it did since.
  std::uint64_t network_returns() const;

  // An "ebay-notification" with this key came over the stream.
  void note_notification(const std::string& kennung);
  // How long after `since` the notification with that key came, or none when it did not
  // come within `timeout` from now.
  std::optional<Clock::duration> wait_for_notification(const std::string& kennung, Clock::time_point since,
                                                       std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool up_ = false;
  std::uint64_t drops_ = 0;
  bool failing_ = false;
  std::string probe_url_;
  std::uint64_t returns_ = 0;
  // The keys that came last, with their arrival; a handful is enough for a waiting test.
  std::deque<std::pair<std::string, Clock::time_point>> seen_;
};

}  // namespace parvello::sync
