// One sync run: account and token, fetch, ingest, cursor, events.
#include <SQLiteCpp/Statement.h>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/sync_gate.hpp"
#include "sync/token_cache.hpp"
#include "sync/trigger_mode.hpp"
#include "sync/worker.hpp"
#include "util/text.hpp"

namespace parvello::sync::worker {
namespace {

using ingest::IngestStats;
using platforms::RawOrder;
using platforms::ebay::EbayAdapter;
namespace orders = platforms::ebay::orders;

constexpr auto kCursorOverlap = std::chrono::seconds(300);
constexpr auto kFirstRunSpan = std::chrono::seconds(7'776'000);  // 90 days
// A window is only started with pages for its first answer and one to go on with.
constexpr int kMinWindowPages = 2;
// eBay's filter counts milliseconds: a window is never narrowed below one second.
constexpr auto kSmallestWindow = std::chrono::seconds(1);

// The keychain is read first, outside the lock (and only when a real account may need it).
Result<std::optional<SyncConfig>> locked_config(app::AppHandle& app) {
  bool mock = false;
  {
    auto guard = app.db().lock();
    mock = mock_mode(guard.conn());
  }
  const KeychainKeys keys = mock ? KeychainKeys{} : read_keychain_keys();
  auto guard = app.db().lock();
  return load_config(guard.conn(), keys);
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

// One page is stored under one hold of the Db lock, never the whole fetch.
Result<IngestStats> store_page(app::AppHandle& app, std::int64_t account_id, const std::vector<RawOrder>& orders) {
  auto guard = app.db().lock();
  auto& conn = guard.conn();
  const bool labels =
      get_setting(conn, "auto_print_labels") != "0" && trigger::read(conn) != trigger::TriggerMode::Manual;
  return ingest::ingest_orders(conn, account_id, labels, orders);
}

Status move_cursor(app::AppHandle& app, std::int64_t account_id, TimePoint to) {
  auto guard = app.db().lock();
  return db::catching([&]() -> Status {
    SQLite::Statement q(guard.conn(), "UPDATE accounts SET last_sync_at = ?1 WHERE id = ?2");
    q.bind(1, to_db_time(to));
    q.bind(2, account_id);
    q.exec();
    return {};
  });
}

Result<IngestStats> fail_fetch(app::AppHandle& app, const EbayAdapter& adapter, orders::FetchFailure failure) {
  if (failure.token_rejected) drop_refused_token(app, adapter);
  return fail(std::move(failure.error));
}

// Fetches and stores everything changed since `since`, window by window. A window
// whose "total" would not fit the pages left in this run is narrowed (its end moves
// halfway towards its start) until it fits; each finished window moves the cursor to
// its end, the open-ended last one to the run's start mark. When the run's pages run
// out, the rest follows in the next run from the cursor reached.
Result<IngestStats> fetch_and_store(app::AppHandle& app, SyncConfig& cfg, TimePoint since, TimePoint started) {
  net::Client client;  // one connection for all pages of the run
  int budget = orders::kMaxPages;
  IngestStats total;
  TimePoint from = since;
  while (true) {
    if (budget < kMinWindowPages) {
      logging::info(kLogTarget, "Abgleich: weitere Bestellungen folgen beim nächsten Abgleich");
      return total;
    }
    orders::Window window{from, std::nullopt};
    orders::Page first;
    while (true) {
      auto page = orders::fetch_page(client, cfg.adapter, window, 0);
      --budget;
      if (!page) return fail_fetch(app, cfg.adapter, std::move(page.error()));
      const std::int64_t pages_needed = page->total ? (*page->total + orders::kPageLimit - 1) / orders::kPageLimit : 1;
      const auto span = window.to.value_or(started) - window.from;
      // One page is kept spare for entries that cannot be mapped and shift the offsets.
      if (pages_needed <= budget || span <= kSmallestWindow) {
        first = std::move(*page);
        break;
      }
      if (budget < kMinWindowPages - 1) {
        logging::info(kLogTarget, "Abgleich: weitere Bestellungen folgen beim nächsten Abgleich");
        return total;
      }
      window.to = std::chrono::floor<std::chrono::milliseconds>(window.from + span / 2);
    }

    // The pages of the window, each stored as it arrives.
    std::int64_t offset = 0;
    std::optional<orders::Page> page = std::move(first);
    while (true) {
      auto stored = store_page(app, cfg.account_id, page->orders);
      if (!stored) return fail(std::move(stored.error()));
      total += *stored;
      // Offsets follow what was mapped; a page with nothing mappable on it is passed
      // over whole, so it can never hold the run at one place.
      const auto yielded = static_cast<std::int64_t>(page->orders.size());
      offset += yielded > 0 ? yielded : page->entries;
      if (!page->total || offset >= *page->total || page->entries == 0) break;
      if (budget == 0) {
        logging::info(kLogTarget, "Abgleich: weitere Bestellungen folgen beim nächsten Abgleich");
        return total;
      }
      auto next = orders::fetch_page(client, cfg.adapter, window, offset);
      --budget;
      if (!next) return fail_fetch(app, cfg.adapter, std::move(next.error()));
      page = std::move(*next);
    }

    const TimePoint reached = window.to.value_or(started);
    if (auto moved = move_cursor(app, cfg.account_id, reached); !moved) return fail(std::move(moved.error()));
    if (!window.to) return total;
    from = *window.to;
  }
}

RunOutcome run_sync(app::AppHandle& app, const Clock& clock) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  if (!*cfg) return std::optional<IngestStats>{};
  SyncConfig& config = **cfg;

  if (auto refreshed = refresh_through_cache(app, config.adapter); !refreshed)
    return fail(std::move(refreshed.error()));

  const TimePoint now = clock();
  const TimePoint since = config.cursor ? *config.cursor - kCursorOverlap : now - kFirstRunSpan;
  const TimePoint started = clock();

  auto stats = fetch_and_store(app, config, since, started);
  if (!stats) return fail(std::move(stats.error()));

  if (stats->skipped_orders > 0)
    logging::warn(kLogTarget, text::cat("Abgleich: ", stats->skipped_orders,
                                        " Bestellungen konnten nicht gespeichert werden und wurden übersprungen"));
  if (stats->new_orders > 0 || stats->updated_orders > 0) {
    logging::info(kLogTarget, text::cat("Abgleich: ", stats->new_orders, " neue, ", stats->updated_orders,
                                        " aktualisierte Bestellungen, ", stats->new_items, " neue Positionen"));
    emit_event(app, "orders-updated", Json(*stats));
  }
  return std::optional<IngestStats>(*stats);
}

RunOutcome run_and_record(app::AppHandle& app, const Clock& clock) {
  auto result = run_sync(app, clock);
  if (!result)
    record_status(app, "error", result.error().text());
  else if (*result && (*result)->skipped_orders > 0)
    record_status(app, "ok", skipped_text((*result)->skipped_orders));
  else if (*result)
    record_status(app, "ok", std::nullopt);
  else
    record_status(app, "none", std::nullopt);
  return result;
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

RunOutcome run_sync_recorded(app::AppHandle& app, const Clock& clock) {
  return app.sync_gate().run_when_free([&] { return run_and_record(app, clock); });
}

RunOutcome run_sync_recorded(app::AppHandle& app) { return run_sync_recorded(app, system_clock()); }

std::optional<RunOutcome> try_sync_recorded(app::AppHandle& app, const Clock& clock) {
  return app.sync_gate().try_run([&] { return run_and_record(app, clock); });
}

std::string skipped_text(std::int64_t skipped) {
  return skipped == 1
             ? std::string("1 Bestellung konnte nicht gespeichert werden und wurde übersprungen (siehe Protokoll).")
             : text::cat(skipped,
                         " Bestellungen konnten nicht gespeichert werden und wurden übersprungen (siehe "
                         "Protokoll).");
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
