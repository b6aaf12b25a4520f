#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Drives the real application window through WebKitWebDriver on 127.0.0.1, with a
// private HOME and XDG folders. Used by the end-to-end test and the start-up benchmark.
namespace parvello::e2e {

struct DriverReply {
  long status = 0;       // HTTP status; 0 when the driver did not answer
  nlohmann::json value;  // the "value" member of the answer
  std::string error() const;
};

class AppUnderDriver {
 public:
  // Creates the private folders below `home` and points this process's HOME and
  // XDG_* variables at them; the driver and the application inherit them.
  explicit AppUnderDriver(const std::filesystem::path& home);
  ~AppUnderDriver();
  AppUnderDriver(const AppUnderDriver&) = delete;
  AppUnderDriver& operator=(const AppUnderDriver&) = delete;

  // Starts WebKitWebDriver on a free loopback port; an error text when it does not come up.
  std::optional<std::string> start_driver();
  // Starts the application under automation; an error text on failure.
  std::optional<std::string> open_session(const std::string& binary);
  // Ends the session: the driver closes the window and the application exits.
  void close_session();

  DriverReply execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  DriverReply execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  DriverReply get(const std::string& what);  // e.g. "url", "title"
  DriverReply set_window_size(int width, int height);
  // Clicks the first element matching a CSS selector, as a user would.
  DriverReply click(const std::string& css);

  // Polls a script until it returns true or the time is up.
  bool wait_until(const std::string& script, std::chrono::milliseconds limit);

  pid_t driver_pid() const { return driver_; }
  const std::filesystem::path& data_home() const { return data_home_; }

 private:
  DriverReply request(const char* method, const std::string& path, const nlohmann::json* body);

  std::filesystem::path data_home_;
  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
};

// Starts the driver and `binary` in its window, and waits until the page has loaded;
// an error text on failure (also when there is no display).
std::optional<std::string> open_window(AppUnderDriver& app, const std::string& binary);

// Calls one command through the page's bridge: {ok: true, value} or {ok: false, error}.
nlohmann::json call_through_page(AppUnderDriver& app, const std::string& cmd, const nlohmann::json& args);

// Resident memory (kB) of every process below `root`, `root` itself not counted.
long descendants_rss_kb(pid_t root);
// The same as proportional set size: shared pages counted once across the processes.
long descendants_pss_kb(pid_t root);

}  // namespace parvello::e2e
