/*
 * Runs the packing table: scanned codes mark order items as packed, items can be packed or
 * deferred by hand, and finishing a buyer turns the packed items into a shipment. pack_scan
 * classifies the code and passes it to scan_locked, which finds the item, checks it against the
 * chosen session and buyer, and writes only if it fits. pack_finish does its writes in one
 * transaction and adds the delivery note afterwards. The public functions taking a Db or the app
 * lock the database themselves, while helpers taking a connection rely on the caller's lock.
 */
#include "commands/packing_mode/packing_mode.hpp"

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <limits>
#include <unordered_set>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/documents/documents.hpp"
#include "commands/packing_mode/delivery_note.hpp"
#include "db/columns.hpp"
#include "sync/time.hpp"
#include "util/sequence_text.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::packing_mode {
namespace {

using db::bind_opt;

std::string now_text() { return sync::to_db_time(std::chrono::system_clock::now()); }

// A code's digits as the number they stand for; none when they exceed 64 bits.
std::optional<std::int64_t> code_value(std::string_view digits) {
  std::uint64_t v = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : digits) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > kMax) return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

// Empty text is refused, so a blank scan or a lone "#" ends as an unknown code and not as number
// 0.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Shared start of the item queries; callers append their WHERE clause. read_item reads these
// columns by position, so the two must change together.
constexpr const char* kItemColumns =
    "SELECT oi.id, oi.sequence_no, oi.title, o.buyer_id, b.external_id, o.session_id, oi.packed_at "
    "FROM order_items oi JOIN orders o ON o.id = oi.order_id JOIN buyers b ON b.id = o.buyer_id ";

std::optional<ScannedItem> read_item(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  ScannedItem item;
  item.id = q.getColumn(0).getInt64();
  item.sequence_no = db::opt_i64(q.getColumn(1));
  item.title = q.getColumn(2).getString();
  item.buyer_id = q.getColumn(3).getInt64();
  item.buyer_username = q.getColumn(4).getString();
  item.session_id = db::opt_i64(q.getColumn(5));
  item.packed_at = db::opt_text(q.getColumn(6));
  return item;
}

// The selected buyer's item first, then the newest session; items without a session last.
std::optional<ScannedItem> find_by_sequence(SQLite::Database& conn, std::int64_t seq,
                                            std::optional<std::int64_t> session_id,
                                            std::optional<std::int64_t> buyer_id) {
  // Suppose number 12 exists in sessions 3 and 5 and no session is chosen. Without a buyer the
  // item of session 5 wins; if the chosen buyer owns the one in session 3, that one wins.
  // Preferring the buyer avoids a false wrong-customer stop when numbers repeat across sessions.
  SQLite::Statement q(conn, text::cat(kItemColumns,
                                      "WHERE oi.sequence_no = ?1 AND (?2 IS NULL OR o.session_id = ?2) "
                                      "ORDER BY (?3 IS NOT NULL AND o.buyer_id = ?3) DESC, o.session_id IS NULL, "
                                      "o.session_id DESC, oi.id LIMIT 1"));
  q.bind(1, seq);
  bind_opt(q, 2, session_id);
  bind_opt(q, 3, buyer_id);
  return read_item(q);
}

std::optional<ScannedItem> find_by_id(SQLite::Database& conn, std::int64_t id) {
  SQLite::Statement q(conn, text::cat(kItemColumns, "WHERE oi.id = ?1"));
  q.bind(1, id);
  return read_item(q);
}

std::string session_name(SQLite::Database& conn, std::optional<std::int64_t> session_id) {
  if (session_id) {
    SQLite::Statement q(conn, "SELECT title FROM sessions WHERE id = ?1");
    q.bind(1, *session_id);
    if (q.executeStep()) return q.getColumn(0).getString();
  }
  // Stands in when the item has no session or the session row is gone, so the message still reads
  // as a sentence.
  return "einem anderen Stream";
}

Result<std::optional<Progress>> progress_of(SQLite::Database& conn, std::optional<std::int64_t> session_id,
                                            std::optional<std::int64_t> buyer_id) {
  // No buyer is a valid state and gives an empty progress, not an error.
  if (!buyer_id) return std::optional<Progress>{};
  auto p = progress(conn, session_id, *buyer_id);
  if (!p) return fail(p.error());
  return std::optional<Progress>(*p);
}

// An unknown code is an ordinary scan result, not a failure, and still carries the chosen buyer's
// progress.
Result<ScanResult> unknown_code(SQLite::Database& conn, std::optional<std::int64_t> session_id,
                                std::optional<std::int64_t> buyer_id, std::string_view trimmed) {
  ScanResult r;
  r.status = ScanStatus::Unknown;
  r.message = text::cat("Unbekannter Code „", trimmed, "“ — kein Artikel mit dieser Nummer.");
  auto p = progress_of(conn, session_id, buyer_id);
  if (!p) return fail(p.error());
  r.progress = *p;
  return r;
}

Result<ScanResult> scan_locked(SQLite::Database& conn, std::optional<std::int64_t> session_id,
                               std::optional<std::int64_t> buyer_id, std::string_view trimmed, std::int64_t value,
                               bool by_sequence) {
  // The sequence search already filters by session, but the id search ignores session and buyer.
  // The session check below therefore matters for id codes.
  auto found = by_sequence ? find_by_sequence(conn, value, session_id, buyer_id) : find_by_id(conn, value);
  if (!found) return unknown_code(conn, session_id, buyer_id, trimmed);
  ScanResult r;
  ScannedItem& item = *found;
  const std::string seq = seq_text(item.sequence_no);
  // If no buyer is chosen, the progress shown is that of the item's owner. The two mismatch
  // branches switch back to the chosen buyer.
  std::optional<std::int64_t> progress_buyer = item.buyer_id;
  // The order of the checks decides which message appears: session, then customer, then already
  // packed. An item without a session also counts as a mismatch when a session is chosen.
  if (session_id && item.session_id != session_id) {
    r.status = ScanStatus::WrongSession;
    r.message = text::cat(seq, " gehört zu „", session_name(conn, item.session_id),
                          "“ — oben rechts den Stream wechseln (oder „Alle Streams“).");
    progress_buyer = buyer_id;
  } else if (buyer_id && item.buyer_id != *buyer_id) {
    r.status = ScanStatus::WrongCustomer;
    r.message = text::cat("STOPP — ", seq, " gehört zu ", item.buyer_username, ", nicht zu diesem Kunden!");
    progress_buyer = buyer_id;
  } else if (item.packed_at) {
    r.status = ScanStatus::AlreadyPacked;
    r.message = text::cat(seq, " ist bereits gepackt.");
  } else {
    const std::string now = now_text();
    // Clearing deferred_at in the same statement keeps an item from being packed and deferred at
    // once.
    SQLite::Statement up(conn, "UPDATE order_items SET packed_at = ?1, deferred_at = NULL WHERE id = ?2");
    up.bind(1, now);
    up.bind(2, item.id);
    up.exec();
    item.packed_at = now;
    r.status = ScanStatus::Ok;
    r.message = text::cat(seq, " gepackt — ", item.title);
  }
  // Read after the update, so a successful scan is already included in the figures.
  auto p = progress_of(conn, session_id, progress_buyer);
  if (!p) return fail(p.error());
  r.progress = *p;
  r.item = std::move(item);
  return r;
}

// The two statements number their parameters differently: set_sql takes the time as ?1 and the
// item id as ?2, clear_sql takes only the id as ?1. An id that matches no row changes nothing and
// still returns success.
Status run_update(db::Db& db, std::int64_t item_id, const char* set_sql, const char* clear_sql, bool set) {
  auto g = db.lock();
  return db::catching([&]() -> Status {
    SQLite::Statement q(g.conn(), set ? set_sql : clear_sql);
    if (set) {
      q.bind(1, now_text());
      q.bind(2, item_id);
    } else {
      q.bind(1, item_id);
    }
    q.exec();
    return {};
  });
}

struct Picked {
  std::int64_t item_id;
  std::int64_t order_id;
};

}  // namespace

void to_json(Json& j, ScanStatus s) {
  switch (s) {
    case ScanStatus::Ok:
      j = "ok";
      return;
    case ScanStatus::AlreadyPacked:
      j = "already_packed";
      return;
    case ScanStatus::WrongCustomer:
      j = "wrong_customer";
      return;
    case ScanStatus::WrongSession:
      j = "wrong_session";
      return;
    case ScanStatus::Unknown:
      j = "unknown";
      return;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  j = "unknown";
}

std::string seq_text(std::optional<std::int64_t> sequence_no) { return text::sequence_text(sequence_no); }

Result<Progress> progress(SQLite::Database& conn, std::optional<std::int64_t> session_id, std::int64_t buyer_id) {
  return db::catching([&]() -> Result<Progress> {
    // Each comparison yields 0 or 1, so the sums count rows. An item that is packed is not counted
    // as deferred, so the two never add up to more than the total. IS NOT keeps orders whose
    // payment status is null.
    SQLite::Statement q(conn,
                        "SELECT count(*), sum(oi.packed_at IS NOT NULL), "
                        "sum(oi.packed_at IS NULL AND oi.deferred_at IS NOT NULL) "
                        "FROM order_items oi JOIN orders o ON o.id = oi.order_id "
                        "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) "
                        "AND o.payment_status IS NOT 'cancelled'");
    q.bind(1, buyer_id);
    bind_opt(q, 2, session_id);
    Progress p;
    if (q.executeStep()) {
      p.total = q.getColumn(0).getInt64();
      // SUM over no rows is null, unlike COUNT, so a buyer without items needs this to get 0.
      p.packed = q.getColumn(1).isNull() ? 0 : q.getColumn(1).getInt64();
      p.deferred = q.getColumn(2).isNull() ? 0 : q.getColumn(2).getInt64();
    }
    return p;
  });
}

Result<ScanResult> pack_scan(db::Db& db, std::optional<std::int64_t> session_id, std::optional<std::int64_t> buyer_id,
                             const std::string& code) {
  const std::string_view trimmed = unicode::trim(code);
  std::string_view digits = trimmed;
  while (digits.starts_with('#')) digits.remove_prefix(1);
  // Stays empty for text that is not a number. Such a code still goes through the lock below,
  // because its answer includes progress from the database.
  std::optional<std::int64_t> value;
  if (all_digits(digits)) {
    value = code_value(digits);
    if (!value) return fail_message("Code ist keine gültige Nummer.");
  }
  auto g = db.lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<ScanResult> {
    if (!value) return unknown_code(conn, session_id, buyer_id, trimmed);
    // Length is counted with leading zeros: "12" and "#00000012" mean sequence number 12, while
    // "00000012" has eight digits and no "#", so it means item id 12.
    const bool by_sequence = digits.size() < 8 || trimmed.starts_with('#');
    return scan_locked(conn, session_id, buyer_id, trimmed, *value, by_sequence);
  });
}

// Packing ends a deferral, but unpacking leaves deferred_at as it is.
Status pack_set_packed(db::Db& db, std::int64_t item_id, bool packed) {
  return run_update(db, item_id, "UPDATE order_items SET packed_at = ?1, deferred_at = NULL WHERE id = ?2",
                    "UPDATE order_items SET packed_at = NULL WHERE id = ?1", packed);
}

// The mirror image: deferring unpacks the item, and lifting the deferral does not pack it again.
Status pack_set_deferred(db::Db& db, std::int64_t item_id, bool deferred) {
  return run_update(db, item_id, "UPDATE order_items SET deferred_at = ?1, packed_at = NULL WHERE id = ?2",
                    "UPDATE order_items SET deferred_at = NULL WHERE id = ?1", deferred);
}

Result<Progress> pack_progress(db::Db& db, std::optional<std::int64_t> session_id, std::int64_t buyer_id) {
  auto g = db.lock();
  return progress(g.conn(), session_id, buyer_id);
}

Result<FinishResult> pack_finish(app::AppHandle& app, std::optional<std::int64_t> session_id, std::int64_t buyer_id,
                                 std::optional<double> weight_kg) {
  // Checked before anything is written, because the delivery note needs this folder once the
  // shipment is committed.
  const std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  // Held until the function returns, as the delivery note works on the same connection.
  auto g = app.db().lock();
  auto& conn = g.conn();
  FinishResult result;
  auto committed = db::transaction(conn, [&]() -> Status {
    // Items that already belong to a shipment are left out, so finishing the same buyer twice does
    // not ship them again; the second call ends with the message below.
    SQLite::Statement pick(conn,
                           "SELECT oi.id, oi.order_id FROM order_items oi JOIN orders o ON o.id = oi.order_id "
                           "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) "
                           "AND oi.packed_at IS NOT NULL AND oi.deferred_at IS NULL AND oi.shipment_id IS NULL "
                           "AND o.payment_status IS NOT 'cancelled'");
    pick.bind(1, buyer_id);
    bind_opt(pick, 2, session_id);
    // Collected up front because linking the items changes shipment_id, which the query filters
    // on.
    std::vector<Picked> picked;
    while (pick.executeStep()) picked.push_back({pick.getColumn(0).getInt64(), pick.getColumn(1).getInt64()});
    if (picked.empty()) return fail_message("Keine gepackten Positionen ohne Sendung — erst scannen oder abhaken.");

    SQLite::Statement ship(
        conn, "INSERT INTO shipments (buyer_id, session_id, weight_kg, status) VALUES (?1, ?2, ?3, 'draft')");
    ship.bind(1, buyer_id);
    bind_opt(ship, 2, session_id);
    // A bind with only an index stores null, so a missing weight stays distinct from 0.
    if (weight_kg)
      ship.bind(3, *weight_kg);
    else
      ship.bind(3);
    ship.exec();
    // Read directly after the insert, since another insert on this connection would replace the
    // value.
    result.shipment_id = conn.getLastInsertRowid();

    SQLite::Statement link(conn, "UPDATE order_items SET shipment_id = ?1 WHERE id = ?2");
    for (const auto& p : picked) {
      // SQLite refuses new bindings on a statement that has run and not been reset.
      link.reset();
      link.bind(1, result.shipment_id);
      link.bind(2, p.item_id);
      link.exec();
    }
    result.items = static_cast<std::int64_t>(picked.size());

    // An order moves on only when none of its items is unpacked, so a deferred item holds it back.
    // Orders with a status other than these two keep it.
    SQLite::Statement complete(conn,
                               "UPDATE orders SET status = 'packed' WHERE id = ?1 AND status IN ('new', 'printed') "
                               "AND NOT EXISTS (SELECT 1 FROM order_items WHERE order_id = ?1 AND packed_at IS NULL)");
    std::unordered_set<std::int64_t> seen;
    for (const auto& p : picked) {
      // Several items can share an order, which needs only one update. For orders 7, 7 and 9,
      // where 9 still has an unpacked item, the statement runs twice and orders_packed becomes 1,
      // because exec returns the rows changed.
      if (!seen.insert(p.order_id).second) continue;
      complete.reset();
      complete.bind(1, p.order_id);
      result.orders_packed += complete.exec();
    }
    return {};
  });
  // On failure the partly filled result is dropped and only the error is returned.
  if (!committed) return fail(committed.error());

  // The shipment stands; what follows is reported inside the result, never undoes it.
  add_delivery_note(data_dir, conn, result);
  return result;
}

}  // namespace parvello::commands::packing_mode
