/*
 * Declares the calls for packing one buyer's items and the records they answer with, each record
 * convertible to JSON. pack_scan starts from a scanned code and reports what became of it, while
 * pack_set_packed and pack_set_deferred start from a known item id and return only success or an
 * error. progress needs a connection that is locked already; pack_progress takes the Db itself.
 */
#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

namespace parvello::app {
// A forward declaration is enough, since pack_finish takes the handle by reference; includers are
// spared the application header.
class AppHandle;
}

// The packing table: scanning or ticking a buyer's items, marking items that come
// later, and finishing the packed items into a draft shipment.
namespace parvello::commands::packing_mode {

// The outcome of the scan itself. A call that fails travels apart from it, in the error side of
// Result<ScanResult>.
enum class ScanStatus { Ok, AlreadyPacked, WrongCustomer, WrongSession, Unknown };
void to_json(Json& j, ScanStatus s);

struct ScannedItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t buyer_id = 0;
  std::string buyer_username;
  std::optional<std::int64_t> session_id;
  std::optional<std::string> packed_at;
};
// The macro works from this list of names, so a new field has to be added here as well.
PARVELLO_RECORD(ScannedItem, id, sequence_no, title, buyer_id, buyer_username, session_id, packed_at)

struct Progress {
  std::int64_t packed = 0;
  std::int64_t deferred = 0;
  std::int64_t total = 0;
};
PARVELLO_RECORD(Progress, packed, deferred, total)

struct ScanResult {
  // Starts as Unknown, so a result that is returned unfilled cannot read as a packed item.
  ScanStatus status = ScanStatus::Unknown;
  std::string message;
  std::optional<ScannedItem> item;
  std::optional<Progress> progress;
};
PARVELLO_RECORD(ScanResult, status, message, item, progress)

struct FinishResult {
  std::int64_t shipment_id = 0;
  std::int64_t items = 0;
  std::int64_t orders_packed = 0;
  std::optional<std::string> delivery_note;
  bool delivery_note_queued = false;
  std::optional<std::string> delivery_note_error;
};
PARVELLO_RECORD(FinishResult, shipment_id, items, orders_packed, delivery_note, delivery_note_queued,
                delivery_note_error)

// "#007", "#123", "#1234"; "#---" without a number.
std::string seq_text(std::optional<std::int64_t> sequence_no);

// One buyer's counts over the orders that are not cancelled; the caller holds the lock.
Result<Progress> progress(SQLite::Database& conn, std::optional<std::int64_t> session_id, std::int64_t buyer_id);

Result<ScanResult> pack_scan(db::Db& db, std::optional<std::int64_t> session_id, std::optional<std::int64_t> buyer_id,
                             const std::string& code);
Status pack_set_packed(db::Db& db, std::int64_t item_id, bool packed);
Status pack_set_deferred(db::Db& db, std::int64_t item_id, bool deferred);
Result<Progress> pack_progress(db::Db& db, std::optional<std::int64_t> session_id, std::int64_t buyer_id);
Result<FinishResult> pack_finish(app::AppHandle& app, std::optional<std::int64_t> session_id, std::int64_t buyer_id,
                                 std::optional<double> weight_kg);

}  // namespace parvello::commands::packing_mode
