/*
 * Runs the package size commands through the dispatcher: seeding the boxes, suggesting one for a
 * shipment, saving and deleting. The fixture supplies an account and a buyer, and its helpers
 * write a shipment with its items and then ask for a suggestion. That answer depends on the item
 * quantities, the weight, the liters per item setting and the active boxes in the table. Tests
 * that expect a named box must therefore seed first, while the others start from an empty table.
 * Saving and deleting answer the full list, which the tests compare to see what changed.
 */
#include <gtest/gtest.h>

#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

struct PackageWorld : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t account = rows.account();
  std::int64_t buyer = rows.buyer(account, {.username = "anna"});

  // A shipment of the given item quantities and stored weight.
  std::int64_t shipment(const std::vector<std::int64_t>& quantities, std::optional<double> weight) {
    // The weight is written into the SQL as text, 1.2 as 1.200000, and a missing one as NULL.
    rows.exec("INSERT INTO shipments (buyer_id, weight_kg) VALUES (" + std::to_string(buyer) + ", " +
              (weight ? std::to_string(*weight) : std::string("NULL")) + ")");
    // Takes the highest id as that of the row just inserted, so no other shipment may be inserted
    // between these two statements.
    auto id = rows.count("SELECT max(id) FROM shipments");
    auto order = rows.order(account, {.buyer_id = buyer});
    for (auto q : quantities) {
      auto item = rows.item(order, {.quantity = q});
      rows.exec("UPDATE order_items SET shipment_id = " + std::to_string(id) + " WHERE id = " + std::to_string(item));
    }
    return id;
  }
  Json seeded() {
    auto a = app.call("seed_package_sizes");
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  RecordingApp::Answer suggest(std::int64_t shipment_id, std::optional<double> kg = std::nullopt) {
    nlohmann::json args = {{"shipmentId", shipment_id}};
    // The argument is sent only when given. Leaving it out makes the command use the stored
    // weight, which is not the same as sending 0.
    if (kg) args["weightKg"] = *kg;
    return app.call("suggest_package", args);
  }
  // Leaves out the id, which marks a new box; a test that wants an existing one adds it
  // afterwards. The active flag is required and so is set here.
  static nlohmann::json size(const std::string& name, double l, double w, double h, double kg) {
    return {{"name", name},   {"length_cm", l},      {"width_cm", w},
            {"height_cm", h}, {"max_weight_kg", kg}, {"active", true}};
  }
};

TEST_F(PackageWorld, SuggestionReadsItemsAndStoredWeight) {
  seeded();
  auto a = suggest(shipment({2, 1}, 1.2));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["package"]["name"], "Kleinpaket-Box");
  EXPECT_EQ(a.value["item_count"], 3);
  EXPECT_EQ(a.value["weight_kg"], 1.2);
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"package", "item_count", "weight_kg"}));
  EXPECT_EQ(a.value["package"].size(), 9u);

  // Ten items need 15 l, too much for the 7 l box but within the 24 l of Paket M. A hundred need
  // 150 l and get Paket L. The last case is one small item, so there it is the 25 kg that rules
  // out the smaller boxes.
  EXPECT_EQ(suggest(shipment({10}, 3.0)).value["package"]["name"], "Paket M");
  EXPECT_EQ(suggest(shipment({100}, std::nullopt)).value["package"]["name"], "Paket L");
  EXPECT_EQ(suggest(shipment({1}, 25.0)).value["package"]["name"], "Paket L");
}

// For the volume an empty shipment is treated as holding one item, yet the answer reports the true
// count of 0.
TEST_F(PackageWorld, NoItemsCountOneButAnswerZeroAndWeightRules) {
  seeded();
  auto empty = suggest(shipment({}, std::nullopt));
  ASSERT_TRUE(empty.ok) << empty.value.dump();
  EXPECT_EQ(empty.value["item_count"], 0);
  EXPECT_TRUE(empty.value["weight_kg"].is_null());              // no weight: volume alone decides
  EXPECT_EQ(empty.value["package"]["name"], "Kleinpaket-Box");  // 1.5 l for the one counted item

  auto heavy = shipment({1}, 25.0);
  auto zero = suggest(heavy, 0.0);  // a given 0 overrides the stored weight
  EXPECT_EQ(zero.value["weight_kg"], 0.0);
  // Going by the stored 25 kg the answer would be Paket L, as the test above shows; the smaller
  // box proves that the 0 was used.
  EXPECT_EQ(zero.value["package"]["name"], "Kleinpaket-Box");

  auto missing = suggest(9999);
  // An unknown shipment is an error, unlike a shipment for which no box is found, which succeeds
  // with a null package.
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("Datenbankfehler"), std::string::npos);
}

TEST_F(PackageWorld, LitersPerItemSetting) {
  seeded();
  auto ship = shipment({4}, 0.5);
  // Comma and point both work as the decimal sign. A leading space, a thousands separator, empty
  // text and words are not read in part but lead to the fallback of 1.5 l. The last case gives 4 ×
  // 0.3 l = 1.2 l, small enough for the Luftpolsterumschlag.
  struct Case {
    const char* value;
    const char* want;
  };
  // 4 × 2.5 l = 10 l → Paket M (24 l); the fallback 4 × 1.5 l = 6 l → Kleinpaket-Box (7 l).
  const Case cases[] = {
      {"2,5", "Paket M"},     {"2.5", "Paket M"},         {" 2.5", "Kleinpaket-Box"},    {"1.000,5", "Kleinpaket-Box"},
      {"", "Kleinpaket-Box"}, {"viel", "Kleinpaket-Box"}, {"0,3", "Luftpolsterumschlag"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(app.call("set_setting", {{"key", "packaging_liters_per_item"}, {"value", c.value}}).ok);
    EXPECT_EQ(suggest(ship).value["package"]["name"], c.want) << "'" << c.value << "'";
  }
}

// Nothing is seeded at first, so the table is empty. The call still succeeds and reports count and
// weight; only the package is null.
TEST_F(PackageWorld, NoActiveBoxMeansNoPackage) {
  auto ship = shipment({1}, 1.0);
  auto none = suggest(ship);
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value["package"].is_null());
  EXPECT_EQ(none.value["item_count"], 1);
  EXPECT_EQ(none.value["weight_kg"], 1.0);

  rows.exec(
      "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg, active) "
      "VALUES ('Alt', 10, 10, 10, 5, 0)");
  EXPECT_TRUE(suggest(ship).value["package"].is_null());
  // A table of inactive boxes is not seeded.
  auto list = seeded();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Alt");
  EXPECT_EQ(list[0]["active"], false);
}

// Names are trimmed before they are stored, which is also why a name of three spaces counts as
// missing.
TEST_F(PackageWorld, SaveAndDeleteAnswerTheWholeList) {
  auto saved = app.call("save_package_size", {{"size", size("  Versandtasche ", 30, 20, 2, 1)}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  ASSERT_EQ(saved.value.size(), 1u);
  EXPECT_EQ(saved.value[0]["name"], "Versandtasche");
  auto id = saved.value[0]["id"].get<std::int64_t>();

  // The length of 0 is wrong as well, but the answer is about the name, so the name is checked
  // first.
  auto blank = size("   ", 0, 10, 10, 1);
  EXPECT_EQ(app.call("save_package_size", {{"size", blank}}).value, "Der Karton braucht einen Namen.");
  for (auto bad : {size("A", 10, 10, 0, 1), size("A", 10, 10, 10, -1)})
    EXPECT_EQ(app.call("save_package_size", {{"size", bad}}).value,
              "Maße und Maximalgewicht müssen größer als 0 sein.");

  auto unknown = size("Neu", 10, 10, 10, 1);
  // An id that matches no box is treated as an update that hits nothing: no row is added, no error
  // is given and the list comes back unchanged. Deleting such an id behaves the same way.
  unknown["id"] = id + 50;
  auto same = app.call("save_package_size", {{"size", unknown}});
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(same.value, saved.value);
  auto not_there = app.call("delete_package_size", {{"id", id + 50}});
  ASSERT_TRUE(not_there.ok);
  EXPECT_EQ(not_there.value, saved.value);

  // The array form of nine values, with an id: an update.
  nlohmann::json as_array = {id, "Tasche", 31, 21, 3, 2, "dhl", nullptr, false};
  // The list form is read by position: id, name, the dimensions, the maximum weight, the carrier,
  // a further value that may be null, and the active flag last.
  auto updated = app.call("save_package_size", {{"size", as_array}});
  ASSERT_TRUE(updated.ok) << updated.value.dump();
  EXPECT_EQ(updated.value[0]["name"], "Tasche");
  EXPECT_EQ(updated.value[0]["carrier"], "dhl");
  EXPECT_EQ(updated.value[0]["active"], false);

  auto deleted = app.call("delete_package_size", {{"id", id}});
  ASSERT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.value.empty());
}

// The argument is checked while it is being read, so a missing field is refused by name and a
// plain text by its type. The final count shows that neither call wrote a row.
TEST_F(PackageWorld, MalformedSizeIsRejectedBeforeTheCommandRuns) {
  auto no_active = size("A", 10, 10, 10, 1);
  no_active.erase("active");
  auto a = app.call("save_package_size", {{"size", no_active}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("active"), std::string::npos) << a.value.dump();
  auto wrong = app.call("save_package_size", {{"size", "Karton"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.value.get<std::string>().find("erwartet Kartongröße als Objekt oder Liste"), std::string::npos) << wrong.value.dump();
  EXPECT_EQ(rows.count("SELECT count(*) FROM package_sizes"), 0);
}

}  // namespace
