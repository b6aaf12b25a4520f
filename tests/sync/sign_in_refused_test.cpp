// eBay refuses the stored sign-in ("invalid_grant"): the run says so in German, the
// channel and the eBay settings show it, the sync stops asking eBay until a new sign-in,
// and after one the next sale arrives. Against the loopback eBay in mock mode; the new
// sign-in goes through the relay's token exchange, which the fake answers too.
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fakes/fake_ebay.hpp"
#include "platforms/ebay/auth.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/test_support.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

using namespace std::chrono_literals;
using testing_support::ebay_order;

TEST(SignInRefused, IsShownStopsTheSyncAndANewSignInBringsTheNextSale) {
  testing_support::FakeEbay fake;
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_use_mock", "1"));
  ASSERT_TRUE(db::settings::write(app.db(), "ebay_mock_base", fake.base()));
  ASSERT_TRUE(db::settings::write(app.db(), "relay_url", fake.base()));
  const auto now = std::chrono::system_clock::now();
  fake.set_orders({ebay_order("O-1", platforms::ebay::orders::ebay_time(now - 5min), "anna", {{"L-1"}})});
  fake.expect_refresh_token("widerrufen");

  auto refused = sync::worker::run_sync_recorded(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), platforms::ebay::auth::kSignInRefusedText);
  EXPECT_EQ(*db::settings::read(app.db(), "sync_last_error"), platforms::ebay::auth::kSignInRefusedText);
  auto channels = app.call("list_channels");
  ASSERT_TRUE(channels.ok) << channels.value.dump();
  EXPECT_EQ(channels.value[0]["state"], "refused");
  EXPECT_EQ(channels.value[0]["message"], platforms::ebay::auth::kSignInRefusedText);
  EXPECT_EQ(app.call("ebay_get_status").value["sign_in_refused"], true);

  // Later runs do not ask eBay again.
  ASSERT_FALSE(sync::worker::run_sync_recorded(app));
  EXPECT_EQ(fake.requests_to("/identity/v1/oauth2/token").size(), 1u);
  EXPECT_TRUE(fake.requests_to("/sell/fulfillment/v1/order").empty());

  // A new sign-in: the refusal goes, the refresh token's end is kept for the warning.
  fake.accept_code("code-neu", "rt-neu");
  fake.expect_refresh_token("mock");
  auto connected = app.call_async("ebay_connect", {{"code", "code-neu"}}).get();
  ASSERT_TRUE(connected.ok) << connected.value.dump();
  EXPECT_EQ(connected.value["sign_in_refused"], false);
  const auto ends = sync::from_db_time(connected.value["refresh_token_expires_at"].get<std::string>());
  ASSERT_TRUE(ends);
  EXPECT_NEAR(std::chrono::duration<double>(*ends - now).count(), 47'304'000.0, 120.0);
  EXPECT_NE(app.call("list_channels").value[0]["state"], "refused");

  auto again = sync::worker::run_sync_recorded(app);
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().text());
  EXPECT_EQ((*again)->new_orders, 1);
  for (const auto& c : app.call("list_channels").value) EXPECT_EQ(c["state"], "ok") << c.dump();
}

}  // namespace
}  // namespace parvello
