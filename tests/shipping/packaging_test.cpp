/*
 * Checks how a box is chosen for a shipment and how boxes are stored. The choice works on a plain
 * list: item count times litres per item is held against each box's volume, the weight against its
 * limit, and the largest active box serves when nothing fits. The storage tests open a database in
 * a temporary directory and cover seeding, saving and listing. The last test pins the JSON form of
 * a box.
 */
#include "shipping/packaging.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.hpp"

namespace pk = parvello::shipping::packaging;
using parvello::testing_support::open_test_db;
using parvello::testing_support::TempDir;

namespace {

// Leaves id, carrier and service unset, so saving such a box inserts a new row.
pk::PackageSize box(const char* name, double l, double w, double h, double kg, bool active = true) {
  pk::PackageSize b;
  b.name = name;
  b.length_cm = l;
  b.width_cm = w;
  b.height_cm = h;
  b.max_weight_kg = kg;
  b.active = active;
  return b;
}

// Listed by rising volume: 1.35, 7, 9, 24 and 72 litres. Tests rely on the positions, such as
// index 1 for the Kleinpaket-Box.
std::vector<pk::PackageSize> defaults() {
  return {box("Luftpolsterumschlag", 25, 18, 3, 1), box("Kleinpaket-Box", 35, 25, 8, 2), box("Paket S", 30, 20, 15, 5),
          box("Paket M", 40, 30, 20, 10), box("Paket L", 60, 40, 30, 20)};
}

// Returns "-" when no box is suggested, so a missing result shows up as a plain string mismatch.
// per_item is in litres.
std::string suggested(const std::vector<pk::PackageSize>& boxes, std::int64_t items, double kg, double per_item = 1.5) {
  auto b = pk::suggest(boxes, items, kg, per_item);
  return b ? b->name : "-";
}

TEST(PackageSuggest, DefaultBoxesByVolumeAndWeight) {
  struct Case {
    std::int64_t items;
    double kg;
    const char* want;
  };
  const Case cases[] = {
      {3, 1.2, "Kleinpaket-Box"},  // 4.5 l: the envelope's 1.35 l are too small
      {10, 3, "Paket M"},          // 15 l
      {100, 0, "Paket L"},         // 150 l fit nowhere: the largest
      {1, 25, "Paket L"},          // too heavy for every box
      {0, 0, "Kleinpaket-Box"},    // no items count as one: 1.5 l
      {-4, 0.5, "Kleinpaket-Box"}, {1, std::numeric_limits<double>::quiet_NaN(), "Paket L"},  // NaN never fits
  };
  for (const auto& c : cases)
    EXPECT_EQ(suggested(defaults(), c.items, c.kg), c.want) << c.items << " items, " << c.kg << " kg";
  // One litre fits the envelope's 1.35 l; the default of 1.5 l would already need the next box.
  EXPECT_EQ(suggested(defaults(), 1, 0.5, 1.0), "Luftpolsterumschlag");
  EXPECT_EQ(suggested(defaults(), 1, 0.5, std::nan("")), "Paket L");
}

TEST(PackageSuggest, OnlyActiveBoxesAndStableOrderForEqualVolumes) {
  EXPECT_FALSE(pk::suggest({}, 1, 0, 1.5));
  EXPECT_FALSE(pk::suggest({box("A", 10, 10, 10, 5, false)}, 1, 0, 1.5));

  auto boxes = defaults();
  boxes[1].active = false;  // Kleinpaket-Box
  // 4.5 l would go into the 7 l box, but that one is inactive, so the 9 l box is next.
  EXPECT_EQ(suggested(boxes, 3, 1.2), "Paket S");

  // Equal volumes: the first listed wins when both fit, the last listed is the fallback.
  std::vector<pk::PackageSize> twins = {box("Erster", 20, 10, 10, 5), box("Zweiter", 10, 20, 10, 5),
                                        box("Klein", 5, 5, 5, 5)};
  EXPECT_EQ(suggested(twins, 1, 1), "Erster");
  // 15 l exceed both 2 l twins. Klein stands last in the list but holds only 0.125 l, so the
  // fallback goes by volume first and by position only among equals.
  EXPECT_EQ(suggested(twins, 10, 1), "Zweiter");
}

struct PackageStore : ::testing::Test {
  // Must stay declared before db, which is opened from its path; members are destroyed in reverse,
  // so the directory object also outlives the database.
  TempDir dir;
  std::unique_ptr<parvello::db::Db> db = open_test_db(dir.path());
  // Takes the database lock itself, so the seeding test closes its own lock scope before calling
  // this.
  std::vector<std::string> names() {
    auto g = db->lock();
    auto l = pk::list(g.conn());
    EXPECT_TRUE(l);
    std::vector<std::string> out;
    // A failed list has already been recorded by the check above; the empty fallback keeps the
    // loop from reading a missing value.
    for (const auto& b : l.value_or(std::vector<pk::PackageSize>{})) out.push_back(b.name);
    return out;
  }
};

TEST_F(PackageStore, SeedFillsOnlyAnEmptyTableSortedByVolume) {
  {
    auto g = db->lock();
    EXPECT_EQ(pk::seed_defaults(g.conn()).value(), 5);
    EXPECT_EQ(pk::seed_defaults(g.conn()).value(), 0);
  }
  EXPECT_EQ(names(),
            (std::vector<std::string>{"Luftpolsterumschlag", "Kleinpaket-Box", "Paket S", "Paket M", "Paket L"}));
  auto g = db->lock();
  auto l = pk::list(g.conn()).value();
  EXPECT_TRUE(l[0].active);
  EXPECT_FALSE(l[0].carrier);
  EXPECT_FALSE(l[0].service);
}

TEST_F(PackageStore, SeedFailingPartWayLeavesTheTableEmpty) {
  auto g = db->lock();
  // Refuses just one of the five default rows. Rows inserted before it have to be rolled back for
  // the count below to be 0.
  g->exec(
      "CREATE TRIGGER fail_third BEFORE INSERT ON package_sizes WHEN NEW.name = 'Paket S' "
      "BEGIN SELECT RAISE(ABORT, 'Testfehler'); END");
  auto r = pk::seed_defaults(g.conn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), parvello::error::AppError::Kind::Database);
  EXPECT_NE(r.error().text().find("Testfehler"), std::string::npos);
  EXPECT_EQ(parvello::db::scalar_i64(g.conn(), "SELECT count(*) FROM package_sizes"), 0);
  g->exec("DROP TRIGGER fail_third");
  EXPECT_EQ(pk::seed_defaults(g.conn()).value(), 5);  // a later seed still fills it
}

TEST_F(PackageStore, SaveValidatesTrimsAndUpdatesInPlace) {
  auto g = db->lock();
  // Name, length and weight are all invalid here, and the error speaks of the name, so that check
  // comes first.
  auto blank = box(" \t ", 0, 10, 10, -1);
  EXPECT_EQ(pk::save(g.conn(), blank).error().text(), "Der Karton braucht einen Namen.");
  // One case each for zero, negative weight, negative length and NaN. NaN needs its own care,
  // because a test such as "x <= 0" is false for it.
  for (auto bad :
       {box("A", 10, 10, 0, 1), box("A", 10, 10, 10, -1), box("A", -1, 10, 10, 1), box("A", 10, 10, 10, std::nan(""))})
    EXPECT_EQ(pk::save(g.conn(), bad).error().text(), "Maße und Maximalgewicht müssen größer als 0 sein.");
  EXPECT_EQ(parvello::db::scalar_i64(g.conn(), "SELECT count(*) FROM package_sizes"), 0);

  auto b = box("  Versandtasche  ", 30, 20, 2, 1);
  b.carrier = "";
  auto id = pk::save(g.conn(), b).value();
  auto stored = pk::list(g.conn()).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);
  EXPECT_EQ(stored[0].name, "Versandtasche");
  EXPECT_EQ(stored[0].carrier, "");  // an empty carrier stays empty, not null

  // With an id set, save updates that row and returns the same id, so the list still has one entry
  // afterwards.
  b.id = id;
  b.name = "Tasche";
  b.active = false;
  EXPECT_EQ(pk::save(g.conn(), b).value(), id);
  stored = pk::list(g.conn()).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Tasche");
  EXPECT_FALSE(stored[0].active);

  b.id = id + 100;  // no such row: nothing changes, no error
  EXPECT_EQ(pk::save(g.conn(), b).value(), id + 100);
  EXPECT_EQ(pk::list(g.conn()).value().size(), 1u);
}

TEST(PackageSizeJson, KeysInFieldOrderWithNulls) {
  auto b = box("A", 1, 2, 3, 4);
  // The whole dumped string is compared, which makes key order, the ".0" on whole numbers and the
  // explicit nulls part of the contract.
  Json j = b;
  EXPECT_EQ(j.dump(), R"({"id":null,"name":"A","length_cm":1.0,"width_cm":2.0,"height_cm":3.0,"max_weight_kg":4.0,)"
                      R"("carrier":null,"service":null,"active":true})");
}

}  // namespace
