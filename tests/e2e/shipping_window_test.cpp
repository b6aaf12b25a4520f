// The shipping view in the real window against the loopback Sendcloud, eBay and CUPS:
// weighing and quoting, the purchase after its confirmation, the label on the capture
// queue, the tracking report, a failed label download, and the day's pickups. One window
// and one world for the suite; the tests run in order on the same data.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "e2e/page_suite.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/fake_sendcloud.hpp"
#include "secrets/secrets.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::testing_support::CupsScheduler;
using parvello::testing_support::ScriptedAnswer;
using Route = parvello::testing_support::FakeSendcloud::Route;

// Takes two eBay sales from the fake through packing, quoting, purchase, printing, tracking and
// pickup by clicking in the real window. Each step is checked on the page and, where it matters,
// in the request logs of the fakes or in the core's answer to `call`. The first test runs
// `prepare`, which fills the static session and shipment ids that later tests read, and the pickup
// test counts the labels bought by the two before it. The tests therefore need their declared
// order and cannot run alone.
constexpr const char* kShippingQueue = "versandlabels";
// The entry under this name is deleted before the start and after the teardown, so the suite
// neither begins with a stored key nor leaves one behind.
constexpr const char* kSecretName = "sendcloud_secret_key";

// GoogleTest builds a new fixture object for each test, so whatever has to last from one test to
// the next is kept in static members.
class ShippingWindow : public parvello::e2e::PageSuite<ShippingWindow> {
 protected:
  static void SetUpTestSuite() {
    (void)parvello::secrets::delete_secret(kSecretName);
    cups_ = CupsScheduler::shared();
    // A queue that cannot be added is treated like a missing CUPS: the printer setting is then not
    // written, and the first test reports the reason.
    if (cups_ && !cups_->add_queue(kShippingQueue)) cups_ = nullptr;
    start(PARVELLO_BINARY, [](AppWorld& w) {
      if (cups_) w.set_setting("printer_shipping_label", kShippingQueue);
      parvello::e2e::seed_sender_and_tax_mode(w);
      // Two carriers with different prices, so the texts "4,50 €" and "5,90 €" tell which option
      // the page is showing or buying.
      w.sendcloud().set_options(json::array({parvello::testing_support::sendcloud_option("dhl:paket", "dhl", "4.50"),
                                             parvello::testing_support::sendcloud_option("dpd:classic", "dpd", "5.90")}));
    });
  }
  static void TearDownTestSuite() {
    // This function hides the base's function of the same name, so the base teardown happens only
    // because it is called here.
    WindowSuite::TearDownTestSuite();
    (void)parvello::secrets::delete_secret(kSecretName);
  }

  // Two eBay sales from the fake, packed and finished into draft shipments; their ids by buyer.
  static void prepare() {
    // A failed assertion in here leaves only this function, so the caller has to check
    // `HasFatalFailure` before it goes on. The keys, box sizes, demo session and mock address are
    // all set before the sync that brings in the orders.
    ASSERT_EQ(call("sendcloud_save_keys", {{"publicKey", "pk-test"}, {"secretKey", "sk-test"}})["ok"], true);
    ASSERT_EQ(call("seed_package_sizes", json::object())["ok"], true);
    ASSERT_EQ(call("seed_demo_data", json::object())["ok"], true);
    ASSERT_EQ(call("ebay_set_mock", {{"enabled", true}, {"base", world_->ebay().base()}})["ok"], true);
    char now[32];
    const std::time_t t = std::time(nullptr);
    // `gmtime` gives UTC, as the literal "Z" claims. The text is 24 characters long plus its
    // terminator, which fits the 32 bytes.
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
    using parvello::testing_support::ebay_order;
    world_->ebay().add_order(ebay_order("27-30001-40001", now, "versand_kundin", {{"9101", "Wollmantel", "89.00", 1}}));
    world_->ebay().add_order(ebay_order("27-30002-40002", now, "label_kunde", {{"9102", "Lederstiefel", "64.00", 1}}));
    ASSERT_EQ(call("sync_now", json::object())["ok"], true);
    // Packed in the open session, as the packing view sends it.
    session_ = call("list_sessions", json::object())["value"][0]["id"];
    const json& session = session_;
    for (const char* buyer : {"versand_kundin", "label_kunde"}) {
      json group, listed;
      // Polls until the buyer's group is listed. `group` stays null until a name matches, which is
      // what the assertion after the wait tests.
      parvello::testing_support::wait_until([&] {
        listed = call("list_customer_groups", {{"sessionId", session}});
        for (const auto& g : listed["value"])
          if (g["username"] == buyer) group = g;
        if (!group.is_null()) return true;
        std::this_thread::sleep_for(200ms);
        return false;
      });
      ASSERT_FALSE(group.is_null()) << buyer << " kam nicht an: " << listed.dump().substr(0, 2000);
      // Each item is marked as packed before `pack_finish` is called for the buyer, whose answer
      // carries the id of the draft shipment.
      for (const auto& i : group["items"])
        ASSERT_EQ(call("pack_set_packed", {{"itemId", i["id"]}, {"packed", true}})["ok"], true);
      const json done = call("pack_finish", {{"sessionId", session}, {"buyerId", group["buyer_id"]}});
      ASSERT_EQ(done["ok"], true) << done.dump();
      shipment_of_[buyer] = done["value"]["shipment_id"];
    }
    // Packed behind the page's back: the core's event would reload it, so send that.
    app_->execute("window.__parvelloEvent('orders-updated', null); return null;");
  }

  // Asks the core anew on each call, so the status is current. An unknown id fails the test and
  // gives an empty object, in which a caller's `["status"]` reads as null instead of throwing.
  static json shipment(std::int64_t id) {
    const json listed = call("list_shipments", {{"sessionId", session_}});
    for (const auto& s : listed["value"])
      if (s["id"] == id) return s;
    ADD_FAILURE() << "Sendung " << id << " nicht gelistet: " << listed.dump().substr(0, 1000);
    return json::object();
  }
  // A selector for the card of shipment `id`.
  static std::string card(std::int64_t id) {
    // The card is found by its leading "#" and number and then marked with an attribute that a CSS
    // selector can address. Shipment 7 gives `[data-e2e-card="7"]`. The mark is set anew on each
    // call, since a reload of the page may have replaced the element.
    const auto r = app_->execute(R"(
      const card = [...document.querySelectorAll("[data-testid=shipment-card]")]
        .find((c) => c.textContent.startsWith("#" + arguments[0]));
      if (!card) return false;
      card.setAttribute("data-e2e-card", String(arguments[0]));
      return true;)",
                                 json::array({id}));
    // No card is ever marked "none", so this selector matches nothing and the caller simply sees
    // no card.
    return r.value == true ? "[data-e2e-card=\"" + std::to_string(id) + "\"]" : "[data-e2e-card=none]";
  }
  static std::string card_text(std::int64_t id) { return app_->text(card(id)).value_or(""); }
  static bool card_shows(std::int64_t id, const std::string& part, std::chrono::milliseconds limit = 20s) {
    // `card(id)` is evaluated in each round, so a card redrawn during the wait is marked and found
    // again. The pause sits in the loop's step and therefore follows each miss.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
      if (app_->execute("const c = document.querySelector(arguments[0]); return !!c && c.textContent.includes(arguments[1]);",
                        json::array({card(id), part}))
              .value == true)
        return true;
    return false;
  }
  static constexpr const char* kPanel = "[data-testid=purchase-panel]";
  static bool options_listed() {
    return app_->execute("return !!document.querySelector('[role=radiogroup][aria-label=Versandoptionen]');").value == true;
  }
  // The weight typed into the open panel, then the quote.
  static void quote(const std::string& weight) {
    ASSERT_TRUE(set_field(std::string(kPanel) + " input[inputmode=decimal]", weight));
    ASSERT_TRUE(click_button("Versandoptionen laden", kPanel));
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=radiogroup][aria-label=Versandoptionen]');", 20s))
        << page_text();
  }
  static bool choose_option(const std::string& name) {
    // Earlier marks are removed first, so the selector clicked afterwards can match only this
    // radio button. The click itself goes through the driver, not through the script.
    auto marked = app_->execute(R"(
      const row = [...document.querySelectorAll("[role=radiogroup] label")].find((l) => l.textContent.includes(arguments[0]));
      const radio = row && row.querySelector("input[type=radio]");
      if (!radio) return false;
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      radio.setAttribute("data-e2e-target", "1");
      return true;)",
                                json::array({name}));
    return marked.value == true && app_->click("[data-e2e-target]").status == 200;
  }
  // Empty means that no banner is there, so callers can compare the text directly.
  static std::string banner_error() {
    auto r = app_->execute("const a = document.querySelector('main .banner-error'); return a ? a.textContent : '';");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }

  static inline CupsScheduler* cups_ = nullptr;
  static inline std::map<std::string, std::int64_t> shipment_of_;
  static inline json session_;
};

TEST_F(ShippingWindow, WeighsQuotesBuysAfterTheConfirmationPrintsAndReportsTracking) {
  prepare();
  ASSERT_FALSE(HasFatalFailure());
  // `at` throws for a buyer without a shipment, where `[]` would quietly add one with id 0.
  const std::int64_t id = shipment_of_.at("versand_kundin");
  view("4");
  ASSERT_TRUE(app_->wait_until("return document.querySelectorAll('[data-testid=shipment-card]').length === 2;", 20s))
      << page_text();
  // The pickups panel has its commands now: no banner about a missing one.
  EXPECT_TRUE(shows("Tagesabschluss · Abholung"));
  // Read only after the panel's heading has appeared; an earlier look could miss a banner that
  // comes with the panel.
  EXPECT_EQ(banner_error(), "");
  EXPECT_EQ(page_text().find("nicht gefunden"), std::string::npos) << page_text();
  EXPECT_TRUE(shows("Entwurf 2"));
  EXPECT_TRUE(shows("Porto gesamt 0,00\u00a0€"));

  // Weighed: the box is suggested, the options are listed, and Sendcloud was asked for 1.25 kg.
  ASSERT_TRUE(click_button("Label kaufen …", card(id)));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=purchase-panel]');", 5s));
  // The core is asked directly with the same weight, which gives the box the page is expected to
  // preselect further down.
  const json suggested = call("suggest_package", {{"shipmentId", id}, {"weightKg", 1.25}});
  ASSERT_TRUE(suggested["value"]["package"].is_object()) << suggested.dump();
  // Emptied so that the requests read below can only stem from the quote that follows.
  world_->sendcloud().clear_log();
  quote("1,25");
  EXPECT_TRUE(app_->wait_until("return document.querySelector('" + std::string(kPanel) + " select').value === '" +
                                   std::to_string(suggested["value"]["package"]["id"].get<long long>()) + "';",
                               10s));
  const auto asked = world_->sendcloud().requests_to("/shipping-options");
  ASSERT_FALSE(asked.empty());
  const json parcel = json::parse(asked.back().body)["parcels"][0];
  // The comma weight "1,25" typed into the page has to arrive as the text "1.250", with a point
  // and three decimals.
  EXPECT_EQ(parcel["weight"], json::parse(R"({"value": "1.250", "unit": "kg"})")) << parcel.dump();
  EXPECT_TRUE(shows("4,50\u00a0€"));
  EXPECT_TRUE(shows("5,90\u00a0€"));

  // A changed weight clears the options: they were quoted for the old parcel.
  ASSERT_TRUE(set_field(std::string(kPanel) + " input[inputmode=decimal]", "2"));
  // Waiting until the list is gone also matters for the next `quote`, whose own wait would
  // otherwise be met at once by the old list.
  EXPECT_TRUE(app_->wait_until("return !document.querySelector('[role=radiogroup][aria-label=Versandoptionen]');", 5s));
  quote("1,25");

  // Bought only after the confirmation.
  ASSERT_TRUE(choose_option("dhl Paket"));
  ASSERT_TRUE(click_button("Label kaufen", kPanel));
  ASSERT_TRUE(shows("Wirklich kaufen: dhl Paket für 4,50\u00a0€?")) << page_text();
  // The first click may only ask. The log was last emptied before the first quote, so an early
  // purchase would show up here.
  EXPECT_TRUE(world_->sendcloud().requests_to("/shipments/announce").empty());
  // The notice is expected only when the core itself marks the shipment as a test.
  if (shipment(id)["is_test"] == true) {
    EXPECT_TRUE(shows("Testsendung (Demo-/Mock-Daten): Sendcloud berechnet das Porto trotzdem echt."));
  }
  screenshot("versand-kaufpanel");
  ASSERT_TRUE(click_button("Ja, kaufen", kPanel));
  ASSERT_TRUE(shows("Label gekauft (DHL, 4,50\u00a0€) — Tracking JJD")) << page_text();
  EXPECT_TRUE(shows(" — Druckauftrag angelegt."));
  // Counted since the same emptying of the log: the confirmed purchase was announced once, not
  // twice.
  EXPECT_EQ(world_->sendcloud().requests_to("/shipments/announce").size(), 1u);
  EXPECT_TRUE(app_->wait_until("return !document.querySelector('[data-testid=purchase-panel]');", 10s));

  if (cups_ == nullptr) {
    // A missing CUPS fails the test but does not end it, so the postage and tracking steps are
    // still checked.
    ADD_FAILURE() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  } else {
    const auto jobs = cups_->wait_for_jobs(kShippingQueue, 1, 60s);
    ASSERT_EQ(jobs.size(), 1u);
    // A PDF begins with these five characters, so the queue received the label document itself.
    EXPECT_TRUE(jobs[0].starts_with("%PDF-"));
    // The print worker's "print-status" reloads the page.
    EXPECT_TRUE(card_shows(id, "Label gedruckt", 60s)) << card_text(id);
  }
  EXPECT_TRUE(shows("Porto gesamt 4,50\u00a0€"));
  screenshot("versand");

  // Tracking to eBay: one fulfilment at the fake, and the button is spent.
  ASSERT_TRUE(click_button("Tracking an eBay", card(id)));
  EXPECT_TRUE(shows("Tracking für 1 Bestellung(en) an eBay übermittelt.")) << page_text();
  std::size_t fulfilments = 0;
  // The method is compared as well as the path, so a request that merely reads fulfilments is not
  // counted.
  for (const auto& r : world_->ebay().requests())
    if (r.method == "POST" && r.path.find("/shipping_fulfillment") != std::string::npos) ++fulfilments;
  EXPECT_EQ(fulfilments, 1u);
  EXPECT_TRUE(card_shows(id, "Tracking übermittelt")) << card_text(id);
  // An empty optional means that the card has no such button, whereas false would mean a disabled
  // one.
  EXPECT_EQ(enabled("Tracking an eBay", card(id)), std::nullopt);  // a reported shipment offers it no more
}

TEST_F(ShippingWindow, AFailedLabelDownloadLeavesTheBoughtLabelWithItsWarningAndLoadsItAgain) {
  const std::int64_t id = shipment_of_.at("label_kunde");
  // Only the label route is scripted to fail, so the announcement goes through and the failure
  // falls between the purchase and the download.
  world_->sendcloud().script(Route::Label, ScriptedAnswer{503, R"({"errors": [{"detail": "Service Unavailable"}]})"});
  ASSERT_TRUE(click_button("Label kaufen …", card(id)));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=purchase-panel]');", 5s));
  quote("0,8");
  ASSERT_TRUE(choose_option("dhl Paket"));
  ASSERT_TRUE(click_button("Label kaufen", kPanel));
  ASSERT_TRUE(click_button("Ja, kaufen", kPanel));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('main .banner-error');", 20s)) << page_text();
  // The banner has to carry the HTTP status of the scripted answer, so the seller sees the cause.
  EXPECT_NE(banner_error().find("503"), std::string::npos) << banner_error();
  // Bought all the same: the reload after the failure shows it, with the reason and "Label laden".
  EXPECT_TRUE(card_shows(id, "Label gekauft")) << card_text(id);
  EXPECT_TRUE(card_shows(id, "· ⚠ ")) << card_text(id);
  EXPECT_EQ(enabled("Label laden", card(id)), true) << card_text(id);
  // The button is there but disabled, as no label has been loaded that could be printed.
  EXPECT_EQ(enabled("Drucken", card(id)), false);
  // The core is asked as well: a failed download must not set the bought shipment back.
  EXPECT_EQ(shipment(id)["status"], "purchased");
  screenshot("versand-labelfehler");

  ASSERT_TRUE(click_button("Label laden", card(id)));
  EXPECT_TRUE(shows("Label #" + std::to_string(id) + " geladen und in die Druckqueue gestellt.")) << page_text();
  // The printed label's "print-status" may reload the card just then.
  bool printable = false;
  // A single look could fall into a redraw, when the button is briefly missing. One enabled
  // sighting within 5 s is enough.
  for (auto end = std::chrono::steady_clock::now() + 5s; !printable && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms))
    printable = enabled("Drucken", card(id)) == true;
  EXPECT_TRUE(printable) << card_text(id);
}

TEST_F(ShippingWindow, PickupsAreBookedAtTheFakeCheckedAndDiscarded) {
  // Both earlier tests chose "dhl Paket", which makes two parcels but only one carrier.
  ASSERT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=pickup-summary]').textContent === "
      "'2 Pakete bei 1 Carrier warten auf Abholung';",
      20s))
      << app_->text("[data-testid=pickup-summary]").value_or("");
  // The label contains spaces and a dot, so it needs quotes. Single ones are used because the
  // script below puts this selector inside double quotes.
  const std::string panel = "section[aria-label='Tagesabschluss · Abholung']";
  ASSERT_TRUE(click_button("Öffnen", panel));
  // The day in German form, prefilled from the core's suggestion.
  ASSERT_TRUE(app_->wait_until("return /^\\d{2}\\.\\d{2}\\.\\d{4}$/.test(document.querySelector(\"" + panel +
                                   " input[aria-label=Abholtag]\").value);",
                               10s));
  ASSERT_TRUE(set_field(panel + " input[aria-label=von]", "10:00"));
  world_->sendcloud().clear_log();
  ASSERT_TRUE(click_button("Abholung anmelden (2)", panel));
  ASSERT_TRUE(shows("1 Abholauftrag/-aufträge angemeldet.")) << page_text();
  const auto booked = world_->sendcloud().requests_to("/pickups");
  // Two parcels but one request, since both go with the same carrier.
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].method, "POST");
  EXPECT_EQ(json::parse(booked[0].body)["carrier_code"], "dhl") << booked[0].body;
  EXPECT_TRUE(shows("angemeldet · Bestätigung offen"));
  EXPECT_TRUE(shows("· 1 Abholauftrag/-aufträge offen"));
  screenshot("versand-abholung");

  ASSERT_TRUE(click_button("Status prüfen", panel));
  // Only the start of the message is compared; the state reported after the colon is left open.
  EXPECT_TRUE(shows("Abholung DHL: ")) << page_text();
  ASSERT_TRUE(click_button("Verwerfen", panel));
  EXPECT_TRUE(shows("Abholauftrag DHL verworfen — Pakete sind wieder offen. Beim Carrier ggf. im Sendcloud-Panel absagen."))
      << page_text();
  EXPECT_TRUE(shows("verworfen"));
  // Discarding frees both parcels again, so the summary returns to the count it showed before the
  // booking.
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=pickup-summary]').textContent.startsWith('2 Pakete');", 10s));
}

}  // namespace
