// The onboarding wizard in the real window: shown over everything on a fresh data folder,
// every step against the fakes, resumed at the stored step after a restart, "Später"
// and "Nicht mehr anzeigen" at the next start, and opened again from the settings.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_suite.hpp"
#include "fakes/cups_scheduler.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::testing_support::CupsScheduler;

// The same name is the queue created in SetUpTestSuite, the option value picked at the printer
// step and the queue whose jobs are counted, so all three uses must agree.
constexpr const char* kLabelQueue = "assistent_etiketten";

// All state is static and lives as long as the suite. The helpers return false or a readable text
// instead of asserting, so the test picks ASSERT or EXPECT itself and can attach what the page
// showed.
class WizardWindow : public parvello::e2e::WindowSuite<WizardWindow> {
 protected:
  // When start() fails it leaves app_ null, and SetUp then skips the tests instead of letting them
  // use a missing window.
  static void SetUpTestSuite() {
    cups_ = CupsScheduler::shared();
    // A queue that cannot be added counts the same as no scheduler: from here on a null cups_
    // means that nothing can be printed.
    if (cups_ && !cups_->add_queue(kLabelQueue)) cups_ = nullptr;
    start(PARVELLO_BINARY, [](AppWorld& w) {
      // A fresh data folder: the setup was never finished nor stepped through.
      SQLite::Database db(w.database().string(), SQLite::OPEN_READWRITE);
      // AppWorld's constructor has stored onboarding_done = "1". Unless that row goes before the
      // program starts, the window opens with its views and not with the wizard.
      db.exec("DELETE FROM settings WHERE key IN ('onboarding_done', 'onboarding_step')");
    });
  }

  // Both halves are needed: the steps must be there and the views gone, so a wizard shown beside
  // the views does not count.
  static constexpr const char* kWizardShown =
      "return !document.querySelector('nav[aria-label=Ansichten]') && "
      "!!document.querySelector('nav[aria-label=Schritte]');";
  static bool wizard_shown(std::chrono::milliseconds limit = 20s) { return app_->wait_until(kWizardShown, limit); }
  static bool views_shown(std::chrono::milliseconds limit = 20s) {
    return app_->wait_until("return !!document.querySelector('nav[aria-label=Ansichten]');", limit);
  }
  // Only used in failure messages; the empty text stands for a page without a heading.
  static std::string heading() { return app_->text("main h2").value_or(""); }
  static bool at_step(const std::string& title, std::chrono::milliseconds limit = 20s) {
    // dump() turns the title into a quoted JavaScript string. While the page has no heading, ?.
    // yields undefined, which equals no title, so polling simply goes on.
    return app_->wait_until("return document.querySelector('main h2')?.textContent === " + json(title).dump() + ";",
                            limit);
  }
  // "✓" or "○" and the row's text, for the check row that begins with `label`.
  static std::string check(const std::string& label) {
    // slice(1) drops the row's own mark before the label is compared, and the returned mark comes
    // from data-done, not from the sign on screen. A row "○Konto noch nicht verbunden" without
    // data-done "true" is found by "Konto" and returned as "○ Konto noch nicht verbunden".
    auto r = app_->execute(R"(
      const row = [...document.querySelectorAll("ul[aria-label=Stand] li")].find((li) => li.textContent.slice(1).startsWith(arguments[0]));
      return row ? (row.dataset.done === "true" ? "✓ " : "○ ") + row.textContent.slice(1) : null;)",
                           json::array({label}));
    // A missing row gives a text that no expectation equals, so the failure output names the label
    // that was not found.
    return r.value.is_string() ? r.value.get<std::string>() : "<keine Zeile " + label + ">";
  }
  // Finds the row as check() does, but polls: a row that is missing or still open only means
  // another try until the limit.
  static bool check_done(const std::string& label, std::chrono::milliseconds limit = 20s) {
    return app_->wait_until(R"(
      const row = [...document.querySelectorAll("ul[aria-label=Stand] li")].find((li) => li.textContent.slice(1).startsWith()" +
                                json(label).dump() + R"());
      return !!row && row.dataset.done === "true";)",
                            limit);
  }
  // Compares the whole text and looks at role=status alone, so the same words in an alert do not
  // pass. banners() collects both kinds for the failure message.
  static bool success(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return app_->wait_until("return [...document.querySelectorAll('[role=status]')].some((b) => b.textContent === " +
                                json(text).dump() + ");",
                            limit);
  }
  static std::string banners() {
    auto r = app_->execute(
        "return [...document.querySelectorAll('[role=status],[role=alert]')].map((b) => b.textContent).join(' | ');");
    return r.value.is_string() ? r.value.get<std::string>() : "";
  }
  static bool fill(const std::string& name, const std::string& text) {
    // The label is quoted inside the selector because names such as "Name *" hold a space and a
    // star. Where the selector goes into a script, a second dump() escapes those quotes again.
    const std::string css = "main input[aria-label=" + json(name).dump() + "]";
    if (!app_->wait_until("return !!document.querySelector(" + json(css).dump() + ");", 10s)) return false;
    // Empties the field first, since send_keys types into whatever text is there. The prototype's
    // setter bypasses a value property that a UI framework may have put on the element, and the
    // bubbling input event lets the page notice the change.
    app_->execute(R"(
      const e = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, "");
      e.dispatchEvent(new Event("input", {bubbles: true}));
      return null;)",
                  json::array({css}));
    return app_->send_keys(css, text).status == 200;
  }
  // Looks only once, so a caller must wait for the select first. A value that is not among the
  // options is refused before the select is touched.
  static bool choose(const std::string& name, const std::string& value) {
    auto r = app_->execute(R"(
      const e = document.querySelector("main select[aria-label=" + JSON.stringify(arguments[0]) + "]");
      if (!e || ![...e.options].some((o) => o.value === arguments[1])) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(e, arguments[1]);
      e.dispatchEvent(new Event("change", {bubbles: true}));
      return true;)",
                           json::array({name, value}));
    // An error answer from the driver is not the JSON value true either, so it also counts as not
    // chosen.
    return r.value == true;
  }
  // Reports only the click; the caller waits for the new step with at_step().
  static bool next() { return click_button("Weiter"); }
  // Keeps the world, its database and its fakes, and app_ stays valid because the same
  // AppUnderDriver opens the new session.
  static bool restart() {
    if (auto e = world_->restart(PARVELLO_BINARY)) {
      ADD_FAILURE() << *e;
      return false;
    }
    return true;
  }

  // Not owned here; null when there is no scheduler or the queue could not be added.
  static inline CupsScheduler* cups_ = nullptr;
};

// The steps build on each other: the rows checked at "Fertig" depend on what the earlier steps
// saved, so a block cannot be moved or dropped alone.
TEST_F(WizardWindow, AFreshDataFolderIsLedThroughEveryStepAndResumesWhereTheSellerStopped) {
  ASSERT_TRUE(wizard_shown()) << page_text();
  ASSERT_TRUE(at_step("Willkommen")) << page_text();
  EXPECT_TRUE(shows("In sechs kurzen Schritten ist alles eingerichtet"));
  screenshot("assistent-0-willkommen");

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("eBay verbinden"));
  // No account is connected anywhere in this test. "Weiter" must still lead on, and the list at
  // "Fertig" expects this row to be open.
  EXPECT_EQ(check("Konto"), "○ Konto noch nicht verbunden");
  EXPECT_TRUE(wait_for_button("Bei eBay anmelden …"));
  screenshot("assistent-1-ebay");

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("Drucker"));
  if (cups_ == nullptr) {
    // Not fatal: the failure is recorded, and the steps after the printer are still tested.
    ADD_FAILURE() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  } else {
    // The select can appear later than the heading, and choose() does not wait.
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('main select[aria-label=Verkaufsetiketten]');", 10s));
    ASSERT_TRUE(choose("Verkaufsetiketten", kLabelQueue));
    ASSERT_TRUE(click_button("Speichern", "main"));
    EXPECT_TRUE(success("Druckereinstellungen gespeichert.")) << banners();
    EXPECT_TRUE(check_done("Etikettendrucker: ")) << check("Etikettendrucker");
    ASSERT_TRUE(click_button("Testetikett drucken"));
    EXPECT_TRUE(success("Testetikett in die Druckqueue gestellt — es sollte gleich aus dem Drucker kommen."))
        << banners();
    // The banner only says that the job was queued; this asks the scheduler whether exactly one
    // arrived.
    EXPECT_EQ(cups_->wait_for_jobs(kLabelQueue, 1, 30s).size(), 1u);
    // The check follows the stored status, which every step change reads anew.
    const bool printed = parvello::testing_support::wait_until([&] {
      // The click belongs inside the polling, because it is the step change that makes the page
      // read the status again.
      return click_button("3 · Drucker", "nav[aria-label=Schritte]") &&
             check_done("Ein Etikett wurde erfolgreich gedruckt", 500ms);
    });
    EXPECT_TRUE(printed) << check("Ein Etikett");
    screenshot("assistent-2-drucker");
  }

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("Versand (Sendcloud)"));
  // The step is stored as the seller goes: a restart opens here.
  ASSERT_TRUE(app_->wait_until("return true;", 500ms));
  // Stored steps count from 0 while the navigation counts from 1: Willkommen 0, eBay 1, Drucker 2,
  // Versand 3. The result is not used, since the next line reports the value actually stored.
  parvello::testing_support::wait_until([&] { return world_->stored_setting("onboarding_step") == "3"; });
  EXPECT_EQ(world_->stored_setting("onboarding_step"), "3");
  ASSERT_TRUE(restart());
  ASSERT_TRUE(wizard_shown()) << page_text();
  ASSERT_TRUE(at_step("Versand (Sendcloud)")) << heading();

  ASSERT_TRUE(fill("Public Key", "pk-test"));
  ASSERT_TRUE(fill("Secret Key", "sk-test"));
  ASSERT_TRUE(click_button("Speichern", "main"));
  EXPECT_TRUE(success("Sendcloud-Zugang gespeichert.")) << banners();
  EXPECT_TRUE(check_done("API-Keys hinterlegt"));
  // Answered by the loopback fake, whose address the program got as --sendcloud-base.
  ASSERT_TRUE(click_button("Verbindung prüfen"));
  EXPECT_TRUE(success("Sendcloud-Verbindung funktioniert.")) << banners();
  EXPECT_TRUE(check_done("Verbindung geprüft"));
  ASSERT_TRUE(click_button("Standardkartons anlegen"));
  EXPECT_TRUE(
      app_->wait_until("return [...document.querySelectorAll('[role=status]')].some((b) => / Standardkartons "
                       "angelegt\\.$/.test(b.textContent));",
                       20s))
      << banners();
  EXPECT_TRUE(check_done("5 Kartons angelegt")) << check("5 Kartons");
  // Without such a button the script throws, and the driver's error value is not true, so that
  // fails here too.
  EXPECT_EQ(app_->execute("return [...document.querySelectorAll('main button')].find((b) => b.textContent === "
                          "'Standardkartons anlegen').disabled;")
                .value,
            true);
  screenshot("assistent-3-versand");

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("Absender"));
  // The stars are part of the labels, which fill() matches exactly.
  for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{{"Name *", "Vintage Kiste"},
                                                                                   {"Straße *", "Lindenallee"},
                                                                                   {"Hausnummer", "12"},
                                                                                   {"PLZ *", "50667"},
                                                                                   {"Ort *", "Köln"}})
    ASSERT_TRUE(fill(name, text)) << name;
  ASSERT_TRUE(click_button("Speichern", "main"));
  EXPECT_TRUE(success("Absenderadresse gespeichert.")) << banners();
  EXPECT_TRUE(check_done("Absenderadresse vollständig")) << check("Absenderadresse");
  screenshot("assistent-4-absender");

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("Belege"));
  ASSERT_TRUE(app_->wait_until(
      "return !!document.querySelector('main select[aria-label=\"Umsatzsteuer auf der Rechnung\"]');", 10s));
  // This is the option's value, not its visible text, and the same word is expected in the
  // database below.
  ASSERT_TRUE(choose("Umsatzsteuer auf der Rechnung", "kleinunternehmer"));
  ASSERT_TRUE(fill("Steuernummer", "214/5678/9012"));
  ASSERT_TRUE(click_button("Speichern", "main"));
  EXPECT_TRUE(success("Beleg-Einstellungen gespeichert.")) << banners();
  EXPECT_TRUE(check_done("Steuermodus gewählt"));
  EXPECT_TRUE(check_done("Steuernummer eingetragen"));
  // Reads the database itself, so the check does not rest on what the page displays.
  EXPECT_EQ(world_->stored_setting("invoice_tax_mode"), "kleinunternehmer");
  screenshot("assistent-5-belege");

  ASSERT_TRUE(next());
  ASSERT_TRUE(at_step("Fertig"));
  EXPECT_EQ(check("eBay verbunden"), "○ eBay verbunden");
  if (cups_) {
    // The row is found by its beginning but compared whole, so "und getestet" must be there too;
    // that needs the label printed above.
    EXPECT_EQ(check("Drucker eingerichtet"), "✓ Drucker eingerichtet und getestet");
  }
  EXPECT_EQ(check("Sendcloud geprüft"), "✓ Sendcloud geprüft");
  EXPECT_EQ(check("Kartons angelegt"), "✓ Kartons angelegt");
  EXPECT_EQ(check("Absender vollständig"), "✓ Absender vollständig");
  EXPECT_EQ(check("Steuermodus für Belege"), "✓ Steuermodus für Belege");
  screenshot("assistent-6-fertig");

  // "Später": the window now, the wizard again at the next start, at the same step.
  ASSERT_TRUE(click_button("Später"));
  ASSERT_TRUE(views_shown()) << page_text();
  ASSERT_TRUE(restart());
  ASSERT_TRUE(wizard_shown()) << page_text();
  EXPECT_TRUE(at_step("Fertig")) << heading();

  // "Nicht mehr anzeigen": not at the next start, though the settings still open it.
  ASSERT_TRUE(click_button("Nicht mehr anzeigen"));
  ASSERT_TRUE(views_shown()) << page_text();
  ASSERT_TRUE(restart());
  ASSERT_TRUE(views_shown()) << page_text();
  // Seeing the views proves one moment only; this also catches a wizard that comes up late.
  EXPECT_TRUE(app_->never_during(kWizardShown, 2s));
  ASSERT_TRUE(app_->click("button[title=\"Einstellungen (Strg+6)\"]").status == 200);
  ASSERT_TRUE(click_button("Einrichtungsassistent"));
  ASSERT_TRUE(wizard_shown()) << page_text();
  EXPECT_TRUE(at_step("Fertig")) << heading();
  // Paging through it leaves it finished; "Zu den Einstellungen" stores nothing.
  ASSERT_TRUE(click_button("1 · Willkommen", "nav[aria-label=Schritte]"));
  ASSERT_TRUE(at_step("Willkommen"));
  ASSERT_TRUE(click_button("7 · Fertig", "nav[aria-label=Schritte]"));
  ASSERT_TRUE(click_button("Zu den Einstellungen"));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog]');", 10s)) << page_text();
  // Set-up deleted this row and the test never writes it, so the "1" comes from the program, after
  // "Nicht mehr anzeigen".
  EXPECT_EQ(world_->stored_setting("onboarding_done"), "1");
}

}  // namespace
