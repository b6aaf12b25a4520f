/*
 * Keeps the stored box sizes and picks a box for a shipment. Each command takes the Db lock once
 * and holds it to its end, so a change and the list read after it belong together. The changing
 * commands answer with the full new list. The suggestion gathers item count, weight and litres per
 * item and leaves the choice to pk::suggest.
 */
#include "commands/shipping/package_sizes.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "commands/shipping/shipping.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace pk = parvello::shipping::packaging;

namespace {

constexpr double kDefaultLitersPerItem = 1.5;

double liters_per_item(SQLite::Database& conn) {
  // A decimal comma is accepted: "1,8" is parsed as "1.8". A missing setting or text that does not
  // parse gives 1.5.
  auto v = nonempty_setting(conn, "packaging_liters_per_item");
  if (!v) return kDefaultLitersPerItem;
  std::replace(v->begin(), v->end(), ',', '.');
  return text::parse_f64(*v).value_or(kDefaultLitersPerItem);
}

}  // namespace

Result<std::vector<PackageSize>> list_package_sizes(db::Db& db) {
  auto g = db.lock();
  return pk::list(g.conn());
}

Result<std::vector<PackageSize>> save_package_size(db::Db& db, const PackageSize& size) {
  auto g = db.lock();
  if (auto r = pk::save(g.conn(), size); !r) return fail(r.error());
  return pk::list(g.conn());
}

Result<std::vector<PackageSize>> delete_package_size(db::Db& db, std::int64_t id) {
  auto g = db.lock();
  // An unknown id deletes no row and still answers with the list.
  auto deleted = db::catching([&]() -> Status {
    SQLite::Statement q(g.conn(), "DELETE FROM package_sizes WHERE id = ?1");
    q.bind(1, id);
    q.exec();
    return {};
  });
  if (!deleted) return fail(deleted.error());
  return pk::list(g.conn());
}

Result<std::vector<PackageSize>> seed_package_sizes(db::Db& db) {
  auto g = db.lock();
  if (auto r = pk::seed_defaults(g.conn()); !r) return fail(r.error());
  return pk::list(g.conn());
}

Result<PackageSuggestion> suggest_package(db::Db& db, std::int64_t shipment_id, std::optional<double> weight_kg) {
  auto g = db.lock();
  struct Stored {
    std::int64_t items = 0;
    std::optional<double> weight;
  };
  auto stored = db::catching([&]() -> Result<Stored> {
    // The item sum is a subquery so that a shipment without items still yields a row, with 0; no
    // row at all means the shipment does not exist.
    SQLite::Statement q(g.conn(),
                        "SELECT (SELECT coalesce(sum(i.quantity), 0) FROM order_items i WHERE i.shipment_id = s.id), "
                        "s.weight_kg FROM shipments s WHERE s.id = ?1");
    q.bind(1, shipment_id);
    if (!q.executeStep()) throw SQLite::Exception("Abfrage lieferte keine Zeile");
    Stored s;
    s.items = q.getColumn(0).getInt64();
    if (!q.getColumn(1).isNull()) s.weight = q.getColumn(1).getDouble();
    return s;
  });
  if (!stored) return fail(stored.error());
  const double per_item = liters_per_item(g.conn());
  auto boxes = pk::list(g.conn());
  if (!boxes) return fail(boxes.error());
  PackageSuggestion out;
  out.item_count = stored->items;
  // A weight passed in wins over the stored one. With neither, pk::suggest gets 0.0 while the
  // result keeps none.
  out.weight_kg = weight_kg ? weight_kg : stored->weight;
  out.package = pk::suggest(*boxes, stored->items, out.weight_kg.value_or(0.0), per_item);
  return out;
}

}  // namespace parvello::commands::shipping
