// The window shell's bridge beyond the command table of today: answers that come from
// worker threads, events from the background, a call nobody answers, and a start whose
// setup fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/window_suite.hpp"
#include "e2e/x11_window.hpp"
#include "support/test_support.hpp"

// Passed on to the spawned application, so it starts with this process's environment, including
// the display and the private folders.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppUnderDriver;

class ShellBridge : public parvello::e2e::WindowSuite<ShellBridge> {
 protected:
  // Runs a harness program in place of the application; it offers commands such as echo_later and
  // never_answers that the tests below call.
  static void SetUpTestSuite() { start(PARVELLO_SHELL_HARNESS); }
};

TEST_F(ShellBridge, AsynchronousCommandsAnswerFromTheirWorkerThread) {
  EXPECT_EQ(call("echo_later", {{"text", "Grüße"}}), json({{"ok", true}, {"value", "Grüße"}}));
  EXPECT_EQ(call("fail_later", json::object()),
            json({{"ok", false}, {"error", "Sendcloud antwortet nicht — bitte später erneut versuchen."}}));
  // An asynchronous row with a missing argument is rejected when its task runs.
  auto missing = call("echo_later", json::object());
  EXPECT_EQ(missing["ok"], false);
  // The error must name the missing argument, here "text" in German quotation marks.
  EXPECT_NE(missing["error"].get<std::string>().find("„text“"), std::string::npos) << missing.dump();
}

TEST_F(ShellBridge, AnswersCrossAsAsciiJsonTextAndRejectionsAsPlainText) {
  // Posts directly to the message handler instead of using call(), so the test sees the raw answer
  // before anything parses it.
  auto r = app_->execute_async(R"(
    const post = (cmd, args) => window.webkit.messageHandlers.parvello.postMessage({cmd, args});
    const raw = await post("echo_later", {text: "Grüße „#007“ \u2028"});
    let rejected = null;
    try { await post("fail_later", {}); } catch (e) { rejected = typeof e === "string" ? e : e.message; }
    return {type: typeof raw, raw, rejected};)");
  ASSERT_EQ(r.status, 200) << r.error();
  EXPECT_EQ(r.value["type"], "string");
  EXPECT_EQ(r.value["raw"], "\"Gr\\u00fc\\u00dfe \\u201e#007\\u201c \\u2028\"") << r.value.dump();
  EXPECT_EQ(r.value["rejected"], "Sendcloud antwortet nicht — bitte später erneut versuchen.");
}

TEST_F(ShellBridge, ConcurrentCallsEachGetTheirOwnAnswer) {
  // Five calls are open at once. Promise.all keeps the order of the calls, not of the answers, so
  // an answer given to the wrong call shows up in the wrong place.
  auto r = app_->execute_async(R"(
    const texts = ["eins", "zwei", "drei", "vier", "fünf"];
    const answers = await Promise.all(texts.map(text =>
        window.webkit.messageHandlers.parvello.postMessage({cmd: "echo_later", args: {text}}).then(JSON.parse)));
    return answers;)");
  EXPECT_EQ(r.value, json({"eins", "zwei", "drei", "vier", "fünf"})) << r.error();
}

TEST_F(ShellBridge, EventsFromTheBackgroundReachThePage) {
  // The recorder calls the handler it replaces, so the page still receives its events.
  app_->execute(R"(
    window.__seen = [];
    const previous = window.__parvelloEvent;
    window.__parvelloEvent = (name, payload) => { window.__seen.push({name, payload}); if (previous) previous(name, payload); };
    return null;)");
  EXPECT_EQ(call("emit_from_worker", {{"event", "print-status"}})["ok"], true);
  ASSERT_TRUE(app_->wait_until("return window.__seen.length === 1", 5s));
  EXPECT_EQ(
      app_->execute("return window.__seen;").value,
      json::array({{{"name", "print-status"}, {"payload", {{"pending", 2}, {"note", "Etikett „#007“ gedruckt"}}}}}));
}

TEST_F(ShellBridge, ACallNobodyAnswersIsRejectedInsteadOfHanging) {
  // That call() returns at all is part of the test: the page's promise has to be rejected although
  // the command gives no answer.
  auto r = call("never_answers", json::object());
  EXPECT_EQ(r, json({{"ok", false}, {"error", "Interner Fehler: Befehl ohne Antwort"}}));
}

TEST_F(ShellBridge, AMalformedMessageIsRejected) {
  // Sends a bare string where an object with cmd and args is expected. If it were accepted,
  // "angenommen" would come back and fail the comparison.
  auto r = app_->execute_async(R"(
    try { await window.webkit.messageHandlers.parvello.postMessage("recent_log"); return "angenommen"; }
    catch (e) { return typeof e === "string" ? e : String(e && e.message); })");
  EXPECT_EQ(r.value, "Ungültiger Aufruf von der Seite: kein Objekt");
}

// The real application with a damaged database file: the hook's text stands in a dialog
// over the window until the seller closes it (here: the app is asked to end), then the
// start ends with it.
TEST(ApplicationStart, ACorruptDatabaseEndsTheStartWithTheDatabaseError) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "Keine Anzeige: scripts/test.sh startet Xvfb für diesen Test";
  parvello::testing_support::TempDir home;
  AppUnderDriver env(home.path());  // only for the private HOME and XDG folders
  const auto data = env.data_home() / "de.quorvex.parvello";
  std::filesystem::create_directories(data);
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before the program starts.
  std::ofstream(data / "parvello.db") << "Das ist keine SQLite-Datenbank, sondern ein Einkaufszettel.";

  const auto err_path = home.path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(PARVELLO_BINARY), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, PARVELLO_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ended = false;
  // The dialog over the window waits for the seller: the program runs until it is up.
  const bool shown = parvello::testing_support::wait_until([&] {
    // Once the child has been collected, waitpid must not be asked again: it would return an
    // error, and ended has to stay true.
    ended = ended || waitpid(pid, &status, WNOHANG) == pid;
    // Two mapped windows mean the application's own and the dialog over it; one alone is not
    // enough.
    return ended || parvello::e2e::mapped_windows_of(pid) >= 2;
  });
  // The wait also ends when the program exits early, so both conditions are needed.
  EXPECT_TRUE(shown && !ended) << "the start failure was not shown";
  if (!ended) kill(pid, SIGTERM);
  if (!ended) ended = parvello::testing_support::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  // Last resort, so that no process outlives the test. ended stays false, and the assertion below
  // still fails.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "Die Anwendung lief trotz beschädigter Datenbank weiter";
  // The program must exit by itself with an error code; an end by signal does not count.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  std::stringstream err;
  err << std::ifstream(err_path).rdbuf();
  // Only the fixed beginning is compared, as the database library's own wording follows it.
  EXPECT_NE(
      err.str().find("Start der Anwendung fehlgeschlagen: Datenbank konnte nicht geöffnet werden: Datenbankfehler: "),
      std::string::npos)
      << err.str();
}

}  // namespace
