// Label files of shipments: buying the label, loading it again and queueing it for the
// label printer.
#include <SQLiteCpp/Statement.h>

#include <filesystem>

#include "commands/shipping_shipments.hpp"
#include "db/columns.hpp"
#include "printing/queue.hpp"

namespace parvello::commands::shipping {
namespace {
constexpr std::string_view kNoLabelFileText =
    "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.";
}  // namespace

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
