/*
 * Reads box sizes from JSON, keeps them in the table package_sizes and picks one for a parcel.
 * read_package_size sets no limits on the numbers itself; save refuses unusable ones before it
 * writes. list returns inactive boxes too, and suggest filters them out of the vector it is given
 * without touching the database. seed_defaults fills the table only while it is empty.
 */
#include "shipping/packaging.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>

#include "db/columns.hpp"
#include "db/db.hpp"
#include "util/json_record.hpp"
#include "util/unicode.hpp"

namespace parvello::shipping::packaging {
namespace {

struct DefaultBox {
  const char* name;
  double length_cm, width_cm, height_cm, max_weight_kg;
};

// Sizes are in centimetres and weights in kilograms; the volumes rise from 1.35 to 72 litres.
constexpr std::array<DefaultBox, 5> kDefaults = {{
    {"Luftpolsterumschlag", 25, 18, 3, 1},
    {"Kleinpaket-Box", 35, 25, 8, 2},
    {"Paket S", 30, 20, 15, 5},
    {"Paket M", 40, 30, 20, 10},
    {"Paket L", 60, 40, 30, 20},
}};

bool positive(double v) { return v > 0; }  // false for NaN as well

}  // namespace

std::expected<PackageSize, std::string> read_package_size(const nlohmann::json& j) {
  using json_record::Kind;
  // The order matters: the values are fetched below by their position in this list, so a field
  // added in the middle shifts the indexes after it.
  static constexpr json_record::Field kFields[] = {
      {"id", Kind::OptInteger},   {"name", Kind::Text},        {"length_cm", Kind::Number},
      {"width_cm", Kind::Number}, {"height_cm", Kind::Number}, {"max_weight_kg", Kind::Number},
      {"carrier", Kind::OptText}, {"service", Kind::OptText},  {"active", Kind::Boolean},
  };
  auto r = json_record::read(j, "Kartongröße", kFields);
  if (!r) return std::unexpected(r.error());
  PackageSize b;
  b.id = r->opt_integer(0);
  b.name = r->text(1);
  b.length_cm = r->number(2);
  b.width_cm = r->number(3);
  b.height_cm = r->number(4);
  b.max_weight_kg = r->number(5);
  b.carrier = r->opt_text(6);
  b.service = r->opt_text(7);
  b.active = r->boolean(8);
  return b;
}

// 1000 cubic centimetres make a litre: 40 x 30 x 20 cm gives 24.
double liters(const PackageSize& box) { return box.length_cm * box.width_cm * box.height_cm / 1000.0; }

Result<std::vector<PackageSize>> list(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::vector<PackageSize>> {
    // Sorted by volume, smallest first, computed in the query because the table's volume is not
    // among the columns read.
    SQLite::Statement q(conn,
                        "SELECT id, name, length_cm, width_cm, height_cm, max_weight_kg, carrier, service, active "
                        "FROM package_sizes ORDER BY length_cm * width_cm * height_cm ASC");
    std::vector<PackageSize> out;
    while (q.executeStep()) {
      PackageSize b;
      b.id = q.getColumn(0).getInt64();
      b.name = q.getColumn(1).getString();
      b.length_cm = q.getColumn(2).getDouble();
      b.width_cm = q.getColumn(3).getDouble();
      b.height_cm = q.getColumn(4).getDouble();
      b.max_weight_kg = q.getColumn(5).getDouble();
      b.carrier = db::opt_text(q.getColumn(6));
      b.service = db::opt_text(q.getColumn(7));
      b.active = q.getColumn(8).getInt64() != 0;
      out.push_back(std::move(b));
    }
    return out;
  });
}

Result<std::int64_t> save(SQLite::Database& conn, const PackageSize& box) {
  // The trimmed name is what gets stored, and one made of blanks alone counts as missing.
  const std::string name(unicode::trim(box.name));
  if (name.empty()) return fail_message("Der Karton braucht einen Namen.");
  if (!positive(box.length_cm) || !positive(box.width_cm) || !positive(box.height_cm) || !positive(box.max_weight_kg))
    return fail_message("Maße und Maximalgewicht müssen größer als 0 sein.");
  return db::catching([&]() -> Result<std::int64_t> {
    // A box with an id updates its row, one without is inserted. Both statements number the
    // parameters 1 to 8 alike, so the same binds serve either; ?9 exists only in the update and is
    // bound only then.
    SQLite::Statement q(conn, box.id
                                  ? "UPDATE package_sizes SET name = ?1, length_cm = ?2, width_cm = ?3, "
                                    "height_cm = ?4, max_weight_kg = ?5, carrier = ?6, service = ?7, active = ?8 "
                                    "WHERE id = ?9"
                                  : "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, "
                                    "max_weight_kg, carrier, service, active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    q.bind(1, name);
    q.bind(2, box.length_cm);
    q.bind(3, box.width_cm);
    q.bind(4, box.height_cm);
    q.bind(5, box.max_weight_kg);
    db::bind_opt(q, 6, box.carrier);
    db::bind_opt(q, 7, box.service);
    q.bind(8, box.active ? 1 : 0);
    if (box.id) q.bind(9, *box.id);
    q.exec();
    // The last row id belongs to the connection, so it is read right after the insert, before
    // another one could replace it.
    return box.id ? *box.id : conn.getLastInsertRowid();
  });
}

Result<std::int64_t> seed_defaults(SQLite::Database& conn) {
  // One transaction: boxes left over from a failed seed would keep the table from ever
  // being seeded again, because it is no longer empty.
  return db::transaction(conn, [&]() -> Result<std::int64_t> {
    // A single row is enough to skip seeding, even an inactive one; the 0 returned then means that
    // nothing was added.
    if (db::scalar_i64(conn, "SELECT count(*) FROM package_sizes") > 0) return 0;
    SQLite::Statement q(conn,
                        "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& d : kDefaults) {
      // SQLite refuses new bindings on a statement that has run until it is reset.
      q.reset();
      q.bind(1, d.name);
      q.bind(2, d.length_cm);
      q.bind(3, d.width_cm);
      q.bind(4, d.height_cm);
      q.bind(5, d.max_weight_kg);
      q.exec();
    }
    return static_cast<std::int64_t>(kDefaults.size());
  });
}

// Picks the smallest active box that holds both volume and weight. With the default boxes all
// active, 3 items of 5 litres and 4 kg in total need 15 litres: "Paket S" has 9, so "Paket M" with
// 24 litres and a 10 kg limit is chosen.
std::optional<PackageSize> suggest(const std::vector<PackageSize>& boxes, std::int64_t item_count, double weight_kg,
                                   double liters_per_item) {
  struct Candidate {
    double liters;
    // Points into the caller's vector, which stays unchanged during the call; the result is
    // returned as a copy.
    const PackageSize* box;
  };
  std::vector<Candidate> active;
  active.reserve(boxes.size());
  for (const auto& b : boxes)
    if (b.active) active.push_back({liters(b), &b});
  if (active.empty()) return std::nullopt;
  // A stable sort keeps boxes of equal volume in the caller's order, so the same input gives the
  // same suggestion.
  std::stable_sort(active.begin(), active.end(),
                   [](const Candidate& a, const Candidate& b) { return a.liters < b.liters; });
  // A count of zero or less is treated as one item.
  const double needed = liters_per_item * static_cast<double>(std::max<std::int64_t>(item_count, 1));
  // A comparison with NaN is false, so a value that is not a number never fits.
  for (const auto& c : active)
    if (c.liters >= needed && c.box->max_weight_kg >= weight_kg) return *c.box;
  // When no box fits, the largest active one is returned, so a result is no proof of a fit: 25 kg
  // still yields "Paket L" with its 20 kg limit.
  return *active.back().box;
}

}  // namespace parvello::shipping::packaging
