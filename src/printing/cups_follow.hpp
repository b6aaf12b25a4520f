#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "printing/driver_cups.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"

namespace parvello::app {
class AppHandle;
}

// Following the jobs handed to CUPS until CUPS has printed, cancelled or lost them, and
// sending refused jobs again once their printer takes jobs. A label must come out once:
// a job is sent again by itself only where CUPS certainly does not have it.
namespace parvello::printing::queue::follow {

// Completed jobs become done (their item printed), cancelled or aborted ones a failed
// attempt, waiting ones show why; lp answers that came late are recorded first. True
// when a job's state changed.
Result<bool> follow_jobs(app::AppHandle& app, const Environment& env, const std::string& tag);

// Where the seller asked for automatic printing: jobs that failed for good while this run
// watched their printer refuse them go out again once it accepts jobs and runs, unless
// the item (or shipment) was printed since or has a later job of that kind. A revived job
// keeps its attempts.
Result<bool> revive_refused(app::AppHandle& app, const Environment& env, const PrintSettings& s);

// Why a job CUPS still holds waits, in the seller's words.
std::string waiting_text(const driver_macos::CupsJob& job, const driver_macos::PrinterState* printer);
// The failure text of a job CUPS cancelled or aborted.
std::string stopped_text(const driver_macos::CupsJob& job);

// A job sent without a CUPS id, looked up in what CUPS lists.
struct Unnumbered {
  std::int64_t job_id = 0;
  std::int64_t sent = 0;               // seconds since 1970
  std::optional<std::string> printer;  // the destination, none for the default
};
enum class Lookup {
  found,   // by its title
  absent,  // no job of this user since it was sent can be it: safe to send again
  unsure,  // a job since then whose name CUPS cannot tell, or CUPS did not answer about it
};
struct LookedUp {
  Lookup how = Lookup::unsure;
  std::optional<driver_macos::CupsJob> job;  // when found
};
// recorded: whether another print job holds that CUPS job ("Etiketten-12"). ask: one job
// with the name CUPS keeps in its files (Printer::job); unset, a job listed without its
// name leaves the answer unsure. Neither is asked under the database lock.
LookedUp look_up(const std::vector<driver_macos::CupsJob>& listed, const Unnumbered& job, std::string_view tag,
                 const std::function<bool(const std::string&)>& recorded,
                 const std::function<Result<std::optional<driver_macos::CupsJob>>(std::int64_t)>& ask);

}  // namespace parvello::printing::queue::follow
