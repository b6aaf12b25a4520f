/*
 * Runs a recorded sync and turns its failure, or the lack of an account, into an error for the
 * page.
 */
#include "commands/ebay.hpp"

#include "sync/worker.hpp"

namespace parvello::commands::ebay {

Result<sync::ingest::IngestStats> sync_now(app::AppHandle& app) {
  auto run = sync::worker::run_sync_recorded(app);
  if (!run) return fail(std::move(run.error()));
  if (!*run) return fail_message(std::string(sync::worker::kNoAccountText));
  return **run;
}

}  // namespace parvello::commands::ebay
