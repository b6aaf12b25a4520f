/*
 * Maps the trigger mode between its setting text, the enum and JSON. Poll is the fallback
 * throughout: read returns it for a failed or empty lookup, parse for unknown text.
 */
#include "sync/trigger_mode.hpp"

#include "db/settings.hpp"

namespace parvello::sync::trigger {

TriggerMode parse(std::optional<std::string_view> stored) {
  if (!stored) return TriggerMode::Poll;
  if (*stored == "push") return TriggerMode::Push;
  if (*stored == "batch") return TriggerMode::Batch;
  if (*stored == "manual") return TriggerMode::Manual;
  return TriggerMode::Poll;
}

std::string_view to_text(TriggerMode mode) {
  switch (mode) {
    case TriggerMode::Push:
      return "push";
    case TriggerMode::Poll:
      return "poll";
    case TriggerMode::Batch:
      return "batch";
    case TriggerMode::Manual:
      return "manual";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "poll";
}

TriggerMode read(SQLite::Database& conn) {
  auto value = db::settings::read(conn, "trigger_mode");
  if (!value || !*value) return TriggerMode::Poll;
  return parse(**value);
}

void to_json(Json& j, TriggerMode mode) { j = std::string(to_text(mode)); }

}  // namespace parvello::sync::trigger
