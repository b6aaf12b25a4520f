#pragma once
#include <SQLiteCpp/Database.h>

#include <filesystem>

#include "commands/packing_mode/packing_mode.hpp"

namespace parvello::commands::packing_mode {

// After a buyer is finished: creates, or creates and queues, the shipment's delivery
// note as the print settings ask. Failures land in the result; the shipment stays.
void add_delivery_note(const std::filesystem::path& data_dir, SQLite::Database& conn, FinishResult& result);

}  // namespace parvello::commands::packing_mode
