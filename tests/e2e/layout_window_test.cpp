// Every view in the real window with a real seller's day: 200 buyers in a session, one of
// them with 40 items in 12 orders, titles of 80 characters, four-digit prices, long user
// and company names, places abroad. At 1024 × 700 (the window's minimum), 1280 × 720 and
// 1366 × 768 the layout is measured: nothing wider than its view, every chip in its own
// item's row, no text over another; and each view is saved as a screenshot.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/page_suite.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kLongUser = "vintage_schatzkiste_hamburg_altona_2026";
constexpr const char* kLongName = "Dr. Maximiliane Oberhuber-Sonnenschein GmbH & Co. KG Handelsgesellschaft";
constexpr const char* kTitle = "Levi's 501 Original Jeans W32 L34 dunkelblau Vintage 90er sehr guter Zustand";

struct Size {
  int width, height;
  std::string name() const { return std::to_string(width); }
};
const Size kSizes[] = {{1024, 700}, {1280, 720}, {1366, 768}};

void seed_real_day(const parvello::e2e::AppWorld& world) {
  SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  db.exec(
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
      "'Verkäuferkonto', 'ebay_refresh_token')");
  db.exec("INSERT INTO sessions (id, title, started_at) VALUES (1, 'Verkäufe 16.12.2026', '2026-12-16 18:00:00')");
  db.exec("INSERT INTO sessions (id, title, started_at) VALUES (2, 'Verkäufe 17.12.2026', '2026-12-17 18:00:00')");
  const std::vector<std::pair<std::string, std::string>> places{
      {"Garmisch-Partenkirchen", "DE"}, {"Wien", "AT"}, {"Zürich", "CH"}, {"Amsterdam", "NL"}, {"Dresden", "DE"}};
  SQLite::Statement buyer(db,
                          "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, "
                          "country_code) VALUES (?1, 1, ?2, ?3, 'Packstation 123', '01067', ?4, ?5)");
  SQLite::Statement order(db,
                          "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, currency, raw_json) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, "
                          "'EUR', '{}')");
  SQLite::Statement item(db,
                         "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price, sold_format) "
                         "VALUES (?1, ?2, ?3, ?4, '1234.56', 'AUCTION')");
  int order_id = 0, seq = 0;
  auto add_order = [&](int session, int buyer_id, int items, const char* state) {
    ++order_id;
    order.bind(1, order_id);
    order.bind(2, session);
    order.bind(3, buyer_id);
    order.bind(4, "27-" + std::to_string(10000 + order_id) + "-" + std::to_string(50000 + order_id));
    order.bind(5, "2026-12-17 18:" + std::to_string(10 + order_id % 50) + ":00");
    order.bind(6, state);
    // What the items cost, so an invoice bills what was paid.
    const int cents = 123456 * items;
    order.bind(7, std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100));
    order.exec();
    order.reset();
    for (int i = 0; i < items; ++i) {
      ++seq;
      item.bind(1, order_id);
      item.bind(2, seq);
      item.bind(3, "LI-" + std::to_string(seq));
      item.bind(4, std::string(kTitle) + " #" + std::to_string(1000 + seq));
      item.exec();
      item.reset();
    }
  };
  for (int b = 1; b <= 200; ++b) {
    const auto& [city, country] = places[b % places.size()];
    buyer.bind(1, b);
    buyer.bind(2, b == 1 ? std::string(kLongUser) : std::string(kLongUser) + "_" + std::to_string(b));
    buyer.bind(3, kLongName);
    buyer.bind(4, city);
    buyer.bind(5, country);
    buyer.exec();
    buyer.reset();
  }
  // The buyer of 40 items in 12 orders, then one order each; one of them cancelled.
  for (int o = 0; o < 12; ++o) add_order(2, 1, o < 4 ? 4 : 3, "paid");
  for (int b = 2; b <= 200; ++b) add_order(2, b, 1, b == 7 ? "cancelled" : "paid");
  for (int b = 2; b <= 6; ++b) add_order(1, b, 1, "paid");
  db.exec("UPDATE sessions SET sequence_counter = " + std::to_string(seq));
  SQLite::Statement shipment(db,
                             "INSERT INTO shipments (buyer_id, session_id, weight_kg, carrier, tracking_number, cost, "
                             "status, provider, shipping_option_code) VALUES (?1, 2, 12.5, ?2, ?3, ?4, ?5, 'sendcloud', ?6)");
  for (int s = 0; s < 12; ++s) {
    const bool bought = s % 3 != 0;
    shipment.bind(1, s + 2);
    if (bought) {
      shipment.bind(2, "dhl");
      shipment.bind(3, "00340434161234567" + std::to_string(s));
      shipment.bind(4, "1234.56");
      shipment.bind(5, "purchased");
      shipment.bind(6, "dhl:paket/5kg");
    } else {
      shipment.bind(2);
      shipment.bind(3);
      shipment.bind(4);
      shipment.bind(5, "draft");
      shipment.bind(6);
    }
    shipment.exec();
    shipment.reset();
  }
  tx.commit();
}

// The measurements of the shown view, as one JSON object of findings (empty lists: all well).
constexpr const char* kMeasure = R"JS(
  // Measured at rest: a status dot's pulse briefly overflows its dot.
  if (!document.getElementById("layout-still")) {
    const still = document.createElement("style");
    still.id = "layout-still";
    still.textContent = "*, *::before, *::after { animation: none !important; }";
    document.head.appendChild(still);
  }
  const main = document.querySelector("main");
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

class LayoutWindow : public parvello::e2e::PageSuite<LayoutWindow> {
 protected:
  static void SetUpTestSuite() {
    start(PARVELLO_BINARY, [](parvello::e2e::AppWorld& w) {
      parvello::e2e::seed_sender_and_tax_mode(w);
      seed_real_day(w);
    });
  }

  // Sets the window's size and waits until the page has taken it.
  static void resize(const Size& size) {
    app_->set_window_size(size.width, size.height);
    app_->wait_until("return Math.abs(window.outerWidth - " + std::to_string(size.width) + ") < 40;", 3s);
    std::this_thread::sleep_for(300ms);
  }

  // Measures the view and reports every finding as a failure, naming view and size.
  static void expect_clean(const std::string& where) {
    const json found = app_->execute(kMeasure).value;
    ASSERT_TRUE(found.is_object()) << where << ": " << found.dump();
    for (const char* list : {"wider", "scrollsSideways", "overlaps", "strayChips", "cutPlaceholders"})
      EXPECT_TRUE(found[list].empty()) << where << " " << list << ": " << found[list].dump(1);
    EXPECT_EQ(found["titleWraps"], false) << where << ": the view's title wraps or is cut";
  }
};

TEST_F(LayoutWindow, EveryViewFitsTheWindowAtEverySize) {
  ASSERT_TRUE(shows(kLongUser)) << page_text();
  // The 40-item buyer's invoice lists 12 orders.
  ASSERT_EQ(call("create_document", json{{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 2}})["ok"], true);
  ASSERT_EQ(call("create_document", json{{"kind", "delivery_note"}, {"buyerId", 2}, {"sessionId", 2}})["ok"], true);

  const std::vector<std::pair<const char*, const char*>> views{
      {"1", "live"}, {"2", "kunden"}, {"4", "versand"}, {"5", "auswertung"}, {"7", "belege"}};
  for (const auto& size : kSizes) {
    resize(size);
    for (const auto& [key, name] : views) {
      view(key);
      ASSERT_TRUE(app_->wait_until("return !!document.querySelector('main') && document.querySelector('main').textContent.length > 50;", 10s));
      if (std::string(name) == "kunden") {
        // The 40-item buyer's card opened: its rows under the head.
        app_->execute(R"(
          const card = [...document.querySelectorAll('[data-testid=customer-card]')].find((c) => c.textContent.includes('40 Artikel'));
          const head = card && card.querySelector('[role=button]');
          if (head && head.getAttribute('aria-expanded') === 'false') head.click();
          return null;)");
      }
      if (std::string(name) == "versand") app_->execute("const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Öffnen'); if (b) b.click(); return null;");
      if (std::string(name) == "belege") {
        ASSERT_TRUE(
            app_->wait_until("return document.querySelectorAll('[data-testid=document-row]').length >= 2;", 10s));
      }
      screenshot("layout-" + size.name() + "-" + name);
      expect_clean(std::string(name) + " @ " + size.name());
    }
  }
}

TEST_F(LayoutWindow, PackingA40ItemBuyerKeepsFieldVerdictAndFinishInTheWindow) {
  for (const auto& size : kSizes) {
    resize(size);
    view("3");
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('input[aria-label=Scan]');", 10s));
    app_->execute(R"(
      const b = [...document.querySelectorAll('aside[aria-label=Kunden] button')].find((x) => x.textContent.includes('/40'));
      if (b) b.click();
      return null;)");
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=packing-footer]');", 10s)) << page_text();
    app_->execute("document.querySelector('input[aria-label=Scan]').focus(); return null;");
    app_->type_keys("#001\n");
    ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[data-testid=scan-result]');", 10s));
    // Scrolled to the last row, the field, the verdict and the finish button stay in the window.
    app_->execute("const r = document.querySelector('[data-testid=packing-rows]'); r.scrollTop = r.scrollHeight; return null;");
    const json inside = app_->execute(R"(
      const seen = (css) => { const e = document.querySelector(css); if (!e) return false; const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight && r.height > 0; };
      return {scan: seen('input[aria-label=Scan]'), verdict: seen('[data-testid=scan-result]'),
              weight: seen('#packing-weight'), finish: seen('[data-testid=packing-footer] .btn-primary')};)")
                            .value;
    EXPECT_EQ(inside, json::parse(R"({"scan": true, "verdict": true, "weight": true, "finish": true})")) << size.name();
    screenshot("layout-" + size.name() + "-packmodus");
    expect_clean("packmodus @ " + size.name());
    // The scanned item back, for the next size.
    call("pack_set_packed", json{{"itemId", 1}, {"packed", false}});
  }
}

TEST_F(LayoutWindow, TheSettingsDialogHoldsTheFocusAndGivesItBack) {
  resize(kSizes[0]);
  view("1");
  app_->execute("document.querySelector('input[aria-label=Suche]').focus(); return null;");
  view("6");
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('[role=dialog]');", 5s));
  const std::string inside = "return document.querySelector('[role=dialog]').contains(document.activeElement);";
  EXPECT_TRUE(app_->wait_until(inside, 2s));
  for (int i = 0; i < 40; ++i) {
    app_->type_keys("\uE004");  // Tab
    ASSERT_EQ(app_->execute(inside).value, true) << "after " << i + 1 << " Tab";
  }
  screenshot("layout-1024-einstellungen");
  // The eBay section's App-ID field beside the environment select is a field, not a sliver.
  const json field = app_->execute(R"(
    const f = document.querySelector('input[aria-label^="App ID"]');
    return f ? f.getBoundingClientRect().width : 0;)")
                         .value;
  EXPECT_GT(field.get<double>(), 200) << field.dump();
  app_->key_chord({parvello::e2e::AppUnderDriver::kEscape});
  ASSERT_TRUE(app_->wait_until("return !document.querySelector('[role=dialog]');", 5s));
  EXPECT_EQ(app_->execute("return document.activeElement && document.activeElement.getAttribute('aria-label');").value,
            "Suche");
}

TEST_F(LayoutWindow, ThePickupFormIsGerman) {
  resize(kSizes[1]);
  view("4");
  ASSERT_TRUE(app_->wait_until("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Öffnen' || b.textContent.trim() === 'Schließen');", 10s));
  app_->execute("const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Öffnen'); if (b) b.click(); return null;");
  ASSERT_TRUE(app_->wait_until("const d = document.querySelector('input[aria-label=Abholtag]'); return !!d && d.value !== '';", 10s));
  const json fields = app_->execute(R"(
    return ['Abholtag', 'von', 'bis'].map((n) => { const f = document.querySelector('input[aria-label=' + n + ']'); return [f.type, f.value]; });)")
                          .value;
  EXPECT_EQ(fields[0][0], "text");
  EXPECT_TRUE(std::regex_match(fields[0][1].get<std::string>(), std::regex(R"(\d{2}\.\d{2}\.\d{4})"))) << fields.dump();
  EXPECT_EQ(fields[1], json::parse(R"(["text", "09:00"])"));
  EXPECT_EQ(fields[2], json::parse(R"(["text", "17:00"])"));
  screenshot("layout-1280-abholung");
}

}  // namespace
