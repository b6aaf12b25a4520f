/*
 * Turns a local pickup window into UTC, suggests a date, and reads, lists and discards stored
 * bookings. Reads share one column list and one row mapper, so a single booking and a list entry
 * have the same shape. Discarding changes only the local tables; it sends nothing to the provider.
 */
#include "commands/shipping/pickups.hpp"

#include "db/columns.hpp"
#include "db/db.hpp"
#include "util/local_time.hpp"

namespace parvello::commands::shipping {
namespace {

// map_pickup_row reads these by position, 0 to 13: a column added or moved here must change there
// too.
constexpr const char* kPickupColumns =
    "id, provider, provider_pickup_id, carrier_code, status, provider_status, start_at, end_at, parcel_count, "
    "total_weight_kg, reference, tracking_number, error, created_at";

constexpr std::int64_t kDefaultListLimit = 30;
}  // namespace

Result<UtcWindow> local_window(std::string_view date, std::string_view from, std::string_view until,
                               std::chrono::system_clock::time_point now) {
  auto day = text::parse_date(date);
  if (!day) return fail_message("Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT).");
  auto begin = text::parse_clock_time(from);
  if (!begin) return fail_message("Zeitfenster-Beginn fehlt oder ist ungültig (Format HH:MM).");
  auto end = text::parse_clock_time(until);
  if (!end) return fail_message("Zeitfenster-Ende fehlt oder ist ungültig (Format HH:MM).");
  // Both times belong to the same day, so equal times and a window past midnight such as
  // 22:00–02:00 are refused.
  if (!(*begin < *end)) return fail_message("Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00).");
  // Each end is converted on its own, as the UTC offset can change within the day. At two hours
  // ahead of UTC, 09:00–17:00 becomes 07:00–15:00.
  auto start_utc = text::local_to_utc(*day, *begin);
  auto end_utc = text::local_to_utc(*day, *end);
  if (!start_utc || !end_utc) return fail_message("Zeitfenster liegt in einer ungültigen Zeitumstellung.");
  // Only the end counts: at 12:00 a window of 09:00–17:00 is still accepted, at 17:00 it is not.
  if (now >= *end_utc) return fail_message("Das Zeitfenster liegt in der Vergangenheit.");
  return UtcWindow{*start_utc, *end_utc};
}

std::string suggested_pickup_date(std::chrono::system_clock::time_point now) {
  // Starts at tomorrow, then skips Sunday (0) and Saturday (6): from a Friday it moves over both
  // to Monday. Public holidays are not considered.
  auto day = text::add_days(text::local_date(now), 1);
  while (text::weekday(day) == 0 || text::weekday(day) == 6) day = text::add_days(day, 1);
  return text::date_text(day);
}

PickupView map_pickup_row(SQLite::Statement& q) {
  PickupView v;
  v.id = q.getColumn(0).getInt64();
  v.provider = q.getColumn(1).getString();
  v.provider_pickup_id = db::opt_text(q.getColumn(2));
  v.carrier_code = q.getColumn(3).getString();
  v.status = q.getColumn(4).getString();
  v.provider_status = db::opt_text(q.getColumn(5));
  v.start_at = q.getColumn(6).getString();
  v.end_at = q.getColumn(7).getString();
  v.parcel_count = q.getColumn(8).getInt64();
  v.total_weight_kg = q.getColumn(9).getDouble();
  v.reference = db::opt_text(q.getColumn(10));
  v.tracking_number = db::opt_text(q.getColumn(11));
  v.error = db::opt_text(q.getColumn(12));
  v.created_at = q.getColumn(13).getString();
  return v;
}

Result<PickupView> pickup_view(SQLite::Database& conn, std::int64_t id) {
  return db::catching([&]() -> Result<PickupView> {
    SQLite::Statement q(conn, std::string("SELECT ") + kPickupColumns + " FROM pickups WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return fail_message("Abholauftrag existiert nicht (mehr).");
    return map_pickup_row(q);
  });
}

Result<std::vector<PickupView>> list_pickups(db::Db& db, std::optional<std::int64_t> limit) {
  auto g = db.lock();
  return db::catching([&]() -> Result<std::vector<PickupView>> {
    SQLite::Statement q(
        g.conn(), std::string("SELECT ") + kPickupColumns + " FROM pickups ORDER BY start_at DESC, id DESC LIMIT ?1");
    // A given limit is passed on as it is; SQLite takes a negative one as no limit.
    q.bind(1, limit.value_or(kDefaultListLimit));
    std::vector<PickupView> out;
    while (q.executeStep()) out.push_back(map_pickup_row(q));
    return out;
  });
}

Status discard_pickup(db::Db& db, std::int64_t pickup_id) {
  auto g = db.lock();
  // Without this check an unknown id would update no rows and still report success.
  if (auto v = pickup_view(g.conn(), pickup_id); !v) return fail(v.error());
  // One transaction: freed shipments under a booking still shown as active would be booked
  // a second time by the next round.
  return db::transaction(g.conn(), [&]() -> Status {
    // With pickup_id empty again and the booking cancelled, open_pickup_groups can offer these
    // shipments once more, if they were bought within its horizon.
    SQLite::Statement free_shipments(g.conn(), "UPDATE shipments SET pickup_id = NULL WHERE pickup_id = ?1");
    free_shipments.bind(1, pickup_id);
    free_shipments.exec();
    SQLite::Statement cancel(g.conn(), "UPDATE pickups SET status = 'cancelled' WHERE id = ?1");
    cancel.bind(1, pickup_id);
    cancel.exec();
    return {};
  });
}

}  // namespace parvello::commands::shipping
