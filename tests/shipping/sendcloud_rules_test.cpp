// Sendcloud's error bodies and statuses to the seller's texts, and the converters
// between our values and Sendcloud's objects. No network.
#include <gtest/gtest.h>

#include <cmath>

#include "shipping/sendcloud/sendcloud.hpp"
#include "support/capturing_logger.hpp"

namespace parvello::shipping::sendcloud {
namespace {

using nlohmann::json;

// Messages are looked for in a fixed order: the entries of errors, then message, then
// error.message, then detail. The first place that yields text wins. Valid JSON without any of
// them gives an empty text, and only a body that is not JSON is quoted.
TEST(SendcloudErrors, ExtractErrorsJoinsEntriesAndFallsBackInOrder) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string long_html = "<html>" + std::string(400, 'a') + "</html>";
  // An entry is its pointer, a colon and its text, and entries are joined with a middle dot. An
  // entry with an empty message is skipped even when it has a detail, so the top-level "Oben" is
  // used. The cut-off body starting with blanks and a brace still counts as JSON and is not
  // quoted.
  const std::vector<Case> cases = {
      {R"({"errors":[{"source":{"pointer":"/to_address/postal_code"},"detail":"Invalid postal code"},)"
       R"({"message":"Option not allowed"}]})",
       "/to_address/postal_code: Invalid postal code · Option not allowed"},
      {R"({"errors":[{"pointer":"/parcels/0","message":"zu schwer"}]})", "/parcels/0: zu schwer"},
      {R"({"errors":[{"message":"","detail":"skipped"}],"message":"Oben"})", "Oben"},
      {R"({"errors":[],"error":{"message":"Verschachtelt"}})", "Verschachtelt"},
      {R"({"detail":"Nur Detail"})", "Nur Detail"},
      {R"({"message":""})", ""},
      // JSON without a message is Sendcloud's own data, not a text for the seller
      {R"({"errors":[{"code":"x"}]})", ""},
      {R"({"status":503,"code":"unavailable"})", ""},
      {R"([{"code":"x"}])", ""},
      {R"(  {"errors":[{"message":"abgeschnit)", ""},
      {"", ""},
      // an answer that is no JSON at all: its start
      {long_html, long_html.substr(0, 300)},
      {"down", "down"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_errors(c.body), c.expected) << c.body;
}

// A refusal in JSON without a message reads as the status in German; the body goes to the log.
TEST(SendcloudErrors, ARefusalWithoutAMessageNamesTheStatusAndLogsTheBody) {
  // The logger may be unavailable, in which case the pointer is null. The loop then checks the
  // texts alone and skips the log.
  auto* log = testing_support::capturing_logger();  // before the refusal's warning
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {503, R"({"status":503,"code":"service_unavailable"})", "Labelkauf fehlgeschlagen (HTTP 503 Serverfehler)."},
      {409, R"({"data":{"external_reference_id":"LS-1"}})", "Labelkauf: Sendcloud meldet einen Konflikt."},
      {422, R"({"errors":[{"code":"invalid","field":"weight"}]})",
       "Labelkauf fehlgeschlagen (HTTP 422 Nicht verarbeitbar)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The status picks the form of the text: 503 and 422 end after the bracket, while 409 has its
    // own sentence. Without a message none of them has a colon or dash, so nothing dangles at the
    // end.
    auto r = check(net::Response{c.status, c.body}, "Labelkauf");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
    EXPECT_EQ(r.error().text().find('{'), std::string::npos);
    if (log) {
      EXPECT_TRUE(log->logged({"Labelkauf: HTTP ", c.body}));
    }
  }
}

// A cut in the middle of a two-byte character would leave invalid UTF-8, so the limit counts
// characters.
TEST(SendcloudErrors, ANonJsonBodyIsCutAtThreeHundredCharactersNotBytes) {
  // The umlaut comes after 12 + 150 + 300 = 462 characters, past the limit. The first 300 are
  // plain ASCII, so substr, which counts bytes, gives the right expectation here.
  const std::string page = "<html><body>" + std::string(150, 'x') + std::string(300, 'a') + "ü" + "</body></html>";
  std::string umlauts;
  for (int i = 0; i < 400; ++i) umlauts += "ä";
  const std::string cut = extract_errors(umlauts);
  // The input is 400 characters in 800 bytes. Cutting at 300 characters leaves 600 bytes, whereas
  // a cut by bytes would have left 150 characters.
  EXPECT_EQ(cut.size(), 600u) << "300 two-byte characters";
  EXPECT_EQ(translate_error(502, "Versandoptionen", extract_errors(page)),
            "Versandoptionen fehlgeschlagen (HTTP 502 Serverfehler): " + page.substr(0, 300));
}

// The rules overlap, so their order matters: what the message says is tested before the status,
// and the general text comes last.
TEST(SendcloudErrors, TranslateErrorAppliesTheFirstMatchingRule) {
  const std::string payment =
      "Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt — ohne das verkauft Sendcloud keine kostenpflichtigen "
      "Labels. Bei Sendcloud anmelden → Einstellungen → Finanzen → Kreditkarte oder Lastschrift eintragen, dann hier "
      "erneut „Label kaufen“.";
  const std::string balance =
      "Das Sendcloud-Guthaben reicht für dieses Label nicht aus. Im Sendcloud-Konto unter Finanzen aufladen.";
  const std::string keys =
      "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.";
  struct Case {
    long status;
    std::string errors;
    std::string expected;
  };
  // The words are matched without regard to case and under different statuses. "insufficient
  // rights" shows that the first word alone does not mean a lack of credit. A 401 about a carrier
  // that is not enabled must be caught before the rule that blames the keys. The unusual 599 is
  // still named as a server error.
  const std::vector<Case> cases = {
      {402, "No valid PAYMENT Method on file", payment},
      {400, "you have no valid payment", payment},
      {400, "INSUFFICIENT BALANCE", balance},
      {422, "Insufficient funds", balance},
      {400, "insufficient rights", "Labelkauf fehlgeschlagen (HTTP 400 Ungültige Anfrage): insufficient rights"},
      {401, "Carrier not enabled for this user",
       "Labelkauf: Dieser Paketdienst ist in deinem Sendcloud-Konto nicht freigeschaltet. Bei Sendcloud unter Versand "
       "→ Versanddienstleister einschalten."},
      {401, "Invalid username/password.", keys},
      {403, "", keys},
      {402, "", "Sendcloud-Guthaben oder Plan reicht nicht aus. Im Sendcloud-Konto aufladen bzw. Plan prüfen."},
      {404, "Not found", "Labelkauf: Sendcloud kennt diese Sendung nicht mehr."},
      {409, "", "Labelkauf: Sendcloud meldet einen Konflikt."},
      {409, "Already Announced", "Labelkauf: Sendcloud meldet einen Konflikt — Already Announced"},
      {422, "Bad", "Labelkauf fehlgeschlagen (HTTP 422 Nicht verarbeitbar): Bad"},
      {599, "Weird", "Labelkauf fehlgeschlagen (HTTP 599 Serverfehler): Weird"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_error(c.status, "Labelkauf", c.errors), c.expected) << c.errors;
}

// The two steps are run together as a caller would use them: extract_errors builds one line from
// both entries, and translate_error puts it after the status.
TEST(SendcloudErrors, ATwoEntryValidationAnswerReadsAsOneText) {
  const std::string body =
      R"({"errors":[{"source":{"pointer":"/to_address/postal_code"},"detail":"Invalid postal code"},)"
      R"({"message":"Option not allowed"}]})";
  EXPECT_EQ(translate_error(422, "Versandoptionen", extract_errors(body)),
            "Versandoptionen fehlgeschlagen (HTTP 422 Nicht verarbeitbar): /to_address/postal_code: Invalid postal "
            "code · Option not allowed");
}

// check does two jobs in turn: a failing status becomes a translated error, and a good status must
// come with a body that parses. An empty 200 is therefore an error here.
TEST(SendcloudErrors, AnswersAreCheckedAsJsonAndBrokenUtf8IsReplaced) {
  auto empty = check(net::Response{200, ""}, "Storno");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text().starts_with("Unerwartete Antwort von Sendcloud (kein gültiges JSON"))
      << empty.error().text();
  EXPECT_TRUE(empty.error().text().ends_with(")."));
  auto html = check(net::Response{200, "<html>"}, "Storno");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().text().starts_with("Unerwartete Antwort von Sendcloud ("));
  auto broken = check(net::Response{500, "Fehler \xff\xfe im Backend"}, "Storno");
  ASSERT_FALSE(broken);
  const std::string t = broken.error().text();
  // Each of the two invalid bytes becomes its own replacement character, three bytes long in
  // UTF-8, and the readable words around them are kept.
  EXPECT_EQ(t, "Storno fehlgeschlagen (HTTP 500 Serverfehler): Fehler \xEF\xBF\xBD\xEF\xBF\xBD im Backend");
  // By default nlohmann's dump throws on text that is not valid UTF-8. An error text with raw
  // bytes would therefore fail later, when it is put into JSON.
  EXPECT_NO_THROW((void)json(t).dump());
  auto ok = check(net::Response{201, R"({"data":[]})"}, "Storno");
  ASSERT_TRUE(ok);
  EXPECT_TRUE((*ok)["data"].is_array());
}

// The kind of failure alone picks the text. The detail set on the second error, in the words of
// the transport library, must not reach the seller.
TEST(SendcloudErrors, TransportFailuresHaveTheirOwnTexts) {
  net::TransportError slow{"antwortet nicht", net::FailureKind::NoAnswer, true};
  EXPECT_EQ(unreachable(slow).text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
  net::TransportError refused{"nicht erreichbar", net::FailureKind::Unreachable};
  refused.detail = "Couldn't connect to server";
  EXPECT_EQ(unreachable(refused).text(), "Sendcloud ist nicht erreichbar. Bitte Internetverbindung prüfen.");
  net::TransportError cut{"Verbindung unterbrochen", net::FailureKind::Interrupted};
  EXPECT_EQ(unreachable(cut).text(), "Verbindung zu Sendcloud unterbrochen. Bitte Internetverbindung prüfen.");
}

// Weights have three decimals and dimensions one. Comparing dumped texts works because
// nlohmann::json keeps its keys in alphabetical order.
TEST(SendcloudConverters, ParcelWeightsAndDimensionsAreFixedDecimalTexts) {
  struct Case {
    ParcelInput parcel;
    std::string expected;
  };
  // Weights that are too small, negative or not a number all become "0.001". NaN needs its own row
  // because every ordering comparison with it is false, so a simple lower limit can miss it.
  // Dimensions are sent only when all three are set: 30 by 20 without a height gives none, and
  // 12.34 becomes "12.3".
  const std::vector<Case> cases = {
      {{0.0004, {}, {}, {}}, R"({"weight":{"unit":"kg","value":"0.001"}})"},
      {{-1, {}, {}, {}}, R"({"weight":{"unit":"kg","value":"0.001"}})"},
      {{std::nan(""), {}, {}, {}}, R"({"weight":{"unit":"kg","value":"0.001"}})"},
      {{2.5, 30.0, 20.0, {}}, R"({"weight":{"unit":"kg","value":"2.500"}})"},
      {{1, 30.0, 20.0, 12.34},
       R"({"dimensions":{"height":"12.3","length":"30.0","unit":"cm","width":"20.0"},"weight":{"unit":"kg","value":"1.000"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sendcloud::parcel_json(c.parcel).dump(), c.expected);
}

// An empty text and an absent value are treated alike: the company is the one, the mail address
// the other, and neither key appears in the first object.
TEST(SendcloudConverters, AddressObjectCarriesSetFieldsAndOnlyRealEmails) {
  Address a{"Erika", "", "Hauptstr.", "5", std::nullopt, "10115", "Berlin", "DE", std::nullopt, ""};
  EXPECT_EQ(Sendcloud::address_json(a).dump(),
            R"({"address_line_1":"Hauptstr.","city":"Berlin","country_code":"DE","house_number":"5","name":"Erika",)"
            R"("postal_code":"10115"})");
  a.company = "Firma";
  a.street_extra = "HH";
  a.phone = "+49";
  auto full = Sendcloud::address_json(a);
  EXPECT_EQ(full["company_name"], "Firma");
  EXPECT_EQ(full["address_line_2"], "HH");
  EXPECT_EQ(full["phone_number"], "+49");

  struct Case {
    std::string email;
    bool sent;
  };
  // The domain is compared without regard to case or surrounding blanks. It has to be example.com
  // or example.org itself, so mail.example.com is sent, while for reserved endings such as .test
  // or .invalid any host is left out. An address without an at sign or with nothing after it is
  // dropped too.
  const std::vector<Case> cases = {
      {"erika@muster.de", true},   {"a@Example.COM", false}, {"a@EXAMPLE.org", false},     {"a@shop.test", false},
      {"a@x.invalid", false},      {"a@x.example", false},   {"a@host.localhost", false},  {"a@localhost", false},
      {"ohne-at.de", false},       {"endet@", false},        {"a@mail.example.com", true}, {"  erika@muster.de ", true},
      {"  a@example.com ", false},
  };
  for (const auto& c : cases) {
    a.email = c.email;
    auto j = Sendcloud::address_json(a);
    EXPECT_EQ(j.contains("email"), c.sent) << c.email;
    // Blanks are ignored only for the decision. The value itself goes out unchanged, with its
    // blanks.
    if (c.sent) {
      EXPECT_EQ(j["email"], c.email) << "sent as stored";
    }
  }
}

// Units are matched exactly, and an unknown or absent one counts as kilograms. So 2 lbs is 2 ×
// 0.453592 = 0.907184 kg, but 2 LBS stays 2.0.
TEST(SendcloudConverters, WeightObjectsConvertByExactUnit) {
  struct Case {
    json weight;
    std::optional<double> kg;
  };
  // Values may be numbers or texts. A decimal comma is not accepted, so "3,5" gives no weight at
  // all and not 3, and an absent value or a null object does the same.
  const std::vector<Case> cases = {
      {{{"value", "31.5"}, {"unit", "kg"}}, 31.5},
      {{{"value", 500}, {"unit", "g"}}, 0.5},
      {{{"value", "2"}, {"unit", "lbs"}}, 0.907184},
      {{{"value", "2"}, {"unit", "LBS"}}, 2.0},
      {{{"value", "10"}, {"unit", "oz"}}, 0.2835},
      {{{"value", 3}}, 3.0},
      {{{"value", "3,5"}, {"unit", "kg"}}, std::nullopt},
      {{{"unit", "kg"}}, std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    auto kg = weight_kg(c.weight);
    // This has to stop the test on a mismatch, because the comparison below reads both values.
    ASSERT_EQ(kg.has_value(), c.kg.has_value()) << c.weight.dump();
    if (kg) {
      EXPECT_NEAR(*kg, *c.kg, 1e-9) << c.weight.dump();
    }
  }
}

TEST(SendcloudConverters, OptionsAreOrderedTestLastThenPricedByPriceStably) {
  // A null price gives an option with an empty list of quotes, which is how an option without a
  // price appears in a reply.
  auto option = [](std::string code, json price) {
    json o = {{"code", code}, {"quotes", json::array()}};
    if (!price.is_null()) o["quotes"].push_back({{"price", {{"total", {{"value", price}, {"currency", "EUR"}}}}}});
    return o;
  };
  // Eight entries go in and six come out: a code that is a number and an entry without a code are
  // dropped, because an option could not be ordered without its code.
  const json reply = {
      {"data",
       {option("a", "5.90"), option("b", nullptr), option("sendcloud:letter", "4.20"), option("c", "4,10"),
        option("d", "5.90"), option("e", 4.5), json{{"code", 7}}, json{{"name", "ohne code"}}}}};
  auto list = read_shipping_options(reply);
  std::vector<std::string> codes;
  for (const auto& o : list) codes.push_back(o.code);
  // e at 4.50 leads, then a and d at 5.90 in the order of the reply. b has no price, and c has
  // "4,10", which does not read as a number, so both follow in their original order. The test
  // option closes the list although 4.20 is the lowest price.
  EXPECT_EQ(codes, (std::vector<std::string>{"e", "a", "d", "b", "c", "sendcloud:letter"}));
  EXPECT_EQ(list[0].price, std::optional<std::string>("4.50"));
  EXPECT_EQ(list[4].price, std::optional<std::string>("4,10")) << "kept, but counts as unpriced";
  EXPECT_TRUE(list.back().is_test);
  EXPECT_EQ(list[0].name, "e") << "the code when no name";
  EXPECT_TRUE(read_shipping_options(json{{"data", json::object()}}).empty());
}

// The fields may sit inside data or at the top level, and the id may be a number or a text. The
// status is stored in upper case and the state is derived from it.
TEST(SendcloudConverters, PickupObjectsReadIdStatusAndTracking) {
  auto created = parse_pickup_result(json{{"data", {{"id", 4711}, {"status", "created"}}}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->provider_pickup_id, "4711");
  EXPECT_EQ(created->provider_status, "CREATED");
  EXPECT_EQ(created->state, PickupState::Confirmed);
  EXPECT_FALSE(created->tracking_number);

  auto direct = parse_pickup_result(json{{"id", "p-1"}, {"status", "cancelled"}, {"tracking_number", "T1"}});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->state, PickupState::Cancelled);
  EXPECT_EQ(direct->tracking_number, std::optional<std::string>("T1"));
  // An unfinished status maps to Requested, and an empty tracking number is the same as none.
  // Without any status the state is Requested too, so a booking is never shown as confirmed
  // without evidence.
  auto pending = parse_pickup_result(json{{"id", "p-2"}, {"status", "pending"}, {"tracking_number", ""}});
  EXPECT_EQ(pending->provider_status, "PENDING");
  EXPECT_EQ(pending->state, PickupState::Requested);
  EXPECT_FALSE(pending->tracking_number);
  auto failed = parse_pickup_result(json{{"id", 1}, {"status", "Failed"}});
  EXPECT_EQ(failed->state, PickupState::Failed);
  auto german = parse_pickup_result(json{{"id", 2}, {"status", "straße"}});
  EXPECT_EQ(german->provider_status, "STRASSE") << "full Unicode upper-casing";
  auto none = parse_pickup_result(json{{"id", 3}});
  EXPECT_EQ(none->provider_status, "");
  EXPECT_EQ(none->state, PickupState::Requested);

  // A null id, no id, and a reply that is not an object all end in the same error, because without
  // an id the pickup could not be queried again.
  for (const json& bad : {json{{"data", {{"id", nullptr}}}}, json{{"data", {{"status", "created"}}}}, json::array()}) {
    auto r = parse_pickup_result(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().text(), "Sendcloud hat keine Abholauftrags-ID geliefert.");
  }
}

// Names have to match exactly. "DHL" fails on its case, and "gls" and "hermes" show that part of a
// name is not enough. The address leads nowhere, so an answer that depended on the network could
// not come out right.
TEST(SendcloudPickups, CarrierTableIsExactAndNeedsNoNetwork) {
  const Sendcloud client("pk", "sk", {"http://127.0.0.1:1/api/v3", std::chrono::milliseconds(100)});
  EXPECT_EQ(client.provider_id(), "sendcloud");
  for (const char* yes :
       {"correos_express", "dhl", "dhl_de", "dhl_express", "dhl_parcel_iberia", "dpd", "dpd_at", "hermes_de"})
    EXPECT_TRUE(client.supports_pickup(yes)) << yes;
  // Sendcloud's own list, less the carriers whose requests need fields the program does not keep.
  for (const char* no : {"ups", "fedex", "dhl_parcel_gb", "brt", "gls_it", "poste_it_delivery", "correos", "DHL", "gls",
                         "gls_de", "hermes", ""})
    EXPECT_FALSE(client.supports_pickup(no)) << no;
}

}  // namespace
}  // namespace parvello::shipping::sendcloud
