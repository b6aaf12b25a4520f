/*
 * Drives the shell's built-in commands through dispatch, with a recording app in place of the
 * window and a fake feed in place of the update server. Most tests go through call, which turns
 * the callback answer into a value that can be compared. A successful restart replaces the running
 * process, so those cases run in a death-test child, and a small shell script stands in for the
 * new program and reports by its exit code. Work under way is modelled by a runtime task or by a
 * mark in in_flight, and the script checks a marker file to tell whether the restart waited for
 * it.
 */
#include "platform/builtins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "config/app_config.hpp"
#include "fakes/fake_update_feed.hpp"
#include "secrets/secrets.hpp"
#include "shipping/in_flight.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::FakeUpdateFeed;
using testing_support::MinisignKey;
using testing_support::RecordingApp;
using testing_support::TempDir;

namespace {

// When handled is false, dispatch did not take the name and the other fields mean nothing.
// Otherwise value holds the parsed result if ok is true, and the error text as a JSON string if
// not.
struct Answer {
  bool handled = false;
  bool ok = false;
  Json value;
};

Answer call(platform::Builtins& b, app::AppHandle& app, std::string_view name,
            nlohmann::json args = nlohmann::json::object()) {
  // Shared with the callback, because an answer that comes after the time limit below must still
  // find a live promise.
  auto done = std::make_shared<std::promise<Answer>>();
  Answer a;
  a.handled = b.dispatch(app, name, commands::Payload{std::move(args)}, [done](bool ok, std::string text) {
    // Only a successful answer is JSON; an error is plain German text, which the parser would
    // reject.
    done->set_value({true, ok, ok ? Json::parse(text) : Json(text)});
  });
  // No answer is awaited for a name that was not taken; waiting would only use up the time limit.
  if (!a.handled) return a;
  auto f = done->get_future();
  // A lost answer becomes a failed Answer instead of a test that hangs.
  if (f.wait_for(testing_support::kHangBound) != std::future_status::ready) return {true, false, "keine Antwort"};
  return f.get();
}

std::string read_all(const std::filesystem::path& p) {
  // A file that is missing reads as an empty string, so the comparison in the test reports it.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Builtins, OnlyTheFourGrantedAnswer) {
  RecordingApp app;
  const auto config = config::generate_context();
  EXPECT_EQ(config.grants, (std::vector<std::string>{"app.version", "updater.check", "updater.download_and_install",
                                                     "process.restart"}));
  platform::Builtins builtins(config, {});
  auto v = call(builtins, app, "app.version");
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.value, "0.1.7");
  // These names are close to granted ones, and updater.download is even the beginning of
  // updater.download_and_install, so the match has to cover the whole name. A refused name still
  // counts as handled: the answer is the refusal, and the name is not passed on as an ordinary
  // command, unlike recent_log below.
  for (const char* refused : {"updater.install", "updater.download", "process.exit", "opener.open_url",
                              "webview.internal_toggle_devtools", "window.title", "app.name"}) {
    auto r = call(builtins, app, refused);
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.ok) << refused;
    EXPECT_EQ(r.value, "Shell-Befehl „" + std::string(refused) + "“ ist für dieses Fenster nicht freigegeben");
  }
  EXPECT_FALSE(call(builtins, app, "recent_log").handled) << "commands are not built-ins";
  // The version is a number here instead of a string, so the granted command ends with an error.
  auto bad = call(builtins, app, "updater.download_and_install", {{"version", 8}});
  EXPECT_FALSE(bad.ok);
}

TEST(Builtins, ConfigurationHoldsIdentityFeedKeyAndIcon) {
  const auto c = config::generate_context();
  EXPECT_EQ(c.package_name, "parvello");
  EXPECT_EQ(c.description, "Live-Shopping-Verkäufe sofort etikettieren, nach Kunde gruppieren und versenden");
  EXPECT_EQ(c.updater.endpoint, "https://relay.parvello.app/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  // The icon is 32 by 32 pixels of four bytes, 4096 in all, with alpha as the last byte of a
  // pixel. The middle pixel's alpha is at (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(c.icon.size(), 4096u);
  EXPECT_FALSE(c.dev_build);
  // Opaque in the middle, clear in the rounded corner.
  EXPECT_EQ(c.icon[(16 * 32 + 16) * 4 + 3], 0xff);
  // Index 3 is the alpha of the very first pixel, the top left corner.
  EXPECT_EQ(c.icon[3], 0);
}

TEST(Builtins, CheckAndInstallFromTheFeedWithProgressEvents) {
  RecordingApp app;
  TempDir dir;
  FakeUpdateFeed feed;
  MinisignKey maker;
  const auto installed = dir.path() / "parvello";
  std::ofstream(installed) << "alt";
  ::chmod(installed.c_str(), 0755);
  const auto staged = dir.path() / "neu";
  // The same bytes as those served under "p" below, so a signature made over this file also fits
  // the download.
  std::ofstream(staged) << "neue Version";
  feed.serve("p", "neue Version");
  // The version stands both in the feed entry and in the text given to the signature, and the two
  // agree.
  feed.script_feed(200, Json{{"version", "0.1.8"},
                             {"notes", "Besser"},
                             {"url", feed.file_url("p")},
                             {"signature", maker.sign(staged, "version:0.1.8")}}
                            .dump());
  auto config = config::generate_context();
  // The signature comes from the test's own key pair, so the configured public key has to be
  // replaced before Builtins is built from this config.
  config.updater.pubkey = maker.public_key_base64();
  platform::Builtins builtins(config, {installed, {"parvello"}}, feed.endpoint());

  auto check = call(builtins, app, "updater.check", {{"timeoutMs", 5000}});
  ASSERT_TRUE(check.ok) << check.value;
  // The feed's notes come back as body, and the date the feed leaves out comes back as null.
  EXPECT_EQ(check.value, Json({{"version", "0.1.8"}, {"date", nullptr}, {"body", "Besser"}}));
  auto install = call(builtins, app, "updater.download_and_install", {{"version", "0.1.8"}});
  ASSERT_TRUE(install.ok) << install.value;
  EXPECT_TRUE(install.value.is_null());
  // The old content "alt" was replaced at the installed path itself, which is also the path a
  // restart starts.
  EXPECT_EQ(read_all(installed), "neue Version");
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  // All stages share one event name; the "event" member of the payload tells them apart.
  for (const auto& e : events) EXPECT_EQ(e.name, "updater-progress");
  EXPECT_EQ(events.front().payload["event"], "Started");
  EXPECT_EQ(events.back().payload["event"], "Finished");
}

TEST(BuiltinsDeathTest, RestartExecsTheInstalledPathWithTheOriginalArguments) {
  // In this style the child starts the test program afresh instead of only forking, so threads of
  // the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start, so the fixture's folder must not be a fresh random one.
  const auto dir = std::filesystem::temp_directory_path() / "parvello-restart-fixture";
  std::filesystem::create_directories(dir);
  const auto fixture = dir / "parvello";
  const auto out = dir / "args.txt";
  // Writes one argument per line and ends with 7, which cannot be mistaken for the 1 of a failed
  // exec.
  std::ofstream(fixture) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << "'\nexit 7\n";
  ::chmod(fixture.c_str(), 0755);
  auto restart = [&] {
    RecordingApp app;
    // The first entry is the program's own name, which "$@" leaves out, so two lines are expected.
    // The blank in the last one shows that arguments are passed on whole and not split again.
    platform::Builtins builtins(config::generate_context(), {fixture, {"parvello", "--automation", "zwei Worte"}});
    call(builtins, app, "process.restart");
    std::exit(1);  // only reached when exec failed
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(7), "");
  // The child's script wrote this file; the parent finds it because both use the same fixed
  // folder.
  EXPECT_EQ(read_all(out), "--automation\nzwei Worte\n");
  std::filesystem::remove_all(dir);
}

// A purchase or print running when the seller restarts after an update ends and is stored
// before the new program starts; a background loop waiting for its next turn ends at once.
TEST(BuiltinsDeathTest, RestartWaitsForRunningWorkBeforeTheNewProgramStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = std::filesystem::temp_directory_path() / "parvello-restart-after-work";
  // A marker left by an earlier broken run would let the script end with 7 although no work was
  // done.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto fixture = dir / "parvello";
  const auto marker = dir / "purchase-recorded";
  // The new program finds the work's record or says it is missing by its exit code.
  std::ofstream(fixture) << "#!/bin/sh\n[ -f '" << marker.string() << "' ] && exit 7\nexit 8\n";
  ::chmod(fixture.c_str(), 0755);
  auto restart = [&] {
    RecordingApp app;
    app.runtime().spawn_loop("loop", [&app] {
      // Sleeps for an hour per turn and ends when sleep_for returns false. A restart that waited
      // for the next turn would not finish within any useful time.
      while (app.runtime().sleep_for(std::chrono::hours(1))) {
      }
    });
    std::promise<void> begun;
    app.runtime().spawn("purchase", [&] {
      begun.set_value();
      // Keeps the work running well past the restart call, so a restart that did not wait would
      // start the script before the marker exists and end with 8.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      // The work still needs the database while the restart waits, so the restart must not hold it
      // during that time. The marker comes last and therefore stands for a finished insert.
      auto g = app.db().lock();
      g->exec("INSERT INTO settings (key, value) VALUES ('probe', '1')");
      std::ofstream(marker) << "1";
    });
    begun.get_future().wait();  // the work is under way when the restart is asked for
    platform::Builtins builtins(config::generate_context(), {fixture, {"parvello"}});
    call(builtins, app, "process.restart");
    std::exit(1);  // only reached when exec failed
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(7), "");
  std::filesystem::remove_all(dir);
}

namespace {

// Waits until the restart has said what it waits for; its text, empty when it never did.
std::string waiting_text(RecordingApp& app) {
  std::string text;
  // Looks through all events recorded so far on each try, so an event sent before the first look
  // is found too.
  testing_support::wait_until([&] {
    for (const auto& e : app.events())
      if (e.name == "restart-waiting") {
        text = e.payload["text"].get<std::string>();
        return true;
      }
    return false;
  });
  return text;
}

// A script in place of the new program: it ends with 7 when `marker` holds `expected`.
std::filesystem::path new_program(const std::filesystem::path& dir, const std::filesystem::path& marker,
                                  const std::string& expected) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto fixture = dir / "parvello";
  // With -F the expected text is compared literally, so its dots are no patterns. A marker that
  // does not exist makes grep fail quietly, and the script ends with 8.
  std::ofstream(fixture) << "#!/bin/sh\ngrep -qF '" << expected << "' '" << marker.string()
                         << "' 2>/dev/null && exit 7\nexit 8\n";
  ::chmod(fixture.c_str(), 0755);
  return fixture;
}

}  // namespace

// A label purchase running when the seller restarts after an update: the restart says what
// still runs, and the new program starts only once the purchase has ended.
TEST(BuiltinsDeathTest, RestartSaysWhatRunsAndWaitsUntilThePurchaseHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = std::filesystem::temp_directory_path() / "parvello-restart-in-flight";
  const auto marker = dir / "told";
  const auto fixture = new_program(
      dir, marker,
      "Der Neustart wartet, bis das fertig ist: Labelkauf für Sendung 7. Parvello startet danach von selbst neu — "
      "bitte so lange nicht beenden.");
  auto restart = [&] {
    RecordingApp app;
    auto mark = app.in_flight().try_acquire(shipping::shipment_key(7), "Labelkauf für Sendung 7");
    // The purchase ends only after the seller was told; a restart that did not wait would
    // start the new program before the marker exists.
    std::thread purchase([&app, &marker, held = std::move(mark)]() mutable {
      const std::string told = waiting_text(app);
      std::ofstream(marker) << told;
      // The stream above is a temporary, closed and written out at the end of its statement, so
      // the marker is complete before the mark is given back and the restart may go on.
      held.reset();
    });
    // A successful restart never returns here, so there is no later point at which to join the
    // thread.
    purchase.detach();
    platform::Builtins builtins(config::generate_context(), {fixture, {"parvello"}});
    call(builtins, app, "process.restart");
    std::exit(1);  // only reached when exec failed
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(7), "");
  std::filesystem::remove_all(dir);
}

// The seller does not want to wait: a second restart with "now" lets the waiting one go ahead.
TEST(BuiltinsDeathTest, RestartNowGoesAheadWhileAPurchaseStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = std::filesystem::temp_directory_path() / "parvello-restart-now";
  const auto marker = dir / "told";
  const auto fixture = new_program(dir, marker, "Labelkauf für Sendung 7");
  auto restart = [&] {
    RecordingApp app;
    auto mark = app.in_flight().try_acquire(shipping::shipment_key(7), "Labelkauf für Sendung 7");
    platform::Builtins builtins(config::generate_context(), {fixture, {"parvello"}});
    // Sent without call, which would block until its time limit, as the mark is held throughout.
    // An answer would mean that this restart ended without starting the new program, so it ends
    // the child with 1.
    builtins.dispatch(app, "process.restart", commands::Payload{}, [](bool, std::string) { std::exit(1); });
    std::ofstream(marker) << waiting_text(app);
    // The mark is still held here, so only the "now" argument can let the new program start.
    call(builtins, app, "process.restart", {{"now", true}});
    std::this_thread::sleep_for(testing_support::kHangBound);
    std::exit(1);  // only reached when exec failed or never came
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(7), "");
  std::filesystem::remove_all(dir);
}

TEST(Builtins, ARestartWaitingWhenTheWindowClosesIsDroppedAndSaysSo) {
  TempDir dir;
  const auto fixture = dir.path() / "parvello";
  std::ofstream(fixture) << "#!/bin/sh\nexit 7\n";
  ::chmod(fixture.c_str(), 0755);
  RecordingApp app;
  // Held to the end of the test, so the restart cannot go ahead; if it did, the script would
  // replace the whole test program.
  auto mark = app.in_flight().try_acquire(shipping::shipment_key(7), "Labelkauf für Sendung 7");
  platform::Builtins builtins(config::generate_context(), {fixture, {"parvello"}});
  auto answer = std::make_shared<std::promise<Answer>>();
  builtins.dispatch(app, "process.restart", commands::Payload{}, [answer](bool ok, std::string text) {
    answer->set_value({true, ok, Json(text)});
  });
  // Makes sure the restart is really waiting before the shutdown below; otherwise a different path
  // would be tested.
  ASSERT_NE(waiting_text(app), "");
  EXPECT_FALSE(call(builtins, app, "process.restart", {{"now", "ja"}}).ok) << "a wrong argument is refused";
  // The purchase mark is still held, so it is the shutdown and not the end of the purchase that
  // settles the waiting restart.
  ASSERT_TRUE(app.runtime().shutdown(testing_support::kHangBound));
  auto f = answer->get_future();
  ASSERT_EQ(f.wait_for(testing_support::kHangBound), std::future_status::ready);
  const Answer a = f.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Neustart entfällt: Parvello wird gerade beendet.");
}

TEST(Builtins, AFailedRestartIsAGermanErrorAndFreesTheDatabase) {
  RecordingApp app;
  platform::Builtins builtins(config::generate_context(), {"/gibt/es/nicht/parvello", {"parvello"}});
  auto r = call(builtins, app, "process.restart");
  ASSERT_FALSE(r.ok);
  // Only the beginning and the end are compared; the reason in the parentheses is left open.
  EXPECT_TRUE(r.value.get<std::string>().starts_with("Neustart fehlgeschlagen (")) << r.value;
  EXPECT_TRUE(r.value.get<std::string>().ends_with("): /gibt/es/nicht/parvello")) << r.value;
  auto g = app.db().lock();  // not left locked
}

TEST(Builtins, AKeychainEntryIsFoundUnderTheBundleIdentifier) {
  ASSERT_TRUE(secrets::set_secret("sendcloud_secret_key", "geheim-42").has_value());
  // Asks through a separate program, so the entry is checked by its service and account attributes
  // and not by the same code that stored it.
  FILE* p = ::popen("secret-tool lookup service de.quorvex.parvello account sendcloud_secret_key", "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), "geheim-42");
  EXPECT_EQ(config::generate_context().identifier, "de.quorvex.parvello");
  // Takes the test entry out again so that it does not stay in the keyring.
  ASSERT_TRUE(secrets::delete_secret("sendcloud_secret_key").has_value());
}
