#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "util/json.hpp"

// The boxes the packing table uses and the box suggestion for a shipment.
namespace parvello::shipping::packaging {

struct PackageSize {
  std::optional<std::int64_t> id;  // none for a box not stored yet
  std::string name;
  double length_cm = 0;
  double width_cm = 0;
  double height_cm = 0;
  double max_weight_kg = 0;
  std::optional<std::string> carrier;
  std::optional<std::string> service;
  bool active = true;
};
PARVELLO_RECORD(PackageSize, id, name, length_cm, width_cm, height_cm, max_weight_kg, carrier, service, active)

// The page's form of a box: an object with name, the four measures and active required
// (id, carrier and service may be missing or null), or an array of the nine values.
std::expected<PackageSize, std::string> read_package_size(const nlohmann::json& j);

// Inner volume in litres.
double liters(const PackageSize& box);

// Every box, active or not, smallest volume first. The caller holds the Db lock.
Result<std::vector<PackageSize>> list(SQLite::Database& conn);
// Validates and stores one box (update with an id, insert without); answers its row id.
Result<std::int64_t> save(SQLite::Database& conn, const PackageSize& box);
// Fills an empty table with the five default boxes; answers how many were inserted (0 or 5).
Result<std::int64_t> seed_defaults(SQLite::Database& conn);

// The smallest active box that holds the items and carries the weight; the largest active one
// when none does; none when no box is active.
std::optional<PackageSize> suggest(const std::vector<PackageSize>& boxes, std::int64_t item_count, double weight_kg,
                                   double liters_per_item);

}  // namespace parvello::shipping::packaging
