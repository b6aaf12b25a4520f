// eBay refuses the stored sign-in (invalid_grant) in the real window: the alert over the
// view, the channel line, the eBay section in the refused state; then a new sign-in and
// the next sale arrives. Mock eBay refuses and then accepts its refresh token; the new
// sign-in's code is exchanged at the relay's token exchange (loopback fakes).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/page_suite.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/orders.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;
using parvello::testing_support::ebay_order;

class SignInWindow : public parvello::e2e::PageSuite<SignInWindow> {
 protected:
  static void SetUpTestSuite() {
    // Only the test's own "sync_now" calls sync.
    start(PARVELLO_BINARY, [](AppWorld& w) { w.set_setting("trigger_mode", "manual"); });
  }
  static json sync_now() { return call("sync_now", json::object()); }
};

TEST_F(SignInWindow, ARefusedSignInIsShownAndANewSignInBringsTheNextSale) {
  ASSERT_TRUE(app_->wait_until("return !!document.querySelector('nav[aria-label=Ansichten]');", 20s)) << page_text();
  world_->ebay().expect_refresh_token("widerrufen");
  ASSERT_EQ(call("ebay_set_mock", {{"enabled", true}, {"base", world_->ebay().base()}})["ok"], true);
  const json refused = sync_now();
  ASSERT_EQ(refused["ok"], false) << refused.dump();

  // Seen where the seller looks: an alert over the view, the channel line in words.
  ASSERT_TRUE(
      app_->wait_until("return [...document.querySelectorAll('[role=alert]')].some((a) => a.textContent.includes("
                       "'eBay hat die Anmeldung abgelehnt (abgelaufen oder widerrufen)'));",
                       30s))
      << page_text();
  EXPECT_TRUE(shows("Anmeldung abgelehnt")) << page_text();
  screenshot("anmeldung-abgelehnt");

  // The alert leads to the eBay settings, which offer the sign-in again.
  ASSERT_TRUE(click_button("eBay-Einstellungen öffnen"));
  ASSERT_TRUE(shows("Anmeldung von eBay abgelehnt: Die Verbindung ist abgelaufen oder wurde widerrufen"))
      << page_text();
  ASSERT_TRUE(click_button("Bei eBay anmelden …", "[role=dialog]"));
  ASSERT_TRUE(
      app_->wait_until("return !!document.querySelector('[role=dialog] input[placeholder^=\"Code aus\"]');", 10s))
      << page_text();
  ASSERT_TRUE(set_field("[role=dialog] input[placeholder^=\"Code aus\"]", "v^1.1#neu-angemeldet"));
  ASSERT_TRUE(click_button("Verbinden", "[role=dialog]"));
  ASSERT_TRUE(shows("eBay-Konto verbunden! Der Abgleich startet automatisch.", 30s)) << page_text();
  screenshot("anmeldung-neu");
  ASSERT_EQ(app_->click("button[aria-label='Einstellungen schließen']").status, 200);

  // eBay takes the sign-in again: the next sale arrives and the alert is gone.
  world_->ebay().expect_refresh_token("mock");
  world_->ebay().add_order(ebay_order("27-70001-80001",
                                      parvello::platforms::ebay::orders::ebay_time(std::chrono::system_clock::now()),
                                      "kundin_nach_anmeldung", {{"9301", "Zuckerdose", "14.00", 1}}));
  const json synced = sync_now();
  ASSERT_EQ(synced["ok"], true) << synced.dump();
  EXPECT_EQ(synced["value"]["new_orders"], 1) << synced.dump();
  EXPECT_TRUE(shows("kundin_nach_anmeldung", 30s)) << page_text();
  EXPECT_TRUE(
      app_->wait_until("return ![...document.querySelectorAll('[role=alert]')].some((a) => a.textContent.includes("
                       "'eBay hat die Anmeldung abgelehnt'));",
                       30s))
      << page_text();
}

}  // namespace
