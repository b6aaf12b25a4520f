// Label files of shipments: buying the label, loading it again and queueing it for the
// label printer.
#include <SQLiteCpp/Statement.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/app_handle.hpp"
#include "commands/money.hpp"
#include "commands/shipping/order_states.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/shipping/shipping.hpp"
#include "db/columns.hpp"
#include "logging/log.hpp"
#include "printing/queue.hpp"
#include "shipping/in_flight.hpp"
#include "util/durable_file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::shipping {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoLabelFileText =
    "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.";

constexpr std::string_view kLog = "parvello_lib::commands::shipping";

// The format asked for, else the label mode; only the exact "zpl" means ZPL. A ZPL label
// needs a printer the seller declared ZPL-capable (a shipping-label printer, or the item-label
// printer in ZPL mode); without one the label is fetched as PDF for the A4 printer.
bool wants_zpl(SQLite::Database& conn, const std::optional<std::string>& format) {
  const bool zpl_mode = nonempty_setting(conn, "label_mode") == "zpl";
  const bool asked = format ? *format == "zpl" : zpl_mode;
  const bool zpl_printer = zpl_mode || !unicode::trim(nonempty_setting(conn, "printer_shipping_label").value_or("")).empty();
  return asked && zpl_printer;
}

// A price as the seller confirmed it: digits with an optional "." and decimals.
std::optional<std::string> confirmed_cost(const std::optional<std::string>& price) {
  if (!price || price->empty()) return std::nullopt;
  const auto dot = price->find('.');
  const std::string_view euros = std::string_view(*price).substr(0, dot);
  const std::string_view cents = dot == std::string::npos ? "" : std::string_view(*price).substr(dot + 1);
  auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (euros.empty() || !digits(euros) || !digits(cents) || (dot != std::string::npos && cents.empty()))
    return std::nullopt;
  return price;
}

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

Status store_label_error(app::AppHandle& app, std::int64_t shipment_id, const std::string& text) {
  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn, "UPDATE shipments SET label_error = ?1 WHERE id = ?2");
    q.bind(1, text);
    q.bind(2, shipment_id);
    q.exec();
    return {};
  });
}

// What one purchase was asked for, kept with its reference until the label is stored.
struct Attempt {
  const std::string& option_code;
  const std::optional<std::string>& price;
  const std::optional<std::string>& format;
};

// The provider reference of this purchase attempt, written to the row before anything is
// sent, with what was asked for (a purchase cut off by a restart is taken up with it; an
// earlier attempt's error no longer stands). An attempt whose outcome is unknown left its
// reference there: asking under it again returns that purchase instead of a second one.
// Otherwise the next attempt gets a new one ("LS-7", then "LS-7-2", …), since a reference
// spent on a cancelled or refused announcement is refused for good.
Result<std::string> claim_reference(SQLite::Database& conn, std::int64_t shipment_id, const Attempt& asked) {
  return db::catching([&]() -> Result<std::string> {
    SQLite::Statement q(conn, "SELECT label_reference, label_attempts FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    if (!q.executeStep()) return fail_message(std::string(kShipmentMissingText));
    std::optional<std::string> open = db::opt_text(q.getColumn(0));
    if (open && open->empty()) open.reset();
    const std::int64_t attempt = q.getColumn(1).getInt64() + (open ? 0 : 1);
    std::string reference =
        open ? *open : (attempt <= 1 ? text::cat("LS-", shipment_id) : text::cat("LS-", shipment_id, "-", attempt));
    SQLite::Statement claim(conn,
                            "UPDATE shipments SET label_reference = ?1, label_attempts = ?2, label_error = NULL, "
                            "label_attempt_option = ?3, label_attempt_price = ?4, label_attempt_format = ?5 "
                            "WHERE id = ?6");
    claim.bind(1, reference);
    claim.bind(2, attempt);
    claim.bind(3, asked.option_code);
    db::bind_opt(claim, 4, asked.price);
    db::bind_opt(claim, 5, asked.format);
    claim.bind(6, shipment_id);
    claim.exec();
    return reference;
  });
}

// A failed purchase: its text, and the reference kept only while the outcome is unknown.
Status store_purchase_failure(app::AppHandle& app, std::int64_t shipment_id,
                              const parvello::shipping::LabelFailure& failure) {
  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "UPDATE shipments SET label_error = ?1, "
                        "label_reference = CASE WHEN ?2 THEN label_reference END WHERE id = ?3");
    q.bind(1, failure.text());
    q.bind(2, failure.outcome_unknown ? 1 : 0);
    q.bind(3, shipment_id);
    q.exec();
    return {};
  });
}

Result<std::int64_t> queue_label(app::AppHandle& app, std::int64_t shipment_id, const std::string& path) {
  auto g = app.db().lock();
  return printing::queue::enqueue_shipping_label(g.conn(), shipment_id, path);
}

}  // namespace

Result<std::string> fetch_and_store_label(app::AppHandle& app, const parvello::shipping::ShippingService& provider,
                                          const std::string& parcel_id, std::int64_t shipment_id, bool zpl) {
  auto bytes = provider.download_label(parcel_id, zpl);
  if (!bytes) {
    if (auto stored = store_label_error(app, shipment_id, bytes.error().text()); !stored)
      return fail(std::move(stored.error()));
    return fail(std::move(bytes.error()));
  }
  const fs::path data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  const fs::path folder = data_dir / "labels";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error::AppError::io(text::cat(ec.message(), " (", folder.string(), ")")));
  const std::string extension = zpl ? "zpl" : "pdf";
  const fs::path file = folder / text::cat("versand_", shipment_id, ".", extension);
  // Written beside and renamed into place: a reprint never reads half a file, and a
  // failed write keeps the old label.
  if (auto written = durable::write_file(file, *bytes); !written) return fail(std::move(written.error()));

  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<std::string> {
    SQLite::Statement q(conn,
                        "UPDATE shipments SET label_path = ?1, label_format = ?2, label_error = NULL, "
                        "label_attempt_option = NULL, label_attempt_price = NULL, label_attempt_format = NULL "
                        "WHERE id = ?3");
    q.bind(1, file.string());
    q.bind(2, extension);
    q.bind(3, shipment_id);
    q.exec();
    return file.string();
  });
}

Result<BuyLabelResult> buy_label(app::AppHandle& app, std::int64_t shipment_id, const std::string& option_code,
                                 const std::optional<std::string>& price, const std::optional<std::string>& format) {
  // Two purchases of one shipment would buy two paid labels.
  auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(shipment_id),
                                          text::cat("Labelkauf für Sendung ", shipment_id));
  if (!mark) return fail_message(std::string(parvello::shipping::kShipmentBusyText));
  return buy_label_marked(app, shipment_id, option_code, price, format);
}

Result<BuyLabelResult> buy_label_marked(app::AppHandle& app, std::int64_t shipment_id, const std::string& option_code,
                                        const std::optional<std::string>& price,
                                        const std::optional<std::string>& format) {
  struct Prepared {
    ShipmentContext context;
    bool zpl = false;
    parvello::shipping::sendcloud::Sendcloud provider;
    parvello::shipping::Address sender;
  };
  const auto keys = read_sendcloud_keys(app.db());
  Result<Prepared> prepared = [&]() -> Result<Prepared> {
    auto g = app.db().lock();
    auto& conn = g.conn();
    auto context = load_context(conn, shipment_id);
    if (!context) return fail(std::move(context.error()));
    if (context->status != "draft" && context->status != "cancelled")
      return fail_message(text::cat("Für diese Sendung wurde bereits ein Label gekauft (Status „", context->status,
                                    "“). Erst stornieren."));
    // An order cancelled at eBay after packing: no paid label for goods that stay here.
    if (auto states = shipment_order_states(conn, shipment_id); !states.cancelled.empty())
      return fail_message(cancelled_label_refusal(states.cancelled));
    const bool zpl = wants_zpl(conn, format);
    auto provider = build_sendcloud(keys, app);
    if (!provider) return fail(std::move(provider.error()));
    return Prepared{std::move(*context), zpl, std::move(*provider), load_sender(conn)};
  }();
  if (!prepared) return fail(std::move(prepared.error()));
  const ShipmentContext& ctx = prepared->context;
  if (auto ok = require_sender(prepared->sender); !ok) return fail(std::move(ok.error()));
  if (auto ok = require_recipient(ctx.recipient); !ok) return fail(std::move(ok.error()));
  if (!ctx.weight_kg || !(*ctx.weight_kg > 0))
    return fail_message("Bitte zuerst Gewicht eingeben und Versandoptionen laden.");

  Result<std::string> reference = [&] {
    auto g = app.db().lock();
    return claim_reference(g.conn(), shipment_id, Attempt{option_code, price, format});
  }();
  if (!reference) return fail(std::move(reference.error()));

  parvello::shipping::LabelRequest request;
  request.parcel = ParcelInput{*ctx.weight_kg, ctx.length_cm, ctx.width_cm, ctx.height_cm};
  request.from = prepared->sender;
  request.to = ctx.recipient;
  request.shipping_option_code = option_code;
  request.reference = std::move(*reference);
  request.goods_value = format_cents(ctx.goods_value_cents);
  request.currency = ctx.currency;

  auto label = prepared->provider.create_label(request);
  if (!label) {
    if (auto stored = store_purchase_failure(app, shipment_id, label.error()); !stored)
      return fail(std::move(stored.error()));
    return fail(std::move(label.error().error));
  }
  // The confirmed quote: the announce reply's total echoes the goods value sent.
  std::optional<std::string> cost = confirmed_cost(price);
  std::string bought_option = option_code;
  // An earlier attempt bought with another option: that is what was bought, at a price
  // the seller did not confirm here.
  if (label->earlier_attempt && label->shipping_option_code && *label->shipping_option_code != option_code) {
    bought_option = *label->shipping_option_code;
    cost.reset();
  }
  const std::string bought = text::cat(request.reference, ", Sendcloud-Sendung „", label->provider_shipment_id,
                                       "“, Paket „", label->parcel_id, "“");

  Status recorded = [&]() -> Status {
    auto g = app.db().lock();
    auto& conn = g.conn();
    return db::catching([&]() -> Status {
      SQLite::Statement q(
          conn,
          "UPDATE shipments SET provider = ?1, provider_shipment_id = ?2, parcel_id = ?3, carrier = ?4, "
          "tracking_number = ?5, tracking_url = ?6, shipping_option_code = ?7, cost = ?8, "
          "status = 'purchased', label_error = NULL, tracking_reported = 0, label_reference = NULL, "
          "label_bought_at = datetime('now') WHERE id = ?9 AND status IN ('draft', 'cancelled')");
      q.bind(1, label->provider);
      db::bind_opt(q, 2, non_empty(label->provider_shipment_id));
      q.bind(3, label->parcel_id);
      db::bind_opt(q, 4, non_empty(label->carrier));
      db::bind_opt(q, 5, label->tracking_number);
      db::bind_opt(q, 6, label->tracking_url);
      q.bind(7, bought_option);
      db::bind_opt(q, 8, cost);
      q.bind(9, shipment_id);
      if (q.exec() == 0)
        return fail_message(text::cat("Das Label (", request.reference,
                                      ") wurde bei Sendcloud gekauft, aber die Sendung hat sich inzwischen geändert "
                                      "und es wurde nicht gespeichert. Bitte im Sendcloud-Panel prüfen und dort "
                                      "stornieren, falls es nicht gebraucht wird."));
      return {};
    });
  }();
  if (!recorded) {
    logging::warn(kLog, text::cat("Label gekauft, aber nicht gespeichert: ", bought, " — ", recorded.error().text()));
    if (recorded.error().kind() != error::AppError::Kind::Database) return fail(std::move(recorded.error()));
    // "Restart the app" would not help: the label is paid for at Sendcloud.
    return fail_message(text::cat("Das Label wurde bei Sendcloud gekauft (Referenz „", request.reference,
                                  "“), konnte hier aber nicht gespeichert werden: ", recorded.error().cause(),
                                  ". Bitte vor einem erneuten Kauf im Sendcloud-Panel prüfen, ob es dort angelegt "
                                  "ist — sonst wird es doppelt berechnet."));
  }
  logging::info(
      kLog,
      text::cat(label->earlier_attempt ? "Label aus einem früheren Versuch übernommen: " : "Label gekauft: ", bought));

  auto path = fetch_and_store_label(app, prepared->provider, label->parcel_id, shipment_id, prepared->zpl);
  if (!path) return fail(std::move(path.error()));
  auto job = queue_label(app, shipment_id, *path);
  if (!job) return fail(std::move(job.error()));
  return BuyLabelResult{shipment_id, label->tracking_number, label->carrier, cost, *path, *job};
}

Result<std::string> fetch_shipping_label(app::AppHandle& app, std::int64_t shipment_id) {
  auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(shipment_id));
  if (!mark) return fail_message(std::string(parvello::shipping::kShipmentBusyText));
  return fetch_shipping_label_marked(app, shipment_id);
}

Result<std::string> fetch_shipping_label_marked(app::AppHandle& app, std::int64_t shipment_id) {
  struct Prepared {
    std::string parcel_id;
    bool zpl = false;
    parvello::shipping::sendcloud::Sendcloud provider;
  };
  const auto keys = read_sendcloud_keys(app.db());
  Result<Prepared> prepared = [&]() -> Result<Prepared> {
    auto g = app.db().lock();
    auto& conn = g.conn();
    auto row = db::catching([&]() -> Result<std::pair<std::optional<std::string>, std::string>> {
      SQLite::Statement q(conn, "SELECT parcel_id, status FROM shipments WHERE id = ?1");
      q.bind(1, shipment_id);
      if (!q.executeStep()) return std::pair<std::optional<std::string>, std::string>{};
      return std::pair{db::opt_text(q.getColumn(0)), q.getColumn(1).getString()};
    });
    if (!row) return fail(std::move(row.error()));
    if (!row->first || row->first->empty())
      return fail_message("Diese Sendung ist noch nicht beim Anbieter angemeldet — erst Label kaufen.");
    if (row->second == "cancelled") return fail_message(std::string(kCancelledLabelText));
    const bool zpl = wants_zpl(conn, std::nullopt);
    auto provider = build_sendcloud(keys, app);
    if (!provider) return fail(std::move(provider.error()));
    return Prepared{*row->first, zpl, std::move(*provider)};
  }();
  if (!prepared) return fail(std::move(prepared.error()));
  auto path = fetch_and_store_label(app, prepared->provider, prepared->parcel_id, shipment_id, prepared->zpl);
  if (!path) return fail(std::move(path.error()));
  if (auto job = queue_label(app, shipment_id, *path); !job) return fail(std::move(job.error()));
  return path;
}

Result<std::int64_t> print_shipping_label(db::Db& db, std::int64_t shipment_id) {
  auto g = db.lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<std::int64_t> {
    SQLite::Statement q(conn, "SELECT label_path, status FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    if (!q.executeStep()) return fail_message(std::string(kNoLabelFileText));
    // A bulk print that started before a cancellation must not print the void label.
    if (q.getColumn(1).getString() == "cancelled") return fail_message(std::string(kCancelledLabelText));
    const auto path = db::opt_text(q.getColumn(0));
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return fail_message(std::string(kNoLabelFileText));
    return printing::queue::enqueue_shipping_label(conn, shipment_id, *path);
  });
}

}  // namespace parvello::commands::shipping
