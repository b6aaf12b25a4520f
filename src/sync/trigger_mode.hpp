#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

// How new orders are noticed; stored as the setting "trigger_mode".
namespace parvello::sync::trigger {

enum class TriggerMode { Push, Poll, Batch, Manual };

// Exactly "push", "batch" or "manual" (case matters); anything else, or none, is poll.
TriggerMode parse(std::optional<std::string_view> stored);
std::string_view to_text(TriggerMode mode);
// Reads the setting on a locked connection; a database error counts as unset.
TriggerMode read(SQLite::Database& conn);

void to_json(Json& j, TriggerMode mode);

}  // namespace parvello::sync::trigger
