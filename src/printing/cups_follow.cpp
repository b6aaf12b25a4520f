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

// A job CUPS took this long before the send cannot be it: the times on both sides are the
// same machine's clock, read moments apart, and this leaves room for a clock step between.
constexpr std::int64_t kSentSlackSeconds = 60;
// Jobs listed without their name that one lookup asks about, one by one; beyond that the
// lookup is unsure.
constexpr int kMostJobsAsked = 50;

// What a pass does with an open job.
enum class Need {
  follow,    // known by its CUPS number
  probe,     // its lp runs long: taken as printed once CUPS holds a job of its title
  conclude,  // no lp of it runs any more: found in CUPS, certainly absent, or left to the seller
  wait,      // its lp runs, or an lp of the last run may just have ended
};

Need need_of(const OpenJob& o, const Environment& env, sync::TimePoint now) {
  if (number_of(o)) return Need::follow;
  if (env.memory->lp_running(o.job.id)) {
    const auto since = env.memory->lp_running_since(o.job.id);
    return since && now - *since >= env.lp_probe_after ? Need::probe : Need::wait;
  }
  if (env.memory->lp_ended_without_id(o.job.id)) return Need::conclude;
  // Sent by an earlier run.
  const auto sent = o.sent_at ? sync::from_db_time(*o.sent_at) : std::nullopt;
  return sent && now - *sent < env.sending_settled ? Need::wait : Need::conclude;
}

// Records the lp answers that arrived since the last pass: an id puts the job at the
// printer (or is kept with a job settled meanwhile), a failure is a failed attempt.
Result<bool> take_lp_answers(SQLite::Database& conn, const Environment& env, std::vector<OpenJob>& open) {
  bool changed = false;
  for (auto& [id, answer] : env.memory->take_answers(env.clock())) {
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
  // CUPS's reasons are keywords; the seller reads the known ones in German, the log has all.
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"job-canceled-by-user", "am Computer abgebrochen"},
      {"job-canceled-by-operator", "vom Administrator abgebrochen"},
      {"job-canceled-at-device", "am Drucker abgebrochen"},
      {"aborted-by-system", "vom Druckdienst abgebrochen"},
      {"job-aborted-by-system", "vom Druckdienst abgebrochen"},
      {"document-format-error", "Druckdaten nicht verarbeitbar"},
      {"document-unprintable-error", "Druckdaten nicht verarbeitbar"},
      {"printer-stopped", "Drucker angehalten"},
  };
  const std::string what = job.state == "aborted" ? "wegen eines Druckerfehlers abgebrochen" : "storniert";
  std::string text = text::cat("Druckauftrag ", job.id, " wurde in CUPS ", what, ", nicht gedruckt");
  std::string said;
  std::string_view rest = job.reasons;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto reason = text::trim(rest.substr(0, comma));
    for (const auto& [keyword, german] : kReasons)
      if (reason == keyword && said.find(german) == std::string::npos)
        said += text::cat(said.empty() ? "" : ", ", german);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  if (!job.reasons.empty() && job.reasons != "none")
    logging::info(kLog, text::cat("Druckqueue: CUPS-Auftrag ", job.id, " ", job.state, " (", job.reasons, ")"));
  if (!said.empty()) text += text::cat(" (", said, ")");
  return text + ".";
}

LookedUp look_up(const std::vector<driver_macos::CupsJob>& listed, const Unnumbered& job, std::string_view tag,
                 const std::function<bool(const std::string&)>& recorded,
                 const std::function<Result<std::optional<driver_macos::CupsJob>>(std::int64_t)>& ask) {
  const driver_macos::CupsJob* titled = nullptr;
  for (const auto& c : listed)
    if (title_matches(c.title, job.job_id, tag) && (titled == nullptr || c.id > titled->id)) titled = &c;
  if (titled != nullptr) return {Lookup::found, *titled};

  // Newest first: CUPS numbers jobs in the order it takes them, so once one came before the
  // send, every older one did too.
  std::vector<const driver_macos::CupsJob*> newest_first;
  for (const auto& c : listed) newest_first.push_back(&c);
  std::sort(newest_first.begin(), newest_first.end(), [](auto* a, auto* b) { return a->id > b->id; });
  const auto before_send = [&job](const driver_macos::CupsJob& c) {
    const auto taken = c.created != 0 ? c.created : c.completed;
    return taken != 0 && taken + kSentSlackSeconds < job.sent;
  };
  int asked = 0;
  for (const auto* c : newest_first) {
    if (before_send(*c)) break;
    // A named job is another's; an unnamed one may be ours unless it is on another printer
    // or another print job holds it.
    if (!c->title.empty()) continue;
    if (job.printer && !c->printer.empty() && c->printer != *job.printer) continue;
    if (!c->printer.empty() && recorded(text::cat(c->printer, "-", c->id))) continue;
    if (!ask || ++asked > kMostJobsAsked) return {Lookup::unsure, std::nullopt};
    auto full = ask(c->id);
    // Gone between the list and the question: it cannot be told any more.
    if (!full || !*full) return {Lookup::unsure, std::nullopt};
    if (title_matches((*full)->title, job.job_id, tag)) return {Lookup::found, std::move(**full)};
    if ((*full)->title.empty()) return {Lookup::unsure, std::nullopt};
    if (before_send(**full)) break;
  }
  return {Lookup::absent, std::nullopt};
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
  const auto now = env.clock();
  std::vector<Need> needs;
  for (const auto& o : open) needs.push_back(need_of(o, env, now));
  {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < open.size(); ++i)
      if (needs[i] != Need::wait) {
        if (kept != i) open[kept] = std::move(open[i]);
        needs[kept++] = needs[i];
      }
    open.resize(kept);
    needs.resize(kept);
  }
  if (open.empty() || !env.printer.jobs) return changed;

  // Jobs known by number need only the jobs from the oldest of them on; one without its
  // number needs them all (a rare case: lp killed, or its answer lost with a restart).
  std::optional<std::int64_t> first;
  bool all = false;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (auto n = number_of(open[i]))
      first = first ? std::min(*first, *n) : *n;
    else
      all = true;
  }
  auto listed = !all && first && env.printer.jobs_from ? env.printer.jobs_from(*first) : env.printer.jobs();
  if (!listed) {
    // The scheduler does not answer: jobs at the printer stay open and say so; a job lp
    // may have handed over cannot be told and is left to the seller.
    auto g = app.db().lock();
    for (std::size_t i = 0; i < open.size(); ++i) {
      const auto& o = open[i];
      if (needs[i] == Need::conclude) {
        if (auto r = records::record_maybe_printed(g.conn(), o.job); !r) return fail(r.error());
        env.memory->settled(o.job.id);
        changed = true;
      } else if (o.status == "printing" && o.cups_state != kNoAnswer) {
        if (auto r = records::set_cups_state(g.conn(), o.job.id, std::string(kNoAnswer)); !r) return fail(r.error());
        changed = true;
      }
    }
    return changed;
  }

  // Each open job's CUPS job: by its number, else by its title (asking CUPS for the names it
  // has dropped from its list), all without the database lock.
  std::optional<error::AppError> db_error;
  const auto recorded = [&](const std::string& cups_job) {
    auto g = app.db().lock();
    auto r = records::cups_job_recorded(g.conn(), cups_job);
    if (!r) db_error = r.error();
    return r.value_or(true);
  };
  std::vector<LookedUp> found(open.size());
  bool waiting = false;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& o = open[i];
    if (const auto number = number_of(o)) {
      for (const auto& c : *listed)
        // By its number, a job whose name CUPS has dropped since (finished, unloaded) is ours.
        if (c.id == *number && (c.title.empty() || title_matches(c.title, o.job.id, tag)))
          found[i] = {Lookup::found, c};
    } else {
      const auto sent = o.sent_at ? sync::from_db_time(*o.sent_at) : std::nullopt;
      const Unnumbered u{o.job.id, sent ? epoch_seconds(*sent) : 0, o.printer};
      // Also while its lp runs: CUPS may list a job it has finished without its name at once.
      found[i] = look_up(*listed, u, tag, recorded, env.printer.job);
      if (db_error) return fail(*db_error);
    }
    if (found[i].job && !finished(*found[i].job)) waiting = true;
  }
  std::vector<std::pair<std::string, driver_macos::PrinterState>> printers;
  if (waiting && env.printer.printers)
    if (auto p = env.printer.printers()) printers = std::move(*p);

  auto g = app.db().lock();
  auto& conn = g.conn();
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& o = open[i];
    Status r;
    if (!found[i].job) {
      if (needs[i] == Need::probe) continue;  // its lp answers yet
      if (needs[i] == Need::conclude) {
        if (found[i].how == Lookup::absent) {
          // A killed lp's request may reach the scheduler a moment after lp ended.
          const auto ended = env.memory->lp_ended_without_id(o.job.id);
          if (ended && now - *ended < env.hand_over_settle) continue;
          auto gave_up = records::record_failure(
              conn, o.job, error::AppError::message("Der Druckauftrag hat CUPS nicht erreicht (lp ohne Antwort)"), now);
          if (!gave_up) return fail(gave_up.error());
          if (*gave_up) env.memory->failed_for_good(o.job.id, now);
        } else if (auto rr = records::record_maybe_printed(conn, o.job); !rr) {
          return fail(rr.error());
        }
        env.memory->settled(o.job.id);
        changed = true;
        continue;
      }
      // CUPS lists every job from the oldest followed one on unless its job history is
      // off; a job it no longer lists has left the queue, and sending it again would print
      // it twice.
      logging::info(kLog, text::cat("Druckqueue: Auftrag ", o.job.id, " nicht mehr in CUPS gelistet, als gedruckt"));
      r = records::record_success(conn, o.job, sync::to_db_time(now));
      changed = true;
      if (!r) return fail(r.error());
      continue;
    }
    const auto& job = *found[i].job;
    if (!number_of(o)) {
      if (needs[i] == Need::probe)
        logging::info(kLog, text::cat("Druckqueue: Auftrag ", o.job.id, " in CUPS gefunden, während lp noch läuft"));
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
