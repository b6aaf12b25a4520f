#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 in front of a loopback fake, for network faults between the
// application and a service: connections pass, are refused, are reset, or fall into a
// black hole (accepted and never answered). A black hole also freezes every connection
// already open, and those stay dead when the network comes back, as connections begun
// before a network loss do; only new connections pass again.
namespace parvello::testing_support {

class FaultProxy {
 public:
  enum class Mode { pass, refuse, reset, black_hole };

  explicit FaultProxy(int target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  // The port of an address ("http://127.0.0.1:4711" gives 4711).
  static int port_of(const std::string& base_url);

  // From now on; the listening port stays the same.
  void set_mode(Mode mode);
  Mode mode() const;
  // Connections accepted so far in that mode (refused ones are never accepted).
  std::size_t accepted(Mode mode) const;
  // Waits until that many connections were accepted in that mode; false after `limit`.
  bool wait_for_accepted(Mode mode, std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  bool listen_on(int port);
  void serve(int client, Mode mode, unsigned frozen_at);
  void keep_dead(int fd);

  int target_port_ = 0;
  int port_ = 0;
  int listener_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  // Raised when a black hole begins: open connections of an earlier count freeze.
  std::atomic<unsigned> freezes_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::pass;
  bool listening_ = true;
  std::size_t accepted_[4] = {0, 0, 0, 0};
  std::vector<std::thread> connections_;
  std::vector<int> dead_;  // sockets kept open and never served again
};

}  // namespace parvello::testing_support
