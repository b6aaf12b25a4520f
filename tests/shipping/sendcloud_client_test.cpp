// The Sendcloud client against the loopback fake of Sendcloud's API v3.
#include <gtest/gtest.h>

#include "fakes/fake_sendcloud.hpp"
#include "net/http_client.hpp"
#include "shipping/sendcloud/sendcloud.hpp"

namespace parvello::shipping::sendcloud {
namespace {

using nlohmann::json;
using testing_support::FakeSendcloud;
using testing_support::ScriptedAnswer;
using Route = FakeSendcloud::Route;
using namespace std::chrono_literals;

// The user name is spelled out where it is needed, while the secret has this one constant, because
// no_secret searches error texts for it. A scripted answer that happened to contain the same
// characters would make that check fail.
constexpr const char* kSecret = "sk-test";

// GoogleTest builds a new fixture for each test, so scripted answers, accepted keys and the
// request log start fresh every time. A test scripts answers first, then calls the client, then
// reads the log. Scripted answers are used up one per request on their route, in the order they
// were queued. With none queued, the fake answers by itself.
class SendcloudClient : public ::testing::Test {
 protected:
  // The default of five seconds keeps a slow machine from looking like a timeout. The timeout
  // tests pass 300ms against an answer held back for 1000ms, and the gap between the two is what
  // makes them reliable.
  Sendcloud client(std::chrono::milliseconds timeout = 5s) const {
    return Sendcloud("pk-test", kSecret, {fake.base(), timeout});
  }
  // The phone is set but empty, which must count the same as no phone: the announcement test
  // expects no phone_number in from_address. The real-looking mail domain matters as well, because
  // that address has to be sent.
  static Address sender() {
    return {"Laden", std::nullopt, "Lagerweg", "1", std::nullopt, "10115", "Berlin", "DE", "shop@laden.de", ""};
  }
  // This address covers the opposite cases to the sender: a second address line, a phone number,
  // and a mail address in an example domain that the client has to leave out of its requests.
  static Address buyer() {
    return {"Erika", "Firma", "Hauptstr.", "5", "HH", "80331", "München", "DE", "erika@example.com", "+49"};
  }
  // The reference LS-7 identifies the purchase, and the texts of the conflict and timeout tests
  // quote it. A test that buys more than once from the same fake must change it, or the second
  // call finds the first purchase. All three dimensions are set, so the parcel is sent with its
  // size.
  static LabelRequest label_request() {
    return {ParcelInput{1.25, 30.0, 20.0, 10.0}, sender(), buyer(), "dhl:paket", "LS-7", "12.30", "EUR"};
  }
  // Basic authentication is the Base64 form of user name, colon and password. Building the header
  // here independently of the client lets a wrong separator or encoding show up as a mismatch.
  static std::string expected_basic() { return "Basic " + net::base64(std::string("pk-test:") + kSecret); }
  // Every error text must be free of the secret.
  static void no_secret(const error::AppError& e) {
    EXPECT_EQ(e.text().find(kSecret), std::string::npos) << e.text();
    // Besides the text, the kind is pinned: these errors are messages meant to be shown as they
    // are.
    EXPECT_EQ(e.kind(), error::AppError::Kind::Message);
  }

  // The server must be running before client() asks for its base address, and it stays up until
  // the test body has ended, so clients created in a test cannot outlive it.
  FakeSendcloud fake;
};

// One test covers both outcomes of the credentials check: what is sent with accepted keys, and how
// refused keys are worded.
TEST_F(SendcloudClient, ValidateSendsTheFixedQuoteRequestWithBasicAuth) {
  ASSERT_TRUE(client().validate());
  auto log = fake.requests_to("/shipping-options");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].header("authorization"), expected_basic());
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("accept"), "application/json");
  // Both sides are parsed, so key order and spacing don't matter, but value types do: the weight
  // has to be the text "1.000" and not a number. Quotes are switched off here, unlike in a real
  // options query.
  EXPECT_EQ(json::parse(log[0].body), json::parse(R"({"from_country_code":"DE","to_country_code":"DE",
    "parcels":[{"weight":{"value":"1.000","unit":"kg"}}],"calculate_quotes":false})"));
  // The secret belongs in the header alone, since a URL is easily written to logs along the way.
  EXPECT_EQ(log[0].target.find("sk-test"), std::string::npos);

  // From here the fake accepts a different secret, so the same client that just passed is now
  // refused.
  fake.expect_keys("pk-test", "anderes");
  auto refused = client().validate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.");
  no_secret(refused.error());
}

// The Location points at the purchase route of the same fake, so a client that followed redirects
// would leave a second entry in the log. A 302 has to end as an ordinary failure.
TEST_F(SendcloudClient, ARedirectIsNotFollowedWithTheKeys) {
  fake.script(Route::ShippingOptions, {302, "", "text/plain", {}, {{"Location", fake.base() + "/shipments/announce"}}});
  auto r = client().validate();
  ASSERT_FALSE(r);
  // The scripted body is empty, so the text ends after the status, without a colon and detail.
  EXPECT_EQ(r.error().text(), "Verbindungsprüfung fehlgeschlagen (HTTP 302 Umgeleitet).");
  EXPECT_EQ(fake.requests().size(), 1u) << "the Location was not visited";
}

// An empty password is still a valid half of the pair. The colon has to stay, because without it
// the server could not split the decoded value into user name and password.
TEST_F(SendcloudClient, AnEmptySecretStillSendsTheUserNameAndColon) {
  fake.expect_keys("pk-test", "");
  EXPECT_TRUE(Sendcloud("pk-test", "", {fake.base(), 5s}).validate());
  EXPECT_EQ(fake.requests()[0].header("authorization"), "Basic " + net::base64("pk-test:"));
}

TEST_F(SendcloudClient, ShippingOptionsAreQuotedForThePostalCodesAndSorted) {
  // The list is arranged to separate the sorting rules. 4.20 is the lowest price but belongs to a
  // test option, two options share 5.90, one has no price, and the 4.5 is a JSON number where the
  // others are texts.
  fake.set_options(json::array({testing_support::sendcloud_option("dhl:paket", "dhl", "5.90"),
                                testing_support::sendcloud_option("hermes:s", "hermes", nullptr),
                                testing_support::sendcloud_option("sendcloud:letter", "sendcloud", "4.20"),
                                testing_support::sendcloud_option("dpd:a", "dpd", "5.90"),
                                testing_support::sendcloud_option("ups:x", "ups", 4.5)}));
  // The height is left unset on purpose: two dimensions out of three must not be sent, which the
  // comparison of the whole parcel object at the end confirms.
  auto options = client().shipping_options(sender(), buyer(), ParcelInput{2.5, 30.0, 20.0, std::nullopt});
  ASSERT_TRUE(options) << options.error().text();
  std::vector<std::string> codes;
  for (const auto& o : *options) codes.push_back(o.code);
  // Traced by rule: ups:x at 4.50 comes first, dhl:paket and dpd:a tie at 5.90 and keep the order
  // of the reply, hermes:s follows because it has no price, and the sendcloud option goes last
  // despite its 4.20.
  EXPECT_EQ(codes, (std::vector<std::string>{"ups:x", "dhl:paket", "dpd:a", "hermes:s", "sendcloud:letter"}));
  const auto& first = options->front();
  // The number 4.5 becomes a text with two decimals, so prices look alike whichever JSON type the
  // reply used.
  EXPECT_EQ(first.price, std::optional<std::string>("4.50"));
  EXPECT_EQ(first.currency, std::optional<std::string>("EUR"));
  EXPECT_EQ(first.carrier_code, "ups");
  EXPECT_EQ(first.max_weight_kg, std::optional<double>(31.5));
  // Index 3 is hermes:s. An absent price stays empty and does not turn into zero, which would read
  // as free and sort first.
  EXPECT_EQ((*options)[3].price, std::nullopt);

  const auto body = json::parse(fake.requests_to("/shipping-options").at(0).body);
  EXPECT_EQ(body["from_postal_code"], "10115");
  EXPECT_EQ(body["to_postal_code"], "80331");
  EXPECT_EQ(body["to_country_code"], "DE");
  EXPECT_EQ(body["calculate_quotes"], true);
  EXPECT_EQ(body["parcels"][0], json::parse(R"({"weight":{"value":"2.500","unit":"kg"}})"));
}

TEST_F(SendcloudClient, QuoteFailuresAreWordedWithTheirContext) {
  // Five answers are queued and five calls follow, so the order of the scripts has to match the
  // order of the checks below: three failures, then two replies that give an empty list.
  fake.script(Route::ShippingOptions,
              {422, R"({"errors":[{"source":{"pointer":"/to_postal_code"},"detail":"Invalid"}]})"});
  fake.script(Route::ShippingOptions, {502, "<html>" + std::string(400, 'x') + "</html>", "text/html"});
  fake.script(Route::ShippingOptions, {200, "", "application/json"});
  // The byte 0xff is not valid UTF-8 and would make the JSON parser reject the reply. Once it is
  // replaced the document parses, but data is a text and not a list, so the result holds no
  // options.
  fake.script(Route::ShippingOptions, {200, "{\"data\":\"\xff\"}", "application/json"});
  fake.script(Route::ShippingOptions, {200, R"({"data":null})"});
  auto c = client();
  // The second prefix shows the cut at 300 characters: the six of the opening tag plus 294 times
  // x. The third stops before the parser's own words, which is why the loop compares only the
  // start of each text.
  const std::vector<std::string> prefixes = {
      "Versandoptionen fehlgeschlagen (HTTP 422 Nicht verarbeitbar): /to_postal_code: Invalid",
      "Versandoptionen fehlgeschlagen (HTTP 502 Serverfehler): <html>" + std::string(294, 'x'),
      "Unerwartete Antwort von Sendcloud (kein gültiges JSON",
  };
  for (const auto& p : prefixes) {
    auto r = c.shipping_options(sender(), buyer(), ParcelInput{1});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(p)) << r.error().text();
    no_secret(r.error());
  }
  auto broken = c.shipping_options(sender(), buyer(), ParcelInput{1});
  ASSERT_TRUE(broken) << "invalid UTF-8 is replaced before parsing: " << broken.error().text();
  EXPECT_TRUE(broken->empty());
  // A null in place of the list counts as no options, not as an error.
  auto no_list = c.shipping_options(sender(), buyer(), ParcelInput{1});
  ASSERT_TRUE(no_list);
  EXPECT_TRUE(no_list->empty());
}

// No answer is scripted, so the fake's own announcement reply is mapped. The second half buys
// again without a goods value, to show that the price object is then left out as a whole.
TEST_F(SendcloudClient, CreateLabelAnnouncesTheParcelAndMapsTheReply) {
  auto label = client().create_label(label_request());
  ASSERT_TRUE(label) << label.error().text();
  EXPECT_EQ(label->provider, "sendcloud");
  EXPECT_FALSE(label->provider_shipment_id.empty());
  EXPECT_EQ(label->parcel_id, "380001");
  EXPECT_EQ(label->carrier, "dhl");
  EXPECT_EQ(label->tracking_number, std::optional<std::string>("JJD00990001"));
  EXPECT_EQ(label->price, std::optional<std::string>("4.99"));

  const auto body = json::parse(fake.requests_to("/shipments/announce").at(0).body);
  EXPECT_EQ(body["order_number"], "LS-7");
  // The same reference is sent twice for different uses: order_number is the order's label, while
  // external_reference_id is what later lets a repeated purchase be recognised.
  EXPECT_EQ(body["external_reference_id"], "LS-7");
  EXPECT_EQ(body["ship_with"], json::parse(R"({"type":"shipping_option_code",
    "properties":{"shipping_option_code":"dhl:paket"}})"));
  EXPECT_EQ(body["total_order_price"], json::parse(R"({"value":"12.30","currency":"EUR"})"));
  EXPECT_EQ(body["parcels"][0]["dimensions"]["length"], "30.0");
  EXPECT_EQ(body["from_address"]["email"], "shop@laden.de");
  EXPECT_FALSE(body["to_address"].contains("email")) << "example domain left out";
  EXPECT_EQ(body["to_address"]["address_line_2"], "HH");
  EXPECT_FALSE(body["from_address"].contains("phone_number"));

  // The changed reference is needed because LS-7 has already been announced to this fake. With the
  // old one, this call would return the first purchase and not a new one.
  auto without_value = label_request();
  without_value.reference = "LS-8";
  without_value.goods_value.reset();
  ASSERT_TRUE(client().create_label(without_value));
  EXPECT_FALSE(json::parse(fake.requests_to("/shipments/announce").at(1).body).contains("total_order_price"));
}

TEST_F(SendcloudClient, AnnouncementRepliesMapIdsAndRefusals) {
  // The ids and the tracking flag are compared only on success, outcome_unknown only on failure.
  // Rows that leave fields out rely on the defaults: empty ids, no tracking, outcome known.
  struct Case {
    std::string reply;
    std::string error;  // empty: success
    std::string shipment_id = "", parcel_id = "";
    bool tracking = false;
    bool outcome_unknown = false;  // a reply read now that may stand for a purchase
  };
  // Whole-number ids turn into text, so 987 becomes "987", while fractions such as 1.5 count as no
  // id. A purchase can do without a shipment id but not without a parcel id. A reported failure is
  // a known outcome. A successful status without a usable parcel leaves the outcome open, because
  // a label may have been bought anyway.
  const std::vector<Case> cases = {
      {R"({"data":{"id":123456,"parcels":[{"id":987,"tracking_number":""}]}})", "", "123456", "987", false},
      {R"({"data":{"id":1.5,"parcels":[{"id":"p-9","tracking_number":"T"}]}})", "", "", "p-9", true},
      {R"({"data":{"parcels":[{"id":5,"status":{"code":"ANNOUNCEMENT_FAILED","message":"Adresse ungültig"}}],
          "errors":[{"detail":"x"}]}})",
       "Sendcloud konnte die Sendung nicht anmelden: Adresse ungültig (Details in der Sendcloud-Oberfläche)"},
      {R"({"data":{"parcels":[{"id":5,"status":{"code":"ANNOUNCEMENT_FAILED"}}],"errors":[]}})",
       "Sendcloud konnte die Sendung nicht anmelden: unbekannter Grund"},
      {R"({"data":{"parcels":[]}})", "Sendcloud hat kein Paket zurückgegeben.", "", "", false, true},
      {R"({"meta":{}})", "Sendcloud hat kein Paket zurückgegeben.", "", "", false, true},
      {R"({"data":{"parcels":[{"id":2.5}]}})", "Sendcloud-Antwort ohne Paket-ID.", "", "", false, true},
      {R"({"data":{"parcels":[{"tracking_number":"T"}]}})", "Sendcloud-Antwort ohne Paket-ID.", "", "", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    fake.script(Route::Announce, {200, c.reply});
    auto request = label_request();
    request.reference = "LS-" + std::to_string(++n);  // each case a purchase of its own
    auto r = client().create_label(request);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.reply << " → " << r.error().text();
      EXPECT_EQ(r->provider_shipment_id, c.shipment_id) << c.reply;
      EXPECT_EQ(r->parcel_id, c.parcel_id) << c.reply;
      EXPECT_EQ(r->tracking_number.has_value(), c.tracking) << c.reply;
      // These replies name neither carrier nor price. Both must come back empty and not be filled
      // from the request.
      EXPECT_EQ(r->carrier, "");
      EXPECT_FALSE(r->price);
      EXPECT_FALSE(r->earlier_attempt);
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(r.error().outcome_unknown, c.outcome_unknown) << c.reply;
    }
  }
  // The detail decides the wording here: the reply names the payment method, so the seller gets
  // that specific instruction and not the general text for a 402.
  fake.script(Route::Announce, {402, R"({"errors":[{"detail":"User has no valid payment method"}]})"});
  auto unpaid = label_request();
  unpaid.reference = "LS-99";
  auto payment = client().create_label(unpaid);
  ASSERT_FALSE(payment);
  EXPECT_TRUE(payment.error().text().starts_with("Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt"));
  EXPECT_FALSE(payment.error().outcome_unknown) << "a refusal bought nothing";
}

// The client must hand back an earlier purchase under the same reference with its ids and tracking
// number, marked as earlier_attempt, so that trying again after an unclear failure costs nothing.
TEST_F(SendcloudClient, AReferenceAnnouncedBeforeReturnsThatPurchaseAndNeverBuysTwice) {
  // This puts a shipment for LS-7 into the fake without going through the client, as if an earlier
  // attempt had succeeded but its answer had been lost.
  const json earlier = fake.announce_directly("LS-7");
  auto label = client().create_label(label_request());
  ASSERT_TRUE(label) << label.error().text();
  EXPECT_TRUE(label->earlier_attempt);
  EXPECT_EQ(label->provider_shipment_id, earlier["id"]);
  // The fake keeps the parcel id as a number and the client returns text, so the expected value is
  // converted before comparing.
  EXPECT_EQ(label->parcel_id, std::to_string(earlier["parcels"][0]["id"].get<int>()));
  EXPECT_EQ(label->tracking_number, earlier["parcels"][0]["tracking_number"].get<std::string>());
  EXPECT_EQ(label->carrier, "dhl");
  // The count is the real proof: a client that bought again and then returned the old data would
  // pass every check above but leave two shipments.
  EXPECT_EQ(fake.shipments().size(), 1u);
}

// A 409 returns an earlier purchase only if its shipment is our own and still good. These bodies
// each break that condition, and each must end as an error with a known outcome.
TEST_F(SendcloudClient, AConflictThatIsNoPurchaseSpendsTheReference) {
  // This warning goes with conflicts that cannot be tied to a known state. The failed and the
  // cancelled shipment get no such warning, because the reply already says what became of them.
  const std::string hint =
      ". Vorher im Sendcloud-Panel prüfen, ob für „LS-7“ schon ein Label angelegt wurde — sonst wird es doppelt "
      "berechnet.";
  struct Case {
    std::string body;
    std::string error;
  };
  // In the third row the reference LS-99 differs from the requested LS-7, so the parcel in that
  // reply must not be taken for this purchase. The fourth row has no shipment at all, only an
  // error entry, and its detail is added after the dash.
  const std::vector<Case> cases = {
      {R"({"data":{"external_reference_id":"LS-7","parcels":[{"id":5,"status":{"code":"ANNOUNCEMENT_FAILED",
          "message":"Announcement Failed"}}],"errors":[{"detail":"carrier down"}]}})",
       "Sendcloud konnte die Sendung nicht anmelden: Announcement Failed (Details in der Sendcloud-Oberfläche)"},
      {R"({"data":{"external_reference_id":"LS-7","parcels":[{"id":5,"status":{"code":"CANCELLED"}}]}})",
       "Die Sendcloud-Sendung „LS-7“ aus einem früheren Versuch ist storniert. Bitte erneut „Label kaufen“ — die "
       "Sendung wird dann neu angemeldet."},
      // another purchase's shipment: Sendcloud's JSON is no text for the seller
      {R"({"data":{"external_reference_id":"LS-99","parcels":[{"id":5}]}})",
       "Labelkauf: Sendcloud meldet einen Konflikt" + hint},
      {R"({"errors":[{"status":"409","detail":"Duplicate"}]})",
       "Labelkauf: Sendcloud meldet einen Konflikt — Duplicate" + hint},
  };
  for (const auto& c : cases) {
    fake.script(Route::Announce, {409, c.body});
    auto r = client().create_label(label_request());
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error);
    // A brace would mean that the body had slipped into the text. All expected texts are free of
    // braces, so searching for the opening one is enough.
    EXPECT_EQ(r.error().text().find('{'), std::string::npos) << "no raw JSON";
    EXPECT_EQ(r.error().text().find("external_reference_id"), std::string::npos);
    EXPECT_FALSE(r.error().outcome_unknown) << "the reference is spent: " << c.body;
  }
}

// Two separate signals are checked. Any of these 5xx answers leaves open whether a label was
// bought, but the warning text is added only for 502, 503 and 504. The 400 is a clear refusal and
// gets neither.
TEST_F(SendcloudClient, ServerErrorsLeaveThePurchaseOpenAndGatewaysWarnOfASecondLabel) {
  const std::string hint =
      ". Vorher im Sendcloud-Panel prüfen, ob für „LS-7“ schon ein Label angelegt wurde — sonst wird es doppelt "
      "berechnet.";
  struct Case {
    int status;
    std::string error;
    bool outcome_unknown;
  };
  // The 500 row is the one that keeps the two signals apart: outcome_unknown is true although the
  // text has no warning. Code that derived one from the other would fail here.
  const std::vector<Case> cases = {
      {502, "Labelkauf fehlgeschlagen (HTTP 502 Serverfehler): kaputt" + hint, true},
      {503, "Labelkauf fehlgeschlagen (HTTP 503 Serverfehler): kaputt" + hint, true},
      {504, "Labelkauf fehlgeschlagen (HTTP 504 Serverfehler): kaputt" + hint, true},
      {500, "Labelkauf fehlgeschlagen (HTTP 500 Serverfehler): kaputt", true},
      {400, "Labelkauf fehlgeschlagen (HTTP 400 Ungültige Anfrage): kaputt", false},
  };
  for (const auto& c : cases) {
    fake.script(Route::Announce, {c.status, R"({"errors":[{"detail":"kaputt"}]})"});
    auto r = client().create_label(label_request());
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().outcome_unknown, c.outcome_unknown) << c.status;
  }
}

TEST_F(SendcloudClient, APurchaseThatTimedOutAfterSendingWarnsOfASecondLabel) {
  // The request arrives, but the answer is held for 1000ms and the client gives up after 300ms.
  // The 201 and its body therefore play no part in the result.
  fake.script(Route::Announce, {201, R"({"data":{}})", "application/json", 1000ms});
  auto r = client(300ms).create_label(label_request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen. Vorher im "
            "Sendcloud-Panel prüfen, ob für „LS-7“ schon ein Label angelegt wurde — sonst wird es doppelt berechnet.");
  // The flag is set because the request had already been sent. Callers can tell from it that the
  // purchase may exist, without searching the text.
  EXPECT_TRUE(r.error().outcome_unknown);
  // A quote that timed out bought nothing: no hint there.
  fake.script(Route::ShippingOptions, {200, R"({"data":[]})", "application/json", 1000ms});
  auto q = client(300ms).shipping_options(sender(), buyer(), ParcelInput{1});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
}

TEST_F(SendcloudClient, AClosedPortIsUnreachableWithoutThePurchaseHint) {
  // The address points at a local port where no server is expected to listen, so connecting is
  // refused at once and the two seconds are only an upper limit.
  const Sendcloud closed("pk-test", kSecret, {"http://127.0.0.1:1/api/v3", 2s});
  // The list needs elements of one type. A label error wraps the plain AppError together with
  // outcome_unknown, so its inner error is taken out here. The list holds its own copies, which is
  // why the temporary results may be gone by the time the loop reads them.
  for (const auto& e :
       {closed.validate().error(), closed.create_label(label_request()).error().error,
        closed.download_label("1", true).error(), closed.cancel("1").error(), closed.pickup_status("1").error()}) {
    // The seller reads the kind of failure; libcurl's own words stay in the log.
    EXPECT_EQ(e.text(), "Sendcloud ist nicht erreichbar. Bitte Internetverbindung prüfen.") << e.text();
    no_secret(e);
  }
  EXPECT_FALSE(closed.create_label(label_request()).error().outcome_unknown) << "nothing reached Sendcloud";
}

// ZPL is asked for at 203 dpi, PDF in paper size A6 at 72 dpi. The Accept header names the format,
// and the query differs with it.
TEST_F(SendcloudClient, LabelsAreFetchedByFormatWithTheRightAcceptAndQuery) {
  auto zpl = client().download_label("380001", true);
  ASSERT_TRUE(zpl) << zpl.error().text();
  // A ZPL label opens with ^XA and a PDF file with %PDF-, so the first bytes tell which format
  // really came back.
  EXPECT_TRUE(zpl->starts_with("^XA"));
  auto pdf = client().download_label("380001", false);
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  // Requests are looked up by path without the query, so both downloads are found under one key
  // although their targets differ.
  auto log = fake.requests_to("/parcels/380001/documents/label");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("accept"), "application/zpl");
  EXPECT_EQ(log[0].target, "/api/v3/parcels/380001/documents/label?dpi=203");
  EXPECT_EQ(log[1].header("accept"), "application/pdf");
  EXPECT_EQ(log[1].target, "/api/v3/parcels/380001/documents/label?paper_size=A6&dpi=72");
  EXPECT_EQ(log[1].header("authorization"), expected_basic());
}

TEST_F(SendcloudClient, APdfAtAnyDpiBut72IsRefusedLikeSendcloudRefusesIt) {
  // The fake holds to Sendcloud's rule; the client's own first request passes it.
  net::Request r;
  r.url = fake.base() + "/parcels/1/documents/label?paper_size=A6&dpi=300";
  r.authorization = expected_basic();
  r.headers = {{"Accept", "application/pdf"}};
  // This goes past the client to test the fake itself. An HTTP 400 still counts as a completed
  // exchange at this level, so the result is set and the status has to be read separately.
  auto refused = net::send(r, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  r.headers = {{"Accept", "application/zpl"}};
  EXPECT_EQ(net::send(r, {})->status, 200) << "ZPL is not affected by the dpi";
  // Without clearing the log, the two direct requests above would be counted as well, and the
  // check for exactly one request would fail.
  fake.clear_log();
  ASSERT_TRUE(client().download_label("1", false));
  EXPECT_EQ(fake.requests().size(), 1u) << "no refused first request";
}

// Three cases fix the limits of the retry: a 400 followed by success, a 400 twice, and a 401 that
// must not be tried again.
TEST_F(SendcloudClient, LabelDownloadRetriesOnceWithoutQueryOnlyAfterA400) {
  const std::string bad = R"({"errors":[{"detail":"dpi not supported"}]})";
  // Only one refusal is queued, so the second attempt reaches the fake's own answer and succeeds.
  // That attempt drops the whole query but keeps the Accept header, because the format still has
  // to be the one asked for.
  fake.script(Route::Label, {400, bad});
  auto second = client().download_label("1", false);
  ASSERT_TRUE(second) << second.error().text();
  auto log = fake.requests_to("/parcels/1/documents/label");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].target, "/api/v3/parcels/1/documents/label");
  EXPECT_EQ(log[1].header("accept"), "application/pdf");

  fake.clear_log();
  fake.script(Route::Label, {400, bad});
  // The two refusals carry different details to show which one is reported: the last attempt's,
  // and there is no third.
  fake.script(Route::Label, {400, R"({"errors":[{"detail":"zweiter Versuch"}]})"});
  auto twice = client().download_label("1", true);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "Label konnte nicht geladen werden (HTTP 400 Ungültige Anfrage): zweiter Versuch");

  fake.clear_log();
  fake.script(Route::Label, {401, R"({"errors":[{"detail":"Unauthorized"}]})"});
  auto refused = client().download_label("1", true);
  ASSERT_FALSE(refused);
  // A 401 on a download keeps the download's own wording with status and detail. It is not turned
  // into the message about wrong keys that validate gives.
  EXPECT_EQ(refused.error().text(), "Label konnte nicht geladen werden (HTTP 401 Nicht angemeldet): Unauthorized");
  EXPECT_EQ(fake.requests().size(), 1u) << "no second attempt after a 401";
}

// A status of 200 does not make a label. Printing an error page or the wrong format would waste a
// label, so the content has to be what the caller asked for.
TEST_F(SendcloudClient, ALabelIsAcceptedOnlyAsWhatWasAskedFor) {
  struct Case {
    ScriptedAnswer answer;
    bool zpl;
    std::string error;
  };
  // The third row uses a proper PDF to show that a good document is still refused when ZPL was
  // requested. The last body is one byte over kMaxAnswerBytes, the smallest size that must be
  // rejected, and the text gives that limit as 20 MiB.
  const std::vector<Case> cases = {
      {{200, "", "application/pdf"}, false, "Sendcloud hat ein leeres Label geliefert."},
      {{200, "<html>Wartung</html>", "text/html"},
       false,
       "Sendcloud hat kein gültiges Label geliefert (erwartet PDF)."},
      {{200, testing_support::a6_pdf(), "application/pdf"},
       true,
       "Sendcloud hat kein gültiges Label geliefert (erwartet ZPL)."},
      {{200, std::string(kMaxAnswerBytes + 1, 'x'), "application/pdf"},
       false,
       "Antwort von Sendcloud zu groß (Antwort größer als 20 MiB). Bitte Internetverbindung prüfen."},
  };
  for (const auto& c : cases) {
    fake.script(Route::Label, c.answer);
    auto r = client().download_label("1", c.zpl);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// An id is data and must not change the path. Unencoded, the first one would climb a level with
// its dots and end the path at the question mark, so the call would reach another resource.
TEST_F(SendcloudClient, IdsTravelAsOneEncodedPathSegment) {
  fake.script(Route::Cancel, {200, R"({"data":{"status":"cancelled","message":"Shipment has been cancelled"}})"});
  ASSERT_TRUE(client().download_label("../1/x?y", true));
  ASSERT_TRUE(client().cancel("a/b"));
  ASSERT_TRUE(client().pickup_status("p/../../x"));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  // Slashes become %2F and the question mark %3F, while dots stay as they are. With its slashes
  // encoded, ".." is only part of a longer segment and has no effect on the path.
  EXPECT_EQ(log[0].target, "/api/v3/parcels/..%2F1%2Fx%3Fy/documents/label?dpi=203");
  EXPECT_EQ(log[1].target, "/api/v3/shipments/a%2Fb/cancel");
  EXPECT_EQ(log[2].target, "/api/v3/pickups/p%2F..%2F..%2Fx");
}

// For a cancellation the 2xx status alone decides. The body is not needed, so the empty 204 is a
// success although other calls treat an empty 200 as an invalid answer.
TEST_F(SendcloudClient, CancellationSucceedsOnEvery2xxAndWordsTheRest) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;  // empty: success
  };
  // The 409 and the 404 have fixed texts that ignore the detail in the reply. Other failures fall
  // back to the general form with status and detail.
  const std::vector<Case> cases = {
      {{200, R"({"data":{}})"}, ""},
      {{202, R"({"status":"queued"})"}, ""},
      {{204, "", "text/plain"}, ""},
      {{409, R"({"errors":[{"detail":"too late"}]})"},
       "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs."},
      {{404, R"({"errors":[{"detail":"Not found"}]})"}, "Storno: Sendcloud kennt diese Sendung nicht mehr."},
      {{500, "kaputt", "text/plain"}, "Storno fehlgeschlagen (HTTP 500 Serverfehler): kaputt"},
  };
  for (const auto& c : cases) {
    fake.script(Route::Cancel, c.answer);
    auto r = client().cancel("sh-1");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.answer.status << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.answer.status;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto log = fake.requests_to("/shipments/sh-1/cancel");
  // As many requests as cases means that each cancellation was sent exactly once, with no retry
  // even after the 500.
  ASSERT_EQ(log.size(), cases.size());
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].header("authorization"), expected_basic());
}

TEST_F(SendcloudClient, PickupsAreBookedWithTheirSlotQuantityAndWeight) {
  // The values are chosen for their conversion: 3.456 kg has to be rounded to two decimals, the
  // times are in UTC, and a parcel count of zero has to be raised to one.
  PickupRequest req{"dhl",
                    sender(),
                    "LS-2025-06-03-dhl",
                    3.456,
                    std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(8),
                    std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(17),
                    0};
  auto booked = client().create_pickup(req);
  ASSERT_TRUE(booked) << booked.error().text();
  EXPECT_EQ(booked->provider_pickup_id, "4711");
  EXPECT_EQ(booked->provider_status, "ANNOUNCING");
  EXPECT_EQ(booked->state, PickupState::Requested);
  EXPECT_FALSE(booked->tracking_number);
  const auto body = json::parse(fake.requests_to("/pickups").at(0).body);
  EXPECT_EQ(body["carrier_code"], "dhl");
  EXPECT_EQ(body["reference"], "LS-2025-06-03-dhl");
  // The times are written in UTC with a trailing Z, so 08:00 in the request is 08:00 in the body
  // whatever the time zone of the machine.
  EXPECT_EQ(body["time_slots"],
            json::parse(R"([{"start_at":"2025-06-03T08:00:00Z","end_at":"2025-06-03T17:00:00Z"}])"));
  EXPECT_EQ(body["items"], json::parse(R"([{"quantity":1,"container_type":"parcel",
    "total_weight":{"value":"3.46","unit":"kg"}}])"));
  EXPECT_EQ(body["address"]["address_line_1"], "Lagerweg");

  // 0.004 kg would round to "0.00", so the smallest weight sent is "0.01". 2.0 shows that the two
  // decimals are kept. The count of 3 passes through unchanged, so only the zero above was raised.
  for (auto [kg, text] : {std::pair{0.004, "0.01"}, std::pair{2.0, "2.00"}}) {
    req.total_weight_kg = kg;
    req.parcel_count = 3;
    ASSERT_TRUE(client().create_pickup(req));
    const auto b = json::parse(fake.requests_to("/pickups").back().body);
    EXPECT_EQ(b["items"][0]["total_weight"]["value"], text);
    EXPECT_EQ(b["items"][0]["quantity"], 3);
  }

  // This carrier is not in the client's table. The refusal has to come before anything is sent,
  // which the empty log confirms.
  req.carrier_code = "gls_de";
  fake.clear_log();
  auto refused = client().create_pickup(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Für den Carrier „gls_de“ nimmt Sendcloud keine Abholaufträge an.");
  EXPECT_TRUE(fake.requests().empty());

  // Back to a supported carrier, so the request goes out. The reply is a 201 without an id, and a
  // booking that could not be looked up later is reported as an error.
  req.carrier_code = "dpd";
  fake.script(Route::CreatePickup, {201, R"({"data":{"status":"created"}})"});
  auto no_id = client().create_pickup(req);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().text(), "Sendcloud hat keine Abholauftrags-ID geliefert.");
}

TEST_F(SendcloudClient, PickupStatusReadsTheBookingOrWordsTheFailure) {
  auto s = client().pickup_status("4711");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->provider_pickup_id, "4711");
  EXPECT_EQ(s->state, PickupState::Confirmed);
  EXPECT_EQ(s->tracking_number, std::optional<std::string>("PU-4711"));
  EXPECT_EQ(fake.requests_to("/pickups/4711").at(0).method, "GET");

  // This reply has its fields at the top level, without the data object around them. Both shapes
  // are accepted.
  fake.script(Route::PickupStatus, {200, R"({"id":"4711","status":"cancelled"})"});
  EXPECT_EQ(client().pickup_status("4711")->state, PickupState::Cancelled);
  fake.script(Route::PickupStatus, {404, R"({"errors":[{"detail":"Not found"}]})"});
  auto gone = client().pickup_status("4711");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Abholauftrag abfragen: Sendcloud kennt diese Sendung nicht mehr.");
  fake.script(Route::CreatePickup, {500, "<html>", "text/html"});
  // The empty time points stand for the start of 1970. That does no harm here, because the
  // scripted 500 answers whatever the body says.
  PickupRequest req{"dpd", sender(), "r", 1, {}, {}, 1};
  auto failed = client().create_pickup(req);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Abholauftrag fehlgeschlagen (HTTP 500 Serverfehler): <html>");
}

// Sendcloud's fifteen pickup carriers: the client books those whose request it can fill,
// and the base request it would send for the others is refused by their shape.
TEST_F(SendcloudClient, PickupCarriersTable) {
  struct Case {
    std::string carrier;
    bool supported;
    std::string refused_pointer;  // of the base request, for an unsupported carrier
  };
  const std::vector<Case> cases = {
      {"dhl", true, ""},
      {"dhl_de", true, ""},
      {"dpd", true, ""},
      {"dpd_at", true, ""},
      {"hermes_de", true, ""},
      {"dhl_parcel_iberia", true, ""},
      {"dhl_express", true, ""},
      {"correos_express", true, ""},
      {"ups", false, "/data/items/0/destination_country_code"},
      {"fedex", false, "/data/address/phone_number"},
      {"dhl_parcel_gb", false, "/data/customer_account_number"},
      {"brt", false, "/data/address/state_province_code"},
      {"gls_it", false, "/data/address/state_province_code"},
      {"poste_it_delivery", false, "/data/address/state_province_code"},
      {"correos", false, "/data/items/0/volumetric_weight_kind"},
  };
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(8);
  // The client gets a sender with a phone number, because dhl_express is refused locally without
  // one and would otherwise fail for a reason this table is not about.
  auto with_phone = sender();
  with_phone.phone = "+49 221 1234567";
  for (const auto& c : cases) {
    EXPECT_EQ(client().supports_pickup(c.carrier), c.supported) << c.carrier;
    PickupRequest req{c.carrier, with_phone, "LS-2025-06-03-" + c.carrier, 2.0, start, start + std::chrono::hours(8),
                      2};
    // Cleared for each carrier, so that the check for an empty log below covers this row alone.
    fake.clear_log();
    auto booked = client().create_pickup(req);
    if (c.supported) {
      EXPECT_TRUE(booked) << c.carrier << ": " << booked.error().text();
      continue;
    }
    ASSERT_FALSE(booked);
    EXPECT_TRUE(fake.requests().empty()) << c.carrier;
    // The address is the sender without a phone, which is what makes fedex fail at phone_number.
    // The end time 16:00 is the 08:00 start plus eight hours. The explicit json::array calls keep
    // a list with a single object from being read as something else.
    const json body = {
        {"carrier_code", c.carrier},
        {"address", Sendcloud::address_json(sender())},
        {"time_slots", json::array({{{"start_at", "2025-06-03T08:00:00Z"}, {"end_at", "2025-06-03T16:00:00Z"}}})},
        {"items",
         json::array(
             {{{"quantity", 2}, {"container_type", "parcel"}, {"total_weight", {{"value", "2.00"}, {"unit", "kg"}}}}})},
        {"reference", req.reference}};
    // The client would stop this request before sending it, so it is posted directly with the same
    // credentials.
    net::Request r;
    r.method = "POST";
    r.url = fake.base() + "/pickups";
    r.authorization = expected_basic();
    r.body = body.dump();
    r.content_type = "application/json";
    auto refused = net::send(r, {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << c.carrier;
    EXPECT_NE(refused->body.find(c.refused_pointer), std::string::npos) << c.carrier << ": " << refused->body;
  }
}

TEST_F(SendcloudClient, PickupsThatNeedAPhoneAreNotSentWithoutOne) {
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(8);
  PickupRequest req{"dhl_express", sender(), "LS-2025-06-03-dhl_express", 1, start, start + std::chrono::hours(8), 1};
  // No value and two spaces are both tried: a phone made only of blanks must count as none and not
  // be passed on.
  for (const std::optional<std::string>& phone : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    req.address.phone = phone;
    auto r = client().create_pickup(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Sendcloud braucht für diesen Carrier die Telefonnummer des Absenders (international, z. B. +49 221 "
              "1234567). Bitte in den Einstellungen unter „Absender“ eintragen.");
  }
  EXPECT_TRUE(fake.requests().empty());
  // With a number set the same request goes through, so the phone was the only obstacle. The log
  // was empty before, and therefore entry 0 is this booking.
  req.address.phone = "+492211234567";
  ASSERT_TRUE(client().create_pickup(req));
  EXPECT_EQ(json::parse(fake.requests_to("/pickups").at(0).body)["address"]["phone_number"], "+492211234567");
}

TEST_F(SendcloudClient, APickupBookingWithoutAnswerSaysToCheckThePanel) {
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(8);
  PickupRequest req{"dpd", sender(), "LS-2025-06-03-dpd", 1, start, start + std::chrono::hours(8), 1};
  fake.script(Route::CreatePickup, {201, R"({"data":{"id":1,"status":"created"}})", "application/json", 1000ms});
  // The booking was sent but the answer comes too late, so the carrier may already be on the list.
  // The text names the reference so that the seller can find it in the panel before trying again.
  auto r = client(300ms).create_pickup(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen. Vorher im "
            "Sendcloud-Panel prüfen, ob die Abholung schon angemeldet ist (Referenz „LS-2025-06-03-dpd“) — sonst "
            "kommt der Carrier doppelt.");
  // A status query that timed out changed nothing: no hint there.
  fake.script(Route::PickupStatus, {200, R"({"data":{"id":1}})", "application/json", 1000ms});
  EXPECT_EQ(client(300ms).pickup_status("1").error().text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
}

// The methods are const, and one client must be usable from several threads without locking by the
// caller. Each thread runs two different calls, so requests of different kinds overlap.
TEST_F(SendcloudClient, OneClientServesSeveralThreadsAtOnce) {
  const auto c = client();
  std::vector<std::thread> threads;
  // The threads only count, and the check is made once at the end in the test's own thread. A
  // plain int would be a data race.
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (c.validate() && c.download_label("1", false)) ++ok;
    });
  // The threads hold references to the client and the counter, so all of them must be joined
  // before either goes out of scope and before the count is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
}

}  // namespace
}  // namespace parvello::shipping::sendcloud
