// The page's shell in the real window on the real core: fonts from the scheme, the
// content policy as the page meets it, keys, sessions, and screenshots of what a seller sees.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/window_suite.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppUnderDriver;
using parvello::e2e::screenshot_path;

// Runs scripts and key presses in the application's real window and compares what the page then
// shows with fixed German texts and with the core's answers fetched through `call`. The window is
// started once for the suite, so the tests share one page and one database and depend on their
// order. The empty-database test has to come before the one that seeds demo data, and that test
// restarts the binary and removes its data again.
class ShellWindow : public parvello::e2e::WindowSuite<ShellWindow> {
 protected:
  static void SetUpTestSuite() { start(PARVELLO_BINARY); }

  // Dumping the selector as JSON turns it into a quoted script literal, so quotes or brackets
  // inside it cannot break the script. The element need not be there yet: the wait goes on for up
  // to 10 s.
  static bool shown(const std::string& css) {
    return app_->wait_until("return !!document.querySelector(" + json(css).dump() + ");", 10s);
  }
  // Reads the heading once, without waiting. The placeholder turns a missing heading into a
  // readable mismatch in the caller's comparison.
  static std::string title() { return app_->text("header h2").value_or("(kein Titel)"); }
  // A screenshot that cannot be written marks the test as failed but lets it run on.
  static void screenshot(const std::string& name) {
    if (auto e = app_->screenshot(screenshot_path(name))) ADD_FAILURE() << *e;
  }
};

// The Latin check must come first: the second script calls `load()` on every face, after which the
// status would no longer tell which files the text itself had asked for.
TEST_F(ShellWindow, EveryFontLoadsFromTheSchemeAndLatinMonoTextLoadsOnlyLatinFiles) {
  ASSERT_TRUE(shown("nav[aria-label=Ansichten]"));
  // Latin mono text (German, digits, the euro sign) loads only the Latin faces.
  auto latin = app_->execute_async(R"(
    const probe = document.createElement("span");
    probe.style.fontFamily = "IBM Plex Mono";
    probe.style.fontWeight = "600";
    probe.textContent = "#007 · 1.234,50 € · Größe";
    document.body.appendChild(probe);
    await document.fonts.ready;
    await new Promise(r => setTimeout(r, 300));
    await document.fonts.ready;
    probe.remove();
    return [...document.fonts].filter(f => f.family.includes("Plex") && f.status !== "unloaded")
        .map(f => f.weight + " " + f.status + " " + f.unicodeRange);)");
  ASSERT_EQ(latin.status, 200) << latin.error();
  // An empty list would let the loop below pass without checking a single face.
  ASSERT_FALSE(latin.value.empty()) << "Keine Mono-Schrift geladen";
  for (const auto& face : latin.value) {
    const std::string f = face.get<std::string>();
    // Each entry reads like "600 loaded U+0-ff,…", so this one search covers both the status and
    // the start of the range. A face that ended in an error fails here just as one from another
    // range does.
    EXPECT_NE(f.find(" loaded U+0-ff,"), std::string::npos) << "nicht die Latin-Datei: " << f;
  }
  // Every face of the three families loads from the scheme: 9 + 9 + 15.
  auto all = app_->execute_async(R"(
    const faces = [...document.fonts];
    const failed = await Promise.all(faces.map(f => f.load().then(() => null, e => f.family + " " + f.weight + " " + String(e))));
    return {faces: faces.length, failed: failed.filter(r => r !== null)};)");
  // Each rejected load is turned into a text, so one broken face does not end `Promise.all` early
  // and the dump names all that failed.
  ASSERT_EQ(all.status, 200) << all.error();
  // The count catches a face missing from the stylesheet, which the list of failures could not
  // show.
  EXPECT_EQ(all.value["faces"], 33) << all.value.dump();
  EXPECT_EQ(all.value["failed"], json::array()) << all.value.dump();
  // The font files come from the app's own scheme.
  auto served = app_->execute_async(R"(
    const css = [...document.styleSheets].flatMap(s => [...s.cssRules]).filter(r => r instanceof CSSFontFaceRule)
        .map(r => r.style.getPropertyValue("src"));
    const urls = css.join(" ").match(/url\([^)]*\)/g) || [];
    const response = await fetch(new URL(urls[0].slice(4, -1).replace(/["']/g, ""), location.href));
    return {count: urls.length, status: response.status, type: response.headers.get("Content-Type")};)");
  ASSERT_EQ(served.status, 200) << served.error();
  // This is the status of the page's own `fetch` of the first font address, while the assertion
  // before it concerns the driver's call.
  EXPECT_EQ(served.value["status"], 200) << served.value.dump();
  EXPECT_GT(served.value["count"].get<int>(), 0);
}

TEST_F(ShellWindow, ThePageLivesInsideTheContentPolicy) {
  auto r = app_->execute_async(R"(
    const seen = {};
    try { seen.eval = eval("1 + 1"); } catch (e) { seen.eval = "verweigert"; }
    try { seen.fn = new Function("return 2")(); } catch (e) { seen.fn = "verweigert"; }
    window.__injected = false;
    const s = document.createElement("script");
    s.textContent = "window.__injected = true;";
    document.body.appendChild(s);
    const b = document.createElement("button");
    b.setAttribute("onclick", "window.__handler = true");
    document.body.appendChild(b);
    b.click();
    const d = document.createElement("div");
    d.setAttribute("style", "width: 123px");
    document.body.appendChild(d);
    await new Promise(r => setTimeout(r, 200));
    seen.injected = window.__injected;
    seen.handler = window.__handler === true;
    seen.styleWidth = d.getBoundingClientRect().width;
    s.remove(); b.remove(); d.remove();
    return seen;)");
  ASSERT_EQ(r.status, 200) << r.error();
  // Without the policy `eval` would give 2 here, and both flags would be true. The width of 123
  // shows the other side: a style attribute set by script still takes effect.
  EXPECT_EQ(r.value, json({{"eval", "verweigert"},
                           {"fn", "verweigert"},
                           {"injected", false},
                           {"handler", false},
                           {"styleWidth", 123}}));
}

TEST_F(ShellWindow, TheRelaysQrCodeShowsAsAPictureFromADataAddress) {
  // The relay registration runs a few seconds after start; the phone scan needs its token.
  auto session = call("scan_session_start", json::object());
  // A first call that succeeded is not repeated. Otherwise each round pauses 100 ms and overwrites
  // `session`, so the assertion below prints the latest refusal.
  parvello::testing_support::wait_until([&] {
    if (session["ok"] == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session = call("scan_session_start", json::object());
    return session["ok"] == true;
  });
  ASSERT_EQ(session["ok"], true) << session.dump();
  const std::string svg = session["value"]["svg"].get<std::string>();
  ASSERT_NE(svg.find("<svg"), std::string::npos) << svg;
  // The form the page's picture block uses: an <img> from a data address, never markup.
  auto r = app_->execute_async(R"(
    const img = document.createElement("img");
    img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(arguments[0]);
    document.body.appendChild(img);
    await img.decode().catch(() => {});
    const size = {width: img.naturalWidth, height: img.naturalHeight};
    img.remove();
    return size;)",
                               json::array({svg}));
  ASSERT_EQ(r.status, 200) << r.error();
  // The script swallows a failed `decode()`, and a broken picture then reports a width of 0. This
  // check is needed beside the next one, because 0 by 0 would also count as square.
  EXPECT_GT(r.value["width"].get<int>(), 0) << r.value.dump();
  EXPECT_EQ(r.value["width"], r.value["height"]) << r.value.dump();
  call("scan_session_stop", {{"url", session["value"]["url"]}});
}

TEST_F(ShellWindow, AnEmptyDatabaseShowsNoSessionAndTheEmptyViews) {
  ASSERT_TRUE(shown("nav[aria-label=Ansichten]"));
  EXPECT_EQ(title(), "LIVE-VERLAUF");
  // Comparing the whole list also proves that the placeholder is the only option.
  EXPECT_EQ(
      app_->execute("return [...document.querySelector('select[aria-label=Session]').options].map(o => o.text);").value,
      json::array({"Keine Session"}));
  const std::string sidebar = app_->text("aside").value_or("");
  for (const char* part :
       {"PARVELLO", "MEILENSTEIN 7", "Live-Verlauf", "Nach Kunde", "Packmodus", "Versand", "Auswertung", "Belege",
        "Einstellungen", "KANÄLE", "Alle Daten bleiben lokal auf diesem Gerät."})
    EXPECT_NE(sidebar.find(part), std::string::npos) << part << " in " << sidebar;
  screenshot("shell-leer");
}

TEST_F(ShellWindow, KeysSwitchViewsFromTheSearchFieldAndToggleTheSettings) {
  ASSERT_TRUE(shown("input[aria-label=Suche]"));
  app_->send_keys("input[aria-label=Suche]", "anna");
  app_->key_chord({AppUnderDriver::kControl, "2"});
  EXPECT_EQ(title(), "NACH KUNDE");
  app_->key_chord({AppUnderDriver::kControl, "3"});
  EXPECT_EQ(title(), "PACKMODUS");
  app_->key_chord({AppUnderDriver::kControl, "1"});
  // Had the shortcuts typed their digits into the field, it would now hold something like
  // "anna231". The text also has to outlive the changes of view.
  EXPECT_EQ(app_->execute("return document.querySelector('input[aria-label=Suche]').value;").value, "anna");

  app_->key_chord({AppUnderDriver::kControl, "6"});
  ASSERT_TRUE(shown("[role=dialog][aria-label=Einstellungen]"));
  screenshot("shell-einstellungen");
  app_->key_chord({AppUnderDriver::kControl, "6"});
  EXPECT_TRUE(app_->wait_until("return !document.querySelector('[role=dialog]');", 5s));
  // Opened a third time because the second press closed it: Escape needs a dialog of its own to
  // close.
  app_->key_chord({AppUnderDriver::kControl, "6"});
  ASSERT_TRUE(shown("[role=dialog]"));
  app_->key_chord({AppUnderDriver::kEscape});
  EXPECT_TRUE(app_->wait_until("return !document.querySelector('[role=dialog]');", 5s));
  // Four backspaces for the four letters of "anna", which leaves the field empty for the tests
  // that follow in the same window.
  app_->send_keys("input[aria-label=Suche]", "\uE003\uE003\uE003\uE003");  // Backspace: as typed, so the page sees it
  EXPECT_EQ(app_->execute("return document.querySelector('input[aria-label=Suche]').value;").value, "");
}

TEST_F(ShellWindow, DemoDataFillTheSelectorAndStayAfterARestart) {
  ASSERT_EQ(call("seed_demo_data", json::object())["ok"], true);
  // The seeding went through `call`, so the test raises the event itself to make the page read its
  // sessions again.
  app_->execute("window.__parvelloEvent('orders-updated', null); return null;");
  EXPECT_TRUE(app_->wait_until(
      "const s = document.querySelector('select[aria-label=Session]'); return s.options[0].text === 'Demo-Stream';",
      10s));
  EXPECT_EQ(
      app_->execute("return [...document.querySelector('select[aria-label=Session]').options].map(o => o.text);").value,
      json::array({"Demo-Stream"}));
  // The selector shows the new session before its orders have been read.
  EXPECT_TRUE(
      app_->wait_until("return document.querySelector('header').textContent.includes('12 Bestellungen945,00\u00a0€');",
                       parvello::testing_support::kHangBound));
  const std::string header =
      app_->execute("return document.querySelector('header').textContent;").value.get<std::string>();
  EXPECT_NE(header.find("12 Bestellungen945,00\u00a0€"), std::string::npos) << header;
  // These are the texts a script produces when a missing or unformatted value is put into a
  // string.
  for (const char* bad : {"undefined", "NaN", "null", "[object"})
    EXPECT_EQ(header.find(bad), std::string::npos) << header;
  screenshot("shell-demo");

  ASSERT_FALSE(world_->restart(PARVELLO_BINARY).has_value());
  // The reloaded page may not have built the selector yet, so the script checks that it exists
  // before reading its options.
  ASSERT_TRUE(
      app_->wait_until("const s = document.querySelector('select[aria-label=Session]'); return !!s && "
                       "s.options[0].text === 'Demo-Stream';",
                       10s));
  // Takes the demo data out again, so the shared database does not keep the session for later
  // tests.
  EXPECT_EQ(call("remove_demo_data", json::object())["ok"], true);
  app_->execute("window.__parvelloEvent('orders-updated', null); return null;");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('select[aria-label=Session]').options[0].text === 'Keine Session';", 10s));
}

TEST_F(ShellWindow, NothingReachesBeyondLoopback) {
  // The relay the app keeps its push stream with is the fake one.
  EXPECT_TRUE(world_->relay().wait_for_streams_opened(1, 10s)) << "Kein Push-Strom zum Relay auf 127.0.0.1";
  // Resource entries cover the document now loaded. Those under the app's own scheme are dropped,
  // so whatever is left was fetched from elsewhere.
  auto r = app_->execute(
      "return performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('parvello://'));");
  EXPECT_EQ(r.value, json::array()) << r.value.dump();
}

}  // namespace
