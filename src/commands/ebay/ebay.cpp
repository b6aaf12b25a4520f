#include "commands/ebay/ebay.hpp"

#include "sync/worker.hpp"

namespace parvello::commands::ebay {

Result<sync::ingest::IngestStats> sync_now(app::AppHandle& app) {
  // Never a second run beside one under way: a stuck one must not gather more behind it.
  auto attempt = sync::worker::try_sync_recorded(app, sync::system_clock());
  if (!attempt) return fail_message(std::string(sync::worker::kSyncBusyText));
  auto& run = *attempt;
  if (!run) return fail(std::move(run.error()));
  if (!*run) return fail_message(std::string(sync::worker::kNoAccountText));
  return **run;
}

}  // namespace parvello::commands::ebay
