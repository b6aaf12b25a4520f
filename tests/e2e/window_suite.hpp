#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/webdriver.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_relay.hpp"
#include "fakes/fake_sendcloud.hpp"
#include "support/test_support.hpp"

namespace httplib {
class Server;
}

namespace parvello::e2e {

// What a window test runs against: private folders with a database created and migrated
// by the library, every outside address of the program pointed at loopback fakes, the
// zone Europe/Berlin, and desktop entries that only note what the program opens.
class AppWorld {
 public:
  explicit AppWorld(const std::filesystem::path& home);
  ~AppWorld();
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;

  testing_support::FakeRelay& relay() { return relay_; }
  testing_support::FakeEbay& ebay() { return ebay_; }
  testing_support::FakeSendcloud& sendcloud() { return sendcloud_; }
  AppUnderDriver& driver() { return *driver_; }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const;
  std::filesystem::path database() const { return data_dir() / "parvello.db"; }
  // The setting as stored, or the empty text.
  std::string stored_setting(const std::string& key) const;
  void set_setting(const std::string& key, const std::string& value) const;
  // Everything handed to the desktop's default applications, one line each.
  std::string opened() const;

  // Starts the program (again, on the same data) after pointing its addresses at the fakes.
  std::optional<std::string> launch(const std::string& binary);
  // Ends the running program and starts it again on the same data.
  std::optional<std::string> restart(const std::string& binary);

  // Arguments beyond "--automation" that each start passes: the outside addresses given as
  // start options (the update feed and Sendcloud), pointed at a loopback stand-in that
  // offers no update and serves nothing; a test with its own fake replaces them.
  std::vector<std::string> start_args;
  // "http://127.0.0.1:PORT" of that stand-in.
  std::string stand_in_base() const;

 private:
  void install_openers() const;
  void point_at_fakes() const;

  std::filesystem::path home_;
  std::unique_ptr<AppUnderDriver> driver_;
  testing_support::FakeRelay relay_;
  testing_support::FakeEbay ebay_;
  std::unique_ptr<httplib::Server> stand_in_;
  std::thread stand_in_thread_;
  int stand_in_port_ = 0;
  testing_support::FakeSendcloud sendcloud_;
};

// Where the window tests leave their screenshots.
std::filesystem::path screenshot_path(const std::string& name);

// One window for a whole test suite (a start takes about a second). Suite names the
// fixture, so every suite has its own window and world.
template <class Suite>
class WindowSuite : public ::testing::Test {
 protected:
  // `prepare` runs after the world exists (database migrated, addresses set) and before
  // the program starts: seed data or settings there.
  static void start(const std::string& binary, const std::function<void(AppWorld&)>& prepare = {}) {
    home_ = std::make_unique<testing_support::TempDir>();
    world_ = std::make_unique<AppWorld>(home_->path());
    app_ = &world_->driver();
    if (prepare) prepare(*world_);
    if (auto e = world_->launch(binary)) {
      app_ = nullptr;
      world_.reset();
      FAIL() << *e;
    }
  }
  static void TearDownTestSuite() {
    app_ = nullptr;
    world_.reset();
    home_.reset();
  }
  void SetUp() override {
    if (app_ == nullptr) GTEST_SKIP() << "Fenster nicht gestartet";
  }
  static nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    return call_through_page(*app_, cmd, args);
  }

  // The page's own text, as a seller reads it.
  static std::string page_text() {
    auto r = app_->execute("return document.body.innerText;");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  // Whether the page holds the text as written (innerText would give upper-cased labels).
  static bool shows(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return app_->wait_until("return document.body.textContent.includes(" + nlohmann::json(part).dump() + ");", limit);
  }
  // Clicks, as a user would, the button whose text is `label` (inside `scope` when given).
  // With `prefix`, the first button whose text begins with `label`.
  static bool click_button(const std::string& label, const std::string& scope = "body", bool prefix = false) {
    auto marked = app_->execute(R"(
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      const root = document.querySelector(arguments[1]);
      const fits = (t) => (arguments[2] ? t.startsWith(arguments[0]) : t === arguments[0]);
      const button = root && [...root.querySelectorAll("button")].find((b) => fits(b.textContent.trim()));
      if (!button) return false;
      button.setAttribute("data-e2e-target", "1");
      button.scrollIntoView({block: "center"});
      return true;)",
                                nlohmann::json::array({label, scope, prefix}));
    if (marked.value != true) return false;
    return app_->click("[data-e2e-target]").status == 200;
  }
  static bool wait_for_button(const std::string& label, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return app_->wait_until("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === " +
                                nlohmann::json(label).dump() + ");",
                            limit);
  }
  // After the cards have risen in (at most 0.4 s delay and 0.35 s) and a frame is painted.
  static void screenshot(const std::string& name) {
    app_->execute_async(
        "return await new Promise((done) => setTimeout(() => requestAnimationFrame(() => "
        "requestAnimationFrame(() => done(null))), 900));");
    if (auto e = app_->screenshot(screenshot_path(name))) ADD_FAILURE() << *e;
  }

  static inline std::unique_ptr<testing_support::TempDir> home_;
  static inline std::unique_ptr<AppWorld> world_;
  static inline AppUnderDriver* app_ = nullptr;
};

}  // namespace parvello::e2e
