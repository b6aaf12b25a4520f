#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "shipping/service.hpp"
#include "shipping/types.hpp"
#include "util/json.hpp"

namespace parvello::app {
class AppHandle;
}

// Shipments from draft to label to tracking report: the list the page shows, label
// files and print jobs, cancelling and discarding, and the report to eBay.
//
// States: draft → purchased (label bought) → printed (label printed by the queue) →
// reported (tracking sent to eBay); any announced shipment → cancelled; a draft or a
// cancelled shipment may be bought again or discarded.
namespace parvello::commands::shipping {

// One listed shipment.
struct ShipmentView {
  std::int64_t id = 0;
  std::int64_t buyer_id = 0;
  std::optional<std::string> buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> city;
  std::optional<std::string> country_code;
  std::optional<std::int64_t> session_id;
  std::int64_t item_count = 0;
  std::optional<double> weight_kg;
  std::optional<double> length_cm;
  std::optional<double> width_cm;
  std::optional<double> height_cm;
  std::optional<std::string> provider;
  std::optional<std::string> carrier;
  std::optional<std::string> service;
  std::optional<std::string> shipping_option_code;
  std::optional<std::string> tracking_number;
  std::optional<std::string> tracking_url;
  std::string status;
  std::optional<std::string> cost;
  std::optional<std::string> label_format;
  std::optional<std::string> label_error;
  bool tracking_reported = false;
  std::string created_at;
  std::string goods_value;
  std::optional<std::string> label_path;
  std::optional<std::int64_t> pickup_id;
  bool is_test = false;
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_path;
  std::optional<std::string> delivery_note_number;
  std::optional<std::string> delivery_note_path;
  // eBay order ids of its orders that eBay cancelled (or refunded in full) after they
  // were stored, and of those with a cancellation asked for.
  std::vector<std::string> cancelled_orders;
  std::vector<std::string> cancel_requested_orders;
};
PARVELLO_RECORD(ShipmentView, id, buyer_id, buyer_username, buyer_name, city, country_code, session_id, item_count,
                weight_kg, length_cm, width_cm, height_cm, provider, carrier, service, shipping_option_code,
                tracking_number, tracking_url, status, cost, label_format, label_error, tracking_reported, created_at,
                goods_value, label_path, pickup_id, is_test, invoice_number, invoice_path, delivery_note_number,
                delivery_note_path, cancelled_orders, cancel_requested_orders)

// Newest first (same second: higher id first); none means all sessions.
// Over all sessions (no session given), the newest kAllSessionsShipments only.
inline constexpr std::int64_t kAllSessionsShipments = 500;
Result<std::vector<ShipmentView>> list_shipments(db::Db& db, std::optional<std::int64_t> session_id);

// ── context and options ──

// The parcel as the page sends it: {"weight_kg", "length_cm", "width_cm", "height_cm"}
// or an array of the four values; the weight required, the dimensions number or null.
std::expected<parvello::shipping::ParcelInput, std::string> read_parcel_input(const nlohmann::json& j);

// What the shipment commands know of one shipment, loaded fresh for each command.
struct ShipmentContext {
  std::optional<double> weight_kg;
  std::optional<double> length_cm;
  std::optional<double> width_cm;
  std::optional<double> height_cm;
  parvello::shipping::Address recipient;
  std::string currency = "EUR";
  std::string status;
  std::optional<std::string> provider_shipment_id;
  std::int64_t goods_value_cents = 0;  // each item at least once
};

// The caller holds the Db lock. A missing shipment is "Sendung existiert nicht (mehr)."
Result<ShipmentContext> load_context(SQLite::Database& conn, std::int64_t shipment_id);
// Street, postal code and city must be filled in (blanks count as filled).
Status require_recipient(const parvello::shipping::Address& address);

// Stores the parcel on the shipment, then asks the provider for its options.
Result<std::vector<parvello::shipping::ShippingOption>> shipment_options(app::AppHandle& app, std::int64_t shipment_id,
                                                                         const parvello::shipping::ParcelInput& parcel);

// ── labels ──

struct BuyLabelResult {
  std::int64_t shipment_id = 0;
  std::optional<std::string> tracking_number;
  std::string carrier;
  std::optional<std::string> cost;
  std::string label_path;
  std::int64_t print_job_id = 0;
};
PARVELLO_RECORD(BuyLabelResult, shipment_id, tracking_number, carrier, cost, label_path, print_job_id)

// Buys the label once (a draft or cancelled shipment), stores it in "labels" and queues it.
// `price` is the quoted price the seller confirmed; `format` "zpl" or anything else for PDF,
// none for the label mode.
Result<BuyLabelResult> buy_label(app::AppHandle& app, std::int64_t shipment_id, const std::string& option_code,
                                 const std::optional<std::string>& price, const std::optional<std::string>& format);
// The same for a caller that holds the shipment's in-flight mark.
Result<BuyLabelResult> buy_label_marked(app::AppHandle& app, std::int64_t shipment_id, const std::string& option_code,
                                        const std::optional<std::string>& price,
                                        const std::optional<std::string>& format);
// Downloads the label and stores it as "versand_<id>.zpl|pdf"; called without the Db lock.
Result<std::string> fetch_and_store_label(app::AppHandle& app, const parvello::shipping::ShippingService& provider,
                                          const std::string& parcel_id, std::int64_t shipment_id, bool zpl);
// Downloads the label again (by the label mode) and queues it; the path.
Result<std::string> fetch_shipping_label(app::AppHandle& app, std::int64_t shipment_id);
Result<std::string> fetch_shipping_label_marked(app::AppHandle& app, std::int64_t shipment_id);

// Takes up label purchases that a restart cut off (the app ended between claiming the
// reference and storing the label): the purchase is asked again under the same reference,
// so Sendcloud returns the label it made instead of a second one; a purchase recorded
// without its label loads the label. Run once at start; returns how many were taken up.
std::int64_t take_up_cut_purchases(app::AppHandle& app);

// Cancels at the provider; then the shipment is cancelled and its pending label jobs go.
Status cancel_shipment(app::AppHandle& app, std::int64_t shipment_id);

// The stored label file queued once more; refused without a file or for a cancelled
// shipment.
Result<std::int64_t> print_shipping_label(db::Db& db, std::int64_t shipment_id);

// Discards a draft or cancelled shipment: its items are free for packing again, its
// label jobs go with it. A document that names it blocks the deletion.
Status delete_draft_shipment(app::AppHandle& app, std::int64_t shipment_id);

// ── tracking report to eBay ──

struct TrackingReport {
  std::int64_t shipment_id = 0;
  std::int64_t orders_reported = 0;
};
PARVELLO_RECORD(TrackingReport, shipment_id, orders_reported)

// eBay's carrier code for a provider carrier code ("dhl_de" → "DHL", "evri" → "Hermes");
// a country suffix keeps a carrier's code ("gls_de" → "GLS", "hermes_at" → "Hermes").
std::string ebay_carrier_code(std::string_view carrier);

// One shipping fulfilment per eBay order of the shipment; all of them succeed, or
// nothing is written.
Result<TrackingReport> report_shipment_tracking(app::AppHandle& app, std::int64_t shipment_id);

// ── texts shared by the shipment commands ──
inline constexpr std::string_view kShipmentMissingText = "Sendung existiert nicht (mehr).";
inline constexpr std::string_view kCancelledLabelText = "Diese Sendung ist storniert — ihr Label ist ungültig.";

}  // namespace parvello::commands::shipping
