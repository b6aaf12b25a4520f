#include "sync/ingest.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "db/columns.hpp"
#include "logging/log.hpp"
#include "sync/stored_amounts.hpp"
#include "sync/time.hpp"
#include "util/text.hpp"

namespace parvello::sync::ingest {
namespace {

using platforms::RawOrder;

using db::bind_opt;

constexpr std::string_view kLog = "parvello_lib::sync::ingest";

std::int64_t saturated_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Failures that the same order meets again on every try: the order itself cannot be
// stored. Everything else (busy, full, I/O, out of memory) may pass and ends the call.
bool fails_for_good(const SQLite::Exception& e) {
  switch (e.getErrorCode() & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> db_time(const std::optional<TimePoint>& t) {
  if (!t) return std::nullopt;
  return to_db_time(*t);
}

// The latest open session, read afresh for each new order (the lock may have been let go
// since the last one).
struct OpenSession {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::string> newest_order;  // largest created_at_remote, a sortable text
};

// The buyer's name and address are those of the newest order that carries a ship-to
// address, taken whole (empty fields included): merged field by field, a company and
// a street of one address and the Packstation of the next make an address that does not
// exist. An older order (fetched late) only fills a buyer that has no address yet. E-mail
// and phone keep a stored value when the new order has none.
std::string upsert_buyer_sql() {
  // ?13: the order carries an address and is the buyer's newest; ?14: it carries one.
  const std::string take_address =
      "(?13 = 1 OR (?14 = 1 AND buyers.street IS NULL AND buyers.postal_code IS NULL AND buyers.city IS NULL))";
  std::string sql =
      "INSERT INTO buyers (account_id, external_id, full_name, company, street, street_extra, "
      "postal_code, city, state_province, country_code, email, phone) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(account_id, external_id) DO UPDATE SET ";
  for (const char* column :
       {"full_name", "company", "street", "street_extra", "postal_code", "city", "state_province", "country_code"})
    sql += text::cat(column, " = CASE WHEN ", take_address, " THEN excluded.", column, " ELSE ", column, " END, ");
  sql +=
      "email = coalesce(excluded.email, email), phone = coalesce(excluded.phone, phone), "
      "updated_at = datetime('now')";
  return sql;
}

// All statements of one call, prepared once.
class Statements {
 public:
  explicit Statements(SQLite::Database& c)
      : conn(c),
        find_order(c, "SELECT id FROM orders WHERE account_id = ?1 AND external_id = ?2"),
        // The stored fingerprint decides first; an order stored without one is compared whole.
        unchanged(c, "SELECT amounts_mapped IS 1 AND (fetched_hash = ?1 OR raw_json = ?2) FROM orders WHERE id = ?3"),
        update_order(
            c,
            "UPDATE orders SET payment_status = ?1, modified_at_remote = ?2, raw_json = ?3, amounts_mapped = 1, "
            "fetched_hash = ?5 WHERE id = ?4"),
        upsert_buyer(c, upsert_buyer_sql()),
        find_buyer(c, "SELECT id FROM buyers WHERE account_id = ?1 AND external_id = ?2"),
        newer_order(c,
                    "SELECT EXISTS (SELECT 1 FROM buyers b JOIN orders o ON o.buyer_id = b.id WHERE b.account_id = ?1 "
                    "AND b.external_id = ?2 AND o.created_at_remote > ?3)"),
        // Simulated sales (the demo account) keep to sessions of their own: they must never
        // join a real stream's session and draw its numbers, nor a real sale theirs. So one
        // order tells what a session is, and the newest comes from the index: read before
        // every new order, this costs the same in a session's first minute and its last.
        open_session(c,
                     "SELECT s.id, (SELECT max(o.created_at_remote) FROM orders o WHERE o.session_id = s.id), "
                     "s.started_at FROM sessions s WHERE s.ended_at IS NULL AND coalesce((SELECT a.platform = 'demo' "
                     "FROM orders o JOIN accounts a ON a.id = o.account_id WHERE o.session_id = s.id LIMIT 1), 0) = ?1 "
                     "ORDER BY s.started_at DESC LIMIT 1"),
        close_session(c, "UPDATE sessions SET ended_at = ?1 WHERE id = ?2"),
        new_session(c, "INSERT INTO sessions (title, started_at) VALUES ('Verkäufe ' || strftime('%d.%m.%Y', ?1), ?1)"),
        insert_order(c,
                     "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                     "modified_at_remote, payment_status, total_amount, currency, raw_json, shipping_amount, "
                     "discount_amount, amounts_mapped, fetched_hash) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, coalesce(?9, 'EUR'), ?10, ?11, ?12, 1, ?13)"),
        next_sequence(c,
                      "UPDATE sessions SET sequence_counter = sequence_counter + 1 WHERE id = ?1 "
                      "RETURNING sequence_counter"),
        insert_item(c,
                    "INSERT INTO order_items (order_id, sequence_no, external_id, item_id, sku, title, quantity, "
                    "unit_price, sold_format, sold_at, discount_amount) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"),
        insert_job(c, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)") {}

  // After a failed step a statement keeps reporting that error on reset: a fresh start
  // for the next order, whatever went wrong before.
  void clear_failures() noexcept {
    for (SQLite::Statement* q :
         {&find_order, &unchanged, &update_order, &upsert_buyer, &find_buyer, &newer_order, &open_session, &close_session,
          &new_session, &insert_order, &next_sequence, &insert_item, &insert_job})
      (void)q->tryReset();
  }

  SQLite::Database& conn;
  SQLite::Statement find_order, unchanged, update_order, upsert_buyer, find_buyer, newer_order, open_session, close_session,
      new_session, insert_order, next_sequence, insert_item, insert_job;
};

// Makes a statement ready for new bindings.
SQLite::Statement& fresh(SQLite::Statement& q) {
  q.reset();
  q.clearBindings();
  return q;
}

std::optional<std::int64_t> lookup_id(SQLite::Statement& q, std::int64_t account_id, const std::string& external_id) {
  fresh(q);
  q.bind(1, account_id);
  q.bind(2, external_id);
  if (!q.executeStep()) return std::nullopt;
  const std::int64_t id = q.getColumn(0).getInt64();
  // A statement left on a row keeps its read snapshot after COMMIT, which stops the
  // WAL from being checkpointed and lets it grow for the whole call.
  q.reset();
  return id;
}

OpenSession start_session(Statements& s, const std::string& started_at) {
  auto& q = fresh(s.new_session);
  q.bind(1, started_at);
  q.exec();
  return OpenSession{s.conn.getLastInsertRowid(), started_at, std::nullopt};
}

std::optional<OpenSession> read_open_session(Statements& s, bool demo) {
  auto& q = fresh(s.open_session);
  q.bind(1, demo ? 1 : 0);
  if (!q.executeStep()) return std::nullopt;
  OpenSession open;
  open.id = q.getColumn(0).getInt64();
  if (!q.getColumn(1).isNull()) open.newest_order = q.getColumn(1).getString();
  open.started_at = q.getColumn(2).getString();
  q.reset();
  return open;
}

// The session the new order joins: the latest open one unless the order comes 4 h or
// more after its newest order (or its reference time cannot be read).
OpenSession choose_session(Statements& s, std::optional<OpenSession> open, TimePoint created,
                           const std::string& created_text) {
  if (!open) return start_session(s, created_text);
  const std::string& reference = open->newest_order ? *open->newest_order : open->started_at;
  auto ref_time = from_db_time(reference);
  if (ref_time) {
    if (whole_seconds_between(*ref_time, created) < kSessionGapSecs) return *open;
  }
  auto& close = fresh(s.close_session);
  close.bind(1, reference);
  close.bind(2, open->id);
  close.exec();
  return start_session(s, created_text);
}

std::int64_t draw_sequence(Statements& s, std::int64_t session_id) {
  auto& q = fresh(s.next_sequence);
  q.bind(1, session_id);
  if (!q.executeStep()) throw SQLite::Exception("Sitzung für die Laufnummer nicht gefunden");
  const auto n = q.getColumn(0).getInt64();
  q.reset();
  return n;
}

// The fingerprint as SQLite keeps integers (the same 64 bits, signed).
void bind_fingerprint(SQLite::Statement& q, int index, const std::optional<std::uint64_t>& fingerprint) {
  if (fingerprint)
    q.bind(index, static_cast<std::int64_t>(*fingerprint));
  else
    q.bind(index);
}

bool is_unchanged(Statements& s, std::int64_t order_id, const RawOrder& o) {
  auto& q = fresh(s.unchanged);
  bind_fingerprint(q, 1, o.fingerprint);
  q.bind(2, o.raw_json);
  q.bind(3, order_id);
  const bool same = q.executeStep() && q.getColumn(0).getInt() == 1;
  q.reset();
  return same;
}

void update_known(Statements& s, std::int64_t order_id, const RawOrder& o) {
  auto& q = fresh(s.update_order);
  q.bind(1, o.payment_status);
  bind_opt(q, 2, db_time(o.modified_at));
  q.bind(3, o.raw_json);
  q.bind(4, order_id);
  bind_fingerprint(q, 5, o.fingerprint);
  q.exec();
  // The items' discounts too: an order stored before they were kept gets them with its
  // first update, not only its shipping.
  stored_amounts::store(s.conn, order_id, o);
}

std::int64_t upsert_buyer(Statements& s, std::int64_t account_id, const platforms::RawBuyer& b,
                          const std::string& created) {
  auto& q = fresh(s.upsert_buyer);
  q.bind(1, account_id);
  q.bind(2, b.username);
  bind_opt(q, 3, b.full_name);
  bind_opt(q, 4, b.company);
  bind_opt(q, 5, b.street);
  bind_opt(q, 6, b.street_extra);
  bind_opt(q, 7, b.postal_code);
  bind_opt(q, 8, b.city);
  bind_opt(q, 9, b.state_province);
  bind_opt(q, 10, b.country_code);
  bind_opt(q, 11, b.email);
  bind_opt(q, 12, b.phone);
  const bool address = b.ship_to_given || b.full_name || b.company || b.street || b.street_extra || b.postal_code ||
                       b.city || b.state_province || b.country_code;
  bool newest = address;
  if (address) {
    auto& newer = fresh(s.newer_order);
    newer.bind(1, account_id);
    newer.bind(2, b.username);
    newer.bind(3, created);
    newest = newer.executeStep() && newer.getColumn(0).getInt() == 0;
    newer.reset();
  }
  q.bind(13, newest ? 1 : 0);
  q.bind(14, address ? 1 : 0);
  q.exec();
  auto id = lookup_id(s.find_buyer, account_id, b.username);
  if (!id) throw SQLite::Exception("Käufer nach dem Speichern nicht gefunden");
  return *id;
}

// Stores one new order with its items and label jobs.
void insert_new(Statements& s, std::int64_t account_id, bool auto_print, const RawOrder& o,
                std::optional<OpenSession> open, IngestStats& counts) {
  const std::string created = to_db_time(o.created_at);
  const std::int64_t buyer_id = upsert_buyer(s, account_id, o.buyer, created);
  OpenSession session = choose_session(s, std::move(open), o.created_at, created);

  auto& q = fresh(s.insert_order);
  q.bind(1, account_id);
  q.bind(2, session.id);
  q.bind(3, buyer_id);
  q.bind(4, o.external_id);
  q.bind(5, created);
  bind_opt(q, 6, db_time(o.modified_at));
  q.bind(7, o.payment_status);
  bind_opt(q, 8, o.total_amount);
  bind_opt(q, 9, o.currency);
  q.bind(10, o.raw_json);
  bind_opt(q, 11, o.shipping_amount);
  bind_opt(q, 12, o.discount_amount);
  bind_fingerprint(q, 13, o.fingerprint);
  q.exec();
  const std::int64_t order_id = s.conn.getLastInsertRowid();

  std::vector<std::string_view> seen;
  seen.reserve(o.items.size());
  for (const auto& item : o.items) {
    // eBay has listed one line item twice in an order: it is one sale, stored once.
    if (std::find(seen.begin(), seen.end(), item.external_id) != seen.end()) continue;
    seen.push_back(item.external_id);
    counts.new_items += 1;
    const std::int64_t seq = draw_sequence(s, session.id);
    auto& ins = fresh(s.insert_item);
    ins.bind(1, order_id);
    ins.bind(2, seq);
    ins.bind(3, item.external_id);
    bind_opt(ins, 4, item.item_id);
    bind_opt(ins, 5, item.sku);
    ins.bind(6, item.title);
    ins.bind(7, std::clamp<std::int64_t>(item.quantity, 0, kMaxQuantity));
    bind_opt(ins, 8, normalise_unit_price(item.unit_price));
    bind_opt(ins, 9, item.sold_format);
    bind_opt(ins, 10, db_time(item.sold_at));
    bind_opt(ins, 11, item.discount_amount);
    ins.exec();
    if (auto_print) {
      auto& job = fresh(s.insert_job);
      job.bind(1, s.conn.getLastInsertRowid());
      job.exec();
      counts.enqueued_labels += 1;
    }
  }
}

bool is_demo_account(SQLite::Database& conn, std::int64_t account_id) {
  SQLite::Statement q(conn, "SELECT platform = 'demo' FROM accounts WHERE id = ?1");
  q.bind(1, account_id);
  return q.executeStep() && q.getColumn(0).getInt() == 1;
}

void rollback(SQLite::Database& conn) {
  try {
    conn.exec("ROLLBACK");
  } catch (const SQLite::Exception&) {
    // The transaction may already be gone; nothing is left to undo then.
  }
}

// The orders' indexes by creation time, oldest first; equal times keep their input order.
std::vector<std::size_t> oldest_first(std::span<const RawOrder> orders) {
  std::vector<std::size_t> by_age(orders.size());
  std::iota(by_age.begin(), by_age.end(), std::size_t{0});
  std::stable_sort(by_age.begin(), by_age.end(),
                   [&](std::size_t a, std::size_t b) { return orders[a].created_at < orders[b].created_at; });
  return by_age;
}

// Database failures become the error value, as everywhere at this boundary.
template <class F>
Result<IngestStats> catching_all(F&& f) {
  try {
    return f();
  } catch (const SQLite::Exception& e) {
    return fail(error::AppError::from(e));
  } catch (const std::exception& e) {
    return fail(error::AppError::database(e.what()));
  }
}

// Stores orders one by one, each in its own transaction, on a connection its caller
// holds locked for each call (and while the writer is made and given up).
class OrderWriter {
 public:
  OrderWriter(SQLite::Database& conn, std::int64_t account_id, bool auto_print)
      : s_(conn), account_id_(account_id), auto_print_(auto_print), demo_(is_demo_account(conn, account_id)) {}

  // Adds the order's outcome to `counts`. An order that fails for good is rolled back,
  // logged and counted as skipped; a failure that may pass is thrown after the rollback.
  void store(const RawOrder& o, IngestStats& counts) {
    SQLite::Database& conn = s_.conn;
    try {
      auto known = lookup_id(s_.find_order, account_id_, o.external_id);
      // The sync's overlap fetches orders again that did not change: nothing to write,
      // count or announce, and no transaction.
      if (known && is_unchanged(s_, *known, o)) return;
      conn.exec("BEGIN DEFERRED");
      try {
        if (known) {
          update_known(s_, *known, o);
          conn.exec("COMMIT");
          counts.updated_orders += 1;
          return;
        }
        IngestStats order_counts;
        insert_new(s_, account_id_, auto_print_, o, read_open_session(s_, demo_), order_counts);
        conn.exec("COMMIT");
        counts.new_orders += 1;
        counts.new_items += order_counts.new_items;
        counts.enqueued_labels += order_counts.enqueued_labels;
      } catch (...) {
        rollback(conn);
        throw;
      }
    } catch (const SQLite::Exception& e) {
      s_.clear_failures();
      if (!fails_for_good(e)) throw;
      logging::warn(kLog, text::cat("Bestellung ", o.external_id, " übersprungen: ", e.what()));
      counts.skipped_orders += 1;
    }
  }

 private:
  Statements s_;
  std::int64_t account_id_;
  bool auto_print_;
  bool demo_;
};

}  // namespace

IngestStats& IngestStats::operator+=(const IngestStats& other) {
  new_orders = saturated_add(new_orders, other.new_orders);
  new_items = saturated_add(new_items, other.new_items);
  updated_orders = saturated_add(updated_orders, other.updated_orders);
  enqueued_labels = saturated_add(enqueued_labels, other.enqueued_labels);
  skipped_orders = saturated_add(skipped_orders, other.skipped_orders);
  return *this;
}

std::optional<std::string> normalise_unit_price(const std::optional<std::string>& price) {
  if (!price) return std::nullopt;
  const std::string_view t = text::trim(*price);
  // from_chars takes no leading "+"; one is allowed, but not before another sign.
  const std::string_view number = t.starts_with('+') ? t.substr(1) : t;
  const bool second_sign = t.starts_with('+') && (number.starts_with('-') || number.starts_with('+'));
  auto value = second_sign ? std::nullopt : text::parse_f64(number);
  if (!value || !std::isfinite(*value)) return std::string(t);
  const double rounded = std::round(*value * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return std::string(t);
  return text::fixed(rounded, 2);
}

Result<IngestStats> ingest_orders(SQLite::Database& conn, std::int64_t account_id, bool auto_print,
                                  std::span<const platforms::RawOrder> orders) {
  IngestStats counts;
  if (orders.empty()) return counts;
  return catching_all([&]() -> Result<IngestStats> {
    OrderWriter writer(conn, account_id, auto_print);
    for (std::size_t index : oldest_first(orders)) writer.store(orders[index], counts);
    return counts;
  });
}

Result<IngestStats> store_orders(db::Db& db, std::int64_t account_id, bool auto_print,
                                 std::span<const platforms::RawOrder> orders, const StoreHooks& hooks) {
  IngestStats counts;
  if (orders.empty()) return counts;
  const std::vector<std::size_t> order = oldest_first(orders);
  std::unique_ptr<OrderWriter> writer;
  // The statements are prepared once and given up under the lock, as every use of them.
  struct Release {
    db::Db& db;
    std::unique_ptr<OrderWriter>& writer;
    ~Release() {
      if (!writer) return;
      auto guard = db.lock();
      writer.reset();
    }
  } release{db, writer};
  {
    auto guard = db.lock();
    auto made = catching_all([&]() -> Result<IngestStats> {
      writer = std::make_unique<OrderWriter>(guard.conn(), account_id, auto_print);
      return counts;
    });
    if (!made) return made;
  }
  for (std::size_t index : order) {
    if (hooks.before_order) hooks.before_order(orders[index]);
    auto guard = db.lock();
    auto stored = catching_all([&]() -> Result<IngestStats> {
      writer->store(orders[index], counts);
      return counts;
    });
    if (!stored) return stored;
  }
  return counts;
}

}  // namespace parvello::sync::ingest
