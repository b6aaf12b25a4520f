// The real window on a year's data folder (150 streams, 100,000 orders): it opens on the
// newest stream, and over all sessions it says that it shows the newest orders only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "e2e/page_suite.hpp"
#include "support/year_seed.hpp"

namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using parvello::e2e::AppWorld;

class SeasonWindow : public parvello::e2e::PageSuite<SeasonWindow> {
 protected:
  static void SetUpTestSuite() {
    start(PARVELLO_BINARY, [](AppWorld& w) {
      auto conn = parvello::db::open(w.database());
      // ASSERT_TRUE leaves only this lambda, which therefore returns nothing; it keeps seed_year
      // from using a connection that did not open.
      ASSERT_TRUE(conn) << conn.error().text();
      parvello::testing_support::seed_year(**conn);
    });
  }
};

TEST_F(SeasonWindow, OpensOnTheNewestStreamAndSaysWhatAllSessionsShow) {
  // The list may still be filling when the page appears; waiting for more than 100 entries keeps
  // the next line from reading a selection that is not there yet.
  ASSERT_TRUE(app_->wait_until("return document.querySelectorAll('select[aria-label=Session] option').length > 100;", 30s));
  auto first = app_->execute("return document.querySelector('select[aria-label=Session]').selectedOptions[0].text;");
  EXPECT_EQ(first.value, "Verkäufe Tag 361");
  ASSERT_TRUE(shows("Bestellungen"));

  // The prototype's setter gets past a value property set on the element itself, and the bubbling
  // change event reaches listeners further up.
  auto picked = app_->execute(R"(
    const e = document.querySelector('select[aria-label=Session]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(e, "all");
    e.dispatchEvent(new Event("change", {bubbles: true}));
    return true;)");
  ASSERT_EQ(picked.value, true);
  // textContent joins the number and its label without a space, hence the run-together text.
  ASSERT_TRUE(app_->wait_until(
      "const w = document.querySelector('[data-testid=header-window]');"
      "return !!w && w.textContent === 'neueste 1.000Bestellungen';",
      30s))
      << page_text().substr(0, 400);
  screenshot("saison-alle-sessions");

  // At the window's smallest size the header's parts still stand side by side, whole.
  app_->set_window_size(1024, 700);
  // The tolerance accepts outer widths from 985 to 1063.
  ASSERT_TRUE(app_->wait_until("return Math.abs(window.outerWidth - 1024) < 40;", 3s));
  std::this_thread::sleep_for(300ms);
  // Each part has to end before the next begins, with half a pixel for rounding: a right edge at
  // 200.4 beside a left edge at 200 passes, 200.6 fails. A scrollWidth above the clientWidth would
  // mean content wider than its box.
  auto fits = app_->execute(R"(
    const header = document.querySelector('header');
    const parts = [...header.children].map((e) => e.getBoundingClientRect());
    const apart = parts.every((r, i) => i === 0 || parts[i - 1].right <= r.left + 0.5);
    const whole = [...header.querySelectorAll('[data-testid=header-window] span')].every((e) => e.scrollWidth <= e.clientWidth);
    return apart && whole && header.scrollWidth <= header.clientWidth;)");
  EXPECT_EQ(fits.value, true);
  screenshot("saison-alle-sessions-1024");
}

}  // namespace
