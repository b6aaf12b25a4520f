// The views in the real window against the loopback fakes: live sales, customers, the
// packing table with its scanner, tones and phone scans, documents and analytics. One
// window and one world for the suite; the tests run in order on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "e2e/page_suite.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/fake_ebay.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::testing_support::CupsScheduler;

constexpr const char* kLabelQueue = "etiketten";

class ViewsWindow : public parvello::e2e::PageSuite<ViewsWindow> {
 protected:
  static void SetUpTestSuite() {
    // Labels go to a private queue that keeps what it receives.
    cups_ = parvello::e2e::scheduler_with_queue(kLabelQueue);
    start(PARVELLO_BINARY, [](AppWorld& w) {
      if (cups_) w.set_setting("printer_item_label", kLabelQueue);
      parvello::e2e::seed_sender_and_tax_mode(w);
      // Phone scans arrive on the relay's stream, which the app opens in push mode.
      w.set_setting("trigger_mode", "push");
      std::filesystem::create_directories(std::filesystem::path(std::getenv("HOME")) / "Downloads");
    });
  }

  // The text of a figure tile by its label.
  static std::string figure(const std::string& label) {
    auto r = app_->execute(R"(
      const tile = document.querySelector('[role=group][aria-label="' + arguments[0] + '"] [data-testid=figure-value]');
      return tile ? tile.textContent : null;)",
                           json::array({label}));
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  // The customer groups of the open demo session, as the core lists them.
  static json groups() {
    auto r = call("list_customer_groups", json::object());
    return r["ok"] == true ? r["value"] : json::array();
  }

  static inline CupsScheduler* cups_ = nullptr;
};

TEST_F(ViewsWindow, LiveShowsTheDemoSalesAndPrintsThem) {
  ASSERT_TRUE(wait_for_button("Testdaten anlegen")) << page_text();
  screenshot("live-leer");
  ASSERT_TRUE(click_button("Testdaten anlegen"));
  ASSERT_TRUE(shows("Alle nicht gedruckten jetzt drucken")) << page_text();
  EXPECT_EQ(figure("Verkäufe"), "12");
  EXPECT_EQ(app_->execute("return document.querySelectorAll('[data-testid=order-card]').length;").value, 12);
  EXPECT_TRUE(shows("12 Positionen ohne Etikett", 1s)) << page_text();
  screenshot("live");

  if (cups_ == nullptr) {
    ADD_FAILURE() << "CUPS nicht verfügbar: " << CupsScheduler::skip_reason();
  } else {
    // The scheduler is shared by the window suites: the settings' test label may already
    // lie in this queue.
    const std::size_t before = cups_->captured_count(kLabelQueue);
    ASSERT_TRUE(click_button("Alle nicht gedruckten jetzt drucken"));
    EXPECT_EQ(cups_->wait_for_jobs(kLabelQueue, before + 12, 60s).size(), before + 12);
    // The print worker's "print-status" reloads the page: every item turns printed.
    EXPECT_TRUE(
        app_->wait_until("return [...document.querySelectorAll('[data-testid=order-card]')].every((c) => "
                         "c.textContent.includes('✓ gedruckt'));",
                         60s))
        << page_text();
    screenshot("live-gedruckt");
  }
}

TEST_F(ViewsWindow, CustomersOpenPackingListsInvoicesAndExportCsv) {
  view("2");
  ASSERT_TRUE(wait_for_button("CSV-Export")) << page_text();
  screenshot("kunden");

  const std::string before = world_->opened();
  ASSERT_TRUE(click_button("Packliste", "[data-testid=customer-card]"));
  ASSERT_TRUE(shows("Packliste erstellt: 1 Kunde")) << page_text();
  const std::string opened = world_->opened().substr(before.size());
  EXPECT_NE(opened.find("packlisten"), std::string::npos) << opened;
  EXPECT_NE(opened.find(".pdf"), std::string::npos) << opened;

  ASSERT_TRUE(click_button("Rechnung", "[data-testid=customer-card]"));
  ASSERT_TRUE(shows("erstellt und geöffnet.")) << page_text();
  ASSERT_TRUE(click_button("Rechnung", "[data-testid=customer-card]"));
  EXPECT_TRUE(shows("geöffnet (bereits vorhanden).")) << page_text();

  ASSERT_TRUE(click_button("CSV-Export"));
  ASSERT_TRUE(shows("CSV-Export mit ")) << page_text();
  const auto downloads = std::filesystem::path(std::getenv("HOME")) / "Downloads";
  bool csv = false;
  for (const auto& f : std::filesystem::directory_iterator(downloads)) csv |= f.path().extension() == ".csv";
  EXPECT_TRUE(csv) << "Keine CSV-Datei in " << downloads;
  screenshot("kunden-aktionen");
}

TEST_F(ViewsWindow, PackingJudgesScansWithTonesKeepsTheFieldAndFinishesABuyer) {
  view("3");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('input[aria-label=Scan]');", 10s)) << page_text();
  record_tones();
  const auto tones = [] { return app_->execute("return window.__tones;").value; };
  const auto clear_tones = [] { app_->execute("window.__tones = []; return null;"); };
  // The verdict as written: the driver's visible text leaves out a text clamped to its lines.
  const auto result = [] {
    const auto r =
        app_->execute("const e = document.querySelector('[data-testid=scan-result]'); return e ? e.textContent : '';");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  };
  ASSERT_EQ(app_->execute("return document.activeElement.getAttribute('aria-label');").value, "Scan");

  // The first item opens its buyer; the scanner types into the focused field.
  app_->type_keys("#001\n");
  ASSERT_TRUE(app_->wait_until("const r = document.querySelector('[data-testid=scan-result]'); return !!r;", 10s));
  EXPECT_NE(result().find("gepackt"), std::string::npos) << result();
  EXPECT_TRUE(app_->wait_until("return window.__tones.length >= 1;", 5s));
  EXPECT_EQ(tones(), json::parse(R"([{"type": "sine", "frequency": 1046}])"));
  screenshot("packmodus");

  // An item of another buyer: the refusal and two low squares.
  const json all = groups();
  ASSERT_GE(all.size(), 2u) << all.dump();
  std::int64_t first_buyer = 0, other_seq = 0;
  for (const auto& g : all)
    for (const auto& i : g["items"])
      if (i["sequence_no"] == 1) first_buyer = g["buyer_id"];
  for (const auto& g : all)
    if (g["buyer_id"] != first_buyer && other_seq == 0)
      for (const auto& i : g["items"])
        if (i["packed_at"].is_null() && i["sequence_no"].is_number()) other_seq = i["sequence_no"];
  ASSERT_GT(other_seq, 0);
  char other[16];
  std::snprintf(other, sizeof other, "#%03lld", static_cast<long long>(other_seq));
  clear_tones();
  app_->type_keys(std::string(other) + "\n");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]').textContent.startsWith('STOPP');", 10s))
      << result();
  EXPECT_TRUE(app_->wait_until("return window.__tones.length >= 2;", 5s));
  EXPECT_EQ(tones(), json::parse(R"([{"type": "square", "frequency": 196}, {"type": "square", "frequency": 196}])"));
  screenshot("packmodus-stopp");
  // The warning ring goes by itself.
  EXPECT_TRUE(
      app_->wait_until("return document.querySelector('[data-testid=packing-frame]').dataset.flash === '';", 5s));

  // A click on "Abhaken" leaves the keyboard with the scan field.
  ASSERT_TRUE(click_button("Abhaken"));
  EXPECT_TRUE(app_->wait_until("return document.activeElement.getAttribute('aria-label') === 'Scan';", 3s));

  // Phone scans from the relay's stream count up and are judged like the scanner's.
  ASSERT_TRUE(click_button("Handy-Scan"));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('img[src^=\"data:image/svg+xml;\"]');", 10s))
      << page_text();
  screenshot("packmodus-handy");
  ASSERT_TRUE(world_->relay().wait_for_streams_opened(1, 20s));
  world_->relay().push_event("scan", R"({"code": "002"})");
  EXPECT_TRUE(shows("Handy verbunden · 1")) << page_text();

  // Back to back, with nobody selected: the second code is judged against the buyer the
  // first one opened.
  view("2");
  view("3");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('input[aria-label=Scan]');", 10s));
  std::int64_t fresh_seq = 0, fresh_buyer = 0;
  for (const auto& g : groups())
    for (const auto& i : g["items"])
      if (fresh_seq == 0 && i["packed_at"].is_null() && i["deferred_at"].is_null() && i["sequence_no"].is_number() &&
          g["buyer_id"] != first_buyer) {
        fresh_seq = i["sequence_no"];
        fresh_buyer = g["buyer_id"];
      }
  ASSERT_GT(fresh_seq, 0);
  char fresh[16];
  std::snprintf(fresh, sizeof fresh, "#%03lld", static_cast<long long>(fresh_seq));
  std::int64_t foreign_seq = 0;
  for (const auto& g : groups())
    if (g["buyer_id"] != fresh_buyer)
      for (const auto& i : g["items"])
        if (foreign_seq == 0 && i["packed_at"].is_null() && i["sequence_no"].is_number())
          foreign_seq = i["sequence_no"];
  ASSERT_GT(foreign_seq, 0);
  char foreign[16];
  std::snprintf(foreign, sizeof foreign, "#%03lld", static_cast<long long>(foreign_seq));
  app_->type_keys(std::string(fresh) + "\n" + foreign + "\n");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent.startsWith('STOPP');", 10s))
      << result();

  // Finish the first buyer: pack or put aside the rest, then "Fertig gepackt" with 1,25 kg.
  view("2");
  view("3");
  for (const auto& g : groups()) {
    if (g["buyer_id"] != first_buyer) continue;
    for (const auto& i : g["items"]) {
      if (i["packed_at"].is_null()) {
        ASSERT_EQ(call("pack_set_packed", {{"itemId", i["id"]}, {"packed", true}})["ok"], true);
      }
    }
    ASSERT_TRUE(click_button(g["username"].get<std::string>(), "aside[aria-label=Kunden]", true));
  }
  // Packed behind the page's back: the core's event would reload it, so send that.
  app_->execute("window.__parvelloEvent('orders-updated', null); return null;");
  ASSERT_TRUE(shows("Alles gepackt ✓")) << page_text();
  ASSERT_TRUE(wait_for_button("Fertig gepackt → Sendung anlegen")) << page_text();
  ASSERT_EQ(app_->send_keys("#packing-weight", "1,25").status, 200);
  ASSERT_TRUE(click_button("Fertig gepackt → Sendung anlegen"));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=finish-message]');", 10s));
  const std::string done = app_->text("[data-testid=finish-message]").value_or("");
  EXPECT_EQ(done.rfind("Sendung #", 0), 0u) << done;
  EXPECT_NE(done.find(", 1,25 kg. Label kaufen unter Versand (Strg+4)."), std::string::npos) << done;
  screenshot("packmodus-fertig");
}

TEST_F(ViewsWindow, DocumentsCancelTheInvoiceByCreditNote) {
  view("7");
  ASSERT_TRUE(wait_for_button("Gutschrift")) << page_text();
  screenshot("belege");
  const std::string before = world_->opened();
  ASSERT_TRUE(click_button("Gutschrift"));
  ASSERT_TRUE(wait_for_button("Gutschrift erstellen"));
  screenshot("belege-gutschrift");
  ASSERT_TRUE(click_button("Gutschrift erstellen"));
  ASSERT_TRUE(shows("erstellt — die Rechnung gilt als storniert.")) << page_text();
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=documents-summary]').textContent.includes('0,00\u00a0€');", 10s))
      << page_text();
  EXPECT_TRUE(shows("storniert"));
  parvello::testing_support::wait_until([&] { return world_->opened().size() != before.size(); });
  const std::string opened = world_->opened().substr(before.size());
  EXPECT_NE(opened.find("belege"), std::string::npos) << opened;
  screenshot("belege-storniert");
}

TEST_F(ViewsWindow, AnalyticsShowsTheDemoFiguresAndTheLatencyPanel) {
  view("5");
  ASSERT_TRUE(shows("Latenz · Verkauf → App")) << page_text();
  EXPECT_FALSE(figure("Umsatz").empty()) << page_text();
  EXPECT_NE(figure("Umsatz").find("\u00a0€"), std::string::npos) << figure("Umsatz");
  EXPECT_TRUE(shows("Top-Kunden"));
  ASSERT_TRUE(click_button("Details"));
  EXPECT_TRUE(shows("Relay-Messstand"));
  screenshot("auswertung");
  const std::string text = app_->execute("return document.body.textContent;").value.get<std::string>();
  for (const char* bad : {"undefined", "NaN", "[object Object]", "null"})
    EXPECT_EQ(text.find(bad), std::string::npos) << bad;
}

}  // namespace

namespace {

TEST_F(ViewsWindow, ShippingShowsThePackedDraftWithItsBoxAndDiscardsIt) {
  // The seller's boxes, read each time the view is shown.
  ASSERT_EQ(call("seed_package_sizes", json::object())["ok"], true);
  view("4");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=shipment-card]');", 10s)) << page_text();
  const std::string card = app_->execute("return document.querySelector('[data-testid=shipment-card]').textContent;")
                               .value.get<std::string>();
  for (const char* part : {"#1", "schuhfan_koeln", "5 Artikel", "· 1,25 kg", "Entwurf", "Label kaufen …", "Verwerfen"})
    EXPECT_NE(card.find(part), std::string::npos) << part << " in " << card;
  EXPECT_TRUE(shows("Entwurf 1"));
  EXPECT_TRUE(shows("Porto gesamt 0,00\u00a0€"));
  EXPECT_TRUE(shows("Tagesabschluss · Abholung"));
  screenshot("versand");

  // The purchase panel starts with the packed weight and takes the suggested box.
  ASSERT_TRUE(click_button("Label kaufen …"));
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=purchase-panel]');", 5s));
  EXPECT_EQ(app_->execute("return document.querySelector('[data-testid=purchase-panel] input').value;").value, "1,25");
  EXPECT_GT(app_->execute("return document.querySelector('[data-testid=purchase-panel] select').options.length;")
                .value.get<int>(),
            1);
  const json suggested = call("suggest_package", {{"shipmentId", 1}, {"weightKg", 1.25}});
  if (suggested["value"]["package"].is_object()) {
    EXPECT_TRUE(app_->wait_until("return document.querySelector('[data-testid=purchase-panel] select').value === '" +
                                     std::to_string(suggested["value"]["package"]["id"].get<long long>()) + "';",
                                 10s));
  }
  EXPECT_TRUE(shows("5 Artikel · Warenwert 395,50\u00a0€"));
  screenshot("versand-kauf");
  ASSERT_TRUE(click_button("Schließen", "[data-testid=shipment-card]"));

  ASSERT_TRUE(click_button("Verwerfen"));
  EXPECT_TRUE(shows("Sendung #1 verworfen — Positionen sind wieder frei.")) << page_text();
  EXPECT_TRUE(shows("Keine Sendungen")) << page_text();
}

// Last, since it adds a session: a real sale never joins the demo data's session and draws
// none of its numbers; it opens one of its own, which the header offers without a click.
TEST_F(ViewsWindow, ANewSaleOnEbayOpensASessionOfItsOwnBesideTheDemoData) {
  const json before = call("list_sessions", json::object())["value"];
  ASSERT_EQ(call("ebay_set_mock", {{"enabled", true}, {"base", world_->ebay().base()}})["ok"], true);
  char now[32];
  const std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  world_->ebay().add_order(parvello::testing_support::ebay_order("27-11111-22222", now, "neue_kaeuferin",
                                                                 {{"9001", "Schallplatte Jazz", "24.00", 1}}));
  ASSERT_EQ(call("sync_now", json::object())["ok"], true);
  const json after = call("list_sessions", json::object())["value"];
  ASSERT_EQ(after.size(), before.size() + 1) << after.dump();
  json fresh;
  for (const auto& s : after)
    if (std::none_of(before.begin(), before.end(), [&](const json& b) { return b["id"] == s["id"]; })) fresh = s;
  ASSERT_TRUE(fresh.is_object()) << after.dump();
  EXPECT_EQ(fresh["order_count"], 1);
  for (const auto& b : before)
    for (const auto& s : after)
      if (s["id"] == b["id"]) {
        EXPECT_EQ(s["order_count"], b["order_count"]) << s.dump();
      }
  EXPECT_TRUE(app_->wait_until(
      "return [...document.querySelectorAll('select[aria-label=Session] option')].some((o) => o.value === '" +
          std::to_string(fresh["id"].get<long long>()) + "');",
      10s))
      << page_text();
}

}  // namespace
