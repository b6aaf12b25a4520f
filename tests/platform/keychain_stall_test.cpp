// A keychain that does not answer: a Secret Service on a private session bus that takes
// every call and never replies. A sync waiting for it must not hold up the database.
//
// The bus connection of a process is fixed once made, so the case runs in a child copy of
// this test program that talks to its own bus from the start.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "support/test_support.hpp"
#include "sync/sync_gate.hpp"

extern char** environ;

namespace parvello {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildMark = "PARVELLO_KEYRING_STALL_CHILD";

// The stub: owns the Secret Service's name and takes every call addressed to it without
// answering, until told to refuse them all.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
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
    g_dbus_connection_add_filter(conn_, &SilentSecretService::filter, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
  ~SilentSecretService() {
    refuse();
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  bool owned() const { return owned_; }
  // Waits until a call is held unanswered; the bound only ends a test that hangs.
  bool wait_until_holding() {
    std::unique_lock lock(mutex_);
    return holding_.wait_for(lock, 120s, [&] { return !held_.empty(); });
  }
  // Answers every waiting call, and every later one, with an error.
  void refuse() {
    std::vector<GDBusMessage*> waiting;
    {
      std::lock_guard lock(mutex_);
      refusing_ = true;
      waiting.swap(held_);
    }
    for (GDBusMessage* m : waiting) answer_with_error(m);
  }

 private:
  void answer_with_error(GDBusMessage* call) {
    GDBusMessage* error = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.Failed", "%s", "Test");
    g_dbus_connection_send_message(conn_, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(error);
    g_object_unref(call);
  }
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<SilentSecretService*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    std::unique_lock lock(self->mutex_);
    if (!self->refusing_) {
      self->held_.push_back(message);
      self->holding_.notify_all();
      return nullptr;
    }
    lock.unlock();
    self->answer_with_error(message);
    return nullptr;
  }
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable holding_;
  bool refusing_ = false;
  std::vector<GDBusMessage*> held_;
};

// Runs in the child, on the private bus.
void stalled_keychain_case() {
  SilentSecretService stub(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(stub.owned());

  testing_support::RecordingApp app;
  {
    auto g = app.db().lock();
    g.conn().exec(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
        "'Sandbox-Konto', 'ebay_refresh_token')");
  }
  // The sync reads the refresh token and hangs in the keychain.
  std::thread sync([&] {
    auto answer = app.call("sync_now");
    EXPECT_FALSE(answer.ok);
  });
  ASSERT_TRUE(stub.wait_until_holding());

  // Meanwhile the page's commands are answered: the keychain holds its call until refused,
  // so a command that waited for the sync would never answer.
  for (int i = 0; i < 10; ++i) {
    auto answer = app.call("list_sessions");
    EXPECT_TRUE(answer.ok) << answer.value.dump();
  }
  EXPECT_TRUE(app.sync_gate().busy()) << "the sync was expected to still wait for the keychain";

  stub.refuse();
  sync.join();
  // The run that waited is recorded as failed with a keychain error.
  auto g = app.db().lock();
  EXPECT_EQ(db::scalar_i64(g.conn(),
                           "SELECT count(*) FROM settings WHERE key = 'sync_last_status' AND "
                           "value = 'error'"),
            1);
}

TEST(KeyringStall, ASyncWaitingForTheKeychainNeverHoldsTheDatabase) {
  if (std::getenv(kChildMark) != nullptr) return stalled_keychain_case();

  // A private session bus for the child.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
    GTEST_SKIP() << "dbus-daemon nicht startbar";
  }
  std::string address;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(out[0]);
  ASSERT_FALSE(address.empty());

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  env.push_back(std::string(kChildMark) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=KeyringStall.ASyncWaitingForTheKeychainNeverHoldsTheDatabase";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case in the child copy failed (its output is above)";
}

}  // namespace
}  // namespace parvello
