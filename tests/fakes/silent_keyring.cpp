/*
 * Takes the Secret Service name on a D-Bus bus and leaves method calls unanswered until refuse(),
 * after which held and later calls get an error. GDBus runs the filter on its own thread, so a
 * mutex guards the call count, the held messages and the refusing flag. run_on_private_bus starts
 * a separate dbus-daemon and runs this same test program against it, with a marker variable by
 * which on_private_bus recognises the inner run.
 */
#include "fakes/silent_keyring.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace parvello::testing_support {

SilentSecretService::SilentSecretService(const std::string& address) {
  GError* error = nullptr;
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (conn_ == nullptr) {
    g_clear_error(&error);
    return;
  }
  // Installed before the name is requested, so that no call to the name can arrive unfiltered.
  g_dbus_connection_add_filter(conn_, &SilentSecretService::filter, this, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    // 1 means that this connection is now the primary owner. If the name is taken, the
    // do-not-queue flag makes the request fail at once instead of waiting in line.
    owned_ = result == 1;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
}

SilentSecretService::~SilentSecretService() {
  // Answers and releases the held messages while the connection still exists.
  refuse();
  if (conn_ != nullptr) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
}

std::size_t SilentSecretService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Counts from construction, so calls that came before the wait count too.
bool SilentSecretService::wait_for_calls(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return calls_ >= n; });
}

bool SilentSecretService::stalling() const {
  std::lock_guard lock(mutex_);
  return !refusing_ && !held_.empty();
}

void SilentSecretService::refuse() {
  std::vector<GDBusMessage*> waiting;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step as the swap: a call is either in the swapped list or sees the
    // flag, so none stays held. The errors are sent after the lock is released.
    refusing_ = true;
    waiting.swap(held_);
  }
  for (GDBusMessage* m : waiting) answer_with_error(m);
}

// Takes over the caller's reference to the call and releases it after sending.
void SilentSecretService::answer_with_error(GDBusMessage* call) {
  GDBusMessage* error = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.Failed", "%s", "Test");
  g_dbus_connection_send_message(conn_, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(error);
  g_object_unref(call);
}

GDBusMessage* SilentSecretService::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* self = static_cast<SilentSecretService*>(data);
  // Replies and signals must pass, or the answer to RequestName would never reach the constructor.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  std::unique_lock lock(self->mutex_);
  ++self->calls_;
  self->changed_.notify_all();
  if (!self->refusing_) {
    // The filter owns the message: returning null swallows it, and its reference moves to held_
    // until refuse().
    self->held_.push_back(message);
    return nullptr;
  }
  lock.unlock();
  self->answer_with_error(message);
  return nullptr;
}

// Returns the inner run's exit status, 128 if it did not exit normally, or -1 if the bus or the
// run could not be started.
int run_on_private_bus(const std::string& gtest_filter, const std::string& mark,
                       const std::vector<std::string>& extra_env) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The daemon prints its address to standard output, which is the pipe here. --nofork keeps it in
  // the spawned process, so the pid stays right for kill and waitpid.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* daemon_argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                         const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  pid_t daemon = -1;
  const int spawned = ::posix_spawnp(&daemon, "dbus-daemon", &actions, nullptr, daemon_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string address;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(out[0]);
  // The pipe ended or the line was empty, so there is no bus to use; the daemon is still stopped
  // and reaped.
  if (address.empty()) {
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    return -1;
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  env.push_back(mark + "=1");
  for (const auto& e : extra_env) env.push_back(e);
  // These pointers refer into env, so it must be complete by now: another push_back could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + gtest_filter;
  // The link leads to the running executable, so no path has to be known.
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t child = -1;
  int status = -1;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) == 0) {
    ::waitpid(child, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  return status;
}

// Only presence counts, not the value. A test can use it to tell whether to start the inner run or
// to do the actual work.
bool on_private_bus(const std::string& mark) { return std::getenv(mark.c_str()) != nullptr; }

}  // namespace parvello::testing_support
