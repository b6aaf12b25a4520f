// The packing table by scanner and keyboard alone, in the real window with a real seller's
// day: a USB scanner's code (typed through the display's keyboard at 10 ms a key, as the
// scanner and xdotool type) never presses a focused button and never stays in another
// field, it is packed or refused in words; Tab walks the packing table; a buyer is finished
// by keyboard and the next parcel's first scan opens its own buyer; a screen reader hears a
// new sale; the customer cards' buttons stand in the accessibility tree. One window for the
// suite; the tests run in order on the same data.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "e2e/page_suite.hpp"
#include "e2e/real_day.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_ebay.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::e2e::kLongUser;
using parvello::testing_support::CupsScheduler;

constexpr const char* kLabelQueue = "tastatur-etiketten";

// The session of the day's 200 buyers (numbers 1 to 40 are buyer 1's, 41 is buyer 2's).
constexpr int kDay = 2;

class KeyboardWindow : public parvello::e2e::PageSuite<KeyboardWindow> {
 protected:
  static void SetUpTestSuite() {
    // Labels go to a private queue that keeps what it receives.
    cups_ = parvello::e2e::scheduler_with_queue(kLabelQueue);
    start(PARVELLO_BINARY, [](AppWorld& w) {
      if (cups_) w.set_setting("printer_item_label", kLabelQueue);
      parvello::e2e::seed_sender_and_tax_mode(w);
      parvello::e2e::seed_real_day(w);
    });
  }

  // What has the keyboard focus: its name, its text or its tag.
  static std::string active() {
    const auto r = app_->execute(R"(
      const e = document.activeElement;
      if (!e || e === document.body) return "body";
      if (e.id === "packing-weight") return "Gewicht";
      return e.getAttribute("aria-label") || e.textContent.trim().slice(0, 40) || e.tagName;)");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  // Types a code and its Enter as the scanner does.
  static void scan(const std::string& code) {
    if (auto e = app_->scan_keys(code + "\n")) FAIL() << *e;
  }
  static std::string refusal() {
    const auto r =
        app_->execute("const e = document.querySelector('[data-testid=scan-refusal]'); return e ? e.textContent : '';");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  static bool refused(const std::string& code) {
    return app_->wait_until(
        "const e = document.querySelector('[data-testid=scan-refusal]'); return !!e && "
        "e.parentElement.getAttribute('aria-live') === 'assertive' && e.textContent.startsWith('Scan nicht angenommen "
        "— „" +
            code + "“');",
        10s);
  }
  static std::string verdict() {
    const auto r =
        app_->execute("const e = document.querySelector('[data-testid=scan-result]'); return e ? e.textContent : '';");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  static long long print_jobs() {
    // An answer of the core means every command sent before it is done.
    call("print_queue_stats", json::object());
    SQLite::Database db(world_->database().string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM print_jobs").getInt64();
  }
  // The items of one buyer of the day, as the core lists them.
  static json items_of(int buyer) {
    const json groups = call("list_customer_groups", {{"sessionId", kDay}})["value"];
    for (const auto& g : groups)
      if (g["buyer_id"] == buyer) return g["items"];
    return json::array();
  }
  static int packed_of(int buyer) {
    int n = 0;
    for (const auto& i : items_of(buyer)) n += i["packed_at"].is_null() ? 0 : 1;
    return n;
  }

  static inline CupsScheduler* cups_ = nullptr;
};

TEST_F(KeyboardWindow, AScanWithTheFocusOnALiveDruckenPrintsNothingAndIsRefusedAloud) {
  ASSERT_TRUE(shows(kLongUser)) << page_text();
  view("1");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=order-card]');", 10s));
  // The list is one Tab stop; the arrow keys walk its buttons.
  app_->execute("document.querySelector('[role=region][aria-label^=Verkäufe]').focus(); return null;");
  app_->type_keys("\uE015");  // ArrowDown
  ASSERT_EQ(active(), "Drucken");
  record_tones();
  const long long before = print_jobs();

  scan("#040");
  ASSERT_TRUE(refused("#040")) << refusal();
  EXPECT_NE(refusal().find("gepackt wird im Packmodus (Strg+3)"), std::string::npos) << refusal();
  EXPECT_EQ(print_jobs(), before);
  EXPECT_EQ(active(), "Drucken");
  EXPECT_TRUE(app_->wait_until("return window.__tones.filter((t) => t.frequency === 196).length === 2;", 5s))
      << app_->execute("return window.__tones;").value.dump();
  screenshot("tastatur-live-scan-abgelehnt");

  // A person's Enter still prints: the button is a button.
  app_->type_keys("\n");
  parvello::testing_support::wait_until([&] { return print_jobs() != before; });
  EXPECT_EQ(print_jobs(), before + 1);
  if (cups_ == nullptr)
    ADD_FAILURE() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  else
    EXPECT_EQ(cups_->wait_for_jobs(kLabelQueue, 1, 60s).size(), 1u);
}

TEST_F(KeyboardWindow, AScanIntoTheSearchFieldLeavesItsTextAndTheList) {
  view("2");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=customer-card]');", 10s));
  ASSERT_EQ(app_->send_keys("input[aria-label=Suche]", "altona_2026_1").status, 200);
  ASSERT_TRUE(app_->wait_until("return document.querySelectorAll('[data-testid=customer-card]').length > 1;", 10s));
  scan("#002");
  ASSERT_TRUE(refused("#002")) << refusal();
  EXPECT_EQ(app_->execute("return document.querySelector('input[aria-label=Suche]').value;").value, "altona_2026_1");
  // Not filtered to the one buyer of #002.
  EXPECT_GT(app_->execute("return document.querySelectorAll('[data-testid=customer-card]').length;").value.get<int>(),
            1);
  EXPECT_EQ(active(), "Suche");
  screenshot("tastatur-suche-scan-abgelehnt");
  std::string erase;
  for (int i = 0; i < 13; ++i) erase += "\uE003";  // Backspace
  ASSERT_EQ(app_->send_keys("input[aria-label=Suche]", erase).status, 200);
}

TEST_F(KeyboardWindow, WithTheSettingsOpenAScanNeitherClosesThemNorFillsABoxField) {
  view("6");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog][aria-label=Einstellungen]');", 5s));
  ASSERT_TRUE(app_->wait_until("return document.querySelector('[role=dialog]').contains(document.activeElement);", 5s));
  scan("#108");
  ASSERT_TRUE(refused("#108")) << refusal();
  EXPECT_NE(refusal().find("erst die Einstellungen schließen (Esc)"), std::string::npos) << refusal();
  EXPECT_EQ(app_->execute("return !!document.querySelector('[role=dialog][aria-label=Einstellungen]');").value, true);

  ASSERT_EQ(app_->execute(R"(
    const b = [...document.querySelectorAll('nav[aria-label=Kategorien] button')].find((x) => x.textContent.includes('Versand'));
    if (b) b.click();
    return !!b;)")
                .value,
            true);
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('input[placeholder=\"max kg\"]');", 5s));
  const int boxes = static_cast<int>(call("list_package_sizes", json::object())["value"].size());
  ASSERT_EQ(app_->click("input[placeholder=\"max kg\"]").status, 200);
  scan("#109");
  ASSERT_TRUE(refused("#109")) << refusal();
  EXPECT_EQ(app_->execute("return document.querySelector('input[placeholder=\"max kg\"]').value;").value, "");
  EXPECT_EQ(app_->execute("return !!document.querySelector('[role=dialog][aria-label=Einstellungen]');").value, true);
  EXPECT_EQ(call("list_package_sizes", json::object())["value"].size(), static_cast<std::size_t>(boxes));
  screenshot("tastatur-einstellungen-scan-abgelehnt");
  app_->key_chord({parvello::e2e::AppUnderDriver::kEscape});
  ASSERT_TRUE(app_->wait_until("return !document.querySelector('[role=dialog]');", 5s));
}

TEST_F(KeyboardWindow, TheCustomerCardsButtonsStandInTheAccessibilityTree) {
  view("2");
  ASSERT_TRUE(
      app_->wait_until("return !!document.querySelector('[data-testid=customer-card] button[aria-expanded]');", 10s));
  // No control inside another anywhere in the view.
  EXPECT_EQ(app_->execute(R"(
    return [...document.querySelectorAll('main button, main [role=button]')]
      .filter((b) => b.parentElement.closest('button, [role=button]')).length;)")
                .value,
            0);
  const auto toggle = app_->accessible("[data-testid=customer-card] button[aria-expanded]");
  ASSERT_TRUE(toggle.has_value()) << "Der Treiber nennt keine Rolle";
  EXPECT_EQ(toggle->first, "button");
  EXPECT_EQ(toggle->second.rfind(kLongUser, 0), 0u) << toggle->second;
  for (const char* label : {"Packliste", "Rechnung", "Lieferschein"}) {
    app_->execute(R"(
      document.querySelectorAll('[data-e2e-role]').forEach((e) => e.removeAttribute('data-e2e-role'));
      const b = [...document.querySelector('[data-testid=customer-card]').querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
      if (b) b.setAttribute('data-e2e-role', '1');
      return null;)",
                  json::array({label}));
    const auto button = app_->accessible("[data-e2e-role]");
    ASSERT_TRUE(button.has_value()) << label;
    EXPECT_EQ(*button, (std::pair<std::string, std::string>{"button", label}));
  }
  // Opened and closed from the keyboard.
  app_->execute("document.querySelector('[data-testid=customer-card] button[aria-expanded]').focus(); return null;");
  app_->type_keys("\n");
  EXPECT_TRUE(
      app_->wait_until("return document.querySelector('[data-testid=customer-card] "
                       "button[aria-expanded]').getAttribute('aria-expanded') === 'true';",
                       5s));
  screenshot("tastatur-kundenkarte");
  app_->type_keys("\n");
}

TEST_F(KeyboardWindow, PackmodusTakesScansWhileNothingHasTheFocus) {
  view("3");
  ASSERT_TRUE(app_->wait_until("return document.activeElement?.getAttribute('aria-label') === 'Scan';", 10s))
      << active();
  // The verdict's region is there before the first verdict.
  EXPECT_EQ(app_->execute("const r = document.querySelector('[data-testid=verdict-region]'); return !!r && "
                          "r.getAttribute('role') === 'status' && r.textContent === '';")
                .value,
            true);
  app_->execute("document.activeElement.blur(); return null;");
  ASSERT_EQ(active(), "body");
  EXPECT_TRUE(shows("Scanner bereit", 2s));
  // Six labels of the first parcel back to back; the first one opens its buyer.
  scan("#001");
  scan("#002");
  scan("#003");
  scan("#004");
  scan("#005");
  scan("#006");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent.startsWith('#006 gepackt');", 20s))
      << verdict();
  EXPECT_EQ(packed_of(1), 6);
  // Again with the focus on nothing while the buyer is open.
  app_->execute("document.activeElement.blur(); return null;");
  scan("#007");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent.startsWith('#007 gepackt');", 10s))
      << verdict();
  EXPECT_EQ(packed_of(1), 7);
  EXPECT_TRUE(refusal().empty()) << refusal();
  screenshot("tastatur-packmodus-ohne-fokus");
}

TEST_F(KeyboardWindow, TabWalksPackmodusAndAFinishByKeyboardLetsTheNextScanOpenItsBuyer) {
  // Buyer 1 is open with 7 of 40 packed. Tab from the scan field reaches every row's
  // buttons and the weight, and each keeps the focus.
  app_->execute("document.querySelector('input[aria-label=Scan]').focus(); return null;");
  std::set<std::string> reached;
  for (int i = 0; i < 120 && active() != "Gewicht"; ++i) {
    app_->type_keys("\uE004");  // Tab
    reached.insert(active());
  }
  ASSERT_EQ(active(), "Gewicht") << "erreicht: " << json(reached).dump();
  for (const char* stop : {"Handy-Scan", "Abhaken", "Zurückstellen", "Rückgängig"})
    EXPECT_EQ(reached.count(stop), 1u) << stop;
  // The focus timer leaves it there.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(active(), "Gewicht");
  app_->key_chord({"\uE008", "\uE004"});  // Shift+Tab
  EXPECT_EQ(active(), "Rückgängig");
  screenshot("tastatur-packmodus-tab");

  // The rest packed by hand ("Abhaken" by keyboard for one, the others as the core's).
  app_->execute("document.querySelector('input[aria-label=Scan]').focus(); return null;");
  for (int i = 0; i < 5 && active() != "Abhaken"; ++i) app_->type_keys("\uE004");
  ASSERT_EQ(active(), "Abhaken");
  app_->type_keys("\n");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=packed-count]')?.textContent.startsWith('8');", 10s));
  for (const auto& i : items_of(1)) {
    if (i["packed_at"].is_null()) {
      ASSERT_EQ(call("pack_set_packed", {{"itemId", i["id"]}, {"packed", true}})["ok"], true);
    }
  }
  app_->execute("window.__parvelloEvent('orders-updated', null); return null;");
  ASSERT_TRUE(shows("Alles gepackt ✓")) << page_text();

  // Weight and finish by keyboard alone.
  app_->execute("document.querySelector('input[aria-label=Scan]').focus(); return null;");
  for (int i = 0; i < 80 && active() != "Gewicht"; ++i) app_->type_keys("\uE004");
  ASSERT_EQ(active(), "Gewicht");
  app_->type_keys("1,25");
  app_->type_keys("\uE004");
  ASSERT_EQ(active(), "Fertig gepackt → Sendung anlegen");
  app_->type_keys("\n");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=finish-message]');", 10s)) << page_text();
  const std::string done = app_->text("[data-testid=finish-message]").value_or("");
  EXPECT_EQ(done.rfind("Sendung #", 0), 0u) << done;
  EXPECT_NE(done.find("40 Positionen, 1,25 kg."), std::string::npos) << done;
  EXPECT_TRUE(shows("Kunde wählen")) << page_text();
  EXPECT_TRUE(app_->wait_until("return document.activeElement?.getAttribute('aria-label') === 'Scan';", 5s))
      << active();

  // The next parcel's first label opens its buyer; no STOPP.
  scan("#041");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent.startsWith('#041 gepackt');", 10s))
      << verdict();
  EXPECT_TRUE(
      app_->wait_until("return document.querySelector('[data-testid=packed-count]')?.textContent === '1 von 1';", 10s))
      << page_text();
  EXPECT_TRUE(shows(std::string(kLongUser) + "_2"));
  EXPECT_EQ(packed_of(2), 1);
  screenshot("tastatur-packmodus-naechster-kunde");
  // A mix-up inside the open parcel is still refused.
  scan("#042");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent.startsWith('STOPP');", 10s))
      << verdict();
}

// Last, since it adds a sale: the Live view's one polite region says it.
TEST_F(KeyboardWindow, ThePoliteRegionOfTheLiveViewSaysANewSale) {
  view("1");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=order-card]');", 10s));
  ASSERT_EQ(app_->execute(R"(
    const regions = document.querySelectorAll('main [aria-live]');
    window.__region = document.querySelector('[data-testid=sale-news]');
    return regions.length === 1 && regions[0] === window.__region && window.__region.getAttribute('aria-live') === 'polite' &&
           window.__region.getAttribute('role') === 'status';)")
                .value,
            true);
  ASSERT_EQ(call("ebay_set_mock", {{"enabled", true}, {"base", world_->ebay().base()}})["ok"], true);
  char now[32];
  const std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  world_->ebay().add_order(parvello::testing_support::ebay_order("27-33333-44444", now, "neue_kaeuferin",
                                                                 {{"9301", "Schallplatte Jazz", "24.00", 1}}));
  ASSERT_EQ(call("sync_now", json::object())["ok"], true);
  EXPECT_TRUE(app_->wait_until(R"(
    const r = document.querySelector('[data-testid=sale-news]');
    return r === window.__region && /^Neuer Verkauf #\d{3,} — Schallplatte Jazz, neue_kaeuferin\.$/.test(r.textContent);)",
                               20s))
      << app_->execute("return document.querySelector('[data-testid=sale-news]')?.textContent;").value.dump();
}

}  // namespace
