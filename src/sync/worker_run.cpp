// One sync run: account and token, fetch, ingest, cursor, events.
#include <SQLiteCpp/Statement.h>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/token_cache.hpp"
#include "sync/trigger_mode.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::sync::worker {
namespace {

using ingest::IngestStats;
using platforms::ebay::EbayAdapter;

constexpr auto kCursorOverlap = std::chrono::seconds(300);
constexpr auto kFirstRunSpan = std::chrono::seconds(7'776'000);  // 90 days

Result<std::optional<SyncConfig>> locked_config(app::AppHandle& app) {
  auto guard = app.db().lock();
  return load_config(guard.conn());
}

// Brings the adapter's token up to date through the shared cache, which afterwards
// holds the newest token of this adapter's scope.
Status refresh_through_cache(app::AppHandle& app, EbayAdapter& adapter) {
  const TokenScope scope = TokenScope::of(adapter);
  auto& cache = app.token_cache();
  adapter.tokens = cache.get(scope);
  if (auto refreshed = adapter.refresh_token_if_needed(); !refreshed) return refreshed;
  cache.put(scope, adapter.tokens);
  return {};
}

Result<IngestStats> store(app::AppHandle& app, const SyncConfig& cfg, const platforms::ebay::orders::Fetched& fetched,
                          TimePoint started) {
  auto guard = app.db().lock();
  auto& conn = guard.conn();
  const bool labels =
      get_setting(conn, "auto_print_labels") != "0" && trigger::read(conn) != trigger::TriggerMode::Manual;
  auto stats = ingest::ingest_orders(conn, cfg.account_id, labels, fetched.orders);
  if (!stats) return stats;
  if (!fetched.complete) {
    // The fetch ended while eBay still reported more: moving the cursor would skip the
    // orders not yet fetched, so the next run starts from the same point again.
    logging::warn(kLogTarget,
                  "Abgleich unvollständig: eBay meldet weitere Bestellungen; der Stand bleibt, sie folgen beim "
                  "nächsten Abgleich");
    return stats;
  }
  auto moved = db::catching([&]() -> Status {
    SQLite::Statement q(conn, "UPDATE accounts SET last_sync_at = ?1 WHERE id = ?2");
    q.bind(1, to_db_time(started));
    q.bind(2, cfg.account_id);
    q.exec();
    return {};
  });
  if (!moved) return fail(std::move(moved.error()));
  return stats;
}

Result<std::optional<IngestStats>> run_sync(app::AppHandle& app, const Clock& clock) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  if (!*cfg) return std::optional<IngestStats>{};
  SyncConfig& config = **cfg;

  if (auto refreshed = refresh_through_cache(app, config.adapter); !refreshed)
    return fail(std::move(refreshed.error()));

  const TimePoint now = clock();
  const TimePoint since = config.cursor ? *config.cursor - kCursorOverlap : now - kFirstRunSpan;
  const TimePoint started = clock();

  auto fetched = platforms::ebay::orders::fetch_orders_paged(config.adapter, since);
  if (!fetched) {
    if (fetched.error().token_rejected) drop_refused_token(app, config.adapter);
    return fail(std::move(fetched.error().error));
  }

  auto stats = store(app, config, *fetched, started);
  if (!stats) return fail(std::move(stats.error()));

  if (stats->new_orders > 0 || stats->updated_orders > 0) {
    logging::info(kLogTarget, text::cat("Abgleich: ", stats->new_orders, " neue, ", stats->updated_orders,
                                        " aktualisierte Bestellungen, ", stats->new_items, " neue Positionen"));
    emit_event(app, "orders-updated", Json(*stats));
  }
  return std::optional<IngestStats>(*stats);
}

}  // namespace

void drop_refused_token(app::AppHandle& app, const EbayAdapter& adapter) {
  if (adapter.tokens) app.token_cache().forget(TokenScope::of(adapter), adapter.tokens->access_token);
}

void emit_event(app::AppHandle& app, std::string_view event, const Json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception& e) {
    logging::warn(kLogTarget, text::cat("Ereignis ", event, " nicht zugestellt: ", e.what()));
  }
}

void record_status(app::AppHandle& app, std::string_view status, const std::optional<std::string>& message) {
  SyncStatusEvent event{std::string(status), to_db_time(std::chrono::system_clock::now()), message};
  {
    auto guard = app.db().lock();
    auto& conn = guard.conn();
    (void)db::settings::write(conn, "sync_last_status", event.status);
    (void)db::settings::write(conn, "sync_last_checked", event.checked_at);
    (void)db::settings::write(conn, "sync_last_error", message.value_or(""));
  }
  emit_event(app, "sync-status", Json(event));
}

Result<std::optional<IngestStats>> run_sync_recorded(app::AppHandle& app, const Clock& clock) {
  auto result = run_sync(app, clock);
  if (!result)
    record_status(app, "error", result.error().text());
  else if (*result)
    record_status(app, "ok", std::nullopt);
  else
    record_status(app, "none", std::nullopt);
  return result;
}

Result<std::optional<IngestStats>> run_sync_recorded(app::AppHandle& app) {
  return run_sync_recorded(app, system_clock());
}

Result<std::optional<EbayAdapter>> ebay_adapter(app::AppHandle& app) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  if (!*cfg) return std::optional<EbayAdapter>{};
  EbayAdapter adapter = std::move((*cfg)->adapter);
  if (auto refreshed = refresh_through_cache(app, adapter); !refreshed) return fail(std::move(refreshed.error()));
  return std::optional<EbayAdapter>(std::move(adapter));
}

}  // namespace parvello::sync::worker
