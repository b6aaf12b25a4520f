/*
 * Creates the delivery note for a finished shipment when the stored setting asks for one. The mode
 * is read first, and the note's number or the error text is written into the caller's result.
 */
#include "commands/packing_delivery_note.hpp"

#include "commands/documents.hpp"
#include "db/settings.hpp"

namespace parvello::commands::packing_mode {
namespace {

enum class NoteMode { Off, Create, Print };

NoteMode delivery_note_mode(SQLite::Database& conn) {
  auto stored = db::settings::read(conn, "delivery_note_auto");
  // Either level being empty means Off, as does a text other than the two below.
  if (!stored || !*stored) return NoteMode::Off;
  if (**stored == "create") return NoteMode::Create;
  if (**stored == "print") return NoteMode::Print;
  return NoteMode::Off;
}

}  // namespace

void add_delivery_note(const std::filesystem::path& data_dir, SQLite::Database& conn, FinishResult& result) {
  const NoteMode mode = delivery_note_mode(conn);
  if (mode == NoteMode::Off) return;
  auto note = documents::create_document_in(data_dir, conn, documents::DocumentKind::DeliveryNote, result.shipment_id,
                                            std::nullopt, std::nullopt);
  if (!note) {
    result.delivery_note_error = note.error().text();
    return;
  }
  // Set before the mode is looked at again, so the number is reported in both modes.
  result.delivery_note = note->number;
  if (mode != NoteMode::Print) return;
  result.delivery_note_error = "Druckwarteschlange noch nicht verfügbar.";
}

}  // namespace parvello::commands::packing_mode
