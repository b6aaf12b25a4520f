// The values of the shipping-provider interface and their JSON forms.
#include "shipping/types.hpp"

#include <gtest/gtest.h>

namespace parvello::shipping {
namespace {

using nlohmann::json;

// Each call builds a new object, so a test can change or drop one key without touching another
// test's input.
json full_address() {
  return {{"name", "Erika Muster"},       {"company", "Muster GmbH"}, {"street", "Hauptstraße"}, {"house_number", "5a"},
          {"street_extra", "Hinterhaus"}, {"postal_code", "10115"},   {"city", "Berlin"},        {"country_code", "DE"},
          {"email", "erika@muster.de"},   {"phone", "+49 30 1234"}};
}

TEST(AddressJson, AnObjectWithoutOptionalKeysReadsThemAsAbsentAndWritesNull) {
  // The input covers three cases at once: "note" is an unknown key and is passed over, "company"
  // is an explicit null, and "house_number" and "email" are missing. Null and missing must read
  // alike.
  auto a = read_address(json{{"name", "A"},
                             {"street", "S"},
                             {"postal_code", "1"},
                             {"city", "C"},
                             {"country_code", "DE"},
                             {"note", "ignoriert"},
                             {"company", nullptr}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->company);
  EXPECT_FALSE(a->house_number);
  EXPECT_FALSE(a->email);
  const Json out = *a;
  // The comparison is on the text, so key order counts too: "name" before "company" is an order
  // that the alphabetically sorted nlohmann::json would not give.
  EXPECT_EQ(out.dump(),
            R"({"name":"A","company":null,"street":"S","house_number":null,"street_extra":null,"postal_code":"1",)"
            R"("city":"C","country_code":"DE","email":null,"phone":null})");
}

TEST(AddressJson, PresentEmptyTextsStayAndTheArrayFormReadsTheSame) {
  auto o = full_address();
  o["company"] = "";
  auto a = read_address(o);
  ASSERT_TRUE(a);
  // An empty text is a value of its own here; a reader that turned "" into an absent company would
  // fail.
  EXPECT_EQ(a->company, std::optional<std::string>(""));
  // The array form goes by position, in the key order of full_address. An absent phone therefore
  // still needs its null in tenth place, since a shorter list is refused.
  const json array = json::array({"Erika Muster", "Muster GmbH", "Hauptstraße", "5a", "Hinterhaus", "10115", "Berlin",
                                  "DE", "erika@muster.de", nullptr});
  auto b = read_address(array);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->street_extra, std::optional<std::string>("Hinterhaus"));
  EXPECT_EQ(b->country_code, "DE");
  EXPECT_FALSE(b->phone);
}

TEST(AddressJson, RefusalsNameTheFieldOrTheExpectedShape) {
  struct Case {
    json input;
    std::string expected_part;
  };
  // Both helpers change a copy of the full address, so the change made is the only possible reason
  // for a refusal.
  auto without = [](std::initializer_list<const char*> keys) {
    auto o = full_address();
    for (auto k : keys) o.erase(k);
    return o;
  };
  auto with = [](const char* key, json v) {
    auto o = full_address();
    o[key] = std::move(v);
    return o;
  };
  // The first case drops two keys and requires the message about "street", the earlier one. Lists
  // of 9 and 11 values sit on either side of the accepted length of 10.
  const std::vector<Case> cases = {
      {without({"street", "city"}), "Feld „street“ fehlt (Adresse)"},
      {without({"country_code"}), "Feld „country_code“ fehlt"},
      {with("name", nullptr), "Feld „name“: erhalten null, erwartet Text (Adresse)"},
      {with("phone", 49), "Feld „phone“: erhalten ganze Zahl"},
      {json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i"}), "Liste mit 9 Werten, erwartet Adresse mit 10 Werten"},
      {json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}),
       "Liste mit 11 Werten, erwartet Adresse mit 10 Werten"},
      {json("Berlin"), "erwartet Adresse als Objekt oder Liste, erhalten Text"},
      {json(5), "erwartet Adresse als Objekt oder Liste, erhalten ganze Zahl"},
  };
  for (const auto& c : cases) {
    auto a = read_address(c.input);
    ASSERT_FALSE(a) << c.input.dump();
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(a.error().find(c.expected_part), std::string::npos) << a.error();
  }
}

TEST(ShippingOptionJson, AnUnquotedOptionWritesEveryKeyWithNull) {
  ShippingOption o;
  o.code = "dhl:paket";
  o.name = "DHL Paket";
  EXPECT_EQ(Json(o).dump(),
            R"({"code":"dhl:paket","carrier_code":"","carrier_name":"","name":"DHL Paket","price":null,)"
            R"("currency":null,"min_weight_kg":null,"max_weight_kg":null,"is_test":false})");
}

TEST(PickupStateText, EachStateHasItsStoredText) {
  // Each pair is checked in both directions, so a text changed on the writing side alone fails as
  // well.
  for (auto [s, t] : {std::pair{PickupState::Requested, "requested"}, std::pair{PickupState::Confirmed, "confirmed"},
                      std::pair{PickupState::Failed, "failed"}, std::pair{PickupState::Cancelled, "cancelled"}}) {
    EXPECT_EQ(to_text(s), t);
    EXPECT_EQ(pickup_state_from_text(t), s);
  }
  // An unknown text gives no state at all, rather than some default.
  EXPECT_EQ(pickup_state_from_text("CREATED"), std::nullopt);
}

}  // namespace
}  // namespace parvello::shipping
