#include "printing/cups_follow.hpp"

#include <algorithm>

#include "app/app_handle.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "printing/job_destination.hpp"
#include "printing/job_records.hpp"
#include "util/text.hpp"

namespace parvello::printing::queue::follow {
namespace {

constexpr std::string_view kLog = "parvello_lib::printing::queue";
constexpr std::string_view kNoAnswer = "CUPS antwortet nicht";

// A job handed to CUPS (or being handed) whose outcome is still open.
struct OpenJob {
  Job job;
  std::string status;  // "sending" or "printing"
  std::optional<std::string> cups_job;
  std::optional<std::string> sent_at;
  std::optional<std::string> cups_state;
  std::optional<std::string> printer;  // the configured destination, none for the default
};

Result<std::vector<OpenJob>> open_jobs(SQLite::Database& conn) {
  return db::catching([&]() -> Result<std::vector<OpenJob>> {
    SQLite::Statement q(
        conn,
        "SELECT id, kind, ref_id, attempts, payload_path, status, cups_job, sent_at, cups_state, printer "
        "FROM print_jobs WHERE status IN ('sending', 'printing') ORDER BY id ASC");
    std::vector<OpenJob> out;
    while (q.executeStep())
      out.push_back({{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                      q.getColumn(3).getInt64(), db::opt_text(q.getColumn(4))},
                     q.getColumn(5).getString(),
                     db::opt_text(q.getColumn(6)),
                     db::opt_text(q.getColumn(7)),
                     db::opt_text(q.getColumn(8)),
                     db::opt_text(q.getColumn(9))});
    return out;
  });
}

const driver_macos::PrinterState* find_printer(
    const std::vector<std::pair<std::string, driver_macos::PrinterState>>& printers, std::string_view name) {
  for (const auto& [n, st] : printers)
    if (n == name) return &st;
  return nullptr;
}

std::optional<std::int64_t> number_of(const OpenJob& o) {
  return o.cups_job ? driver_macos::job_number(*o.cups_job) : std::nullopt;
}

std::int64_t epoch_seconds(sync::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool finished(const driver_macos::CupsJob& c) {
  return c.state == "completed" || c.state == "canceled" || c.state == "aborted";
}

// Records the lp answers that arrived since the last pass: an id puts the job at the
// printer (or is kept with a job settled meanwhile), a failure is a failed attempt.
Result<bool> take_lp_answers(SQLite::Database& conn, const Environment& env, std::vector<OpenJob>& open) {
  bool changed = false;
  for (auto& [id, answer] : env.memory->take_answers()) {
    auto it = std::find_if(open.begin(), open.end(), [id](const OpenJob& o) { return o.job.id == id; });
    const bool sending = it != open.end() && it->status == "sending";
    if (answer && !answer->empty()) {
      if (auto r = records::record_at_printer(conn, id, *answer); !r) return fail(r.error());
      if (sending) {
        it->status = "printing";
        it->cups_job = *answer;
        it->cups_state = "wartet auf den Drucker";
        changed = true;
      }
    } else if (!answer && sending) {
      // lp failed: CUPS has no job of it.
      auto gave_up = records::record_failure(conn, it->job, answer.error(), env.clock());
      if (!gave_up) return fail(gave_up.error());
      if (*gave_up) env.memory->failed_for_good(id, env.clock());
      open.erase(it);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::string waiting_text(const driver_macos::CupsJob& job, const driver_macos::PrinterState* printer) {
  if (printer != nullptr && !printer->enabled) return "Drucker pausiert";
  if (job.state == "pending-held") return "von CUPS angehalten — wartet auf Freigabe";
  if (job.state == "processing-stopped") return "Drucker pausiert";
  if (job.state == "processing") return "wird gedruckt";
  return "wartet auf den Drucker";
}

std::string stopped_text(const driver_macos::CupsJob& job) {
  const std::string what = job.state == "aborted" ? "wegen eines Druckerfehlers abgebrochen" : "storniert";
  std::string text = text::cat("Druckauftrag ", job.id, " wurde in CUPS ", what, ", nicht gedruckt");
  if (!job.reasons.empty() && job.reasons != "none" && job.reasons != "processing-to-stop-point")
    text += text::cat(" (", job.reasons, ")");
  return text + ".";
}

std::pair<Lookup, const driver_macos::CupsJob*> look_up(const std::vector<driver_macos::CupsJob>& listed,
                                                        const Unnumbered& job, std::string_view tag,
                                                        const std::function<bool(const std::string&)>& recorded) {
  const driver_macos::CupsJob* titled = nullptr;
  for (const auto& c : listed)
    if (title_matches(c.title, job.job_id, tag)) titled = &c;  // the newest of that title wins
  if (titled != nullptr) return {Lookup::found, titled};
  for (const auto& c : listed) {
    // A named job is another's; an unnamed one may be ours unless CUPS took it before
    // it was sent, on another printer, or another print job holds it.
    if (!c.title.empty()) continue;
    if (c.created != 0 && c.created + 1 < job.sent) continue;
    if (job.printer && !c.printer.empty() && c.printer != *job.printer) continue;
    if (!c.printer.empty() && recorded(text::cat(c.printer, "-", c.id))) continue;
    return {Lookup::unsure, nullptr};
  }
  return {Lookup::absent, nullptr};
}

Result<bool> follow_jobs(app::AppHandle& app, const Environment& env, const std::string& tag) {
  std::vector<OpenJob> open;
  bool changed = false;
  {
    auto g = app.db().lock();
    auto r = open_jobs(g.conn());
    if (!r) return fail(r.error());
    open = std::move(*r);
    auto taken = take_lp_answers(g.conn(), env, open);
    if (!taken) return fail(taken.error());
    changed = *taken;
  }
  // Jobs whose lp still runs in this run wait for its answer.
  std::erase_if(open, [&](const OpenJob& o) { return !number_of(o) && env.memory->lp_running(o.job.id); });
  if (open.empty() || !env.printer.jobs) return changed;

  // Jobs known by number need only the jobs from the oldest of them on; one without its
  // number needs them all (a rare case: lp's answer lost with a restart).
  std::optional<std::int64_t> first;
  bool all = false;
  for (const auto& o : open) {
    if (auto n = number_of(o))
      first = first ? std::min(*first, *n) : *n;
    else
      all = true;
  }
  auto listed = !all && first && env.printer.jobs_from ? env.printer.jobs_from(*first) : env.printer.jobs();
  if (!listed) {
    // The scheduler does not answer: the jobs stay open and say so.
    auto g = app.db().lock();
    for (const auto& o : open)
      if (o.status == "printing" && o.cups_state != kNoAnswer) {
        if (auto r = records::set_cups_state(g.conn(), o.job.id, std::string(kNoAnswer)); !r) return fail(r.error());
        changed = true;
      }
    return changed;
  }

  // Each open job's CUPS job: by its number, else by its title.
  std::vector<const driver_macos::CupsJob*> found(open.size(), nullptr);
  bool waiting = false;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& o = open[i];
    const auto number = number_of(o);
    for (const auto& c : *listed) {
      // By its number, a job whose name CUPS has dropped since (finished, unloaded) is ours.
      if (number && c.id == *number && (c.title.empty() || title_matches(c.title, o.job.id, tag))) found[i] = &c;
      if (!number && title_matches(c.title, o.job.id, tag)) found[i] = &c;  // the newest of that title wins
    }
    if (found[i] != nullptr && !finished(*found[i])) waiting = true;
  }
  std::vector<std::pair<std::string, driver_macos::PrinterState>> printers;
  if (waiting && env.printer.printers)
    if (auto p = env.printer.printers()) printers = std::move(*p);

  const auto now = env.clock();
  auto g = app.db().lock();
  auto& conn = g.conn();
  std::optional<error::AppError> db_error;
  const auto recorded = [&](const std::string& cups_job) {
    auto r = records::cups_job_recorded(conn, cups_job);
    if (!r) db_error = r.error();
    return r.value_or(true);
  };
  std::vector<std::optional<Lookup>> unnumbered(open.size());
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& o = open[i];
    if (found[i] != nullptr || number_of(o)) continue;
    const auto sent = o.sent_at ? sync::from_db_time(*o.sent_at) : std::nullopt;
    unnumbered[i] = look_up(*listed, {o.job.id, sent ? epoch_seconds(*sent) : 0, o.printer}, tag, recorded).first;
    if (db_error) return fail(*db_error);
  }

  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& o = open[i];
    if (found[i] == nullptr && unnumbered[i]) {
      // Sent without a known CUPS id. An lp of an earlier run may still be handing it over
      // until lp's time limit has surely passed.
      const auto sent = o.sent_at ? sync::from_db_time(*o.sent_at) : std::nullopt;
      if (!env.memory->lp_ended_without_id(o.job.id) && sent && now - *sent < env.sending_settled) continue;
      if (*unnumbered[i] == Lookup::absent) {
        auto gave_up = records::record_failure(
            conn, o.job, error::AppError::message("Der Druckauftrag hat CUPS nicht erreicht (lp ohne Antwort)"), now);
        if (!gave_up) return fail(gave_up.error());
        if (*gave_up) env.memory->failed_for_good(o.job.id, now);
      } else if (auto r = records::record_maybe_printed(conn, o.job); !r) {
        return fail(r.error());
      }
      env.memory->settled(o.job.id);
      changed = true;
      continue;
    }
    Status r;
    if (found[i] == nullptr) {
      // CUPS lists every job from the oldest followed one on unless its job history is
      // off; a job it no longer lists has left the queue, and sending it again would print
      // it twice.
      logging::info(kLog, text::cat("Druckqueue: Auftrag ", o.job.id, " nicht mehr in CUPS gelistet, als gedruckt"));
      r = records::record_success(conn, o.job, sync::to_db_time(now));
      changed = true;
      if (!r) return fail(r.error());
      continue;
    }
    const auto& job = *found[i];
    if (o.status == "sending") {
      if (auto rr = records::record_at_printer(conn, o.job.id, text::cat(job.printer, "-", job.id)); !rr)
        return fail(rr.error());
      env.memory->settled(o.job.id);
      changed = true;
    }
    if (job.state == "completed") {
      r = records::record_success(conn, o.job, sync::to_db_time(now));
      changed = true;
    } else if (job.state == "canceled" || job.state == "aborted") {
      auto gave_up = records::record_failure(conn, o.job, error::AppError::message(stopped_text(job)), now);
      if (!gave_up) return fail(gave_up.error());
      if (*gave_up) env.memory->failed_for_good(o.job.id, now);
      changed = true;
    } else {
      const std::string text = waiting_text(job, find_printer(printers, job.printer));
      if (o.cups_state != text) {
        r = records::set_cups_state(conn, o.job.id, text);
        changed = true;
      }
    }
    if (!r) return fail(r.error());
  }
  return changed;
}

Result<bool> revive_refused(app::AppHandle& app, const Environment& env, const PrintSettings& s) {
  if (!s.auto_print_labels || !env.printer.printers) return false;
  const auto failed = env.memory->failed_jobs();
  if (failed.empty()) return false;
  std::vector<Job> refused;
  {
    auto g = app.db().lock();
    auto r = db::catching([&]() -> Result<std::vector<Job>> {
      // Still failed by the printer's refusal, nothing printed for it since, no later job.
      SQLite::Statement q(
          g.conn(),
          "SELECT j.id, j.kind, j.ref_id, j.attempts, j.payload_path FROM print_jobs j WHERE j.id = ?1 "
          "AND j.status = 'failed' AND (j.last_error LIKE 'PDF-Druck fehlgeschlagen:%' "
          "OR j.last_error LIKE 'ZPL-Direktdruck fehlgeschlagen:%') "
          "AND NOT EXISTS (SELECT 1 FROM print_jobs l WHERE l.kind = j.kind AND l.ref_id = j.ref_id AND l.id > j.id) "
          "AND NOT (j.kind = 'item_label' AND EXISTS (SELECT 1 FROM order_items i WHERE i.id = j.ref_id "
          "AND i.printed_at >= ?2))");
      std::vector<Job> jobs;
      for (const auto& [id, at] : failed) {
        q.reset();
        q.bind(1, id);
        q.bind(2, sync::to_db_time(at));
        if (q.executeStep())
          jobs.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                          q.getColumn(3).getInt64(), db::opt_text(q.getColumn(4))});
        else
          env.memory->revived(id);  // settled otherwise: never a candidate again
      }
      return jobs;
    });
    if (!r) return fail(r.error());
    refused = std::move(*r);
  }
  if (refused.empty()) return false;
  auto printers = env.printer.printers();
  if (!printers) return false;
  auto g = app.db().lock();
  bool changed = false;
  for (const auto& job : refused) {
    const auto dest = destination(job, s);
    if (!dest) continue;  // the system default: its name is not known here
    const auto* st = find_printer(*printers, *dest);
    if (st == nullptr || !st->accepting || !st->enabled) continue;
    auto r = db::catching([&]() -> Status {
      SQLite::Statement q(g.conn(),
                          "UPDATE print_jobs SET status = 'pending', next_attempt_at = NULL, last_error = NULL "
                          "WHERE id = ?1 AND status = 'failed'");
      q.bind(1, job.id);
      q.exec();
      return {};
    });
    if (!r) return fail(r.error());
    env.memory->revived(job.id);
    logging::info(kLog, text::cat("Druckqueue: Auftrag ", job.id, " erneut eingereiht, Drucker nimmt wieder an"));
    changed = true;
  }
  return changed;
}

}  // namespace parvello::printing::queue::follow
