// The shipment's context and "shipment_options" against the loopback Sendcloud.
#include "commands/shipping/shipments.hpp"
#include "support/shipping_world.hpp"

using namespace parvello;
using testing_support::RecordingApp;

namespace {

// Hands the parcel on as raw JSON and returns the whole answer, so tests can send malformed
// parcels and look at the refusal.
struct ShipmentOptions : testing_support::ShippingWorld {
  RecordingApp::Answer options(std::int64_t s, const nlohmann::json& parcel) {
    return app.call("shipment_options", {{"shipmentId", s}, {"parcel", parcel}});
  }
};

TEST_F(ShipmentOptions, StoresTheParcelAndListsTheQuotedOptions) {
  const std::int64_t s = draft(std::nullopt);
  // Old dimensions are set first so that their disappearance can be seen. A parcel replaces all
  // four stored values, and dimensions it does not name become NULL instead of keeping 30, 20 and
  // 10.
  ships.set(s, "length_cm = 30, width_cm = 20, height_cm = 10");
  auto a = options(s, {{"weight_kg", 1.2}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_TRUE(a.value.is_array());
  ASSERT_FALSE(a.value.empty());
  EXPECT_TRUE(a.value[0].contains("code"));
  EXPECT_EQ(ships.column(s, "weight_kg"), "1.2");
  for (const char* dim : {"length_cm", "width_cm", "height_cm"}) EXPECT_EQ(ships.column(s, dim), "<null>") << dim;
  const auto body = nlohmann::json::parse(sendcloud.requests_to("/shipping-options").at(0).body);
  EXPECT_EQ(body["from_postal_code"], "50667");
  EXPECT_EQ(body["to_postal_code"], "10115");
  // Without stored dimensions the request leaves the key out altogether; it does not send nulls or
  // zeros.
  EXPECT_FALSE(body["parcels"][0].contains("dimensions"));
}

// A parcel is either an object, where weight_kg is required as a number and unknown keys such as
// note are ignored, or a list of exactly four values with the weight first and the height last. In
// the list an unknown dimension is null, but its place must be there.
TEST_F(ShipmentOptions, ParcelFormsAcceptedAndRejected) {
  const std::int64_t s = draft(std::nullopt);
  struct Case {
    nlohmann::json parcel;
    bool accepted;
    std::string text_part;  // of the rejection
  };
  const std::vector<Case> cases = {
      {nlohmann::json::array({1.2, nullptr, nullptr, nullptr}), true, ""},
      {nlohmann::json::array({1.2, 30, 20, 10}), true, ""},
      {{{"weight_kg", 2}, {"note", "x"}}, true, ""},
      {nlohmann::json::array({1.2}), false, "Liste mit 1 Wert, erwartet Paketangaben mit 4 Werten"},
      {nlohmann::json::array({1.2, 30, 20, 10, 5}), false, "Liste mit 5 Werten, erwartet Paketangaben mit 4 Werten"},
      {"1.2", false, "erwartet Paketangaben als Objekt oder Liste, erhalten Text"},
      {{{"length_cm", 3}}, false, "weight_kg"},
      {{{"weight_kg", "1.2"}}, false, "weight_kg"},
  };
  // All cases use the same shipment. The accepted ones come first, so the weight of 2 from the
  // third case must survive the five refusals after it.
  for (const auto& c : cases) {
    auto a = options(s, c.parcel);
    EXPECT_EQ(a.ok, c.accepted) << c.parcel.dump() << " → " << a.value.dump();
    if (!c.accepted) {
      EXPECT_NE(a.value.get<std::string>().find(c.text_part), std::string::npos)
          << c.parcel.dump() << " → " << a.value.dump();
    }
  }
  EXPECT_EQ(ships.column(s, "weight_kg"), "2.0");  // the integer of the object case was stored as a number
}

TEST_F(ShipmentOptions, AWeightOfZeroStoresNothing) {
  const std::int64_t s = draft(0.8);
  for (const auto& parcel : {nlohmann::json{{"weight_kg", 0}}, nlohmann::json{{"weight_kg", -1.0}}}) {
    auto a = options(s, parcel);
    EXPECT_EQ(a.value, "Bitte ein Gewicht größer 0 eingeben.");
  }
  EXPECT_EQ(ships.column(s, "weight_kg"), "0.8");
  EXPECT_TRUE(sendcloud.requests().empty());
}

// Fixes the order of the checks. With a key missing, even a shipment that does not exist is
// answered with the message about the keys; only once the key is back does the unknown id 999
// matter.
TEST_F(ShipmentOptions, AnUnknownShipmentWithoutKeysReportsTheKeys) {
  rows.exec("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(options(999, {{"weight_kg", 1.0}}).value,
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  ASSERT_TRUE(db::settings::write(app.db(), "sendcloud_public_key", "pk-test"));
  EXPECT_EQ(options(999, {{"weight_kg", 1.0}}).value, "Sendung existiert nicht (mehr).");
}

TEST_F(ShipmentOptions, APurchasedShipmentStillGetsOptionsAndABlankStreetPasses) {
  // A status of 'purchased' does not block new options, and a street of one space counts as filled
  // in. An empty city, tried below, does not pass.
  const std::int64_t s = draft(0.5);
  ships.set(s, "status = 'purchased'");
  rows.exec("UPDATE buyers SET street = ' ' WHERE id = " + std::to_string(anna));
  auto a = options(s, nlohmann::json::array({2.5, 40, 30, 20}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(ships.column(s, "weight_kg"), "2.5");
  EXPECT_EQ(ships.column(s, "height_cm"), "20.0");
  // The stored parcel stays when the recipient check then fails.
  rows.exec("UPDATE buyers SET city = '' WHERE id = " + std::to_string(anna));
  // The parcel is saved before the address is checked, so this call ends in an error and still
  // changes the weight from 2.5 to 3.0.
  auto b = options(s, {{"weight_kg", 3.0}});
  EXPECT_EQ(b.value,
            "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach "
            "Kunde“ ergänzen.");
  EXPECT_EQ(ships.column(s, "weight_kg"), "3.0");
}

// The fixture has the same name as the type it loads, so the type is written with its namespace
// throughout. The guard g keeps the database locked while its connection is in use, and an empty
// context is returned on failure so the test can carry on after the reported error.
struct ShipmentContext : testing_support::ShippingWorld {
  commands::shipping::ShipmentContext load(std::int64_t s) {
    auto g = app.db().lock();
    auto ctx = commands::shipping::load_context(g.conn(), s);
    EXPECT_TRUE(ctx) << ctx.error().text();
    return ctx.value_or(commands::shipping::ShipmentContext{});
  }
};

TEST_F(ShipmentContext, GoodsCountEachItemAtLeastOnceAndTheLastCurrencyWins) {
  const std::int64_t empty = ships.shipment(anna, stream);
  // Without items there is no currency to take over, so EUR is the default.
  auto none = load(empty);
  EXPECT_EQ(none.goods_value_cents, 0);
  EXPECT_EQ(none.currency, "EUR");

  const std::int64_t s = draft();  // 3 × 2.50 + 10.00
  EXPECT_EQ(load(s).goods_value_cents, 1750);
  const std::int64_t order = rows.order(account, {.session_id = stream, .buyer_id = anna, .currency = "CHF"});
  // Quantity 0 is counted as one piece here: 1750 + 100 = 1850 cents. This differs from
  // goods_value in list_shipments, where quantity 0 adds nothing. The next item has no price and
  // adds nothing either.
  ships.link(rows.item(order, {.quantity = 0, .unit_price = "1.00"}), s);
  ships.link(rows.item(order, {.quantity = 2}), s);
  const auto ctx = load(s);
  EXPECT_EQ(ctx.goods_value_cents, 1850);
  EXPECT_EQ(ctx.currency, "CHF");
}

TEST_F(ShipmentContext, TheRecipientComesFromTheBuyerAsStored) {
  const std::int64_t s = draft();
  struct Case {
    std::string assignments;
    std::string name, country;
  };
  // NULL and empty text are treated alike for the name, where both fall back to the username, but
  // not for the country: NULL becomes DE, while an empty code stays empty.
  const Case cases[] = {
      {"full_name = 'Anna König', country_code = 'AT'", "Anna König", "AT"},
      {"full_name = NULL, country_code = NULL", "anna_k", "DE"},
      {"full_name = '', country_code = ''", "anna_k", ""},
  };
  for (const auto& c : cases) {
    rows.exec("UPDATE buyers SET " + c.assignments + " WHERE id = " + std::to_string(anna));
    const auto to = load(s).recipient;
    EXPECT_EQ(to.name, c.name) << c.assignments;
    EXPECT_EQ(to.country_code, c.country) << c.assignments;
    EXPECT_FALSE(to.house_number);
  }
  rows.exec("UPDATE buyers SET company = '', street = NULL WHERE id = " + std::to_string(anna));
  const auto to = load(s).recipient;
  // An empty company remains a present but empty value and does not turn into "no company",
  // whereas a NULL street arrives as empty text.
  EXPECT_EQ(to.company, std::optional<std::string>(""));
  EXPECT_EQ(to.street, "");
}

}  // namespace
