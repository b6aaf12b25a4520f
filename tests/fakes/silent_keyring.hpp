#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// A keychain that does not answer: a Secret Service on a private session bus that takes
// every call and holds it unanswered, as a locked keyring waiting for its password does.
//
// A process keeps its bus connection once made, so a case runs in a child copy of the
// test program that talks to a bus of its own from the start.
namespace parvello::testing_support {

class SilentSecretService {
 public:
  // Owns the Secret Service's name on the bus at `address` (DBUS_SESSION_BUS_ADDRESS).
  explicit SilentSecretService(const std::string& address);
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  bool owned() const { return owned_; }
  // Calls received so far, answered or not.
  std::size_t calls() const;
  // Waits until at least `n` calls have come in; false when the limit passed first.
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds limit) const;
  // Whether calls are held unanswered right now.
  bool stalling() const;
  // Answers every held call, and every later one, with an error.
  void refuse();

 private:
  void answer_with_error(GDBusMessage* call);
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data);

  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool refusing_ = false;
  std::size_t calls_ = 0;
  std::vector<GDBusMessage*> held_;
};

// Runs the test named by `gtest_filter` in a child copy of this test program on a private
// session bus, with `mark` set in its environment (the child checks it with
// on_private_bus()). The child's exit status, or -1 when no bus daemon can be started.
int run_on_private_bus(const std::string& gtest_filter, const std::string& mark,
                       const std::vector<std::string>& extra_env = {});
// True in the child copy started by run_on_private_bus with that mark.
bool on_private_bus(const std::string& mark);

}  // namespace parvello::testing_support
