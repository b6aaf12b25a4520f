// The window stays open from one stream to the next: a sale more than four hours after the
// last one opens a new session, and the header, the live view and the packing table move
// to it by themselves. Mock eBay and the relay's push stream are loopback fakes.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "e2e/page_suite.hpp"
#include "fakes/fake_ebay.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::testing_support::ebay_order;

// Two long user names that differ only at their end, as regulars often have.
constexpr const char* kLongNameA = "porzellan_sammlerin_rheinland_vintage_2019";
constexpr const char* kLongNameB = "porzellan_sammlerin_rheinland_vintage_2018";

std::string ebay_time(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return text;
}

class StreamWindow : public parvello::e2e::PageSuite<StreamWindow> {
 protected:
  static void SetUpTestSuite() {
    // New sales are announced on the relay's stream, as during a live stream.
    start(PARVELLO_BINARY, [](AppWorld& w) { w.set_setting("trigger_mode", "push"); });
  }

  // The relay tells the app that eBay has news; the app syncs by itself.
  static void notify(const std::string& kennung) {
    world_->relay().push_event("ebay-notification", json({{"topic", "ORDER"}, {"kennung", kennung}}).dump());
  }
  static json sessions() {
    auto r = call("list_sessions", json::object());
    return r["ok"] == true ? r["value"] : json::array();
  }
  static bool header_shows_session(std::int64_t id, std::chrono::milliseconds limit = 30s) {
    return app_->wait_until(
        "return document.querySelector('select[aria-label=Session]')?.value === '" + std::to_string(id) + "';", limit);
  }
  static std::string live_text() {
    auto r = app_->execute(
        "return [...document.querySelectorAll('[data-testid=order-card]')].map((c) => c.textContent).join(' | ');");
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
};

TEST_F(StreamWindow, TheNextStreamShowsUpByItselfAndLongNamesStayApart) {
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('nav[aria-label=Ansichten]');", 20s)) << page_text();
  ASSERT_EQ(call("ebay_set_mock", {{"enabled", true}, {"base", world_->ebay().base()}})["ok"], true);
  ASSERT_TRUE(world_->relay().wait_for_streams_opened(1, 30s)) << "Kein Push-Strom zum Relay auf 127.0.0.1";

  // Yesterday's stream: one sale, its session chosen as the newest.
  const auto now = std::chrono::system_clock::now();
  world_->ebay().add_order(ebay_order("27-50001-60001", ebay_time(now - 30h), "stammkundin_gestern",
                                      {{"9201", "Teekanne Rosenthal", "35.00", 1}}));
  notify("gestern-1");
  ASSERT_TRUE(app_->wait_until("return document.body.textContent.includes('stammkundin_gestern');", 30s))
      << page_text();
  const json before = sessions();
  ASSERT_EQ(before.size(), 1u) << before.dump();
  ASSERT_TRUE(header_shows_session(before[0]["id"].get<std::int64_t>(), 5s));

  // Today's stream starts while the window stays open: two sales 30 hours after the last.
  world_->ebay().add_order(
      ebay_order("27-50002-60002", ebay_time(now), kLongNameA, {{"9202", "Sammeltasse Goldrand", "18.00", 1}}));
  world_->ebay().add_order(
      ebay_order("27-50003-60003", ebay_time(now), kLongNameB, {{"9203", "Kuchenteller Zwiebelmuster", "12.50", 1}}));
  notify("heute-1");

  // No click: the header and the live view move to the new session.
  json after;
  parvello::testing_support::wait_until([&] {
    after = sessions();
    if (after.size() >= 2) return true;
    std::this_thread::sleep_for(100ms);
    return false;
  });
  ASSERT_EQ(after.size(), 2u) << after.dump();
  const std::int64_t today = after[0]["id"].get<std::int64_t>();
  const std::int64_t yesterday = after[1]["id"].get<std::int64_t>();
  ASSERT_NE(today, yesterday);
  EXPECT_TRUE(header_shows_session(today)) << page_text();
  EXPECT_TRUE(app_->wait_until("return document.querySelectorAll('[data-testid=order-card]').length === 2;", 20s))
      << live_text();
  const std::string live = live_text();
  EXPECT_NE(live.find(kLongNameA), std::string::npos) << live;
  EXPECT_NE(live.find(kLongNameB), std::string::npos) << live;
  EXPECT_EQ(live.find("stammkundin_gestern"), std::string::npos) << live;
  EXPECT_TRUE(shows("2 Bestellungen")) << page_text();
  screenshot("naechste-session");

  // At the packing table the two look-alike names are written out in full, side list and head box.
  view("3");
  ASSERT_TRUE(app_->wait_until(
      "return document.querySelectorAll('aside[aria-label=Kunden] button[aria-pressed]').length === 2;", 10s))
      << page_text();
  ASSERT_TRUE(click_button(kLongNameA, "aside[aria-label=Kunden]", true));
  ASSERT_TRUE(shows("0 von 1")) << page_text();
  const auto cut = app_->execute(R"(
    const names = [...document.querySelectorAll("span, div")].filter((e) =>
        [...e.children].every((c) => c.tagName === "WBR") && e.textContent.startsWith("porzellan_sammlerin"));
    return names.map((e) => ({text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1 ||
        getComputedStyle(e).textOverflow === "ellipsis"}));)");
  ASSERT_TRUE(cut.value.is_array()) << cut.value.dump();
  EXPECT_EQ(cut.value.size(), 3u) << cut.value.dump();  // two in the list, one in the head box
  for (const auto& name : cut.value) {
    EXPECT_TRUE(name["text"] == kLongNameA || name["text"] == kLongNameB) << name.dump();
    EXPECT_EQ(name["cut"], false) << name.dump();
  }
  screenshot("packmodus-lange-namen");

  // The seller picks yesterday's session in the header: the next code reaches the scan
  // field, not the select.
  ASSERT_EQ(app_->click("select[aria-label=Session] option[value='" + std::to_string(yesterday) + "']").status, 200);
  ASSERT_TRUE(shows("stammkundin_gestern")) << page_text();
  EXPECT_TRUE(app_->wait_until("return document.activeElement?.getAttribute('aria-label') === 'Scan';", 5s))
      << app_->execute("return document.activeElement?.outerHTML.slice(0, 120);").value.dump();
  app_->type_keys("#001\n");
  EXPECT_TRUE(
      app_->wait_until("return document.querySelector('[data-testid=scan-result]')?.dataset.status === 'ok';", 10s))
      << app_->text("[data-testid=scan-result]").value_or("kein Scan-Ergebnis");
  EXPECT_TRUE(header_shows_session(yesterday, 1s));
  screenshot("packmodus-session-gewechselt");

  // The same session chosen again fires no change and leaves the select focused: the next
  // code still reaches the scan, not the select's options.
  ASSERT_EQ(app_->click("select[aria-label=Session] option[value='" + std::to_string(yesterday) + "']").status, 200);
  app_->type_keys("#001\n");
  EXPECT_TRUE(app_->wait_until(
      "return document.querySelector('[data-testid=scan-result]')?.textContent === '#001 ist bereits gepackt.';", 10s))
      << app_->text("[data-testid=scan-result]").value_or("kein Scan-Ergebnis");
  EXPECT_TRUE(header_shows_session(yesterday, 1s));
}

}  // namespace
