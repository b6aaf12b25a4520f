// The settings dialog in the real window against the fakes: every section saved through
// the page and read back after a restart, a printer taken off the scheduler, the eBay
// sign-in on this and on another device, and the developer and support tools.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "e2e/window_suite.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_update_feed.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppUnderDriver;
using parvello::e2e::AppWorld;
using parvello::testing_support::CupsScheduler;
using parvello::testing_support::FakeUpdateFeed;

constexpr const char* kLabelQueue = "etiketten";
constexpr const char* kA4Queue = "buero_a4";
// Not among the queues added for the whole suite: the printer test adds it, stores it in the
// settings and removes it again, so that the settings name a queue the scheduler no longer has.
constexpr const char* kGoneQueue = "alter_drucker";

// The dialog's own controls, found as a seller finds them: by their names.
class DialogPage {
 public:
  // Keeps only a reference, so the app object must outlive the page. The fixture builds a new page
  // for each test, and a test goes on using the same one after a restart.
  explicit DialogPage(AppUnderDriver& app) : app_(app) {}

  // Reads the live value property at once, without waiting. A missing element gives "<fehlt:
  // selector>" and not an empty string, so a check that a secret field is empty fails when the
  // field is not there at all.
  std::string value(const std::string& css) const {
    auto r =
        app_.execute("const e = document.querySelector(arguments[0]); return e ? e.value : null;", json::array({css}));
    return r.value.is_string() ? r.value.get<std::string>() : "<fehlt: " + css + ">";
  }
  std::string placeholder(const std::string& css) const {
    auto r = app_.execute("const e = document.querySelector(arguments[0]); return e ? e.placeholder : null;",
                          json::array({css}));
    return r.value.is_string() ? r.value.get<std::string>() : "<fehlt: " + css + ">";
  }
  // The text the seller reads in the closed select, which can differ from value(): a removed
  // printer has the value "alter_drucker" but the text "alter_drucker (nicht gefunden)".
  std::string chosen_text(const std::string& css) const {
    auto r = app_.execute(
        "const e = document.querySelector(arguments[0]); return e && e.selectedOptions[0] ? "
        "e.selectedOptions[0].textContent : null;",
        json::array({css}));
    return r.value.is_string() ? r.value.get<std::string>() : "<fehlt: " + css + ">";
  }
  // A missing element reads as unchecked, so a false result alone does not show that the box
  // exists.
  bool checked(const std::string& css) const {
    return app_.execute("return !!document.querySelector(arguments[0])?.checked;", json::array({css})).value == true;
  }
  // Empties a field the way the page sees an edit, then types into it key by key.
  bool fill(const std::string& css, const std::string& text) {
    // The selector is dumped as JSON to become a quoted script string. Selectors from field()
    // contain double quotes themselves, which would end the string early if they were pasted in
    // raw.
    if (!app_.wait_until("return !!document.querySelector(" + json(css).dump() + ");", 10s)) return false;
    // Calls the value setter of the prototype, which goes round any value property that page code
    // may have placed on the element itself. The event has to bubble, so that a listener on an
    // ancestor notices the emptied field too.
    app_.execute(R"(
      const e = document.querySelector(arguments[0]);
      const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value").set.call(e, "");
      e.dispatchEvent(new Event("input", {bubbles: true}));
      return null;)",
                 json::array({css}));
    // With an empty text the field just stays cleared and no key is sent. Otherwise the keys go to
    // an empty field, so the result is the text alone and not the old value with the text added.
    return text.empty() || app_.send_keys(css, text).status == 200;
  }
  // Picks an entry of a choice by its value, as the select's own change would.
  bool choose(const std::string& css, const std::string& value) {
    if (!app_.wait_until("return !!document.querySelector(" + json(css).dump() + ");", 10s)) return false;
    // The option is looked up first, because setting a select to a value it does not offer leaves
    // it with nothing selected. A missing entry therefore returns false and leaves the choice as
    // it was.
    auto r = app_.execute(R"(
      const e = document.querySelector(arguments[0]);
      if (![...e.options].some((o) => o.value === arguments[1])) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(e, arguments[1]);
      e.dispatchEvent(new Event("change", {bubbles: true}));
      return true;)",
                          json::array({css, value}));
    return r.value == true;
  }
  // Clicks the check box of the label that carries the text.
  bool click_check_box(const std::string& label_text) {
    // The script only finds the box and marks it; the click itself goes through the driver. Marks
    // left by an earlier call, here or in category(), are removed first, so that the selector
    // matches one element. A box is found only if it lies inside its label.
    auto r = app_.execute(R"(
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      const label = [...document.querySelectorAll("[role=dialog] label")].find((l) => l.textContent.includes(arguments[0]));
      const box = label && label.querySelector("input[type=checkbox]");
      if (!box) return false;
      box.setAttribute("data-e2e-target", "1");
      return true;)",
                          json::array({label_text}));
    return r.value == true && app_.click("[data-e2e-target]").status == 200;
  }
  // The dialog's message, without its close button.
  std::string message() const {
    // Reads the first child node only, which leaves out the close button behind it. The result is
    // empty when no message is shown, and nothing is waited for, so callers use it mostly for
    // failure output after message_is() or message_starts().
    auto r = app_.execute(R"(
      const b = document.querySelector("[role=dialog] [role=status], [role=dialog] [role=alert]");
      return b ? b.firstChild.textContent : "";)");
    return r.value.is_string() ? r.value.get<std::string>() : "";
  }
  // Polls until the whole text is equal. The limit is a parameter because some actions, such as a
  // full sync, take longer than saving a form.
  bool message_is(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return app_.wait_until(
        "const b = document.querySelector('[role=dialog] [role=status], [role=dialog] [role=alert]');"
        "return !!b && b.firstChild.textContent === " +
            json(text).dump() + ";",
        limit);
  }
  // For messages that continue with a part the test cannot know beforehand, such as the one for
  // the diagnostics package, which goes on after the opening bracket.
  bool message_starts(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    return app_.wait_until(
        "const b = document.querySelector('[role=dialog] [role=status], [role=dialog] [role=alert]');"
        "return !!b && b.firstChild.textContent.startsWith(" +
            json(text).dump() + ");",
        limit);
  }

 private:
  AppUnderDriver& app_;
};

// Dumping the name as JSON supplies the quotes around the attribute value: field("PLZ *") gives
// [role=dialog] input[aria-label="PLZ *"]. Without quotes, the spaces, stars and brackets in the
// names would make the selector invalid.
std::string field(const std::string& name) { return "[role=dialog] input[aria-label=" + json(name).dump() + "]"; }
std::string choice(const std::string& name) { return "[role=dialog] select[aria-label=" + json(name).dump() + "]"; }
// Also serves as the scope for click_button(), since one category can hold several sections that
// each have their own "Speichern" button.
std::string section(const std::string& title) { return "[role=dialog] section[aria-label=" + json(title).dump() + "]"; }

// The tests share one started application and its data, so what one test stores is still there for
// the next. Each test sets the state it depends on itself or, like the sign-in test, undoes what
// an earlier one left.
class SettingsWindow : public parvello::e2e::WindowSuite<SettingsWindow> {
 protected:
  static void SetUpTestSuite() {
    cups_ = CupsScheduler::shared();
    // If either queue cannot be added, the pointer is cleared as well. The tests that print then
    // skip, while the others still run.
    if (cups_ && !(cups_->add_queue(kLabelQueue) && cups_->add_queue(kA4Queue))) cups_ = nullptr;
    // Has to exist before start(), because the callback below puts its address into the arguments
    // of the application.
    feed_ = std::make_unique<FakeUpdateFeed>();
    start(PARVELLO_BINARY, [](AppWorld& w) {
      // Rewrites an argument that is already in the list. If none begins with this prefix, nothing
      // is added and the feed here is never asked.
      for (auto& arg : w.start_args)
        if (arg.starts_with("--update-feed=")) arg = "--update-feed=" + feed_->base_url();
    });
  }
  static void TearDownTestSuite() {
    // The base goes first, so the feed is still there for as long as the application may ask it.
    WindowSuite::TearDownTestSuite();
    feed_.reset();
  }
  void SetUp() override {
    WindowSuite::SetUp();
    // Without an application there is nothing for the page to refer to, so page_ stays empty
    // instead of dereferencing a null pointer.
    if (app_ == nullptr) return;
    page_ = std::make_unique<DialogPage>(*app_);
  }

  // May be called with the dialog already open. That happens when an earlier test stopped at a
  // failed ASSERT before it reached close_dialog().
  static bool open_dialog() {
    if (app_->execute("return !!document.querySelector('[role=dialog]');").value == true) return true;
    if (app_->click("button[title=\"Einstellungen (Strg+6)\"]").status != 200) return false;
    return app_->wait_until("return !!document.querySelector('[role=dialog]');", 10s);
  }
  static bool close_dialog() {
    app_->key_chord({AppUnderDriver::kEscape});
    return app_->wait_until("return !document.querySelector('[role=dialog]');", 5s);
  }
  // Success needs the heading to have changed to the label, not just the click. Otherwise the
  // caller's next selector could still meet the controls of the category shown before.
  static bool category(const std::string& label) {
    // An entry reads icon, label and hint; it is found by its label.
    auto marked = app_->execute(R"(
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      const entry = [...document.querySelectorAll("nav[aria-label=Kategorien] button")]
        .find((b) => b.querySelector("span.flex-col > span")?.textContent === arguments[0]);
      if (!entry) return false;
      entry.setAttribute("data-e2e-target", "1");
      return true;)",
                                json::array({label}));
    return marked.value == true && app_->click("[data-e2e-target]").status == 200 &&
           app_->wait_until(
               "return document.querySelector('[role=dialog] header h2')?.textContent === " + json(label).dump() + ";",
               5s);
  }
  // Starts the program again on the same data. page_ is not rebuilt afterwards, so app_ must still
  // point to the same object. An error text from the restart is recorded as a failure of the
  // running test.
  static bool restart() {
    if (auto e = world_->restart(PARVELLO_BINARY)) {
      ADD_FAILURE() << *e;
      return false;
    }
    return true;
  }

  static inline CupsScheduler* cups_ = nullptr;
  static inline std::unique_ptr<FakeUpdateFeed> feed_;
  std::unique_ptr<DialogPage> page_;
};

// One row per section: what the seller does through the page, and what the dialog shows
// for it after the window has started again on the same data.
struct SavedSection {
  // Used only for the trace, so that a failure inside a lambda names its row.
  const char* name;
  const char* category;
  // Run in two separate passes with the restart between them, so neither may rely on local state
  // from the other. Both return void because ASSERT macros return from the enclosing function
  // without a value.
  std::function<void(DialogPage&)> save;
  std::function<void(DialogPage&)> read_back;
};

TEST_F(SettingsWindow, EverySectionSavedThroughThePageReadsBackAfterARestart) {
  if (cups_ == nullptr) GTEST_SKIP() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  const std::vector<SavedSection> sections{
      {"print settings", "Etikettendrucker",
       [](DialogPage& p) {
         ASSERT_TRUE(p.choose(choice("Verkaufsetiketten"), kLabelQueue));
         ASSERT_TRUE(p.choose(choice("A4-Drucker (Packlisten)"), kA4Queue));
         ASSERT_TRUE(p.fill(field("Etikettenbreite"), "62"));
         ASSERT_TRUE(p.fill(field("Etikettenhöhe"), "29"));
         ASSERT_TRUE(p.choose(choice("Druckweg"), "zpl"));
         // A click toggles the box, so it is sent only when the box is ticked. Either starting
         // state then ends in "off", which is what the read-back expects.
         if (p.checked(section("Etikettendrucker") + " input[type=checkbox]")) {
           ASSERT_TRUE(p.click_check_box("Etikett sofort drucken"));
         }
         ASSERT_TRUE(p.choose(choice("Lieferschein beim Packabschluss"), "print"));
         ASSERT_TRUE(click_button("Speichern", section("Etikettendrucker")));
         EXPECT_TRUE(p.message_is("Druckeinstellungen gespeichert.")) << p.message();
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.value(choice("Verkaufsetiketten")), kLabelQueue);
         EXPECT_EQ(p.value(choice("A4-Drucker (Packlisten)")), kA4Queue);
         EXPECT_EQ(p.value(field("Etikettenbreite")), "62");
         EXPECT_EQ(p.value(field("Etikettenhöhe")), "29");
         EXPECT_EQ(p.value(choice("Druckweg")), "zpl");
         EXPECT_FALSE(p.checked(section("Etikettendrucker") + " input[type=checkbox]"));
         EXPECT_EQ(p.value(choice("Lieferschein beim Packabschluss")), "print");
       }},
      {"sync settings", "eBay",
       [](DialogPage& p) {
         ASSERT_TRUE(p.choose(choice("Auslöser"), "poll"));
         ASSERT_TRUE(p.fill(field("Intervall aktiv"), "20"));
         ASSERT_TRUE(p.fill(field("Intervall Ruhe"), "600"));
         // The button is looked up inside this section, as the eBay category is not limited to it.
         ASSERT_TRUE(click_button("Speichern", section("Abgleich & Push")));
         EXPECT_TRUE(p.message_is("Abgleich-Einstellungen gespeichert.")) << p.message();
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.value(choice("Auslöser")), "poll");
         EXPECT_EQ(p.value(field("Intervall aktiv")), "20");
         EXPECT_EQ(p.value(field("Intervall Ruhe")), "600");
       }},
      {"operator token", "eBay",
       [](DialogPage& p) {
         ASSERT_TRUE(p.fill(field("Betreiber-Token"), "betreiber-geheim-0815"));
         ASSERT_TRUE(click_button("Speichern", section("Abgleich & Push")));
         EXPECT_TRUE(p.message_is("Abgleich-Einstellungen gespeichert.")) << p.message();
         // The row before ends with the same message, so the placeholder is the proof that the
         // token itself was taken: eight dots stand for a stored token while the field stays
         // empty.
         EXPECT_TRUE(app_->wait_until(
             "return document.querySelector(" + json(field("Betreiber-Token")).dump() + ").placeholder === '••••••••';",
             10s));
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.placeholder(field("Betreiber-Token")), "••••••••");
         EXPECT_TRUE(shows("— hinterlegt)", 5s)) << page_text();
       }},
      {"Sendcloud keys", "Versand",
       [](DialogPage& p) {
         ASSERT_TRUE(p.fill(field("Public Key"), "pk-test"));
         ASSERT_TRUE(p.fill(field("Secret Key"), "sk-test"));
         ASSERT_TRUE(click_button("Speichern", section("Versand (Sendcloud)")));
         // Saving and checking are two steps with a status each. Saved keys count as unchecked
         // until "Verbindung prüfen" has succeeded, and only then does the status carry a time.
         EXPECT_TRUE(shows("Status: Zugang gespeichert, noch nicht geprüft.")) << page_text();
         ASSERT_TRUE(click_button("Verbindung prüfen", section("Versand (Sendcloud)")));
         EXPECT_TRUE(p.message_is("Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.")) << p.message();
         EXPECT_TRUE(shows("Status: Verbindung geprüft (")) << page_text();
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.value(field("Public Key")), "pk-test");
         // The public key comes back as a value, the secret one only as a hint that it is stored.
         EXPECT_EQ(p.placeholder(field("Secret Key")), "Secret Key ist hinterlegt — nur zum Ändern");
         // A missing status becomes an empty string, which then fails the match below. The pattern
         // must cover the whole text: "Status: Verbindung geprüft (05.03.26, 14:07)." fits, while
         // a four-digit year or a zone after the time does not.
         auto status = app_->text("[data-testid=sendcloud-status]").value_or("");
         // Local time in German form, no zone name.
         EXPECT_TRUE(std::regex_match(status, std::regex(R"(Status: Verbindung geprüft \(\d{2}\.\d{2}\.\d{2}, \d{2}:\d{2}\)\.)")))
             << status;
       }},
      {"sender address", "Versand",
       [](DialogPage& p) {
         for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{{"Name *", "Vintage Kiste"},
                                                                                          {"Straße *", "Lindenallee"},
                                                                                          {"Hausnummer", "12"},
                                                                                          {"PLZ *", "50667"},
                                                                                          {"Ort *", "Köln"},
                                                                                          {"Telefon", "0221 123456"}})
           ASSERT_TRUE(p.fill(field(name), text)) << name;
         ASSERT_TRUE(click_button("Speichern", section("Absender")));
         EXPECT_TRUE(p.message_is("Absenderadresse gespeichert.")) << p.message();
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.value(field("Name *")), "Vintage Kiste");
         EXPECT_EQ(p.value(field("Straße *")), "Lindenallee");
         EXPECT_EQ(p.value(field("PLZ *")), "50667");
         EXPECT_EQ(p.value(field("Ort *")), "Köln");
         EXPECT_EQ(p.value(field("Telefon")), "0221 123456");
       }},
      {"boxes", "Versand",
       [](DialogPage& p) {
         // Both boxes go through the same form one after the other. The four numbers are matched
         // by position to the names below, so "2,5" is the weight limit of the first box, typed
         // with a decimal comma. A list with fewer than four entries would be read past its end.
         for (const auto& [name, dims] : std::vector<std::pair<const char*, std::vector<const char*>>>{
                  {"Versuchskarton", {"30", "20", "10", "2,5"}}, {"Alter Karton", {"40", "30", "20", "5"}}}) {
           ASSERT_TRUE(p.fill(field("Name"), name));
           const char* names[] = {"L cm", "B cm", "H cm", "max kg"};
           for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.fill(field(names[i]), dims[i]));
           ASSERT_TRUE(click_button("Karton hinzufügen", section("Kartons (Paketvorschlag)")));
           EXPECT_TRUE(p.message_is("Karton angelegt.")) << p.message();
         }
         // The entry in the list appears after the box has been created, and its check box is
         // named after the box. Clicking before it is there would fail.
         ASSERT_TRUE(app_->wait_until(
             "return !!document.querySelector(" + json(field("Alter Karton aktiv")).dump() + ");", 10s));
         ASSERT_EQ(app_->click(field("Alter Karton aktiv")).status, 200);
         // This list has no "Speichern" step: the click itself is the change. The row therefore
         // waits until the box shows as off before the next section is opened, and the read-back
         // proves that it was stored.
         EXPECT_TRUE(app_->wait_until(
             "return document.querySelector(" + json(field("Alter Karton aktiv")).dump() + ").checked === false;",
             10s));
       },
       [](DialogPage& p) {
         EXPECT_TRUE(p.checked(field("Versuchskarton aktiv")));
         EXPECT_FALSE(p.checked(field("Alter Karton aktiv")));
         EXPECT_TRUE(shows("30 × 20 × 10", 5s)) << page_text();
       }},
      {"document settings", "Belege",
       [](DialogPage& p) {
         ASSERT_TRUE(p.choose(choice("Umsatzsteuer auf der Rechnung"), "regular"));
         // Typed with a decimal comma, as a German seller would. The store must hold "7.5", which
         // is checked after the save pass, and the page must show "7,5" again after the restart.
         ASSERT_TRUE(p.fill(field("Steuersatz"), "7,5"));
         ASSERT_TRUE(p.fill(field("Rechnungs-Präfix (RE)"), "RX"));
         ASSERT_TRUE(p.fill(field("Lieferschein-Präfix (LS)"), "LX"));
         ASSERT_TRUE(p.fill(field("Gutschrift-Präfix (GS)"), "GX"));
         ASSERT_TRUE(click_button("Speichern", section("Rechnung & Lieferschein")));
         EXPECT_TRUE(p.message_is("Beleg-Einstellungen gespeichert.")) << p.message();
       },
       [](DialogPage& p) {
         EXPECT_EQ(p.value(choice("Umsatzsteuer auf der Rechnung")), "regular");
         EXPECT_EQ(p.value(field("Steuersatz")), "7,5");
         EXPECT_EQ(p.value(field("Rechnungs-Präfix (RE)")), "RX");
         // The paragraph of this section quotes the prefixes in use, so a single read covers all
         // three, including LX and GX, whose fields are not read here.
         const std::string intro = app_->text(section("Rechnung & Lieferschein") + " p").value_or("");
         for (const char* prefix : {"RX", "LX", "GX"}) EXPECT_NE(intro.find(prefix), std::string::npos) << intro;
       }},
  };

  ASSERT_TRUE(open_dialog()) << page_text();
  for (const auto& s : sections) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(category(s.category));
    // A failed ASSERT in the lambda leaves only the lambda, not this loop. The remaining sections
    // are still saved, and the failure is reported with the name of its row.
    s.save(*page_);
  }
  EXPECT_EQ(world_->stored_setting("invoice_tax_rate"), "7.5") << "stored as a number";

  ASSERT_TRUE(restart());
  ASSERT_TRUE(open_dialog()) << page_text();
  ASSERT_TRUE(category("Etikettendrucker"));
  // value() does not wait, so the first read-back could run before the freshly started page has
  // its printer form. This wait is what makes the direct reads below possible.
  ASSERT_TRUE(
      app_->wait_until("return !!document.querySelector(" + json(choice("Verkaufsetiketten")).dump() + ");", 10s));
  for (const auto& s : sections) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(category(s.category));
    s.read_back(*page_);
  }
  // No secret is ever put back into the page.
  ASSERT_TRUE(category("eBay"));
  // Nothing was entered for "Cert ID" in this test; its field must merely be present and empty, as
  // a missing one would read as "<fehlt: …>".
  for (const char* secret : {"Betreiber-Token", "Cert ID"}) EXPECT_EQ(page_->value(field(secret)), "") << secret;
  ASSERT_TRUE(category("Versand"));
  EXPECT_EQ(page_->value(field("Secret Key")), "");
  // The markup holds attributes and text but not the live value of an input, so this search adds
  // to the value checks above and does not replace them. The public key is left out because the
  // page does show it again.
  const std::string markup = app_->execute("return document.documentElement.outerHTML;").value.get<std::string>();
  for (const char* secret : {"betreiber-geheim-0815", "sk-test"})
    EXPECT_EQ(markup.find(secret), std::string::npos) << secret;

  for (const auto& [label, shot] :
       std::vector<std::pair<const char*, const char*>>{{"eBay", "einstellungen-ebay"},
                                                        {"Etikettendrucker", "einstellungen-drucker"},
                                                        {"Versand", "einstellungen-versand"},
                                                        {"Belege", "einstellungen-belege"}}) {
    ASSERT_TRUE(category(label));
    screenshot(shot);
  }
  EXPECT_TRUE(close_dialog());
}

TEST_F(SettingsWindow, APrinterTakenOffTheSchedulerStaysSelectedAsNotFoundAndTheTestLabelPrints) {
  if (cups_ == nullptr) GTEST_SKIP() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  // The queue has to exist while the settings are saved and be gone before the dialog opens. Only
  // then does the dialog meet a stored printer that is missing from the scheduler.
  ASSERT_TRUE(cups_->add_queue(kGoneQueue));
  auto stored = call("get_print_settings", json::object());
  ASSERT_EQ(stored["ok"], true) << stored.dump();
  // Starts from the complete stored settings, so the fields not named below go back unchanged,
  // whatever the earlier test has left in them.
  json settings = stored["value"];
  settings["printer_item_label"] = settings["printer_shipping_label"] = settings["printer_packing_list"] = kGoneQueue;
  settings["label_mode"] = "pdf";
  ASSERT_EQ(call("save_print_settings", {{"settings", settings}})["ok"], true);
  ASSERT_TRUE(cups_->remove_queue(kGoneQueue));

  ASSERT_TRUE(open_dialog());
  ASSERT_TRUE(category("Etikettendrucker"));
  const std::vector<std::string> choices{"Verkaufsetiketten", "Versandlabels", "A4-Drucker (Packlisten)"};
  // The optional chaining covers the time before the select exists. Once the first one shows the
  // stored queue, the other two are read without waiting.
  ASSERT_TRUE(app_->wait_until("return document.querySelector(" + json(choice(choices[0])).dump() +
                                   ")?.value === " + json(kGoneQueue).dump() + ";",
                               10s));
  for (const auto& name : choices) {
    EXPECT_EQ(page_->value(choice(name)), kGoneQueue) << name;
    // Only the visible text gets the suffix. The value stays the bare queue name, so saving the
    // form again does not store the suffix as part of a printer's name.
    EXPECT_EQ(page_->chosen_text(choice(name)), std::string(kGoneQueue) + " (nicht gefunden)") << name;
  }
  screenshot("einstellungen-drucker-nicht-gefunden");

  // The label printer is chosen anew; the test label saves the form first, so the other
  // two keep the stored printer.
  const std::size_t before = cups_->captured_count(kLabelQueue);
  ASSERT_TRUE(page_->choose(choice("Verkaufsetiketten"), kLabelQueue));
  ASSERT_TRUE(click_button("Testetikett drucken", section("Etikettendrucker")));
  EXPECT_TRUE(page_->message_is("Testetikett in die Druckqueue gestellt — es wird gleich gedruckt."))
      << page_->message();
  // The queue may already hold jobs from before, so the count is relative. With 2 captured jobs it
  // waits for 3 and accepts exactly 3, which also catches a label that is printed twice.
  EXPECT_EQ(cups_->wait_for_jobs(kLabelQueue, before + 1, 30s).size(), before + 1);
  // Read from the store and not from the page: saving the form must write back the missing printer
  // for the two untouched choices, neither emptying them nor moving them to another queue.
  EXPECT_EQ(world_->stored_setting("printer_shipping_label"), kGoneQueue);
  EXPECT_EQ(world_->stored_setting("printer_packing_list"), kGoneQueue);
  for (const auto& name : {choices[1], choices[2]})
    EXPECT_EQ(page_->chosen_text(choice(name)), std::string(kGoneQueue) + " (nicht gefunden)") << name;
  EXPECT_TRUE(close_dialog());
}

TEST_F(SettingsWindow, DeveloperAndSupportToolsWorkAgainstTheFakes) {
  const auto now = std::chrono::system_clock::now();
  // The number of orders comes back in the sync message further down, "4 neue Bestellungen", so
  // the two must be changed together.
  world_->ebay().set_orders(parvello::testing_support::generated_orders(4, now - 30min, now - 1min));
  ASSERT_TRUE(open_dialog());

  // Updates: none on the feed, then a newer one.
  ASSERT_TRUE(category("Updates & Support"));
  // The version is written out here and in the next message. When the application's version is
  // raised, both have to follow, and the version offered by the feed below must stay higher.
  EXPECT_TRUE(shows("Installierte Version: 0.1.7")) << page_text();
  ASSERT_TRUE(click_button("Nach Updates suchen"));
  EXPECT_TRUE(page_->message_is("Version 0.1.7 ist aktuell.")) << page_->message();
  EXPECT_TRUE(shows("— aktuell"));
  // The search only has to announce this entry. Installing is never started, so the file address
  // and the signature text are not put to use in this test.
  feed_->script_feed(200, json{{"version", "0.1.8"},
                               {"pub_date", "2026-12-20T10:00:00Z"},
                               {"notes", "Schnellere Etiketten\nNeue Kartons"},
                               {"url", feed_->base_url() + "/files/p"},
                               {"signature", "nicht geprüft"}}
                              .dump());
  ASSERT_TRUE(click_button("Nach Updates suchen"));
  EXPECT_TRUE(page_->message_is("Update 0.1.8 verfügbar.")) << page_->message();
  EXPECT_TRUE(shows("Version 0.1.8 verfügbar (2026-12-20)")) << page_text();
  // Waits for the button without pressing it, since that would begin an installation and a restart
  // in the middle of the test.
  EXPECT_TRUE(wait_for_button("Jetzt installieren und neu starten"));

  // The diagnostics package lies in "diagnose" and is shown in the file manager.
  const std::string opened_before = world_->opened();
  ASSERT_TRUE(click_button("Diagnose-Paket erstellen"));
  EXPECT_TRUE(page_->message_starts("Diagnose-Paket erstellt (")) << page_->message();
  EXPECT_TRUE(page_->message().ends_with(") — wird im Dateimanager gezeigt.")) << page_->message();
  std::filesystem::path zip;
  for (const auto& e : std::filesystem::directory_iterator(world_->data_dir() / "diagnose"))
    if (e.path().extension() == ".zip") zip = e.path();
  // Guards the name check below, because the path stays empty if the folder holds no zip file.
  ASSERT_FALSE(zip.empty());
  EXPECT_TRUE(zip.filename().string().starts_with("diagnose_")) << zip;
  // The file manager call can arrive later than the message. The text of opened() grows with each
  // call, so its length from before marks where the new part starts: with 40 characters before,
  // substr(40) is what this click added.
  parvello::testing_support::wait_until([&] { return world_->opened().size() != opened_before.size(); });
  const std::string opened = world_->opened().substr(opened_before.size());
  EXPECT_NE(opened.find(world_->data_dir() / "diagnose"), std::string::npos) << opened;

  ASSERT_TRUE(click_button("Protokoll anzeigen"));
  // Asks for at least one line, so an empty log view does not pass.
  ASSERT_TRUE(app_->wait_until("return document.querySelectorAll('[role=log] div').length > 0;", 10s)) << page_text();
  EXPECT_TRUE(wait_for_button("Protokoll aktualisieren"));
  EXPECT_TRUE(wait_for_button("Logdatei im Dateimanager"));
  screenshot("einstellungen-updates-support");

  // Mock mode against the fake eBay, then the mock sync.
  ASSERT_TRUE(category("Entwickler"));
  EXPECT_TRUE(shows("Starten mit scripts/mock_ebay.sh.")) << page_text();
  ASSERT_TRUE(page_->click_check_box("Mock-Server verwenden"));
  // Leads mock mode to the eBay fake that holds the four orders set at the start. fill() waits for
  // the field, so it may appear only once the box is ticked.
  ASSERT_TRUE(page_->fill(field("Mock-Adresse"), world_->ebay().base()));
  ASSERT_TRUE(click_button("Übernehmen"));
  EXPECT_TRUE(page_->message_is("Mock-Server aktiv — der nächste Abgleich liest vom Mock.")) << page_->message();
  ASSERT_TRUE(wait_for_button("Jetzt vom Mock abgleichen"));
  ASSERT_TRUE(click_button("Jetzt vom Mock abgleichen"));
  // These orders are read for the first time, hence four new and none updated. The longer limit
  // leaves room for the whole sync.
  EXPECT_TRUE(page_->message_is("Abgleich fertig: 4 neue Bestellungen, 0 aktualisiert.", 60s)) << page_->message();

  ASSERT_TRUE(click_button("Kleines Set (12 Verkäufe)"));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog] [role=status]');", 20s));
  const std::string first = page_->message();
  // The same set a second time must be recognised and not created again. The first message is kept
  // to show that it was a different one, so the set really was new then.
  ASSERT_TRUE(click_button("Kleines Set (12 Verkäufe)"));
  EXPECT_TRUE(page_->message_is("Testdaten sind bereits angelegt.")) << first << " / " << page_->message();
  EXPECT_NE(first, "Testdaten sind bereits angelegt.");
  screenshot("einstellungen-entwickler");
  EXPECT_TRUE(close_dialog());
}

TEST_F(SettingsWindow, EbaySignInHereAndOnAnotherDevice) {
  // Mock mode (left on by the developer tools above) counts as connected: the sign-in is for a real account.
  ASSERT_EQ(call("ebay_set_mock", json{{"enabled", false}})["ok"], true);
  ASSERT_TRUE(open_dialog());
  ASSERT_TRUE(category("eBay"));
  ASSERT_TRUE(wait_for_button("Bei eBay anmelden …")) << page_text();

  // The consent page goes to the system's browser (the test's opener).
  const std::string before = world_->opened();
  ASSERT_TRUE(click_button("Bei eBay anmelden …"));
  EXPECT_TRUE(page_->message_starts("Anmeldeseite im Browser geöffnet.")) << page_->message();
  parvello::testing_support::wait_until([&] { return world_->opened().size() != before.size(); });
  const std::string consent = world_->opened().substr(before.size());
  // Searched as part of the text, so a host with a subdomain in front, such as that of the
  // sandbox, fits too.
  EXPECT_NE(consent.find("ebay.com"), std::string::npos) << consent;
  EXPECT_NE(consent.find("oauth2/authorize"), std::string::npos) << consent;

  // The sign-in link for another device: its QR as a picture, the link through the clipboard.
  ASSERT_TRUE(click_button("Anmeldung auf einem anderen Gerät …"));
  ASSERT_TRUE(app_->wait_until(
      "return !!document.querySelector('[data-testid=auth-link] img[src^=\"data:image/svg+xml\"]');", 10s))
      << page_text();
  // Kept whole for the comparison after the clipboard round trip. The state must be the last
  // parameter, since the relay's answer for the other device belongs to it.
  const std::string url = page_->value("[data-testid=auth-link] input");
  EXPECT_TRUE(url.ends_with("&state=state-4711abcd")) << url;
  screenshot("einstellungen-ebay-link");
  ASSERT_TRUE(click_button("Link kopieren"));
  EXPECT_TRUE(page_->message_is("Link kopiert — z. B. per WhatsApp an den Kontoinhaber schicken.")) << page_->message();
  const std::string relay_field = field("Relay-URL (https://…)");
  // The relay field serves only as a place to paste into: it is emptied, focused by a click and
  // filled with Ctrl+V. If it then equals the link, the clipboard held the complete text. The form
  // is not saved, so the stored relay address is not touched.
  ASSERT_TRUE(page_->fill(relay_field, ""));
  ASSERT_EQ(app_->click(relay_field).status, 200);
  app_->key_chord({AppUnderDriver::kControl, "v"});
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector(" + json(relay_field).dump() + ").value === " + json(url).dump() + ";", 5s))
      << page_->value(relay_field);

  // The owner agrees on their device: the relay pushes the code, the link box closes.
  world_->relay().push_event("oauth", R"({"code":"v^1.1#vom-handy"})");
  // No click leads to this message. It has to come from the pushed event alone, which is why it
  // gets a longer limit than a form.
  EXPECT_TRUE(page_->message_is("eBay-Konto verbunden! Der Abgleich startet automatisch.", 30s)) << page_->message();
  EXPECT_TRUE(app_->wait_until("return !document.querySelector('[data-testid=auth-link]');", 10s));
  EXPECT_TRUE(shows("Verbunden: Sandbox-Konto (EBAY_DE)")) << page_text();
  screenshot("einstellungen-ebay-verbunden");

  // Disconnected again, a code pasted here connects as well.
  ASSERT_TRUE(click_button("Trennen"));
  // The second way in must start from a disconnected account, otherwise the final "Verbunden"
  // could still stem from the first sign-in.
  EXPECT_TRUE(page_->message_is("eBay-Konto getrennt.")) << page_->message();
  ASSERT_TRUE(click_button("Bei eBay anmelden …"));
  ASSERT_TRUE(page_->fill(field("Code aus dem Browser-Fenster"), "v^1.1#hier-eingefuegt"));
  ASSERT_TRUE(click_button("Verbinden"));
  EXPECT_TRUE(page_->message_is("eBay-Konto verbunden! Der Abgleich startet automatisch.", 30s)) << page_->message();
  EXPECT_TRUE(shows("Verbunden: Sandbox-Konto (EBAY_DE)")) << page_text();
  const auto exchanges = world_->relay().requests_to("POST /ebay/oauth/token");
  ASSERT_FALSE(exchanges.empty());
  // The last exchange belongs to the pasted code, as the one from the other device came earlier.
  // The code must be encoded in the form body: "^" becomes %5E and "#" becomes %23, while letters,
  // digits, dots and hyphens stay as they are.
  EXPECT_NE(exchanges.back().body.find("code=v%5E1.1%23hier-eingefuegt"), std::string::npos) << exchanges.back().body;
  EXPECT_TRUE(close_dialog());
}

}  // namespace
