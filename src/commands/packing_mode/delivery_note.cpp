/*
 * Creates a finished shipment's delivery note and, in "print" mode, puts it in the print queue.
 * Each step runs only if the one before succeeded, and the outcome is written into the caller's
 * result.
 */
#include "commands/packing_mode/delivery_note.hpp"

#include "commands/documents/documents.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"

namespace parvello::commands::packing_mode {

void add_delivery_note(const std::filesystem::path& data_dir, SQLite::Database& conn, FinishResult& result) {
  // Only these exact texts ask for a note; everything else is "off".
  const std::string mode = printing::PrintSettings::load(conn).delivery_note_auto;
  if (mode != "create" && mode != "print") return;
  auto note = documents::create_document_in(data_dir, conn, documents::DocumentKind::DeliveryNote, result.shipment_id,
                                            std::nullopt, std::nullopt);
  if (!note) {
    result.delivery_note_error = note.error().text();
    return;
  }
  // Stored before queueing, so if queueing fails the result carries both the note's number and the
  // error.
  result.delivery_note = note->number;
  if (mode != "print") return;
  auto job = printing::queue::enqueue_delivery_note(conn, note->id, note->path);
  if (!job) {
    result.delivery_note_error = job.error().text();
    return;
  }
  result.delivery_note_queued = true;
}

}  // namespace parvello::commands::packing_mode
