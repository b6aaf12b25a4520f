#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}
namespace parvello::app {
class AppHandle;
}
namespace parvello::shipping {
class ShippingService;
}

// Carrier pickups: the day's labelled parcels grouped by carrier, one booking per carrier
// at the shipping provider, the stored bookings and their refresh.
namespace parvello::commands::shipping {

// The shipments of one carrier that wait for a pickup.
struct PickupGroup {
  std::string carrier_code;
  std::vector<std::int64_t> shipment_ids;  // ascending
  std::int64_t parcel_count = 0;
  double total_weight_kg = 0;  // a missing weight counts 0
  bool supported = false;      // the provider books pickups for this carrier
};
PARVELLO_RECORD(PickupGroup, carrier_code, shipment_ids, parcel_count, total_weight_kg, supported)

struct PickupPlan {
  std::vector<PickupGroup> groups;
  std::string suggested_date;  // "YYYY-MM-DD"
  bool sender_ok = false;
};
PARVELLO_RECORD(PickupPlan, groups, suggested_date, sender_ok)

// One per carrier group that "create_pickups" handled.
struct PickupOutcome {
  std::string carrier_code;
  bool ok = false;
  std::string message;
  std::optional<std::int64_t> pickup_id;  // the stored booking
};
PARVELLO_RECORD(PickupOutcome, carrier_code, ok, message, pickup_id)

struct PickupView {
  std::int64_t id = 0;
  std::string provider;
  std::optional<std::string> provider_pickup_id;
  std::string carrier_code;
  std::string status;
  std::optional<std::string> provider_status;
  std::string start_at;  // UTC database time
  std::string end_at;
  std::int64_t parcel_count = 0;
  double total_weight_kg = 0;
  std::optional<std::string> reference;
  std::optional<std::string> tracking_number;
  std::optional<std::string> error;
  std::string created_at;
};
PARVELLO_RECORD(PickupView, id, provider, provider_pickup_id, carrier_code, status, provider_status, start_at, end_at,
                parcel_count, total_weight_kg, reference, tracking_number, error, created_at)

// A pickup window on the UTC time line.
struct UtcWindow {
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
};

// The window of a local date "YYYY-MM-DD" from "HH:MM" until "HH:MM", checked against `now`.
Result<UtcWindow> local_window(std::string_view date, std::string_view from, std::string_view until,
                               std::chrono::system_clock::time_point now);
// The next Monday to Friday after today's local date.
std::string suggested_pickup_date(std::chrono::system_clock::time_point now);

// A parcel bought longer ago than this waits for no pickup any more: it was handed in.
inline constexpr std::chrono::hours kPickupHorizon{96};

// The provider's shipments with a bought label and no pickup yet, by carrier code
// ascending: only those bought within kPickupHorizon before `now` and after their
// carrier's last booked pickup.
Result<std::vector<PickupGroup>> open_pickup_groups(SQLite::Database& conn,
                                                    const parvello::shipping::ShippingService& provider,
                                                    std::chrono::system_clock::time_point now);

// A row of the fourteen pickup columns in table order.
PickupView map_pickup_row(SQLite::Statement& row);
// One stored pickup; a missing one fails with "Abholauftrag existiert nicht (mehr).".
Result<PickupView> pickup_view(SQLite::Database& conn, std::int64_t id);

Result<PickupPlan> pickup_preview(app::AppHandle& app);
// Books one pickup per carrier group; one call at a time.
Result<std::vector<PickupOutcome>> create_pickups(app::AppHandle& app, const std::string& date, const std::string& from,
                                                  const std::string& until,
                                                  const std::optional<std::vector<std::string>>& carriers);
Result<PickupView> refresh_pickup(app::AppHandle& app, std::int64_t pickup_id);
Result<std::vector<PickupView>> list_pickups(db::Db& db, std::optional<std::int64_t> limit);
Status discard_pickup(db::Db& db, std::int64_t pickup_id);

}  // namespace parvello::commands::shipping
