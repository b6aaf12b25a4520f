/*
 * Books carrier pickups at Sendcloud for the shipments that wait for one, and refreshes stored
 * bookings. Preview and booking share one query that groups the waiting shipments by carrier;
 * booking then sends one request per group and stores each success with its shipment links.
 * Database work runs under the Db lock, while requests to the provider run between two locked
 * sections, so a slow answer does not block other users of the database. A shipment leaves the
 * waiting set once its pickup_id is set.
 */
#include <algorithm>
#include <limits>
#include <map>

#include "app/app_handle.hpp"
#include "commands/shipping/pickups.hpp"
#include "commands/shipping/shipping.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "shipping/in_flight.hpp"
#include "shipping/sendcloud/sendcloud.hpp"
#include "sync/time.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

constexpr std::string_view kLogTarget = "parvello_lib::commands::shipping::pickups";

namespace pshipping = parvello::shipping;

// Clamped before the cast, which would otherwise wrap: 4294967296 parcels would become 0. A count
// of 0 or less is sent as 1.
std::uint32_t request_count(std::int64_t parcels) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(parcels, 1, std::numeric_limits<std::uint32_t>::max()));
}

// Rounds down, so 09:00:00.750 becomes 09:00:00.
pshipping::UtcSeconds whole_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

// The booking's row and its shipment links, together or not at all.
Result<std::int64_t> store_booking(SQLite::Database& conn, const PickupGroup& group, const pshipping::PickupResult& r,
                                   const std::string& reference, const UtcWindow& window) {
  return db::transaction(conn, [&]() -> Result<std::int64_t> {
    SQLite::Statement insert(
        conn,
        "INSERT INTO pickups (provider, provider_pickup_id, carrier_code, status, provider_status, "
        "start_at, end_at, parcel_count, total_weight_kg, reference, tracking_number) "
        "VALUES ('sendcloud', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    insert.bind(1, r.provider_pickup_id);
    insert.bind(2, group.carrier_code);
    insert.bind(3, std::string(pshipping::to_text(r.state)));
    insert.bind(4, r.provider_status);
    insert.bind(5, sync::to_db_time(window.start));
    insert.bind(6, sync::to_db_time(window.end));
    insert.bind(7, group.parcel_count);
    insert.bind(8, group.total_weight_kg);
    insert.bind(9, reference);
    db::bind_opt(insert, 10, r.tracking_number);
    insert.exec();
    // Read right after the insert and under the caller's lock, as a further insert on this
    // connection would replace the value.
    const std::int64_t id = conn.getLastInsertRowid();
    // Only where still free: a shipment another booking took meanwhile stays with it.
    SQLite::Statement link(conn, "UPDATE shipments SET pickup_id = ?1 WHERE id = ?2 AND pickup_id IS NULL");
    for (auto shipment_id : group.shipment_ids) {
      // A statement that has run must be reset before it takes new values; this way one prepared
      // statement serves all shipments of the group.
      link.reset();
      link.bind(1, id);
      link.bind(2, shipment_id);
      link.exec();
    }
    return id;
  });
}

}  // namespace

Result<std::vector<PickupGroup>> open_pickup_groups(SQLite::Database& conn, const pshipping::ShippingService& provider,
                                                    std::chrono::system_clock::time_point now) {
  // The second date condition drops shipments older than the carrier's last booking that is not
  // cancelled: with a booking created at 10:00, a label bought at 09:00 is left out and one from
  // 10:00 on is kept. For a carrier without such a booking the bound is '', which any stored time
  // passes. The times are compared as text, so both sides must keep the same sortable format.
  return db::catching([&]() -> Result<std::vector<PickupGroup>> {
    // A label bought before it was kept counts from the shipment's creation.
    SQLite::Statement q(conn,
                        "SELECT s.id, s.carrier, coalesce(s.weight_kg, 0) FROM shipments s "
                        "WHERE s.status IN ('purchased', 'printed', 'reported') AND s.pickup_id IS NULL "
                        "AND s.provider = ?1 AND s.carrier IS NOT NULL AND s.carrier <> '' "
                        "AND coalesce(s.label_bought_at, s.created_at) >= ?2 "
                        "AND coalesce(s.label_bought_at, s.created_at) >= coalesce((SELECT max(p.created_at) "
                        "FROM pickups p WHERE p.carrier_code = s.carrier AND p.status != 'cancelled'), '') "
                        "ORDER BY s.carrier, s.id");
    q.bind(1, std::string(provider.provider_id()));
    q.bind(2, sync::to_db_time(now - kPickupHorizon));
    std::map<std::string, PickupGroup> groups;  // std::string orders by bytes
    while (q.executeStep()) {
      std::string carrier = q.getColumn(1).getString();
      // The first row of a carrier creates its group, so the provider is asked about pickup
      // support once per carrier.
      auto [it, created] = groups.try_emplace(carrier);
      PickupGroup& g = it->second;
      if (created) {
        g.carrier_code = carrier;
        g.supported = provider.supports_pickup(carrier);
      }
      g.shipment_ids.push_back(q.getColumn(0).getInt64());
      g.parcel_count += 1;
      g.total_weight_kg += q.getColumn(2).getDouble();
    }
    std::vector<PickupGroup> out;
    out.reserve(groups.size());
    // The map hands out the groups by carrier code ascending, the order the header promises. Their
    // contents can be moved out because the map ends with this call.
    for (auto& [code, g] : groups) {
      std::sort(g.shipment_ids.begin(), g.shipment_ids.end());
      out.push_back(std::move(g));
    }
    return out;
  });
}

Result<PickupPlan> pickup_preview(app::AppHandle& app) {
  auto g = app.db().lock();
  // Only asked for its id and the carriers it books: no keys are needed, nothing is sent.
  const auto& endpoints = app.endpoints();
  const pshipping::sendcloud::Sendcloud provider(nonempty_setting(g.conn(), "sendcloud_public_key").value_or(""), "",
                                                 {endpoints.sendcloud_base, endpoints.sendcloud_timeout});
  auto groups = open_pickup_groups(g.conn(), provider, app.now());
  if (!groups) return fail(groups.error());
  PickupPlan plan;
  plan.groups = std::move(*groups);
  // A missing or incomplete sender does not fail the preview; it only clears the flag, whereas
  // create_pickups refuses to book.
  plan.sender_ok = require_sender(load_sender(g.conn())).has_value();
  plan.suggested_date = suggested_pickup_date(app.now());
  return plan;
}

Result<std::vector<PickupOutcome>> create_pickups(app::AppHandle& app, const std::string& date, const std::string& from,
                                                  const std::string& until,
                                                  const std::optional<std::vector<std::string>>& carriers) {
  // Checked before the mark is taken and before any database or provider access, so a bad window
  // costs nothing.
  auto window = local_window(date, from, until, app.now());
  if (!window) return fail(window.error());
  // Two rounds at once would read the same waiting shipments and book every carrier twice.
  auto mark = app.in_flight().try_acquire(std::string(pshipping::kPickupsKey));
  if (!mark) return fail_message("Abholaufträge werden gerade angemeldet — bitte warten.");

  std::optional<pshipping::sendcloud::Sendcloud> provider;
  pshipping::Address sender;
  std::vector<PickupGroup> groups;
  // Called ahead of the locked block because it is given the Db itself, not a connection that is
  // already locked.
  const auto keys = read_sendcloud_keys(app.db());
  {
    // Held for this block only; what the loop needs is copied out, since the requests below must
    // run without the lock.
    auto g = app.db().lock();
    auto built = build_sendcloud(keys, app);
    if (!built) return fail(built.error());
    provider.emplace(std::move(*built));
    sender = load_sender(g.conn());
    if (auto ok = require_sender(sender); !ok) return fail(ok.error());
    // Read afresh instead of taking groups from the caller: shipments may have been bought, booked
    // or cancelled since the preview.
    auto read = open_pickup_groups(g.conn(), *provider, app.now());
    if (!read) return fail(read.error());
    groups = std::move(*read);
  }
  // No list means every carrier. An empty list removes every group and ends in the message below.
  if (carriers)
    std::erase_if(groups, [&](const PickupGroup& g) {
      return std::find(carriers->begin(), carriers->end(), g.carrier_code) == carriers->end();
    });
  if (groups.empty())
    return fail_message("Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");

  std::vector<PickupOutcome> outcomes;
  for (const auto& group : groups) {
    // Starts as a failure; ok is set only after the booking is both made and stored.
    PickupOutcome out{group.carrier_code, false, "", std::nullopt};
    // An unsupported carrier is reported as an outcome, not an error, so the others are still
    // booked.
    if (!group.supported) {
      out.message = text::cat(group.carrier_code, ": keine Abholung möglich — ", group.parcel_count,
                              " Sendung(en) selbst einliefern (Briefkasten/Filiale).");
      outcomes.push_back(std::move(out));
      continue;
    }
    pshipping::PickupRequest request;
    request.carrier_code = group.carrier_code;
    request.address = sender;
    // For example "LS-2025-03-10-dhl_de". It is built from date and carrier alone, so a second
    // booking for the same pair carries the same reference.
    request.reference = text::cat("LS-", date, "-", group.carrier_code);
    request.total_weight_kg = group.total_weight_kg;
    request.start = whole_seconds(window->start);
    request.end = whole_seconds(window->end);
    request.parcel_count = request_count(group.parcel_count);
    // Runs without the Db lock. A refusal becomes this carrier's outcome and the loop goes on to
    // the next one.
    auto booked = provider->create_pickup(request);
    if (!booked) {
      out.message = text::cat(group.carrier_code, ": ", booked.error().text());
      outcomes.push_back(std::move(out));
      continue;
    }
    // The lambda limits the lock to the storing; it is released before the log entry and before
    // the next carrier's request.
    Result<std::int64_t> stored = [&] {
      auto g = app.db().lock();
      return store_booking(g.conn(), group, *booked, request.reference, *window);
    }();
    if (!stored) {
      // The booking exists at the carrier; the log is the seller's only record of it.
      logging::warn(kLogTarget, text::cat("Abholauftrag bei Sendcloud angelegt, aber nicht gespeichert: Carrier ",
                                          group.carrier_code, ", Anbieter-ID ", booked->provider_pickup_id,
                                          ", Referenz ", request.reference, " — ", stored.error().text()));
      // Ends the round, so later carriers are not asked. Bookings stored earlier in the loop stay,
      // as each has its own transaction.
      return fail(stored.error());
    }
    out.ok = true;
    out.pickup_id = *stored;
    // Success means the provider accepted the booking; the carrier may confirm later, and the text
    // tells the two apart.
    out.message = text::cat(
        group.carrier_code, ": Abholung für ", group.parcel_count, " Paket(e) angemeldet",
        booked->state == pshipping::PickupState::Confirmed ? " und bestätigt" : " — Bestätigung des Carriers steht aus",
        ".");
    outcomes.push_back(std::move(out));
  }
  return outcomes;
}

Result<PickupView> refresh_pickup(app::AppHandle& app, std::int64_t pickup_id) {
  std::optional<pshipping::sendcloud::Sendcloud> provider;
  std::string provider_pickup_id;
  const auto keys = read_sendcloud_keys(app.db());
  {
    // First locked section: checks the row and copies the provider's id, so nothing from the
    // database is needed during the request.
    auto g = app.db().lock();
    auto view = pickup_view(g.conn(), pickup_id);
    if (!view) return fail(view.error());
    if (!view->provider_pickup_id || view->provider_pickup_id->empty())
      return fail_message("Dieser Abholauftrag hat keine Anbieter-ID.");
    provider_pickup_id = *view->provider_pickup_id;
    auto built = build_sendcloud(keys, app);
    if (!built) return fail(built.error());
    provider.emplace(std::move(*built));
  }
  // The row may change while this request runs without the lock, which is why the update below
  // looks at the stored status again.
  auto status = provider->pickup_status(provider_pickup_id);
  if (!status) return fail(status.error());
  auto g = app.db().lock();
  // Only a cancelled row without linked shipments keeps its status; a cancelled row that still has
  // some takes the provider's state. The provider's own status text is written in both cases, and
  // an answer without a tracking number leaves the stored one in place.
  auto updated = db::catching([&]() -> Status {
    // A booking discarded here stays discarded: its shipments are free again, and showing
    // it as active would hide that they wait for a new one.
    SQLite::Statement q(g.conn(),
                        "UPDATE pickups SET status = CASE WHEN status = 'cancelled' AND NOT EXISTS "
                        "(SELECT 1 FROM shipments WHERE pickup_id = pickups.id) THEN status ELSE ?1 END, "
                        "provider_status = ?2, tracking_number = coalesce(?3, tracking_number) WHERE id = ?4");
    q.bind(1, std::string(pshipping::to_text(status->state)));
    q.bind(2, status->provider_status);
    db::bind_opt(q, 3, status->tracking_number);
    q.bind(4, pickup_id);
    q.exec();
    return {};
  });
  if (!updated) return fail(updated.error());
  // Read back from the table, so the caller sees the status that was kept and not simply the
  // provider's answer.
  return pickup_view(g.conn(), pickup_id);
}

}  // namespace parvello::commands::shipping
