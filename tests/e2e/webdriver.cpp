/*
 * Drives a desktop web view application from tests by speaking the WebDriver HTTP protocol to a
 * local WebKitWebDriver process, and measures the memory and CPU time of process trees through
 * /proc. Control runs from the private directories set up at construction, to starting the driver,
 * to opening a session that launches the program, to commands on that session; open_window
 * performs the steps after construction in order. Commands build a path from the stored session id
 * and pass through one blocking HTTP helper, which turns the answer into a status and a JSON
 * value. Screenshots and scanned keys go through the X display instead, addressed by the program's
 * process id. The measuring functions at the end need just a root process id and no session.
 */
#include "e2e/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

#include "e2e/x11_window.hpp"
#include "support/hang_bound.hpp"

extern char** environ;

namespace parvello::e2e {
namespace {

using namespace std::chrono_literals;

// Port 0 makes the kernel pick an unused port, and getsockname reads back which one. The socket is
// closed before returning, so the number is a candidate and not a reservation. Returns 0 when
// binding or the lookup fails.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// libcurl may deliver one answer in several pieces, so each is appended. Returning a different
// count than was offered would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A successful check also reaps the child, so true comes back once per process; a later call finds
// no such child and returns false. Callers that need the answer again must keep it, as
// start_driver does in `ended`.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The body runs inside an async arrow function, so it may use await and return. Arrow functions
// have no `arguments` of their own, which is why the body still sees the script's arguments. A
// rejection is handed to the callback as {thrown: message}, so it arrives as an ordinary script
// result and not as a driver error.
std::string async_wrapper(const std::string& body) {
  // The last argument of an async script is the callback that ends it.
  return "const done = arguments[arguments.length - 1];\n"
         "(async () => {" +
         body + "})().then(done, e => done({thrown: String(e && e.message !== undefined ? e.message : e)}));";
}

}  // namespace

// Status 0 stands for no HTTP answer. The message is dumped as JSON, so it keeps its quotes and
// escapes.
std::string DriverReply::error() const {
  if (status == 0) return "WebDriver antwortet nicht";
  if (value.is_object() && value.contains("message")) return value["message"].dump();
  return "HTTP " + std::to_string(status) + ": " + value.dump();
}

// Changes the environment of the test process itself. This has to happen before start_driver,
// which passes that environment to the driver, so that settings and data land below `home` and not
// in the user's own directories.
AppUnderDriver::AppUnderDriver(const std::filesystem::path& home) {
  const std::map<std::string, std::string> dirs{{"HOME", "home"},
                                                {"XDG_DATA_HOME", "data"},
                                                {"XDG_CONFIG_HOME", "config"},
                                                {"XDG_CACHE_HOME", "cache"},
                                                {"XDG_STATE_HOME", "state"}};
  for (const auto& [var, sub] : dirs) {
    std::filesystem::create_directories(home / sub);
    ::setenv(var.c_str(), (home / sub).c_str(), 1);
  }
  data_home_ = home / "data";
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

AppUnderDriver::~AppUnderDriver() {
  // The session has to be deleted while the driver still answers; after SIGTERM nobody would be
  // left to handle the request.
  close_session();
  if (driver_ > 0) {
    ::kill(driver_, SIGTERM);
    testing_support::wait_until([&] { return exited(driver_); }, 5s);
    ::kill(driver_, SIGKILL);
    ::waitpid(driver_, nullptr, WNOHANG);
  }
}

// Returns nullopt on success and a message otherwise, the convention of the other optional-string
// functions here. A driver that cannot be spawned ends the attempts at once, since another port
// would not help.
std::optional<std::string> AppUnderDriver::start_driver() {
  // A port taken between choosing and binding makes the driver exit: try another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    std::string port_arg = "--port=" + std::to_string(port_);
    std::string host_arg = "--host=127.0.0.1";
    // The argument strings are named locals because argv holds pointers into them, which must stay
    // valid through the spawn call.
    std::vector<char*> argv{const_cast<char*>("WebKitWebDriver"), port_arg.data(), host_arg.data(), nullptr};
    if (::posix_spawnp(&driver_, "WebKitWebDriver", nullptr, nullptr, argv.data(), environ) != 0)
      return "WebKitWebDriver nicht startbar (Paket webkit2gtk-driver)";
    bool ended = false;
    // The wait also ends when the driver exits, so a lost port costs no full timeout. `ended` then
    // tells that case apart from a driver that answers /status.
    const bool up = testing_support::wait_until([&] {
      if ((ended = exited(driver_))) return true;
      if (request("GET", "/status", nullptr).status == 200) return true;
      std::this_thread::sleep_for(50ms);
      return false;
    });
    if (up && !ended) return std::nullopt;
    ::kill(driver_, SIGKILL);
    ::waitpid(driver_, nullptr, 0);
    // Marks that no driver is running, so the destructor has nothing to signal.
    driver_ = -1;
  }
  return "WebKitWebDriver kam nicht hoch";
}

// Creating the session is what launches `binary`. Needs a running driver; on success the id is
// kept for the paths of later commands.
std::optional<std::string> AppUnderDriver::open_session(const std::string& binary,
                                                        const std::vector<std::string>& args) {
  // --automation comes before the caller's own arguments.
  nlohmann::json all = nlohmann::json::array({"--automation"});
  for (const auto& a : args) all.push_back(a);
  nlohmann::json caps = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", all}}}}}}}};
  auto reply = request("POST", "/session", &caps);
  // A 200 answer without a session id is a failure too: no later command could be addressed.
  // contains is false for a value that is not an object, so no type check is needed first.
  if (reply.status != 200 || !reply.value.contains("sessionId")) return reply.error();
  session_ = reply.value["sessionId"].get<std::string>();
  return std::nullopt;
}

// Does nothing without a session, so repeated calls are harmless. The id is dropped whatever the
// driver answers.
void AppUnderDriver::close_session() {
  if (session_.empty()) return;
  request("DELETE", "/session/" + session_, nullptr);
  session_.clear();
}

// The script is a function body: it reads `args` through `arguments` and must use return to give a
// value back.
DriverReply AppUnderDriver::execute(const std::string& script, const nlohmann::json& args) {
  nlohmann::json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

// Completes when the promise of the body settles. A script that throws still gives a normal reply,
// with `thrown` in its value, so checking the status alone does not reveal it.
DriverReply AppUnderDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  nlohmann::json body = {{"script", async_wrapper(script)}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/async", &body);
}

DriverReply AppUnderDriver::get(const std::string& what) {
  return request("GET", "/session/" + session_ + "/" + what, nullptr);
}

DriverReply AppUnderDriver::set_window_size(int width, int height) {
  nlohmann::json body = {{"width", width}, {"height", height}};
  return request("POST", "/session/" + session_ + "/window/rect", &body);
}

// Returns the driver's id for the first match, or an empty string when the lookup fails. Ids are
// looked up afresh by each caller, so one from a replaced element is not reused.
std::string AppUnderDriver::find(const std::string& css) {
  nlohmann::json query = {{"using", "css selector"}, {"value", css}};
  auto found = request("POST", "/session/" + session_ + "/element", &query);
  if (found.status != 200 || !found.value.is_object() || found.value.empty()) return {};
  // The driver answers with an object whose key is a fixed protocol identifier; taking the first
  // member gets the id without spelling out that key.
  return found.value.begin().value().get<std::string>();
}

DriverReply AppUnderDriver::click(const std::string& css) {
  const std::string id = find(css);
  // A missing element is reported in the same shape as a driver failure, so callers can use status
  // and error() for both.
  if (id.empty()) return {404, {{"message", "Kein Element für " + css}}};
  // WebDriver expects a JSON object as the body of a POST even without parameters, so {} is sent
  // and not an empty body.
  nlohmann::json none = nlohmann::json::object();
  return request("POST", "/session/" + session_ + "/element/" + id + "/click", &none);
}

// nullopt means that the element or its text could not be fetched; an element without text gives
// an empty string.
std::optional<std::string> AppUnderDriver::text(const std::string& css) {
  const std::string id = find(css);
  if (id.empty()) return std::nullopt;
  auto r = request("GET", "/session/" + session_ + "/element/" + id + "/text", nullptr);
  if (r.status != 200 || !r.value.is_string()) return std::nullopt;
  return r.value.get<std::string>();
}

// Returns role and label as the engine computes them for assistive technology. Both must arrive,
// since half a pair would look like an element with an empty label or role.
std::optional<std::pair<std::string, std::string>> AppUnderDriver::accessible(const std::string& css) {
  const std::string id = find(css);
  if (id.empty()) return std::nullopt;
  auto role = request("GET", "/session/" + session_ + "/element/" + id + "/computedrole", nullptr);
  auto label = request("GET", "/session/" + session_ + "/element/" + id + "/computedlabel", nullptr);
  if (role.status != 200 || !role.value.is_string() || label.status != 200 || !label.value.is_string())
    return std::nullopt;
  return std::pair{role.value.get<std::string>(), label.value.get<std::string>()};
}

// Sends the keys to the element matching `css`, whereas type_keys sends them to whatever has the
// focus.
DriverReply AppUnderDriver::send_keys(const std::string& css, const std::string& keys) {
  const std::string id = find(css);
  if (id.empty()) return {404, {{"message", "Kein Element für " + css}}};
  nlohmann::json body = {{"text", keys}};
  return request("POST", "/session/" + session_ + "/element/" + id + "/value", &body);
}

// Builds one press and one release per character and sends them as a single action sequence.
DriverReply AppUnderDriver::type_keys(const std::string& text) {
  nlohmann::json steps = nlohmann::json::array();
  for (std::size_t i = 0; i < text.size();) {
    // One UTF-8 code point per key.
    std::size_t n = 1;
    // The lead byte gives the length of the sequence: 0x41 for A is below 0xC0 and takes 1 byte,
    // 0xC3 for ü takes 2, 0xE2 for € takes 3. Splitting a character would put invalid UTF-8 into
    // the JSON.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0)
      n = 4;
    else if (lead >= 0xE0)
      n = 3;
    else if (lead >= 0xC0)
      n = 2;
    // A line break is the Enter key, as a scanner ends its code.
    const std::string key = text[i] == '\n' ? std::string(kEnter) : text.substr(i, n);
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
    i += n;
  }
  // The extra level of braces makes `actions` an array holding one key input source.
  nlohmann::json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}}};
  auto r = request("POST", "/session/" + session_ + "/actions", &body);
  // Releases keys the driver still regards as held, so they cannot leak into the next input. The
  // caller gets the reply of the typing itself, not of this cleanup.
  request("DELETE", "/session/" + session_ + "/actions", nullptr);
  return r;
}

// Keys stay down until the last one is pressed and are released in reverse: Control, Shift, A goes
// up as A, Shift, Control. Modifiers therefore cover the final key for its whole press.
DriverReply AppUnderDriver::key_chord(const std::vector<std::string>& keys) {
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& k : keys) steps.push_back({{"type", "keyDown"}, {"value", k}});
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) steps.push_back({{"type", "keyUp"}, {"value", *k}});
  nlohmann::json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}}};
  auto r = request("POST", "/session/" + session_ + "/actions", &body);
  request("DELETE", "/session/" + session_ + "/actions", nullptr);
  return r;
}

// Waits for two nested animation frames first: a callback runs before its frame is painted, so the
// second one shows that the first frame has gone by. The result of that wait is not checked.
std::optional<std::string> AppUnderDriver::screenshot(const std::filesystem::path& png) {
  // The window as the display shows it. WebDriver's own screenshot waits for a frame
  // that a page drawn on the CPU only sends when something changes.
  execute_async("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  if (const pid_t pid = app_pid()) return capture_window_of(pid, png);
  return std::string("Kein Bildschirmfoto: Programm läuft nicht");
}

// Bypasses WebDriver and types through the display, so the program gets the text by the path of
// real keyboard input.
std::optional<std::string> AppUnderDriver::scan_keys(const std::string& text) {
  if (const pid_t pid = app_pid()) return type_on_display(pid, text, 10ms);
  return std::string("Tippen nicht möglich: Programm läuft nicht");
}

// Returns the first process found whose parent is the driver, or 0 if there is none. A process
// that vanishes during the scan yields no lines and is passed over.
pid_t AppUnderDriver::app_pid() const {
  // The program is the driver's child.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Entries of /proc with purely numeric names are processes; the rest is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) != 0) continue;
      if (std::atoi(line.c_str() + 5) == driver_) return static_cast<pid_t>(std::atoi(name.c_str()));
      break;
    }
  }
  return 0;
}

bool AppUnderDriver::wait_until(const std::string& script, std::chrono::milliseconds limit) {
  // The limit can lengthen the wait but not shorten it below kHangBound, so a slow machine does
  // not fail a test early.
  const auto end = std::chrono::steady_clock::now() + std::max<std::chrono::milliseconds>(limit, testing_support::kHangBound);
  while (std::chrono::steady_clock::now() < end) {
    auto r = execute(script);
    // The script must return the JSON value true; a truthy number or string does not count. Failed
    // requests are simply tried again, for instance while a page is loading.
    if (r.status == 200 && r.value == true) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Samples about every 50 ms, so a state that comes and goes between two samples is not noticed.
// The loop checks at least once, even for a span of zero.
bool AppUnderDriver::never_during(const std::string& script, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  do {
    auto r = execute(script);
    if (r.status == 200 && r.value == true) return false;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return true;
}

// Blocks until the answer is complete or the timeout strikes. A transport failure leaves the reply
// as constructed; an answer that is not a JSON object with a `value` member still sets the status.
DriverReply AppUnderDriver::request(const char* method, const std::string& path, const nlohmann::json* body) {
  DriverReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return reply;
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string payload = body ? body->dump() : std::string();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  // An empty Expect header stops libcurl from asking for 100-continue, which could delay larger
  // bodies while it waits for the server's consent.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps loopback requests away from a proxy configured in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  if (body) {
    // libcurl keeps this pointer and does not copy the data, so `payload` must outlive the perform
    // call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Exceptions are turned off here; malformed text gives a discarded value, which the next line
    // tests.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("value")) reply.value = parsed["value"];
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// Starts the driver if none is running, so one AppUnderDriver can serve several windows in turn.
std::optional<std::string> open_window(AppUnderDriver& app, const std::string& binary,
                                       const std::vector<std::string>& args) {
  if (std::getenv("DISPLAY") == nullptr) return "Keine Anzeige: scripts/test.sh startet Xvfb für diesen Test";
  if (app.driver_pid() <= 0)
    if (auto e = app.start_driver()) return e;
  if (auto e = app.open_session(binary, args)) return e;
  // The title is checked as well because a blank starting document can already be complete before
  // the program's page has loaded.
  if (!app.wait_until("return document.readyState === 'complete' && document.title === 'Parvello'", 30s))
    return "Die Seite der App wurde nicht geladen";
  return std::nullopt;
}

// Sends a command over the page's own message channel. The result is {ok: true, value} or {ok:
// false, error}; a failed request, a rejected message and an answer that is not text all take the
// second form.
nlohmann::json call_through_page(AppUnderDriver& app, const std::string& cmd, const nlohmann::json& args) {
  static const char* kCall = R"(
    const [cmd, args] = arguments;
    try {
      const text = await window.webkit.messageHandlers.parvello.postMessage({cmd, args});
      // Answers cross as JSON text, as the page's own client reads them.
      if (typeof text !== "string") return {ok: false, error: "Antwort ist kein JSON-Text: " + typeof text};
      return {ok: true, value: JSON.parse(text)};
    } catch (e) {
      return {ok: false, error: typeof e === "string" ? e : String(e && e.message)};
    })";
  // The wrapper's callback follows as a third argument, which the destructuring in the script
  // ignores.
  auto r = app.execute_async(kCall, nlohmann::json::array({cmd, args}));
  if (r.status != 200) return {{"ok", false}, {"error", r.error()}};
  return r.value;
}

namespace {

// The first number after `key` in a /proc file, in kB.
long proc_kb(const std::filesystem::path& file, const std::string& key) {
  // Keys include their colon, so "Pss:" does not match a line such as "Pss_Anon:". A missing key
  // or unreadable file gives 0. The parent id is read the same way, so a process that has vanished
  // counts as having no parent.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Sums one memory figure over every process below root (root itself not counted).
long descendants_kb(pid_t root, const char* file, const std::string& key) {
  // Parents and figures are gathered in one pass before the tree is walked, because a child may be
  // listed before its parent.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> kb;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    parent[pid] = static_cast<pid_t>(proc_kb(e.path() / "status", "PPid:"));
    kb[pid] = proc_kb(e.path() / file, key);
  }
  long total = 0;
  for (const auto& [pid, value] : kb) {
    // Climbs from the parent towards init. With root 100, child 120 and grandchild 130, the walk
    // from 130 visits 120, then 100, and counts it. Starting at the parent leaves root itself out,
    // and an ancestor missing from the map ends the walk.
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += value;
        break;
      }
    }
  }
  return total;
}

}  // namespace

// Resident size counts a shared page in full for each process: a 4 kB page shared by four
// processes adds 16 kB here.
long descendants_rss_kb(pid_t root) { return descendants_kb(root, "status", "VmRSS:"); }
// The proportional figure splits a shared page among its users, so the same four processes add 4
// kB together.
long descendants_pss_kb(pid_t root) { return descendants_kb(root, "smaps_rollup", "Pss:"); }

namespace {

// Same climb as in descendants_kb, but it collects the process ids. They come out in ascending
// order, the order of the map.
std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    parent[std::atoi(name.c_str())] = static_cast<pid_t>(proc_kb(e.path() / "status", "PPid:"));
  }
  std::vector<pid_t> out;
  for (const auto& [pid, _] : parent) {
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Adds the physical frames of every resident page of a process (from its pagemap; the
// frame numbers need root) to `frames`. Areas without resident pages are skipped.
void add_frames(pid_t pid, std::unordered_set<std::uint64_t>& frames) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream smaps(base + "/smaps");
  int pagemap = ::open((base + "/pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string line;
  std::uint64_t from = 0, to = 0;
  std::vector<std::uint64_t> entries;
  while (std::getline(smaps, line)) {
    unsigned long long a = 0, b = 0;
    // Tells a mapping's header from its field lines: the header starts with an address range and
    // has its first colon in the device number, after the first blank; a field such as "Rss:" has
    // the colon first.
    if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(':') > line.find(' ')) {
      from = a;
      to = b;
      continue;
    }
    // The range comes from the header above this line. Skipping mappings with nothing resident
    // avoids reading entries for large reserved areas.
    if (line.rfind("Rss:", 0) != 0 || std::atol(line.c_str() + 4) == 0 || to <= from) continue;
    const std::uint64_t pages = (to - from) / page;
    entries.resize(pages);
    // pagemap holds one 8-byte entry per virtual page. With 4096-byte pages, address 0x400000 is
    // page 1024, so its entry starts at byte 8192.
    const off_t offset = static_cast<off_t>(from / page * sizeof(std::uint64_t));
    const ssize_t got = ::pread(pagemap, entries.data(), pages * sizeof(std::uint64_t), offset);
    // A short read gives fewer entries, and a failed one gives -1 / 8 = 0 and no rounds. The
    // signed cast matters: unsigned division would turn -1 into a huge count.
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(std::uint64_t)); ++i) {
      const std::uint64_t e = entries[i];
      // Bit 63 marks a page present in memory, and the low 55 bits are its frame number. Without
      // the needed privilege the kernel reports frame 0, which would fold the pages into one
      // entry.
      if ((e >> 63) & 1) frames.insert(e & ((std::uint64_t{1} << 55) - 1));
    }
  }
  ::close(pagemap);
}

// utime + stime of /proc/PID/stat, after the command name (which may hold blanks).
double cpu_ms(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may itself contain closing parentheses, so the last one is taken. Two characters
  // later starts field 3, the process state, hence the count from 3 below.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Clock ticks become milliseconds: 150 user and 50 system ticks at 100 per second give 2000 ms.
  return (utime + stime) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

}  // namespace

MemoryFigures descendants_memory(pid_t root) {
  MemoryFigures m;
  // One set is shared by the whole tree, so a frame mapped by several processes is counted once,
  // while the resident sum counts it for each.
  std::unordered_set<std::uint64_t> frames;
  for (pid_t pid : descendants_of(root)) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    ProcessMemory p;
    p.pid = pid;
    std::ifstream comm(dir / "comm");
    std::getline(comm, p.name);
    p.rss_kb = proc_kb(dir / "status", "VmRSS:");
    p.pss_kb = proc_kb(dir / "smaps_rollup", "Pss:");
    // Leaves before the totals are touched, so skipped processes add neither CPU time nor a list
    // entry.
    if (p.rss_kb == 0) continue;  // kernel threads, exited helpers
    p.cpu_ms = cpu_ms(dir / "stat");
    m.cpu_ms += p.cpu_ms;
    m.rss_kb += p.rss_kb;
    m.pss_kb += p.pss_kb;
    add_frames(pid, frames);
    m.processes.push_back(std::move(p));
  }
  // Frames times page size in kB: 1000 distinct frames of 4096 bytes give 4000 kB.
  m.distinct_kb = static_cast<long>(frames.size() * (::sysconf(_SC_PAGESIZE) / 1024));
  return m;
}

}  // namespace parvello::e2e
