// Ending a shipment's way: cancelling it at the provider, or discarding a draft or a
// cancelled one locally.
#include <SQLiteCpp/Statement.h>

#include "app/app_handle.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/shipping/shipping.hpp"
#include "db/columns.hpp"
#include "shipping/in_flight.hpp"
#include "util/text.hpp"

namespace parvello::commands::shipping {

Status cancel_shipment(app::AppHandle& app, std::int64_t shipment_id) {
  auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(shipment_id));
  if (!mark) return fail_message(std::string(parvello::shipping::kShipmentBusyText));
  struct Prepared {
    ShipmentContext context;
    parvello::shipping::sendcloud::Sendcloud provider;
  };
  const auto keys = read_sendcloud_keys(app.db());
  Result<Prepared> prepared = [&]() -> Result<Prepared> {
    auto g = app.db().lock();
    auto& conn = g.conn();
    auto context = load_context(conn, shipment_id);
    if (!context) return fail(std::move(context.error()));
    auto provider = build_sendcloud(keys, app);
    if (!provider) return fail(std::move(provider.error()));
    return Prepared{std::move(*context), std::move(*provider)};
  }();
  if (!prepared) return fail(std::move(prepared.error()));
  const auto& provider_id = prepared->context.provider_shipment_id;
  if (!provider_id || provider_id->empty())
    return fail_message("Diese Sendung wurde noch nicht beim Anbieter angemeldet.");
  if (auto cancelled = prepared->provider.cancel(*provider_id); !cancelled) return fail(std::move(cancelled.error()));

  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::transaction(conn, [&]() -> Status {
    // Only the purchase that was cancelled. Its label is void: the file is no longer the
    // shipment's, so a new purchase whose download fails offers "Label laden", never the old one.
    SQLite::Statement ship(conn,
                           "UPDATE shipments SET status = 'cancelled', tracking_reported = 0, label_path = NULL, "
                           "label_format = NULL WHERE id = ?1 AND provider_shipment_id = ?2");
    ship.bind(1, shipment_id);
    ship.bind(2, *provider_id);
    if (ship.exec() == 0)
      return fail_message(
          "Storno bei Sendcloud erledigt, aber die Sendung hat sich inzwischen geändert — bitte "
          "die Liste neu laden und den Status prüfen.");
    // Failed jobs too: "print all unprinted" would revive them.
    SQLite::Statement jobs(conn,
                           "DELETE FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = ?1 "
                           "AND status IN ('pending', 'failed')");
    jobs.bind(1, shipment_id);
    jobs.exec();
    return {};
  });
}

Status delete_draft_shipment(app::AppHandle& app, std::int64_t shipment_id) {
  // A purchase still running would otherwise leave a paid label without its row.
  auto mark = app.in_flight().try_acquire(parvello::shipping::shipment_key(shipment_id));
  if (!mark) return fail_message(std::string(parvello::shipping::kShipmentBusyText));
  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::transaction(conn, [&]() -> Status {
    SQLite::Statement q(conn, "SELECT status, label_reference FROM shipments WHERE id = ?1");
    q.bind(1, shipment_id);
    if (!q.executeStep()) return fail_message(std::string(kShipmentMissingText));
    const std::string status = q.getColumn(0).getString();
    if (status != "draft" && status != "cancelled")
      return fail_message(
          text::cat("Sendung mit Status „", status, "“ kann nicht verworfen werden — erst stornieren."));
    // A purchase whose answer never came may have been paid: with the row its reference
    // would go, and the parcel bought again under a new one. Asking again settles it.
    if (auto open = db::opt_text(q.getColumn(1)); open && !open->empty())
      return fail_message(text::cat("Der Labelkauf „", *open,
                                    "“ für diese Sendung blieb ohne Antwort — vielleicht hat Sendcloud das Label schon "
                                    "angelegt. Bitte zuerst „Label kaufen“ wiederholen: ein angelegtes Label wird "
                                    "übernommen, nicht neu berechnet, und kann danach storniert werden."));
    // An invoice or credit note stays with its shipment; only buying a label takes it further.
    SQLite::Statement billed(conn,
                             "SELECT kind, number FROM documents WHERE shipment_id = ?1 AND kind <> 'delivery_note' "
                             "ORDER BY id LIMIT 1");
    billed.bind(1, shipment_id);
    if (billed.executeStep())
      return fail_message(text::cat(
          "Zu dieser Sendung gehört ",
          billed.getColumn(0).getString() == "credit_note" ? "die Gutschrift " : "die Rechnung ",
          billed.getColumn(1).getString(), " — sie kann nicht verworfen werden. Bitte stattdessen ein Label kaufen."));
    SQLite::Statement free_items(conn, "UPDATE order_items SET shipment_id = NULL WHERE shipment_id = ?1");
    free_items.bind(1, shipment_id);
    free_items.exec();
    SQLite::Statement jobs(conn, "DELETE FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = ?1");
    jobs.bind(1, shipment_id);
    jobs.exec();
    // A delivery note stays listed under "Belege"; it just no longer names the shipment.
    SQLite::Statement notes(
        conn, "UPDATE documents SET shipment_id = NULL WHERE shipment_id = ?1 AND kind = 'delivery_note'");
    notes.bind(1, shipment_id);
    notes.exec();
    SQLite::Statement row(conn, "DELETE FROM shipments WHERE id = ?1");
    row.bind(1, shipment_id);
    row.exec();
    return {};
  });
}

}  // namespace parvello::commands::shipping
