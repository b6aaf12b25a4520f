#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "error/app_error.hpp"
#include "sync/ingest.hpp"

// Lets one sync run at a time, whoever starts it: the worker, the push listener or
// "sync_now". Overlapping runs would each hold a thread and a connection to eBay, and a
// stuck one would pile up more behind it.
namespace parvello::sync::worker {

using RunOutcome = Result<std::optional<ingest::IngestStats>>;

class SyncGate {
 public:
  // Runs `run` unless a run is under way; then nothing runs and the result is none.
  std::optional<RunOutcome> try_run(const std::function<RunOutcome()>& run);
  // Waits until no run is under way, then runs `run`.
  RunOutcome run_when_free(const std::function<RunOutcome()>& run);
  bool busy() const;

 private:
  RunOutcome run_marked(std::unique_lock<std::mutex>& lock, const std::function<RunOutcome()>& run);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool running_ = false;
};

}  // namespace parvello::sync::worker
