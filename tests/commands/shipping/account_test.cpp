// The Sendcloud account and sender address commands through the dispatcher, on the
// test session's unlocked throw-away keyring and against the fake Sendcloud.
#include <gtest/gtest.h>

#include "commands/shipping/shipping.hpp"
#include "db/settings.hpp"
#include "fakes/fake_sendcloud.hpp"
#include "secrets/secrets.hpp"
#include "support/test_support.hpp"

namespace parvello::commands::shipping {
namespace {

using nlohmann::json;
using testing_support::FakeSendcloud;
using testing_support::RecordingApp;

constexpr const char* kSecretKey = "sendcloud_secret_key";

// Fixture that points the app at a local fake of Sendcloud and looks at stored state past the
// commands. The database and the fake are new for each test; the keychain entry is not, so it is
// deleted before and after.
class ShippingAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secrets::delete_secret(kSecretKey));
    app_.endpoints_.sendcloud_base = fake_.base();
  }
  void TearDown() override { (void)secrets::delete_secret(kSecretKey); }

  // Returns nullopt when there is no row and an empty string when the row is empty, a difference
  // several tests rely on. The lock is held only for the read, so commands can follow.
  std::optional<std::string> stored(const char* key) {
    auto g = app_.db().lock();
    return db::settings::read(g.conn(), key).value();
  }
  void put(const char* key, const char* value) {
    auto g = app_.db().lock();
    ASSERT_TRUE(db::settings::write(g.conn(), key, value));
  }
  std::optional<std::string> secret() { return secrets::get_secret(kSecretKey).value(); }

  // Declared before app_ and therefore destroyed after it, so the fake outlives the app that holds
  // its address.
  FakeSendcloud fake_;
  RecordingApp app_;
};

TEST_F(ShippingAccount, AFreshInstallationIsNotSetUp) {
  auto a = app_.call("sendcloud_get_status");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(), R"({"public_key":null,"secret_stored":false,"validated_at":null})");
  // The client is refused while being built. With no keys at all the message names both; a public
  // key without its secret gets a different one, tested below.
  auto client = build_sendcloud(read_sendcloud_keys(app_.db()), app_);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(),
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
}

TEST_F(ShippingAccount, ABlankPublicKeyIsRefusedAndNothingIsStored) {
  // The secret here is valid by itself, so finding none stored afterwards shows that the public
  // key is checked before anything is written.
  auto a = app_.call("sendcloud_save_keys", {{"publicKey", "  \t "}, {"secretKey", "sk-neu"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Der Public Key darf nicht leer sein.");
  EXPECT_EQ(secret(), std::nullopt);
  EXPECT_EQ(stored("sendcloud_public_key"), std::nullopt);
  EXPECT_FALSE(app_.call("sendcloud_save_keys", json::object()).ok) << "publicKey is required";
}

TEST_F(ShippingAccount, SavingTrimsKeepsAnAbsentOrBlankSecretAndAlwaysResetsTheTest) {
  auto a = app_.call("sendcloud_save_keys", {{"publicKey", " pk-test "}, {"secretKey", " sk-test\n"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(), R"({"public_key":"pk-test","secret_stored":true,"validated_at":null})");
  EXPECT_EQ(secret(), std::optional<std::string>("sk-test"));
  // The reset writes an empty string instead of deleting the row; the status reports that as null.
  EXPECT_EQ(stored("sendcloud_validated_at"), std::optional<std::string>(""));

  // Four ways of sending no new secret: left out, empty, only spaces, and null. Each must keep the
  // stored one.
  for (const json& args :
       {json{{"publicKey", "pk-2"}}, json{{"publicKey", "pk-2"}, {"secretKey", ""}},
        json{{"publicKey", "pk-2"}, {"secretKey", "   "}}, json{{"publicKey", "pk-2"}, {"secretKey", nullptr}}}) {
    // Planted anew in each round, because the save before has emptied it and there would be
    // nothing left to reset.
    put("sendcloud_validated_at", "2025-06-01 10:00:00");
    auto r = app_.call("sendcloud_save_keys", args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["validated_at"], nullptr) << args.dump();
    EXPECT_EQ(r.value["secret_stored"], true);
    EXPECT_EQ(secret(), std::optional<std::string>("sk-test")) << args.dump();
  }
  EXPECT_EQ(stored("sendcloud_public_key"), std::optional<std::string>("pk-2"));
}

TEST_F(ShippingAccount, APublicKeyWithoutSecretCannotBuildTheClient) {
  // Saving a public key alone is accepted; the missing secret only shows when the client is built,
  // before any request reaches the fake.
  ASSERT_TRUE(app_.call("sendcloud_save_keys", {{"publicKey", "pk-test"}}).ok);
  auto v = app_.call("sendcloud_validate");
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.value, "Sendcloud-Secret-Key fehlt im Schlüsselbund. In den Einstellungen hinterlegen.");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ShippingAccount, ValidateStoresTheTimeOnSuccessAndKeepsItAfterAFailure) {
  ASSERT_TRUE(app_.call("sendcloud_save_keys", {{"publicKey", "pk-test"}, {"secretKey", "sk-test"}}).ok);
  // Fixes the app's clock at 08:15 on 3 June 2025, so the stored text can be compared exactly as
  // "2025-06-03 08:15:00".
  app_.set_now(std::chrono::sys_days{std::chrono::year{2025} / 6 / 3} + std::chrono::hours(8) +
               std::chrono::minutes(15));
  auto ok = app_.call("sendcloud_validate");
  ASSERT_TRUE(ok.ok) << ok.value;
  ASSERT_TRUE(ok.value["validated_at"].is_string());
  EXPECT_EQ(ok.value["validated_at"], "2025-06-03 08:15:00");
  auto log = fake_.requests_to("/shipping-options");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), "Basic " + net::base64("pk-test:sk-test"));

  // From here the fake expects another secret than the stored one, so the next validation is
  // turned down.
  fake_.expect_keys("pk-test", "rotated");
  // Differs from the time just stored, so a failed validation that wrote the current time would be
  // noticed.
  put("sendcloud_validated_at", "2025-06-01 10:00:00");
  auto failed = app_.call("sendcloud_validate");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value,
            "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.");
  EXPECT_EQ(stored("sendcloud_validated_at"), std::optional<std::string>("2025-06-01 10:00:00"));
  EXPECT_EQ(app_.call("sendcloud_get_status").value["validated_at"], "2025-06-01 10:00:00");

  // Even saving the same public key again clears the time of the last successful test.
  auto resaved = app_.call("sendcloud_save_keys", {{"publicKey", "pk-test"}});
  EXPECT_EQ(resaved.value["validated_at"], nullptr);
}

TEST_F(ShippingAccount, AFreshSenderHasEmptyTextsAndGermany) {
  // Required texts default to empty strings, optional ones to null and the country to DE. Loading
  // such a sender works; require_sender is what refuses it.
  auto a = app_.call("get_sender_address");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(),
            R"({"name":"","company":null,"street":"","house_number":null,"street_extra":null,"postal_code":"",)"
            R"("city":"","country_code":"DE","email":null,"phone":null})");
  auto g = app_.db().lock();
  auto r = require_sender(load_sender(g.conn()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
}

TEST_F(ShippingAccount, SavingTheSenderTrimsTheRequiredFieldsAndReadsBack) {
  // Only the required fields and the country are trimmed, and the country is also upper-cased: "
  // de " becomes "DE". House number and email keep their spaces, and street_extra comes back as
  // null.
  json address = {{"name", " Laden "},
                  {"company", ""},
                  {"street", " Lagerweg"},
                  {"house_number", "  "},
                  {"street_extra", "wird nicht gespeichert"},
                  {"postal_code", "10115 "},
                  {"city", "Berlin"},
                  {"country_code", " de "},
                  {"email", " shop@laden.de "}};
  auto a = app_.call("save_sender_address", {{"address", address}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(),
            R"({"name":"Laden","company":null,"street":"Lagerweg","house_number":"  ","street_extra":null,)"
            R"("postal_code":"10115","city":"Berlin","country_code":"DE","email":" shop@laden.de ","phone":null})");
  // An empty company and a left-out phone are both stored as empty strings, and both read back as
  // null.
  EXPECT_EQ(stored("sender_company"), std::optional<std::string>(""));
  EXPECT_EQ(stored("sender_phone"), std::optional<std::string>(""));
  EXPECT_EQ(stored("sender_country"), std::optional<std::string>("DE"));

  // The empty country is stored as it is; DE is filled in on loading, so the sender still counts
  // as complete.
  address["country_code"] = "";
  a = app_.call("save_sender_address", {{"address", address}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(stored("sender_country"), std::optional<std::string>(""));
  EXPECT_EQ(a.value["country_code"], "DE");
  auto g = app_.db().lock();
  EXPECT_TRUE(require_sender(load_sender(g.conn())));
}

TEST_F(ShippingAccount, AnIncompleteSenderIsRefusedAndNothingIsStored) {
  // The company is optional and valid, so a stored sender_company afterwards would reveal a
  // partial write before the refusal.
  const json base = {{"name", "Laden"},  {"street", "Lagerweg"}, {"postal_code", "10115"},
                     {"city", "Berlin"}, {"country_code", "DE"}, {"company", "Neu"}};
  for (const char* blank : {"name", "street", "postal_code", "city"}) {
    json address = base;
    // A space followed by a no-break space: the check for blank fields has to trim Unicode spaces
    // too.
    address[blank] = " \u00a0";
    auto a = app_.call("save_sender_address", {{"address", address}});
    EXPECT_FALSE(a.ok) << blank;
    EXPECT_EQ(a.value, "Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht.");
  }
  EXPECT_EQ(stored("sender_company"), std::nullopt);

  struct Case {
    json address;
    std::string part;
  };
  // The address may come as a list or an object. Nine values are one short of the ten expected, an
  // object is refused for its missing street, and plain text is refused by its type.
  const std::vector<Case> cases = {
      {json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i"}), "Liste mit 9 Werten, erwartet Adresse mit 10 Werten"},
      {json{{"name", "x"}}, "Feld „street“ fehlt"},
      {json("Laden"), "erwartet Adresse als Objekt oder Liste, erhalten Text"},
  };
  for (const auto& c : cases) {
    auto a = app_.call("save_sender_address", {{"address", c.address}});
    ASSERT_FALSE(a.ok);
    const std::string text = a.value;
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("Ungültige Argumente für den Befehl „save_sender_address“")) << text;
  }
  EXPECT_EQ(stored("sender_name"), std::nullopt);
}

TEST_F(ShippingAccount, TheSettingReaderCountsEmptyAndUnreadableAsUnset) {
  put("sender_city", "");
  // The guard is held to the end of the test. put takes the lock itself, so it has to run before
  // this line.
  auto g = app_.db().lock();
  EXPECT_EQ(nonempty_setting(g.conn(), "sender_city"), std::nullopt);
  EXPECT_EQ(nonempty_setting(g.conn(), "nie_geschrieben"), std::nullopt);
  // Renaming the table makes each read fail. The reader turns that into nullopt, and load_sender
  // falls back to its defaults; the old name is restored at the end.
  g.conn().exec("ALTER TABLE settings RENAME TO settings_weg");
  EXPECT_EQ(nonempty_setting(g.conn(), "sender_city"), std::nullopt);
  EXPECT_EQ(load_sender(g.conn()).country_code, "DE") << "never fails";
  g.conn().exec("ALTER TABLE settings_weg RENAME TO settings");
}

}  // namespace
}  // namespace parvello::commands::shipping
