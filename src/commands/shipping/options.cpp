// The shipment's context (recipient, parcel, goods value) and the shipping options the
// provider quotes for it.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>

#include "app/app_handle.hpp"
#include "commands/money.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/shipping/shipping.hpp"
#include "db/columns.hpp"
#include "sync/stored_amounts.hpp"
#include "util/json_record.hpp"

namespace parvello::commands::shipping {
namespace {

using parvello::shipping::Address;

// NULL stays empty, so a measure never entered differs from 0. The column type is not checked
// here, unlike in the list's reader of the same name: SQLite converts what it finds.
std::optional<double> opt_real(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getDouble();
}

}  // namespace

std::expected<ParcelInput, std::string> read_parcel_input(const nlohmann::json& j) {
  using json_record::Kind;
  // The order here is the index used below: number(0) is the weight, the one required field, and
  // opt_number(1) to (3) are length, width and height.
  static constexpr std::array<json_record::Field, 4> fields = {{{"weight_kg", Kind::Number},
                                                                {"length_cm", Kind::OptNumber},
                                                                {"width_cm", Kind::OptNumber},
                                                                {"height_cm", Kind::OptNumber}}};
  auto r = json_record::read(j, "Paketangaben", fields);
  if (!r) return std::unexpected(std::move(r.error()));
  return ParcelInput{r->number(0), r->opt_number(1), r->opt_number(2), r->opt_number(3)};
}

// Runs on the caller's connection, so the caller holds the database lock. It fills in the address
// without judging it; require_recipient does that afterwards.
Result<ShipmentContext> load_context(SQLite::Database& conn, std::int64_t shipment_id) {
  return db::catching([&]() -> Result<ShipmentContext> {
    SQLite::Statement q(conn,
                        "SELECT b.full_name, b.external_id, b.company, b.street, b.street_extra, b.postal_code, "
                        "b.city, b.country_code, b.email, b.phone, s.weight_kg, s.length_cm, s.width_cm, "
                        "s.height_cm, s.status, s.provider_shipment_id "
                        "FROM shipments s JOIN buyers b ON b.id = s.buyer_id WHERE s.id = ?1");
    q.bind(1, shipment_id);
    // The inner join means a shipment whose buyer row is gone is reported as missing too.
    if (!q.executeStep()) return fail_message(std::string(kShipmentMissingText));
    ShipmentContext ctx;
    Address& to = ctx.recipient;
    const auto full_name = db::opt_text(q.getColumn(0));
    // A NULL or empty full name falls back to the buyer's external id.
    to.name = full_name && !full_name->empty() ? *full_name : q.getColumn(1).getString();
    to.company = db::opt_text(q.getColumn(2));
    // NULL becomes "" here and for postal code and city, so require_recipient needs just one test
    // per field.
    to.street = db::opt_text(q.getColumn(3)).value_or("");
    to.street_extra = db::opt_text(q.getColumn(4));
    to.postal_code = db::opt_text(q.getColumn(5)).value_or("");
    to.city = db::opt_text(q.getColumn(6)).value_or("");
    to.country_code = db::opt_text(q.getColumn(7)).value_or("DE");
    to.email = db::opt_text(q.getColumn(8));
    to.phone = db::opt_text(q.getColumn(9));
    ctx.weight_kg = opt_real(q.getColumn(10));
    ctx.length_cm = opt_real(q.getColumn(11));
    ctx.width_cm = opt_real(q.getColumn(12));
    ctx.height_cm = opt_real(q.getColumn(13));
    ctx.status = q.getColumn(14).getString();
    ctx.provider_shipment_id = db::opt_text(q.getColumn(15));

    {
      // The parcel's value is what the buyer paid: discounts of orders stored before
      // they were kept are read first.
      SQLite::Statement orders(conn, "SELECT DISTINCT order_id FROM order_items WHERE shipment_id = ?1");
      orders.bind(1, shipment_id);
      std::vector<std::int64_t> ids;
      while (orders.executeStep()) ids.push_back(orders.getColumn(0).getInt64());
      // Must run before the items query below, which reads discount_amount.
      sync::stored_amounts::complete(conn, ids);
    }
    // Items without an order drop out of this join, and the shipment list ignores discounts, so
    // its goods value can differ from this one.
    SQLite::Statement items(conn,
                            "SELECT coalesce(i.unit_price, '0'), i.quantity, coalesce(o.currency, 'EUR'), "
                            "coalesce(i.discount_amount, '0') "
                            "FROM order_items i JOIN orders o ON o.id = i.order_id WHERE i.shipment_id = ?1");
    items.bind(1, shipment_id);
    while (items.executeStep()) {
      // The declared value counts every item at least once, at what the buyer paid for it.
      const std::int64_t quantity = std::max<std::int64_t>(items.getColumn(1).getInt64(), 1);
      const std::int64_t line = saturating_mul_cents(parse_cents(items.getColumn(0).getText()), quantity);
      // The discount is taken once per line, not per piece: 2 × "12.50" with a discount of "3.00"
      // gives 2500 - 300 = 2200 cents. A discount above the line's price counts as 0, so it cannot
      // eat into other items.
      ctx.goods_value_cents = saturating_add_cents(
          ctx.goods_value_cents, std::max<std::int64_t>(line - parse_cents(items.getColumn(3).getText()), 0));
      ctx.currency = items.getColumn(2).getString();
    }
    return ctx;
  });
}

// Name and country are not tested, since load_context has fallbacks for both.
Status require_recipient(const Address& address) {
  if (address.street.empty() || address.postal_code.empty() || address.city.empty())
    return fail_message(
        "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach "
        "Kunde“ ergänzen.");
  return {};
}

// Stores the parcel, then asks for quotes. buy_label_marked takes weight and size from the row, so
// what is saved here is what a later purchase announces.
Result<std::vector<parvello::shipping::ShippingOption>> shipment_options(app::AppHandle& app, std::int64_t shipment_id,
                                                                         const ParcelInput& parcel) {
  // Written as a negated comparison so that NaN is refused too. It comes before the update, so a
  // bad weight leaves the stored one alone.
  if (!(parcel.weight_kg > 0)) return fail_message("Bitte ein Gewicht größer 0 eingeben.");
  struct Prepared {
    parvello::shipping::sendcloud::Sendcloud provider;
    Address sender;
    ShipmentContext context;
  };
  const auto keys = read_sendcloud_keys(app.db());
  // The lock ends with this lambda. Prepared owns its values, so the provider request below runs
  // without blocking the database.
  Result<Prepared> prepared = [&]() -> Result<Prepared> {
    auto g = app.db().lock();
    auto& conn = g.conn();
    // Stored at once and kept whatever the provider answers.
    auto stored = db::catching([&]() -> Status {
      SQLite::Statement q(conn,
                          "UPDATE shipments SET weight_kg = ?1, length_cm = ?2, width_cm = ?3, height_cm = ?4 "
                          "WHERE id = ?5");
      q.bind(1, parcel.weight_kg);
      // All four columns are replaced together: a size left out clears the one stored earlier.
      db::bind_opt(q, 2, parcel.length_cm);
      db::bind_opt(q, 3, parcel.width_cm);
      db::bind_opt(q, 4, parcel.height_cm);
      q.bind(5, shipment_id);
      // An unknown id updates no row and raises no error here; load_context below then reports the
      // missing shipment.
      q.exec();
      return {};
    });
    if (!stored) return fail(std::move(stored.error()));
    auto provider = build_sendcloud(keys, app);
    if (!provider) return fail(std::move(provider.error()));
    Address sender = load_sender(conn);
    auto context = load_context(conn, shipment_id);
    if (!context) return fail(std::move(context.error()));
    return Prepared{std::move(*provider), std::move(sender), std::move(*context)};
  }();
  if (!prepared) return fail(std::move(prepared.error()));
  // Checked after the update, so an incomplete address does not cost the seller the weight just
  // entered, but still before the provider is asked.
  if (auto ok = require_sender(prepared->sender); !ok) return fail(std::move(ok.error()));
  if (auto ok = require_recipient(prepared->context.recipient); !ok) return fail(std::move(ok.error()));
  return prepared->provider.shipping_options(prepared->sender, prepared->context.recipient, parcel);
}

}  // namespace parvello::commands::shipping
