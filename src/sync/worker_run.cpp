// One sync run: account and token, fetch, ingest, cursor, events.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <functional>
#include <span>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "platforms/ebay/order_paging.hpp"
#include "platforms/ebay/orders.hpp"
#include "sync/call_limit.hpp"
#include "sync/push_link.hpp"
#include "sync/run_overlap.hpp"
#include "sync/sign_in_state.hpp"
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
  return load_config(guard.conn(), keys, app.endpoints());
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

bool labels_wanted(app::AppHandle& app) {
  auto guard = app.db().lock();
  auto& conn = guard.conn();
  return get_setting(conn, "auto_print_labels") != "0" && trigger::read(conn) != trigger::TriggerMode::Manual;
}

// The Db lock is taken for each order's own short transaction only, never for the run.
// eBay promises no order for its listing, so the orders of the whole run, not of one page,
// are stored oldest first: a session opens at the run's first sale and the sequence
// numbers follow the sales across all pages.
Result<IngestStats> store_oldest_first(app::AppHandle& app, std::int64_t account_id, std::vector<RawOrder>& orders) {
  if (orders.empty()) return IngestStats{};
  return ingest::store_orders(app.db(), account_id, labels_wanted(app), orders);
}

// Which of a page's fingerprints belong to orders of the account stored exactly so.
orders::Recognise stored_orders(app::AppHandle& app, std::int64_t account_id) {
  return [&app, account_id](std::span<const std::uint64_t> prints) {
    std::vector<bool> stored(prints.size(), false);
    auto guard = app.db().lock();
    (void)db::catching([&]() -> Status {
      SQLite::Statement q(guard.conn(),
                          "SELECT EXISTS (SELECT 1 FROM orders WHERE account_id = ?1 AND fetched_hash = ?2 AND "
                          "amounts_mapped IS 1)");
      for (std::size_t i = 0; i < prints.size(); ++i) {
        q.reset();
        q.bind(1, account_id);
        q.bind(2, static_cast<std::int64_t>(prints[i]));
        stored[i] = q.executeStep() && q.getColumn(0).getInt() == 1;
      }
      return {};
    });
    return stored;
  };
}

Status store_cursor(app::AppHandle& app, std::int64_t account_id, TimePoint to, bool sweep) {
  auto guard = app.db().lock();
  return move_cursor(guard.conn(), account_id, to, sweep);
}

// eBay refused the refresh token for good: kept, so the sync rests until a new sign-in.
void note_refusal(app::AppHandle& app, const error::AppError& error) {
  if (!platforms::ebay::auth::is_sign_in_refused(error)) return;
  auto guard = app.db().lock();
  (void)sign_in::mark_refused(guard.conn(), std::chrono::system_clock::now());
  logging::warn(kLogTarget,
                "eBay hat den Refresh-Token abgelehnt (invalid_grant) — Abgleich ruht bis zur neuen "
                "Anmeldung");
}

Result<IngestStats> fail_fetch(app::AppHandle& app, const EbayAdapter& adapter, orders::FetchFailure failure,
                               const Clock& clock) {
  if (failure.token_rejected) drop_refused_token(app, adapter);
  note_refusal(app, failure.error);
  if (failure.retry_after) {
    // eBay's call limit: the account rests as long as eBay asked, then the cursor goes on.
    const TimePoint until = clock() + *failure.retry_after;
    {
      auto guard = app.db().lock();
      (void)call_limit::pause_until(guard.conn(), until);
    }
    logging::warn(kLogTarget, text::cat("eBay-Aufruflimit: Abgleich ruht ", failure.retry_after->count(), " s"));
    return fail_message(text::cat(failure.error.text(), " ", call_limit::resumes_text(until)));
  }
  return fail(std::move(failure.error));
}

// What a run fetched: the orders of the windows it finished, then those of the window
// under way. The cursor may move to the end of the last finished window.
struct RunFetch {
  std::vector<RawOrder> orders;
  std::size_t finished = 0;
  std::optional<TimePoint> reached;

  void take(orders::Page& page) {
    for (auto& o : page.orders) orders.push_back(std::move(o));
  }
  void finish_window(TimePoint end) {
    finished = orders.size();
    reached = end;
  }
};

void more_next_time() { logging::info(kLogTarget, "Abgleich: weitere Bestellungen folgen beim nächsten Abgleich"); }

// eBay's time of an answer, to the millisecond eBay's filter counts in; the local clock
// where eBay gave none.
TimePoint ebay_now(const std::optional<TimePoint>& served_at, TimePoint local) {
  return std::chrono::floor<std::chrono::milliseconds>(served_at.value_or(local));
}

// A start that lies in eBay's future (a cursor written by a clock that ran ahead) is
// refused by eBay: it is moved back by how far this computer's clock is ahead of eBay's,
// and never later than the usual overlap before eBay's time.
std::optional<TimePoint> start_in_ebay_time(TimePoint from, const std::optional<TimePoint>& served_at,
                                            TimePoint local) {
  if (!served_at || from <= *served_at) return std::nullopt;
  const auto ahead = local > *served_at ? local - *served_at : std::chrono::system_clock::duration::zero();
  return std::min(from - ahead, *served_at - kCursorOverlap);
}

// One page of a window, as the run asks for it.
using WindowFetch =
    std::function<std::expected<orders::Page, orders::FetchFailure>(const orders::Window&, std::int64_t)>;

// The run's end is eBay's "Date", a whole second, which can lie before changes eBay had
// made when it answered: a sale of that second, listed behind the first page, would wait
// for whatever run comes next, while its notification counts as served. So a run that
// took more than one answer asks once more for what changed since its end, open-ended;
// when that is more than a page, it is paged with its end fixed at that answer's time
// and asked for again from there. The cursor moves only to a fixed end paged through.
std::optional<orders::FetchFailure> fetch_tail(const WindowFetch& fetch_page, TimePoint end, int& budget,
                                               const Clock& clock, RunFetch& fetched) {
  const auto take = [&](orders::Page& page) { fetched.take(page); };
  while (true) {
    if (budget < 1) {
      more_next_time();
      return std::nullopt;
    }
    auto page = fetch_page(orders::Window{end, std::nullopt}, 0);
    --budget;
    if (!page) return std::move(page.error());
    const orders::Window window{end, std::max(ebay_now(page->served_at, clock()), end)};
    const int before = budget;
    const orders::PageFetch next = [&](std::int64_t offset) { return fetch_page(window, offset); };
    auto paged = orders::page_window(next, std::move(*page), budget, take);
    if (paged.failure) return std::move(*paged.failure);
    if (!paged.complete) {
      more_next_time();
      return std::nullopt;
    }
    if (budget == before) return std::nullopt;
    fetched.finish_window(*window.to);
    end = *window.to;
  }
}

// Fetches everything changed since `since`, window by window. The run's end is fixed at
// eBay's time of its first answer (its "Date"), so the computer's clock decides nothing
// and an order changed while the run pages leaves the run's range instead of moving
// within it; the run's last, open request (or the next run) fetches it. A window
// whose "total" would not fit the pages left in this run is narrowed (its end moves
// halfway towards its start) until it fits; a finished window's end is where the cursor
// may go. When the run's pages run out, the rest follows in the next run from the
// cursor reached. Returns the failure of a page.
std::optional<orders::FetchFailure> fetch_run(app::AppHandle& app, EbayAdapter& adapter, TimePoint since,
                                              const Clock& clock, const orders::Recognise& recognise,
                                              RunFetch& fetched) {
  net::Client client;  // one connection for all pages of the run
  // A 401 to the token this run holds for valid: a fresh token, and the page once more.
  bool renewed = false;
  const WindowFetch fetch_page = [&](const orders::Window& window,
                                     std::int64_t offset) -> std::expected<orders::Page, orders::FetchFailure> {
    auto page = orders::fetch_page(client, adapter, window, offset, recognise);
    // What eBay's answer (or its absence) says about the network, for whoever backs off.
    if (!page && page.error().unanswered)
      app.push_link().note_unanswered(adapter.env.api_base() + "/");
    else
      app.push_link().note_answered();
    if (page || !page.error().token_rejected || renewed) return page;
    renewed = true;
    logging::warn(kLogTarget, "eBay hat das Zugriffstoken abgelehnt — neues Token, Seite wird wiederholt");
    if (auto fresh = renew_token(app, adapter); !fresh) {
      orders::FetchFailure failure{std::move(fresh.error())};
      failure.served_at = page.error().served_at;
      return std::unexpected(std::move(failure));
    }
    return orders::fetch_page(client, adapter, window, offset, recognise);
  };
  int budget = orders::kMaxPages;
  TimePoint from = since;
  std::optional<TimePoint> end;  // eBay's time at the run's first answer
  int after_first_answer = 0;    // the budget left then
  bool moved_start = false;
  while (true) {
    if (budget < kMinWindowPages) {
      more_next_time();
      return std::nullopt;
    }
    orders::Window window{from, end};
    orders::Page first;
    while (true) {
      auto page = fetch_page(window, 0);
      --budget;
      if (!end) {
        const auto served_at = page ? page->served_at : page.error().served_at;
        const TimePoint local = clock();
        if (auto earlier = start_in_ebay_time(window.from, served_at, local); earlier && !moved_start) {
          logging::warn(kLogTarget,
                        "Abgleich: Startzeit lag in eBays Zukunft (Uhr des Computers geht vor) — "
                        "vorverlegt");
          moved_start = true;
          from = window.from = *earlier;
          continue;
        }
        if (!page) return std::move(page.error());
        end = std::max(ebay_now(served_at, local), window.from);
        window.to = end;
        after_first_answer = budget;
      }
      if (!page) return std::move(page.error());
      const std::int64_t pages_needed = page->total ? (*page->total + orders::kPageLimit - 1) / orders::kPageLimit : 1;
      const auto span = *window.to - window.from;
      // One page is kept spare for entries that cannot be mapped and shift the offsets.
      if (pages_needed <= budget || span <= kSmallestWindow) {
        first = std::move(*page);
        break;
      }
      if (budget < kMinWindowPages - 1) {
        more_next_time();
        return std::nullopt;
      }
      window.to = std::chrono::floor<std::chrono::milliseconds>(window.from + span / 2);
    }

    const orders::PageFetch next = [&](std::int64_t offset) { return fetch_page(window, offset); };
    auto paged = orders::page_window(next, std::move(first), budget, [&](orders::Page& page) { fetched.take(page); });
    if (paged.failure) return std::move(*paged.failure);
    if (!paged.complete) {
      more_next_time();
      return std::nullopt;
    }
    fetched.finish_window(*window.to);
    if (*window.to >= *end) {
      // One answer, open at the end, held everything eBay had when it answered.
      if (budget == after_first_answer) return std::nullopt;
      return fetch_tail(fetch_page, *end, budget, clock, fetched);
    }
    from = *window.to;
  }
}

// Stores what the run fetched, then moves the cursor. A page that failed takes the
// orders of its window with it, as if that window had not been started: the next run
// fetches it whole, so its orders are numbered together.
Result<IngestStats> fetch_and_store(app::AppHandle& app, SyncConfig& cfg, RunStart start, const Clock& clock) {
  RunFetch fetched;
  auto failure = fetch_run(app, cfg.adapter, start.since, clock, stored_orders(app, cfg.account_id), fetched);
  if (failure)
    fetched.orders.erase(fetched.orders.begin() + static_cast<std::ptrdiff_t>(fetched.finished), fetched.orders.end());
  auto stats = store_oldest_first(app, cfg.account_id, fetched.orders);
  if (!stats) return fail(std::move(stats.error()));
  if (fetched.reached)
    if (auto moved = store_cursor(app, cfg.account_id, *fetched.reached, start.sweep); !moved)
      return fail(std::move(moved.error()));
  if (failure) return fail_fetch(app, cfg.adapter, std::move(*failure), clock);
  return stats;
}

RunOutcome run_sync(app::AppHandle& app, const Clock& clock, Overlap overlap) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  if (!*cfg) return std::optional<IngestStats>{};
  SyncConfig& config = **cfg;
  config.adapter.patience = app.endpoints().patience;

  std::optional<TimePoint> swept;
  {
    auto guard = app.db().lock();
    swept = swept_at(guard.conn(), config.account_id);
    // Refused for good: asking again every interval would change nothing at eBay.
    if (sign_in::refused(guard.conn())) return fail_message(std::string(platforms::ebay::auth::kSignInRefusedText));
    if (auto until = call_limit::paused_until(guard.conn(), clock()))
      return fail_message(text::cat("eBay hat zu viele Anfragen gemeldet. ", call_limit::resumes_text(*until)));
  }
  if (auto refreshed = refresh_through_cache(app, config.adapter); !refreshed) {
    note_refusal(app, refreshed.error());
    if (platforms::ebay::auth::is_unanswered(refreshed.error()))
      app.push_link().note_unanswered(config.adapter.env.api_base() + "/");
    return fail(std::move(refreshed.error()));
  }

  auto stats = fetch_and_store(app, config, run_start(config.cursor, swept, overlap, clock()), clock);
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

RunOutcome run_and_record(app::AppHandle& app, const Clock& clock, Overlap overlap) {
  auto result = run_sync(app, clock, overlap);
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

Status renew_token(app::AppHandle& app, EbayAdapter& adapter) {
  drop_refused_token(app, adapter);
  // Another caller may have stored a newer token meanwhile; the cache hands it over.
  if (auto refreshed = refresh_through_cache(app, adapter); !refreshed) {
    note_refusal(app, refreshed.error());
    return refreshed;
  }
  return {};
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
    // One commit for the three, after every run.
    (void)db::transaction(conn, [&]() -> Status {
      (void)db::settings::write(conn, "sync_last_status", event.status);
      (void)db::settings::write(conn, "sync_last_checked", event.checked_at);
      (void)db::settings::write(conn, "sync_last_error", message.value_or(""));
      return {};
    });
  }
  emit_event(app, "sync-status", Json(event));
}

RunOutcome run_sync_recorded(app::AppHandle& app, const Clock& clock, Overlap overlap) {
  return app.sync_gate().run_when_free([&] { return run_and_record(app, clock, overlap); });
}

RunOutcome run_sync_recorded(app::AppHandle& app, const Clock& clock) {
  return run_sync_recorded(app, clock, Overlap::Full);
}

RunOutcome run_sync_recorded(app::AppHandle& app) { return run_sync_recorded(app, system_clock()); }

std::optional<RunOutcome> try_sync_recorded(app::AppHandle& app, const Clock& clock) {
  return app.sync_gate().try_run([&] { return run_and_record(app, clock, Overlap::Full); });
}

std::string skipped_text(std::int64_t skipped) {
  return skipped == 1
             ? std::string("1 Bestellung konnte nicht gespeichert werden und wurde übersprungen (siehe Protokoll).")
             : text::cat(skipped,
                         " Bestellungen konnten nicht gespeichert werden und wurden übersprungen (siehe "
                         "Protokoll).");
}

namespace {
Result<EbayAdapter> refreshed_adapter(app::AppHandle& app, SyncConfig& cfg) {
  EbayAdapter adapter = std::move(cfg.adapter);
  adapter.patience = app.endpoints().patience;
  if (auto refreshed = refresh_through_cache(app, adapter); !refreshed) {
    note_refusal(app, refreshed.error());
    return fail(std::move(refreshed.error()));
  }
  return adapter;
}
}  // namespace

Result<std::optional<EbayAdapter>> ebay_adapter(app::AppHandle& app) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  if (!*cfg) return std::optional<EbayAdapter>{};
  auto adapter = refreshed_adapter(app, **cfg);
  if (!adapter) return fail(std::move(adapter.error()));
  return std::optional<EbayAdapter>(std::move(*adapter));
}

Result<AccountConnection> ebay_adapter_for(app::AppHandle& app, std::int64_t account_id) {
  auto cfg = locked_config(app);
  if (!cfg) return fail(std::move(cfg.error()));
  AccountConnection out;
  if (!*cfg) return out;
  out.connected_account = (*cfg)->account_id;
  // Another account's token is never refreshed or sent for this one.
  if ((*cfg)->account_id != account_id) return out;
  auto adapter = refreshed_adapter(app, **cfg);
  if (!adapter) return fail(std::move(adapter.error()));
  out.adapter = std::move(*adapter);
  return out;
}

}  // namespace parvello::sync::worker
