// Every view in the real window with a real seller's day: 200 buyers in a session, one of
// them with 40 items in 12 orders, titles of 80 characters, four-digit prices, long user
// and company names, places abroad. At 1024 × 700 (the window's minimum), 1280 × 720 and
// 1366 × 768 the layout is measured: nothing wider than its view, every chip in its own
// item's row, no text over another; and each view is saved as a screenshot.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/page_suite.hpp"
#include "e2e/real_day.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::kLongUser;
using parvello::e2e::seed_real_day;

// A window size in pixels. name() gives the width alone, which is enough to keep screenshots and
// messages apart as long as no two sizes share a width.
struct Size {
  int width, height;
  std::string name() const { return std::to_string(width); }
};
// The order matters: tests below pick entries 0 and 1 by index and write 1024 and 1280 into their
// screenshot names.
const Size kSizes[] = {{1024, 700}, {1280, 720}, {1366, 768}};

// The measurements of the shown view, as one JSON object of findings (empty lists: all well).
constexpr const char* kMeasure = R"JS(
  // Measured at rest: a status dot's pulse briefly overflows its dot.
  if (!document.getElementById("layout-still")) {
    const still = document.createElement("style");
    still.id = "layout-still";
    still.textContent = "*, *::before, *::after { animation: none !important; }";
    document.head.appendChild(still);
  }
  const main = document.querySelector(arguments[0] || "main");
  const box = main.getBoundingClientRect();
  const label = (e) => (e.getAttribute("data-testid") || e.tagName.toLowerCase()) + ": " + (e.textContent || "").trim().slice(0, 40);
  const visible = (r) => r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight;
  const wider = [];
  for (const e of main.querySelectorAll("*")) {
    const r = e.getBoundingClientRect();
    if (!visible(r)) continue;
    if (r.left < box.left - 1 || r.right > box.right + 1) wider.push(label(e) + " [" + Math.round(r.left) + ", " + Math.round(r.right) + "]");
  }
  const scrollsSideways = [];
  for (const e of [document.documentElement, document.body, ...main.querySelectorAll("*"), main]) {
    const style = getComputedStyle(e);
    if (e.scrollWidth > e.clientWidth + 1 && style.overflowX !== "hidden" && style.overflowX !== "clip" && style.textOverflow !== "ellipsis" && e.tagName !== "INPUT")
      scrollsSideways.push(label(e) + " " + e.scrollWidth + " > " + e.clientWidth);
  }
  // Every text's boxes against those of the other texts of the same card or row.
  const overlaps = [];
  const groups = main.querySelectorAll("[data-testid=order-card], [data-testid=customer-card], [data-testid=shipment-card], [data-testid=document-row], [data-testid=packing-rows] li, header");
  for (const g of [...groups].slice(0, 30)) {
    if (!visible(g.getBoundingClientRect())) continue;
    const walker = document.createTreeWalker(g, NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      // What a clipping ancestor (a cut name, say) hides is not drawn, so it overlaps nothing.
      let clip = {left: -1e9, right: 1e9, top: -1e9, bottom: 1e9};
      for (let e = n.parentElement; e && e !== g.parentElement; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === "visible") continue;
        const c = e.getBoundingClientRect();
        clip = {left: Math.max(clip.left, c.left), right: Math.min(clip.right, c.right), top: Math.max(clip.top, c.top), bottom: Math.min(clip.bottom, c.bottom)};
      }
      for (const raw of range.getClientRects()) {
        const r = {left: Math.max(raw.left, clip.left), right: Math.min(raw.right, clip.right), top: Math.max(raw.top, clip.top), bottom: Math.min(raw.bottom, clip.bottom)};
        if (r.right - r.left > 1 && r.bottom - r.top > 1) texts.push([n, r]);
      }
    }
    for (let i = 0; i < texts.length; i++)
      for (let j = i + 1; j < texts.length; j++) {
        const [a, ra] = texts[i], [b, rb] = texts[j];
        if (a === b) continue;
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 2 && h > 2) overlaps.push(a.textContent.trim().slice(0, 30) + " × " + b.textContent.trim().slice(0, 30));
      }
  }
  // Each chip beside its own item's title: the chip's middle within the title's line.
  const strayChips = [];
  for (const row of main.querySelectorAll("[data-testid=item-row]")) {
    const chip = row.querySelector(".sequence-chip");
    const title = row.querySelector("[title]");
    if (!chip || !title) { strayChips.push(label(row)); continue; }
    const c = chip.getBoundingClientRect(), t = title.getBoundingClientRect();
    if (!visible(c)) continue;
    const middle = (c.top + c.bottom) / 2;
    if (middle < t.top || middle > t.bottom) strayChips.push(chip.textContent + " beside " + title.textContent.slice(-6));
  }
  const title = document.querySelector("header h2");
  // The view's title whole on one line: not wrapped ("LIVE-" / "VERLAUF"), not cut, not squeezed away.
  const titleWraps = !!title && (title.getBoundingClientRect().height > parseFloat(getComputedStyle(title).lineHeight) * 1.5 ||
                                 title.scrollWidth > title.clientWidth + 1 || title.getBoundingClientRect().width < 40);
  // Every empty field's placeholder fits its field.
  const cutPlaceholders = [];
  for (const field of document.querySelectorAll("input[placeholder]")) {
    if (field.value !== "" || !visible(field.getBoundingClientRect())) continue;
    const own = getComputedStyle(field);
    const ctx = document.createElement("canvas").getContext("2d");
    // WebKit gives no computed style of ::placeholder: a field that draws it smaller says so by its class.
    ctx.font = field.classList.contains("placeholder:text-base") ? own.font.replace(/\b[\d.]+px\b/, "16px") : own.font;
    const room = field.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
    if (ctx.measureText(field.placeholder).width > room + 1) cutPlaceholders.push(field.placeholder);
  }
  return {wider: wider.slice(0, 8), scrollsSideways: scrollsSideways.slice(0, 8), overlaps: overlaps.slice(0, 8), strayChips: strayChips.slice(0, 8), cutPlaceholders, titleWraps};
)JS";

// Helpers shared by both window suites; each suite passes itself as Suite and so gets its own
// instantiation of the base. The base depends on the template parameter, so its members are not
// found by plain name: app_ is brought in with using, and start is called through LayoutSuite.
template <class Suite>
class LayoutSuite : public parvello::e2e::PageSuite<Suite> {
 protected:
  using parvello::e2e::PageSuite<Suite>::app_;

  // LargeTextWindow wraps this call in an environment variable, so whatever launches the program
  // has to stay inside it.
  static void start_on_real_day() {
    LayoutSuite::start(PARVELLO_BINARY, [](parvello::e2e::AppWorld& w) {
      parvello::e2e::seed_sender_and_tax_mode(w);
      seed_real_day(w);
    });
  }

  // Sets the window's size and waits until the page has taken it.
  static void resize(const Size& size) {
    app_->set_window_size(size.width, size.height);
    // The outer width may differ from the request by less than 40 px: for 1280, 1241 to 1319 is
    // accepted. The height is not compared. The result is not checked, so after 3 s the caller
    // goes on with the size the window has.
    app_->wait_until("return Math.abs(window.outerWidth - " + std::to_string(size.width) + ") < 40;", 3s);
    // The outer width can change before the page has laid itself out anew; the pause gives it time
    // to do so.
    std::this_thread::sleep_for(300ms);
  }

  // Measures the view (or the element `root` names) and reports every finding as a failure,
  // naming view and size.
  static void expect_clean(const std::string& where, const std::string& root = "main") {
    // root reaches the script as arguments[0] and sets the box that elements are held against.
    // Placeholders and the header's title are looked up in the whole document whatever the root
    // is.
    const json found = app_->execute(kMeasure, json::array({root})).value;
    // A root that matches nothing makes the script throw, so there is no object to read. ASSERT
    // leaves this helper alone; the calling test carries on with its next line.
    ASSERT_TRUE(found.is_object()) << where << ": " << found.dump();
    // EXPECT lets one run report the findings of each list. The script cuts most lists to eight
    // entries to keep the message readable.
    for (const char* list : {"wider", "scrollsSideways", "overlaps", "strayChips", "cutPlaceholders"})
      EXPECT_TRUE(found[list].empty()) << where << " " << list << ": " << found[list].dump(1);
    EXPECT_EQ(found["titleWraps"], false) << where << ": the view's title wraps or is cut";
  }

  // Opens the packing table at the buyer of 40 items and scans the first, so the verdict shows.
  static void pack_the_40_item_buyer() {
    // The asserts in this helper end the helper, not the test: after a failure here the caller
    // still runs its own checks, which then fail too.
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('input[aria-label=Scan]');", 10s));
    // The buyer is found by the "/40" in the button's text, the total of its items, so the count
    // of packed ones before the slash does not matter. Without such a button nothing is clicked
    // and the wait for the footer below fails.
    app_->execute(R"(
      const b = [...document.querySelectorAll('aside[aria-label=Kunden] button')].find((x) => x.textContent.includes('/40'));
      if (b) b.click();
      return null;)");
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=packing-footer]');", 10s));
    // Typed keys go to the focused element, and after the click that may be the buyer's button.
    app_->execute("document.querySelector('input[aria-label=Scan]').focus(); return null;");
    // The newline is the Enter that submits the code. This packs item 1, so a caller has to unpack
    // it again before the next scan of the same code.
    app_->type_keys("#001\n");
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=scan-result]');", 10s));
  }

  // Whether field, verdict, weight and finish button lie whole in the window, the rows
  // scrolled to their end.
  static json packing_in_window() {
    // scrollTop is clamped to its largest value, so assigning scrollHeight lands at the very end.
    // With the rows at their end, a field or footer that scrolled along with them would be out of
    // the window and show up as false.
    app_->execute(
        "const r = document.querySelector('[data-testid=packing-rows]'); r.scrollTop = r.scrollHeight; return null;");
    // An element counts as seen when its whole box lies in the window, it has a height, and its
    // content is at most 1 px wider than itself, so cut text fails as well. A missing element
    // gives false rather than an error, and the comparison in the test then names it by its key.
    return app_
        ->execute(R"(
      const seen = (css) => { const e = document.querySelector(css); if (!e) return false; const r = e.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && r.height > 0 && e.scrollWidth <= e.clientWidth + 1; };
      return {scan: seen('input[aria-label=Scan]'), verdict: seen('[data-testid=scan-result]'),
              weight: seen('#packing-weight'), finish: seen('[data-testid=packing-footer] .btn-primary')};)")
        .value;
  }
};

class LayoutWindow : public LayoutSuite<LayoutWindow> {
 protected:
  static void SetUpTestSuite() { start_on_real_day(); }
};

TEST_F(LayoutWindow, EveryViewFitsTheWindowAtEverySize) {
  // Waits for seeded data on the page, so the first view is not measured while still empty.
  ASSERT_TRUE(shows(kLongUser)) << page_text();
  // The 40-item buyer's invoice lists 12 orders.
  ASSERT_EQ(call("create_document", json{{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 2}})["ok"], true);
  // With the invoice above this makes two documents, the number the "belege" view waits for below.
  ASSERT_EQ(call("create_document", json{{"kind", "delivery_note"}, {"buyerId", 2}, {"sessionId", 2}})["ok"], true);

  // First the key handed to view(), then the name used in screenshots and messages. Key 3, the
  // packing table, has its own test because it needs an open buyer; key 6 is the settings dialog.
  const std::vector<std::pair<const char*, const char*>> views{
      {"1", "live"}, {"2", "kunden"}, {"4", "versand"}, {"5", "auswertung"}, {"7", "belege"}};
  for (const auto& size : kSizes) {
    resize(size);
    for (const auto& [key, name] : views) {
      view(key);
      // More than 50 characters of text tell a filled view from a bare frame.
      ASSERT_TRUE(app_->wait_until(
          "return !!document.querySelector('main') && document.querySelector('main').textContent.length > 50;", 10s));
      // name is a const char*, so it is wrapped in a string to compare the text and not the
      // pointer. The card is clicked just when it is collapsed: it may still be open from the
      // previous size, and a second click would close it.
      if (std::string(name) == "kunden") {
        // The 40-item buyer's card opened: its rows under the head.
        app_->execute(R"(
          const card = [...document.querySelectorAll('[data-testid=customer-card]')].find((c) => c.textContent.includes('40 Artikel'));
          const head = card && card.querySelector('button[aria-expanded]');
          if (head && head.getAttribute('aria-expanded') === 'false') head.click();
          return null;)");
      }
      // Opens the first section offering "Öffnen", so its form is measured too. If no such button
      // is shown, nothing is clicked.
      if (std::string(name) == "versand")
        app_->execute(
            "const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Öffnen'); if (b) "
            "b.click(); return null;");
      if (std::string(name) == "belege") {
        ASSERT_TRUE(
            app_->wait_until("return document.querySelectorAll('[data-testid=document-row]').length >= 2;", 10s));
      }
      // Taken before measuring, so the picture shows the page without the style that the first
      // measurement adds to stop animations.
      screenshot("layout-" + size.name() + "-" + name);
      expect_clean(std::string(name) + " @ " + size.name());
    }
  }
}

TEST_F(LayoutWindow, PackingA40ItemBuyerKeepsFieldVerdictAndFinishInTheWindow) {
  // Each round has to leave item 1 unpacked, or "#001" at the next size would meet an item that is
  // already packed.
  for (const auto& size : kSizes) {
    resize(size);
    view("3");
    pack_the_40_item_buyer();
    // Scrolled to the last row, the field, the verdict and the finish button stay in the window.
    EXPECT_EQ(packing_in_window(), json::parse(R"({"scan": true, "verdict": true, "weight": true, "finish": true})"))
        << size.name();
    screenshot("layout-" + size.name() + "-packmodus");
    expect_clean("packmodus @ " + size.name());
    // The scanned item back, for the next size.
    call("pack_set_packed", json{{"itemId", 1}, {"packed", false}});
  }
}

TEST_F(LayoutWindow, TheSettingsDialogHoldsTheFocusAndGivesItBack) {
  // The smallest size, where the dialog has the least room.
  resize(kSizes[0]);
  view("1");
  // The focus needs a known place before the dialog opens; the last check expects it back there.
  app_->execute("document.querySelector('input[aria-label=Suche]').focus(); return null;");
  view("6");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog]');", 5s));
  // Used twice: as a condition to wait for after opening, and as a plain query after each Tab.
  const std::string inside = "return document.querySelector('[role=dialog]').contains(document.activeElement);";
  EXPECT_TRUE(app_->wait_until(inside, 2s));
  for (int i = 0; i < 40; ++i) {
    app_->type_keys("\uE004");  // Tab
    // Stops at the first Tab that leaves the dialog, so the message gives the exact step: i = 0
    // reads "after 1 Tab".
    ASSERT_EQ(app_->execute(inside).value, true) << "after " << i + 1 << " Tab";
  }
  screenshot("layout-1024-einstellungen");
  // The eBay section's App-ID field beside the environment select is a field, not a sliver.
  const json field = app_->execute(R"(
    const f = document.querySelector('input[aria-label^="App ID"]');
    return f ? f.getBoundingClientRect().width : 0;)")
                         .value;
  // A missing field is reported as width 0, so this one check covers both absence and a squeezed
  // field.
  EXPECT_GT(field.get<double>(), 200) << field.dump();
  app_->key_chord({parvello::e2e::AppUnderDriver::kEscape});
  ASSERT_TRUE(app_->wait_until("return !document.querySelector('[role=dialog]');", 5s));
  // The focus must return to the element that had it before, not merely leave the dialog.
  EXPECT_EQ(app_->execute("return document.activeElement && document.activeElement.getAttribute('aria-label');").value,
            "Suche");
}

TEST_F(LayoutWindow, ThePickupFormIsGerman) {
  resize(kSizes[1]);
  view("4");
  // Either label will do: the window is shared by the suite, and the test of all views may have
  // left the form open.
  ASSERT_TRUE(
      app_->wait_until("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Öffnen' "
                       "|| b.textContent.trim() === 'Schließen');",
                       10s));
  // Clicks just when the form is closed; "Schließen" is not matched, so an open form stays open.
  app_->execute(
      "const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Öffnen'); if (b) "
      "b.click(); return null;");
  // The day is filled in by the page, so the field being there is not enough; reading too early
  // would give an empty text.
  ASSERT_TRUE(app_->wait_until(
      "const d = document.querySelector('input[aria-label=Abholtag]'); return !!d && d.value !== '';", 10s));
  const json fields = app_->execute(R"(
    return ['Abholtag', 'von', 'bis'].map((n) => { const f = document.querySelector('input[aria-label=' + n + ']'); return [f.type, f.value]; });)")
                          .value;
  // A text field shows the characters the page wrote, whereas a native date field would format
  // them by the browser's locale.
  EXPECT_EQ(fields[0][0], "text");
  // regex_match needs the whole text to fit: 30.03.2025 passes, 2025-03-30 does not.
  EXPECT_TRUE(std::regex_match(fields[0][1].get<std::string>(), std::regex(R"(\d{2}\.\d{2}\.\d{4})"))) << fields.dump();
  EXPECT_EQ(fields[1], json::parse(R"(["text", "09:00"])"));
  EXPECT_EQ(fields[2], json::parse(R"(["text", "17:00"])"));
  screenshot("layout-1280-abholung");
}

// The same day with 150 % text (GDK_DPI_SCALE=1.5) in a 1280 × 800 window, as on a small
// laptop screen: the page is 853 CSS px wide and 533 high. Every view fits without a
// sideways scroll, the session select stays on screen, the buyer's name in the packing
// table wraps between its parts, and the finish button is whole.
class LargeTextWindow : public LayoutSuite<LargeTextWindow> {
 protected:
  // The scale has to be in the environment before start_on_real_day launches anything; setting it
  // on a running window would change nothing.
  static void SetUpTestSuite() {
    // Only this suite's program: the driver and the window inherit it at their start.
    setenv("GDK_DPI_SCALE", "1.5", 1);
    start_on_real_day();
    // Removed again so that suites started later in the same process get text of normal size.
    unsetenv("GDK_DPI_SCALE");
  }

  // The session select whole inside the window.
  static bool session_select_on_screen() {
    // The width limit rejects a select squeezed to a sliver, which could still lie inside the
    // window. Comparing the JSON value with true also turns an answer that is not a boolean into
    // false.
    return app_->execute(R"(
      const s = document.querySelector('select[aria-label=Session]');
      if (!s) return false;
      const r = s.getBoundingClientRect();
      return r.width > 40 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;)")
               .value == true;
  }
};

TEST_F(LargeTextWindow, EveryViewFitsA1280By800ScreenWithoutSidewaysScroll) {
  ASSERT_TRUE(shows(kLongUser)) << page_text();
  resize({1280, 800});
  // Proves that the scale took effect: 1280 / 1.5 is about 853, below 900, while unscaled text
  // would leave about 1280. Without this check the test could pass at normal size and show nothing
  // about large text.
  ASSERT_TRUE(app_->wait_until("return innerWidth < 900;", 5s))
      << "Die Textgröße kam nicht an: " << app_->execute("return innerWidth;").value.dump();
  const std::vector<std::pair<const char*, const char*>> views{
      {"1", "live"}, {"2", "kunden"}, {"4", "versand"}, {"5", "auswertung"}, {"7", "belege"}};
  for (const auto& [key, name] : views) {
    view(key);
    ASSERT_TRUE(app_->wait_until("return document.querySelector('main').textContent.length > 50;", 10s));
    screenshot(std::string("grosse-schrift-") + name);
    expect_clean(std::string(name) + " @ 150 %");
    // EXPECT, so one view without its select does not hide the results of the views after it.
    EXPECT_TRUE(session_select_on_screen()) << name;
  }
}

TEST_F(LargeTextWindow, ThePackingTableKeepsNameFieldVerdictAndFinishWhole) {
  resize({1280, 800});
  view("3");
  // Leaves item 1 packed and its verdict on screen, which packing_in_window needs for "verdict" to
  // be true.
  pack_the_40_item_buyer();
  EXPECT_EQ(packing_in_window(), json::parse(R"({"scan": true, "verdict": true, "weight": true, "finish": true})"));
  EXPECT_TRUE(session_select_on_screen());
  // The name in the head box breaks between its parts, never a few letters a line.
  const json name = app_->execute(R"(
    const e = [...document.querySelectorAll('section span')].find((x) => x.textContent === arguments[0] && x.querySelector('wbr'));
    if (!e) return null;
    const lines = Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
    return {lines, perLine: e.textContent.length / Math.max(lines, 1)};)",
                                  json::array({kLongUser}))
                        .value;
  // null means that no span holds exactly this name together with a wbr, the element that marks
  // where a line may break.
  ASSERT_TRUE(name.is_object()) << name.dump();
  // Lines are the box's height divided by the line height, rounded: 48 px at 24 px gives 2.
  EXPECT_LE(name["lines"].get<int>(), 3) << name.dump();
  EXPECT_GE(name["perLine"].get<double>(), 12) << name.dump();
  screenshot("grosse-schrift-packmodus");
  expect_clean("packmodus @ 150 %");
  // Unpacks the scanned item, since the window and its data are shared with the suite's other
  // tests.
  call("pack_set_packed", json{{"itemId", 1}, {"packed", false}});
}

TEST_F(LargeTextWindow, TheSettingsDialogFitsWithoutSidewaysScroll) {
  resize({1280, 800});
  view("1");
  view("6");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog]');", 5s));
  // The texts are matched as parts of the category buttons' labels and also name the screenshots.
  for (const char* category : {"eBay", "Versand", "Belege"}) {
    // The script returns whether the button was found, so a renamed category fails here by name
    // instead of the previous section being measured twice.
    ASSERT_EQ(app_->execute(R"(
      const b = [...document.querySelectorAll('nav[aria-label=Kategorien] button')].find((x) => x.textContent.includes(arguments[0]));
      if (b) b.click();
      return !!b;)",
                            json::array({category}))
                  .value,
              true)
        << category;
    // Gives the chosen section time to replace the previous one before it is pictured and
    // measured.
    std::this_thread::sleep_for(300ms);
    screenshot(std::string("grosse-schrift-einstellungen-") + category);
    // The dialog is the root here, so its own edges are the limit and not those of the view behind
    // it.
    expect_clean(std::string("Einstellungen ") + category + " @ 150 %", "[role=dialog]");
  }
  // Closes the dialog so that it does not cover the view for whatever runs next in this window.
  app_->key_chord({parvello::e2e::AppUnderDriver::kEscape});
}

}  // namespace
