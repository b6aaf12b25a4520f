// The real application in its real window, driven through WebKitWebDriver: the page
// loads from the app's own scheme and calls commands through the bridge.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "db/db.hpp"
#include "e2e/window_suite.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppUnderDriver;

// One application serves the whole suite, and GoogleTest runs the tests in the order they are
// written. Later tests build on earlier ones: a setting saved by the command test is read back
// from the database file, and the last test ends the application, so a new test belongs before it.
class RealWindow : public parvello::e2e::WindowSuite<RealWindow> {
 protected:
  static void SetUpTestSuite() { start(PARVELLO_BINARY); }
  static std::string opened() { return world_->opened(); }
  static std::filesystem::path data_dir() { return world_->data_dir(); }
};

TEST_F(RealWindow, ShowsTheEmbeddedPageFromTheAppScheme) {
  EXPECT_EQ(app_->get("url").value, "parvello://app/index.html");
  EXPECT_EQ(app_->get("title").value, "Parvello");
  // The page draws its shell: the sidebar with the views.
  EXPECT_TRUE(app_->wait_until("return !!document.querySelector('nav[aria-label=Ansichten]');", 20s))
      << app_->execute("return document.body.innerText").value.dump();
}

TEST_F(RealWindow, TheSchemeAnswersWithStatusContentTypeAndPolicy) {
  // The script awaits two fetches, hence the asynchronous call. The missing file has to answer 404
  // and not fall back to the index page.
  auto r = app_->execute_async(R"(
    const seen = {};
    for (const path of ["index.html", "gibt-es-nicht.js"]) {
      const response = await fetch("parvello://app/" + path);
      seen[path] = {status: response.status, type: response.headers.get("Content-Type"),
                    csp: response.headers.get("Content-Security-Policy"), length: (await response.text()).length};
    }
    return seen;)");
  ASSERT_EQ(r.status, 200) << r.error();
  const auto& page = r.value["index.html"];
  EXPECT_EQ(page["status"], 200) << r.value.dump();
  EXPECT_EQ(page["type"], "text/html; charset=utf-8");
  EXPECT_NE(page["csp"].get<std::string>().find("script-src 'self'"), std::string::npos) << page.dump();
  // Good headers on an empty body would otherwise pass.
  EXPECT_GT(page["length"].get<int>(), 100);
  EXPECT_EQ(r.value["gibt-es-nicht.js"]["status"], 404) << r.value.dump();
}

TEST_F(RealWindow, CommandsAnswerWithJsonOrTheGermanRejection) {
  auto log = call("recent_log", {{"lines", 5}});
  ASSERT_EQ(log["ok"], true) << log.dump();
  ASSERT_TRUE(log["value"].is_array());
  // Stops here on an empty list, as the next line reads its first entry.
  ASSERT_FALSE(log["value"].empty());
  EXPECT_NE(log["value"][0].get<std::string>().find("linux"), std::string::npos) << log.dump();

  // Umlauts, German quotation marks and the euro sign have to survive the way into the settings
  // and back unchanged.
  EXPECT_EQ(call("set_setting", {{"key", "e2e_probe"}, {"value", "Grüße „Lager“ 12,50 €"}}),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("get_setting", {{"key", "e2e_probe"}}), json({{"ok", true}, {"value", "Grüße „Lager“ 12,50 €"}}));
  // A key without a value is answered with null, not with a rejection.
  EXPECT_EQ(call("get_setting", {{"key", "never_set"}}), json({{"ok", true}, {"value", nullptr}}));

  struct Rejected {
    std::string cmd;
    json args;
    std::string text_part;
  };
  // An unknown command, a name in the wrong case, a negative count, a missing argument and one of
  // the wrong type. For bad arguments the text has to name the argument.
  const std::vector<Rejected> rejected{
      {"list_everything", json::object(), "Befehl „list_everything“ nicht gefunden"},
      {"RECENT_LOG", json::object(), "Befehl „RECENT_LOG“ nicht gefunden"},
      {"recent_log", {{"lines", -1}}, "„lines“"},
      {"get_setting", json::object(), "„key“"},
      {"get_setting", {{"key", 7}}, "„key“"},
  };
  for (const auto& c : rejected) {
    auto r = call(c.cmd, c.args);
    EXPECT_EQ(r["ok"], false) << c.cmd << " " << r.dump();
    ASSERT_TRUE(r["error"].is_string()) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find(c.text_part), std::string::npos) << r.dump();
  }
}

TEST_F(RealWindow, TheViewNeverLeavesTheAppPage) {
  // Loopback addresses only: a failure of the rule must not reach the internet.
  for (const char* target : {"http://127.0.0.1:9/", "file:///etc/hostname", "data:text/html,<p>x</p>"}) {
    // Assigning the location returns before the navigation is decided, so the address is read only
    // after the pause.
    app_->execute("window.location.href = arguments[0]; return null;", json::array({target}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app_->get("url").value, "parvello://app/index.html") << target;
  }
  // A refused window shows as a null return, even for the app's own page.
  EXPECT_EQ(app_->execute("return window.open('parvello://app/index.html') === null;").value, true);
  // Still the app page with its bridge.
  EXPECT_EQ(call("get_setting", {{"key", "never_set"}})["ok"], true);
}

TEST_F(RealWindow, ClickedWebAndMailLinksOpenOutsideAndScriptsOpenNothing) {
  app_->execute(R"(
    document.body.insertAdjacentHTML("beforeend",
      '<a id="help" href="https://example.org/hilfe?thema=etiketten">Hilfe</a>' +
      '<a id="mail" target="_blank" href="mailto:kunde@example.org">Mail</a>');
    return null;)");
  ASSERT_EQ(app_->click("#help").status, 200);
  ASSERT_EQ(app_->click("#mail").status, 200);
  // Navigating by script is refused without opening anything.
  app_->execute("window.location.href = 'https://example.org/von-skript'; return null;");
  // Waits for the mail link, which was clicked last. The pause after it gives the script's address
  // time to turn up, since its absence is checked too. The result of the wait is not needed: after
  // a timeout the expectations below fail and print what was opened.
  parvello::testing_support::wait_until([&] { return opened().find("mailto:") != std::string::npos; });
  std::this_thread::sleep_for(300ms);
  const std::string seen = opened();
  // The newline pins the end of the address, so a cut query string fails.
  EXPECT_NE(seen.find("https://example.org/hilfe?thema=etiketten\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("mailto:kunde@example.org\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("von-skript"), std::string::npos) << seen;
  EXPECT_EQ(app_->get("url").value, "parvello://app/index.html");
  // Later tests share this page, so the added links go again.
  app_->execute("document.getElementById('help').remove(); document.getElementById('mail').remove(); return null;");
}

TEST_F(RealWindow, NoFrameCanReachTheBridge) {
  // Neither an inline script in a frame nor the app's own page in a frame may run.
  app_->execute(R"(
    const probe = "<script>window.webkit.messageHandlers.parvello.postMessage(" +
        "{cmd: 'set_setting', args: {key: 'frame_probe', value: 'inline'}})</" + "script>";
    const inline = document.createElement("iframe");
    inline.srcdoc = probe;
    document.body.appendChild(inline);
    const own = document.createElement("iframe");
    own.id = "own";
    own.src = "parvello://app/index.html";
    document.body.appendChild(own);
    return null;)");
  // Nothing signals that a frame stayed silent, so both frames get time to act before the test
  // looks.
  std::this_thread::sleep_for(1500ms);
  // The inline script would have stored 'inline' under this key; null shows that nothing was
  // saved.
  EXPECT_EQ(call("get_setting", {{"key", "frame_probe"}}), json({{"ok", true}, {"value", nullptr}}));
  // A framed copy of the app would draw its sidebar at once.
  EXPECT_EQ(app_->execute(R"(
    let doc = null;
    try { doc = document.getElementById("own").contentDocument; } catch (e) {}
    return !!(doc && doc.querySelector("nav"));)")
                .value,
            false);
  app_->execute("document.querySelectorAll('iframe').forEach(f => f.remove()); return null;");
}

TEST_F(RealWindow, OpensAt1280By820AndKeepsItsMinimumSize) {
  auto rect = app_->get("window/rect").value;
  EXPECT_EQ(rect["width"], 1280) << rect.dump();
  EXPECT_EQ(rect["height"], 820) << rect.dump();
  // Asks for less than the minimum in both directions; the window has to stop at 1024 by 700.
  app_->set_window_size(800, 600);
  rect = app_->get("window/rect").value;
  EXPECT_EQ(rect["width"], 1024) << rect.dump();
  EXPECT_EQ(rect["height"], 700) << rect.dump();
  // Back to the opening size for the tests that follow.
  app_->set_window_size(1280, 820);
}

TEST_F(RealWindow, FirstStartCreatesDataFolderLogAndTheNewestDatabase) {
  struct stat st {};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0) << data_dir();
  // The mask drops the file type bits and leaves the permissions: only the owner has access.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "logs" / "app.log"));
  ASSERT_TRUE(std::filesystem::is_regular_file(data_dir() / "parvello.db"));
  // Read-only, so the check cannot change the database of the running application.
  SQLite::Database db((data_dir() / "parvello.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), parvello::db::kSchemaVersion);
  // This row comes from CommandsAnswerWithJsonOrTheGermanRejection, which has to run first.
  EXPECT_EQ(db.execAndGet("SELECT value FROM settings WHERE key = 'e2e_probe'").getString(), "Grüße „Lager“ 12,50 €");
}

TEST_F(RealWindow, EndingTheSessionClosesTheApplication) {
  app_->close_session();
  // The processes under the driver may take a moment to end after the session is closed, so their
  // memory is polled until the sum is 0.
  const bool gone = parvello::testing_support::wait_until([&] { return parvello::e2e::descendants_rss_kb(app_->driver_pid()) == 0; });
  EXPECT_TRUE(gone) << "Die Anwendung lief nach dem Schließen des Fensters weiter";
}

}  // namespace
