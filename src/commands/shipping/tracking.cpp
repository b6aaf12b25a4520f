// Reporting a shipment's tracking number to eBay: one shipping fulfilment per eBay
// order, then the shipment is reported and its orders shipped.
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "app/app_handle.hpp"
#include "commands/shipping/order_states.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/shipping/tracking_account.hpp"
#include "db/columns.hpp"
#include "logging/log.hpp"
#include "platforms/ebay/fulfillment.hpp"
#include "shipping/in_flight.hpp"
#include "sync/time.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {
namespace {

constexpr std::string_view kLog = "parvello_lib::commands::shipping";

bool is_lower_ascii_letter(char c) { return c >= 'a' && c <= 'z'; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// What the report needs, read under one lock.
struct Plan {
  std::string tracking_number;
  std::string carrier;
  // eBay order id → its line items in the shipment with the units sold; ordered by order
  // id in byte order.
  std::map<std::string, std::vector<platforms::ShippedLine>> groups;
  std::vector<std::string> cancelled;  // eBay order ids of the shipment cancelled at eBay
  std::set<std::int64_t> accounts;     // the accounts of the orders reported
};

Result<Plan> load_plan(SQLite::Database& conn, std::int64_t shipment_id) {
  return db::catching([&]() -> Result<Plan> {
    SQLite::Statement q(conn, "SELECT tracking_number, carrier, status FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    if (!q.executeStep())
      return fail(error::AppError::database(text::cat("keine Sendung mit der Nummer ", shipment_id)));
    Plan plan;
    plan.tracking_number = db::opt_text(q.getColumn(0)).value_or("");
    plan.carrier = db::opt_text(q.getColumn(1)).value_or("");
    if (plan.tracking_number.empty())
      return fail_message("Die Sendung hat noch keine Trackingnummer — erst Label kaufen.");
    // Its number belongs to a void label, and "reported" would keep it from being bought again.
    if (q.getColumn(2).getString() == "cancelled")
      return fail_message("Diese Sendung ist storniert — das Tracking wird nicht an eBay gemeldet.");

    // An order cancelled at eBay is not reported as shipped; the shipment's other orders are.
    plan.cancelled = shipment_order_states(conn, shipment_id).cancelled;
    SQLite::Statement items(conn,
                            "SELECT o.external_id, i.external_id, i.quantity, o.account_id FROM order_items i "
                            "JOIN orders o ON o.id = i.order_id WHERE i.shipment_id = ?1 "
                            "AND o.payment_status IS NOT 'cancelled' "
                            "AND o.account_id IN (SELECT id FROM accounts WHERE platform = 'ebay')");
    items.bind(1, shipment_id);
    // The whole line leaves in the parcel: every unit sold is shipped under this number.
    while (items.executeStep()) {
      plan.groups[items.getColumn(0).getString()].push_back(
          {items.getColumn(1).getString(), items.getColumn(2).getInt64()});
      plan.accounts.insert(items.getColumn(3).getInt64());
    }
    return plan;
  });
}

Status mark_reported(SQLite::Database& conn, std::int64_t shipment_id) {
  return db::transaction(conn, [&]() -> Status {
    SQLite::Statement ship(conn,
                           "UPDATE shipments SET tracking_reported = 1, status = 'reported', shipped_at = ?1 "
                           "WHERE id = ?2 AND status <> 'cancelled'");
    ship.bind(1, sync::to_db_time(std::chrono::system_clock::now()));
    ship.bind(2, shipment_id);
    // Cancelled while eBay was being told: the void label must not count as reported.
    if (ship.exec() == 0)
      return fail_message("Diese Sendung wurde inzwischen storniert — sie wird nicht als gemeldet markiert.");
    SQLite::Statement orders(conn,
                             "UPDATE orders SET status = 'shipped' WHERE payment_status IS NOT 'cancelled' "
                             "AND id IN (SELECT DISTINCT order_id FROM order_items WHERE shipment_id = ?1)");
    orders.bind(1, shipment_id);
    orders.exec();
    return {};
  });
}

}  // namespace

std::string ebay_carrier_code(std::string_view carrier) {
  static const std::map<std::string, std::string, std::less<>> known = {
      {"dhl", "DHL"},         {"dhl_de", "DHL"},        {"dhl_express", "DHLExpress"},
      {"dpd", "DPD"},         {"ups", "UPS"},           {"gls", "GLS"},
      {"dp", "DeutschePost"}, {"post", "DeutschePost"}, {"deutsche_post", "DeutschePost"},
      {"evri", "Hermes"},     {"hermes", "Hermes"},     {"fedex", "FedEx"}};
  // Sendcloud names a carrier's national branch with a country suffix ("gls_de",
  // "hermes_at", "dpd_at"); eBay knows only the carrier. Postal services stay apart:
  // "post_nl" is not Deutsche Post.
  static const std::set<std::string, std::less<>> branches = {"dhl", "dhl_express", "dpd",  "ups",
                                                              "gls", "hermes",      "fedex"};
  const std::string lower = text::ascii_lower(carrier);
  if (auto found = known.find(lower); found != known.end()) return found->second;
  if (lower.size() > 3 && lower[lower.size() - 3] == '_' && is_lower_ascii_letter(lower[lower.size() - 2]) &&
      is_lower_ascii_letter(lower.back())) {
    const std::string_view base = std::string_view(lower).substr(0, lower.size() - 3);
    if (branches.contains(base)) return known.find(base)->second;
  }
  return ascii_upper(lower);
}

Result<TrackingReport> report_shipment_tracking(app::AppHandle& app, std::int64_t shipment_id) {
  // A cancellation meanwhile would leave a void tracking number reported as shipped.
  auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(shipment_id));
  if (!mark) return fail_message(std::string(parvello::shipping::kShipmentBusyText));
  Result<Plan> plan = [&] {
    auto g = app.db().lock();
    return load_plan(g.conn(), shipment_id);
  }();
  if (!plan) return fail(std::move(plan.error()));
  if (plan->groups.empty() && !plan->cancelled.empty())
    return fail_message(cancelled_tracking_refusal(plan->cancelled));
  if (plan->groups.empty())
    return fail_message("Keine eBay-Bestellungen in dieser Sendung (Demo-Daten lassen sich nicht zurückmelden).");
  for (const auto& id : plan->cancelled)
    logging::info(kLog, text::cat("Sendung ", shipment_id, ": Bestellung ", id,
                                  " ist bei eBay storniert — ihr Tracking wird nicht gemeldet"));

  // Only to the orders' own account, in its own environment.
  auto adapter = tracking_adapter(app, plan->accounts, plan->groups.size());
  if (!adapter) return fail(std::move(adapter.error()));

  const std::string carrier = ebay_carrier_code(plan->carrier);
  TrackingReport report{shipment_id, 0};
  bool renewed = false;
  for (const auto& [order_id, line_items] : plan->groups) {
    auto sent = platforms::ebay::fulfillment::post_shipping_fulfillment(*adapter, order_id, line_items, carrier,
                                                                        plan->tracking_number);
    // A 401 took nothing in: once per report, a fresh token and the same order again.
    if (!sent && sent.error().token_rejected && !std::exchange(renewed, true)) {
      if (auto fresh = sync::worker::renew_token(app, *adapter); !fresh) return fail(std::move(fresh.error()));
      sent = platforms::ebay::fulfillment::post_shipping_fulfillment(*adapter, order_id, line_items, carrier,
                                                                     plan->tracking_number);
    }
    if (!sent) {
      if (sent.error().token_rejected) sync::worker::drop_refused_token(app, *adapter);
      return fail(std::move(sent.error().error));
    }
    ++report.orders_reported;
  }

  auto g = app.db().lock();
  if (auto written = mark_reported(g.conn(), shipment_id); !written) return fail(std::move(written.error()));
  logging::info(kLog, text::cat("Tracking von Sendung ", shipment_id, " an eBay gemeldet (", report.orders_reported,
                                " Bestellungen)"));
  return report;
}

}  // namespace parvello::commands::shipping
