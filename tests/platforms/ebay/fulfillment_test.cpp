/*
 * Drives EbayAdapter::report_tracking against a local FakeEbay and checks both ends of the call:
 * the request that reaches the fake, and the German text that comes back when the upload fails.
 * The fixture owns the fake and builds adapters whose token life each test picks. Tests then
 * either read the fake's request log or script its answer before calling. Only status 201 counts
 * as success.
 */
#include "platforms/ebay/fulfillment.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_ebay.hpp"

using namespace parvello;
using namespace parvello::platforms::ebay;
using parvello::testing_support::FakeEbay;

namespace {

class TrackingUpload : public ::testing::Test {
 protected:
  // The token is put in place directly, so a test needs no sign-in first. Its expiry counts from
  // now, and a negative valid_for gives a token that has already run out.
  EbayAdapter adapter_with_token(std::chrono::seconds valid_for) {
    EbayAdapter a;
    a.marketplace = "EBAY_DE";
    a.refresh_token = "mock";
    a.backend = auth::Direct{"mock", "mock"};
    a.env = auth::EbayEnv::mock(fake.base());
    a.tokens = auth::TokenSet{"access-1", std::nullopt, std::chrono::system_clock::now() + valid_for};
    return a;
  }
  FakeEbay fake;
  // The order id inside this path must match the one passed to report_tracking, or
  // requests_to(path) finds nothing.
  const std::string path = "/sell/fulfillment/v1/order/12-34567-89012/shipping_fulfillment";
};

}  // namespace

TEST_F(TrackingUpload, Created201IsSuccessAndTheBodyListsEveryLineItemOnceWithItsUnits) {
  auto a = adapter_with_token(std::chrono::hours(1));
  ASSERT_TRUE(a.report_tracking("12-34567-89012", {{"L1", 1}, {"L2", 3}}, "DHL", "00340434161094042557"));
  auto reqs = fake.requests_to(path);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer access-1");
  EXPECT_TRUE(reqs[0].header("content-type").starts_with("application/json"));
  // The adapter does have a marketplace, EBAY_DE, but this request must not carry it.
  EXPECT_EQ(reqs[0].header("x-ebay-c-marketplace-id"), "");
  // ordered_json keeps the keys as they were sent. Plain json would sort them, and the order check
  // below would prove nothing.
  auto body = nlohmann::ordered_json::parse(reqs[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"lineItems", "shippedDate", "shippingCarrierCode", "trackingNumber"}));
  EXPECT_EQ(body["lineItems"].dump(), R"([{"lineItemId":"L1","quantity":1},{"lineItemId":"L2","quantity":3}])");
  EXPECT_EQ(body["shippingCarrierCode"], "DHL");
  EXPECT_EQ(body["trackingNumber"], "00340434161094042557");
  const std::string shipped = body["shippedDate"];
  // The time is the current one, so only its form is checked, as in 2024-05-01T18:30:05.000Z: 24
  // characters, T at index 10, the dot at 19. The size is asserted first because the index checks
  // rely on it.
  ASSERT_EQ(shipped.size(), 24u);
  EXPECT_EQ(shipped[10], 'T');
  EXPECT_EQ(shipped[19], '.');
  EXPECT_EQ(shipped.back(), 'Z');
}

// The quantity is raised line by line: 0 and -2 both go out as 1, and neither line is dropped.
TEST_F(TrackingUpload, AQuantityBelowOneIsSentAsEbaysSmallestOne) {
  auto a = adapter_with_token(std::chrono::hours(1));
  ASSERT_TRUE(a.report_tracking("12-34567-89012", {{"L1", 0}, {"L2", -2}}, "DHL", "1"));
  EXPECT_EQ(nlohmann::json::parse(fake.requests_to(path).at(0).body)["lineItems"].dump(),
            R"([{"lineItemId":"L1","quantity":1},{"lineItemId":"L2","quantity":1}])");
}

TEST_F(TrackingUpload, AnEmptyListSendsAnEmptyArray) {
  auto a = adapter_with_token(std::chrono::hours(1));
  ASSERT_TRUE(a.report_tracking("12-34567-89012", {}, "DHL", "1"));
  // A missing key would read as null, which is not equal to an empty array, so this also proves
  // the key is there.
  EXPECT_EQ(nlohmann::json::parse(fake.requests_to(path).at(0).body)["lineItems"], nlohmann::json::array());
}

// Every other status is a refusal; the seller reads eBay's own message at most, never its JSON.
TEST_F(TrackingUpload, EveryOtherStatusIsARefusalWithEbaysMessageAtMost) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::string prefix = "eBay hat die Tracking-Übermittlung abgelehnt (HTTP ";
  // Even 200 and 204 are refusals. The first error that has a message supplies the text, so
  // {"errors":[1]} adds nothing and an entry with only an errorId is skipped. The message is
  // trimmed, a line break is shown as \n, and 300 characters are cut to 199 plus the ellipsis.
  const std::vector<Case> cases = {
      {200, "{}", prefix + "200 OK)."},
      {204, "", prefix + "204 Kein Inhalt)."},
      {400, R"({"errors":[1]})", prefix + "400 Ungültige Anfrage)."},
      {400,
       R"({"errors":[{"errorId":32100,"domain":"API_FULFILLMENT","message":"Invalid lineItemId.","longMessage":"x"}]})",
       prefix + "400 Ungültige Anfrage). eBay meldet: „Invalid lineItemId.“."},
      {400, R"({"errors":[{"errorId":1},{"message":" second\nline "}]})",
       prefix + "400 Ungültige Anfrage). eBay meldet: „second\\nline“."},
      {409, std::string(1000, 'x'), prefix + "409 Konflikt)."},
      {500, R"({"message":")" + std::string(300, 'y') + R"("})",
       prefix + "500 Serverfehler). eBay meldet: „" + std::string(199, 'y') + "…“."},
      {502, "<html><body>Bad Gateway</body></html>", prefix + "502 Serverfehler)."},
  };
  auto a = adapter_with_token(std::chrono::hours(1));
  for (const auto& c : cases) {
    // Each body goes out as application/json, even the HTML one, so the content type cannot be
    // what keeps it out of the text.
    fake.script_fulfillment_answer({c.status, c.body, "application/json"});
    auto r = a.report_tracking("12-34567-89012", {{"L1", 1}}, "DHL", "1");
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().text(), c.expected);
    EXPECT_EQ(r.error().text().find('{'), std::string::npos);
  }
}

TEST_F(TrackingUpload, ATokenExpiringWithin120SecondsSendsNothing) {
  // 120 seconds is the edge: by the time of the call slightly less is left, which is already too
  // little.
  for (auto valid : {std::chrono::seconds(120), std::chrono::seconds(-5)}) {
    auto a = adapter_with_token(valid);
    auto r = a.report_tracking("12-34567-89012", {{"L1", 1}}, "DHL", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), auth::kNoUsableToken);
  }
  auto none = adapter_with_token(std::chrono::hours(1));
  none.tokens.reset();
  EXPECT_FALSE(none.report_tracking("12-34567-89012", {{"L1", 1}}, "DHL", "1"));
  EXPECT_TRUE(fake.requests_to(path).empty());
}

TEST_F(TrackingUpload, UnreachableEbaySaysNothingWasReported) {
  auto a = adapter_with_token(std::chrono::hours(1));
  // The token is good for an hour, so the failure can only come from the connection: nothing is
  // expected to listen on port 1.
  a.env = auth::EbayEnv::mock("http://127.0.0.1:1");
  auto r = a.report_tracking("1", {{"L1", 1}}, "DHL", "1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("eBay ist nicht erreichbar.")) << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with(". Tracking wurde NICHT übermittelt — später erneut versuchen."));
}

TEST_F(TrackingUpload, TheOrderIdStaysOnePathSegment) {
  auto a = adapter_with_token(std::chrono::hours(1));
  (void)a.report_tracking("../x?y", {{"L1", 1}}, "DHL", "1");
  // Unescaped, "../x" would climb out of the order segment and give /sell/fulfillment/v1/x. The
  // whole log is searched because the request would then not be under the usual path.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path.find("/sell/fulfillment/v1/x"), std::string::npos);
}
