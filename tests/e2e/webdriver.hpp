#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Starts the application under automation, with further arguments; an error text on failure.
  std::optional<std::string> open_session(const std::string& binary, const std::vector<std::string>& args = {});
  // Ends the session: the driver closes the window and the application exits.
  void close_session();

  DriverReply execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  DriverReply execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  DriverReply get(const std::string& what);  // e.g. "url", "title"
  DriverReply set_window_size(int width, int height);
  // Clicks the first element matching a CSS selector, as a user would.
  DriverReply click(const std::string& css);
  // The rendered text of the first element matching a CSS selector; none when there is none.
  std::optional<std::string> text(const std::string& css);
  // The role and the name that the browser's accessibility tree gives the first element
  // matching a CSS selector; none when there is none or the driver cannot tell.
  std::optional<std::pair<std::string, std::string>> accessible(const std::string& css);
  // Types into the first element matching a CSS selector, as a keyboard would.
  DriverReply send_keys(const std::string& css, const std::string& keys);
  // Types the text into whatever holds the focus, one key down and up per character, as a
  // barcode scanner does (no element is focused first); "\n" presses Enter.
  DriverReply type_keys(const std::string& text);
  // Presses the keys together and lets go in reverse order, e.g. {kControl, "3"}.
  DriverReply key_chord(const std::vector<std::string>& keys);
  // Types the text through the display's keyboard into the program's window at a USB
  // scanner's pace, 10 ms a key kept by the X server ("\n" is Enter); an error text on failure.
  std::optional<std::string> scan_keys(const std::string& text);
  // Saves the window's content as a PNG file; an error text on failure.
  std::optional<std::string> screenshot(const std::filesystem::path& png);
  // The program's process (the driver's child); 0 while it does not run.
  pid_t app_pid() const;

  // WebDriver key codes.
  static constexpr const char* kControl = "\uE009";
  static constexpr const char* kMeta = "\uE03D";
  static constexpr const char* kEscape = "\uE00C";
  static constexpr const char* kEnter = "\uE007";

  // Polls a script until it returns true. `limit` is what a quiet machine needs; on a busy
  // one the wait goes on up to the hang bound, so a slow machine never fails a test.
  bool wait_until(const std::string& script, std::chrono::milliseconds limit);
  // True when the script never returned true while polled for `span`: for what must not
  // happen (a busy machine can only make this check weaker, never fail it).
  bool never_during(const std::string& script, std::chrono::milliseconds span);

  pid_t driver_pid() const { return driver_; }
  const std::filesystem::path& data_home() const { return data_home_; }

 private:
  DriverReply request(const char* method, const std::string& path, const nlohmann::json* body);
  // The driver's id of the first element matching a CSS selector; empty when there is none.
  std::string find(const std::string& css);

  std::filesystem::path data_home_;
  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
};

// Starts the driver (unless it runs) and `binary` in its window, and waits until the page
// has loaded; an error text on failure (also when there is no display).
std::optional<std::string> open_window(AppUnderDriver& app, const std::string& binary,
                                       const std::vector<std::string>& args = {});

// Calls one command through the page's bridge: {ok: true, value} or {ok: false, error}.
nlohmann::json call_through_page(AppUnderDriver& app, const std::string& cmd, const nlohmann::json& args);

// Resident memory (kB) of every process below `root`, `root` itself not counted.
long descendants_rss_kb(pid_t root);
// The same as proportional set size: shared pages counted once across the processes.
long descendants_pss_kb(pid_t root);

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;
  long rss_kb = 0;
  long pss_kb = 0;
  double cpu_ms = 0;  // user and system time so far
};
struct MemoryFigures {
  std::vector<ProcessMemory> processes;
  long rss_kb = 0;  // sums
  long pss_kb = 0;
  double cpu_ms = 0;
  // The resident pages of all processes together, each physical page once (needs root
  // for the frame numbers; 0 without).
  long distinct_kb = 0;
};
// Every process below `root`, `root` itself not counted.
MemoryFigures descendants_memory(pid_t root);

}  // namespace parvello::e2e
