#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "error/app_error.hpp"
#include "shipping/packaging.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}

// The package-size commands: the seller's boxes and the box suggestion for a shipment.
namespace parvello::commands::shipping {

using parvello::shipping::packaging::PackageSize;

struct PackageSuggestion {
  std::optional<PackageSize> package;  // none when no box is active
  std::int64_t item_count = 0;         // sum of the shipment's item quantities
  std::optional<double> weight_kg;     // the weight used; none when none was given or stored
};
PARVELLO_RECORD(PackageSuggestion, package, item_count, weight_kg)

Result<std::vector<PackageSize>> list_package_sizes(db::Db& db);
Result<std::vector<PackageSize>> save_package_size(db::Db& db, const PackageSize& size);
Result<std::vector<PackageSize>> delete_package_size(db::Db& db, std::int64_t id);
Result<std::vector<PackageSize>> seed_package_sizes(db::Db& db);
Result<PackageSuggestion> suggest_package(db::Db& db, std::int64_t shipment_id, std::optional<double> weight_kg);

}  // namespace parvello::commands::shipping
