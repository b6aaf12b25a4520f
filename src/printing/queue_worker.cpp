// The print-queue worker: one pass prints up to ten due jobs without holding the
// database lock while it renders or runs the printer tools.
#include <sqlite3.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/app_handle.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "printing/cups_follow.hpp"
#include "printing/driver_cups.hpp"
#include "printing/job_destination.hpp"
#include "printing/job_records.hpp"
#include "printing/label.hpp"
#include "printing/media_fit.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "printing/zpl_resolution.hpp"
#include "runtime/runtime.hpp"
#include "shipping/in_flight.hpp"
#include "util/durable_file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::queue {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "parvello_lib::printing::queue";

// What one job hands to CUPS.
struct Submission {
  std::string file;  // the printed file, recorded with the job
  bool raw = false;  // ZPL, unchanged
  std::optional<std::string> printer;
  std::string media;  // PDF only
  std::string name;   // the title's first part ("Verkaufsetikett", "Versandlabel", …)
  driver_macos::Scaling scaling = driver_macos::Scaling::none;
};

// The settings key of the tag that makes this database's CUPS job titles its own.
constexpr std::string_view kTagKey = "print_job_tag";

// Wakes the worker when a producer commits rows into print_jobs. SQLite's hooks run on
// the producer's thread while it holds the Db lock; the worker, once woken, waits for
// that lock, so it reads the jobs only after the producer has finished.
class NewJobBell {
 public:
  // Installs the hooks on the connection; the caller holds the Db lock.
  void install(SQLite::Database& conn) {
    sqlite3* h = conn.getHandle();
    sqlite3_update_hook(h, &NewJobBell::on_change, this);
    sqlite3_commit_hook(h, &NewJobBell::on_commit, this);
    sqlite3_rollback_hook(h, &NewJobBell::on_rollback, this);
  }
  static void uninstall(SQLite::Database& conn) {
    sqlite3* h = conn.getHandle();
    sqlite3_update_hook(h, nullptr, nullptr);
    sqlite3_commit_hook(h, nullptr, nullptr);
    sqlite3_rollback_hook(h, nullptr, nullptr);
  }

  // Waits until a new job was committed, the timeout passed or a stop is requested.
  void wait(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, stop, timeout, [this] { return rung_; });
    rung_ = false;
  }
  void ring() {
    {
      std::lock_guard lock(mutex_);
      rung_ = true;
    }
    cv_.notify_all();
  }

 private:
  static void on_change(void* self, int op, const char*, const char* table, sqlite3_int64) {
    if (op == SQLITE_INSERT && std::strcmp(table, "print_jobs") == 0) static_cast<NewJobBell*>(self)->inserted_ = true;
  }
  static int on_commit(void* self) {
    auto* bell = static_cast<NewJobBell*>(self);
    if (bell->inserted_) {
      bell->inserted_ = false;
      bell->ring();
    }
    return 0;  // never vetoes the commit
  }
  static void on_rollback(void* self) { static_cast<NewJobBell*>(self)->inserted_ = false; }

  bool inserted_ = false;  // only touched under the Db lock
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool rung_ = false;
};

std::optional<std::string> opt_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}

// The batch gate: in "batch" mode a pass prints only once per batch interval.
bool batch_gate_open(SQLite::Database& conn, sync::TimePoint now) {
  if (get(conn, "trigger_mode") != "batch") return true;
  std::int64_t minutes = 5;
  if (auto v = get(conn, "batch_interval_min")) {
    std::string_view s = *v;
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    minutes = text::parse_i64(s).value_or(5);
  }
  if (auto last_text = get(conn, "print_last_batch_flush")) {
    if (auto last = sync::from_db_time(*last_text)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
      // Minutes beyond any time span are held at the limits instead of overflowing.
      std::int64_t interval = 0;
      if (__builtin_mul_overflow(minutes, std::int64_t{60}, &interval))
        interval = minutes < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      if (elapsed < interval) return false;
    }
  }
  (void)put(conn, "print_last_batch_flush", sync::to_db_time(now));
  return true;
}

Result<std::vector<Job>> due_jobs(SQLite::Database& conn, const std::string& now) {
  return db::catching([&]() -> Result<std::vector<Job>> {
    SQLite::Statement q(conn,
                        "SELECT id, kind, ref_id, attempts, payload_path FROM print_jobs "
                        "WHERE status = 'pending' AND (next_attempt_at IS NULL OR next_attempt_at <= ?1) "
                        "ORDER BY id ASC LIMIT ?2");
    q.bind(1, now);
    q.bind(2, kJobsPerPass);
    std::vector<Job> jobs;
    while (q.executeStep())
      jobs.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                      q.getColumn(3).getInt64(), opt_text(q.getColumn(4))});
    return jobs;
  });
}

Result<label::ItemLabel> load_item_label(SQLite::Database& conn, std::int64_t item_id) {
  return db::catching([&]() -> Result<label::ItemLabel> {
    SQLite::Statement q(conn,
                        "SELECT i.id, i.sequence_no, i.sold_at, b.external_id, b.full_name, i.title, i.quantity, "
                        "i.unit_price, COALESCE(o.currency, 'EUR'), i.sold_format, s.title "
                        "FROM order_items i JOIN orders o ON o.id = i.order_id JOIN buyers b ON b.id = o.buyer_id "
                        "LEFT JOIN sessions s ON s.id = o.session_id WHERE i.id = ?1");
    q.bind(1, item_id);
    if (!q.executeStep())
      return fail_message(text::cat("Position ", item_id, " existiert nicht mehr — Druckauftrag verworfen."));
    label::ItemLabel l;
    l.item_id = q.getColumn(0).getInt64();
    if (!q.getColumn(1).isNull()) l.sequence_no = q.getColumn(1).getInt64();
    if (auto sold = opt_text(q.getColumn(2))) l.sold_at = sync::from_db_time(*sold);
    l.buyer_username = q.getColumn(3).getString();
    l.buyer_name = opt_text(q.getColumn(4));
    l.title = q.getColumn(5).getString();
    l.quantity = q.getColumn(6).getInt64();
    l.unit_price = opt_text(q.getColumn(7));
    l.currency = q.getColumn(8).getString();
    l.sold_format = opt_text(q.getColumn(9));
    l.session_title = opt_text(q.getColumn(10));
    return l;
  });
}

Status write_text_file(const fs::path& path, std::string_view text) { return durable::write_file(path, text); }

Submission pdf(const std::string& printer, std::string file, float w, float h, std::string name) {
  return {std::move(file), false, driver_macos::printer_arg(printer), driver_macos::custom_media(w, h),
          std::move(name)};
}

Result<Submission> prepare_delivery_note(const Job& job, const PrintSettings& s) {
  if (!job.payload_path) return fail_message("Lieferschein-Auftrag ohne Datei — Beleg bitte erneut erzeugen.");
  std::error_code ec;
  if (!fs::exists(*job.payload_path, ec))
    return fail_message(
        text::cat("Lieferschein-Datei fehlt: ", *job.payload_path, " — Beleg in Versand/Nach Kunde erneut erzeugen."));
  return pdf(s.printer_packing_list, *job.payload_path, 210.0f, 297.0f, "Lieferschein");
}

Result<Submission> prepare_shipping_label(const Job& job, const PrintSettings& s, const fs::path& labels_dir,
                                          const Printer& printer) {
  if (!job.payload_path) return fail_message("Versandlabel-Auftrag ohne Datei — Label bitte erneut kaufen.");
  const fs::path file = *job.payload_path;
  std::error_code ec;
  if (!fs::exists(file, ec))
    return fail_message(text::cat("Label-Datei fehlt: ", *job.payload_path, " — Label bitte erneut laden."));
  if (file.extension() == ".zpl") {
    auto zpl_printer = zpl_shipping_printer(s);
    if (!zpl_printer)
      return fail_message(
          "ZPL-Versandlabel, aber kein ZPL-Drucker eingestellt — bitte einen Versandlabel-Drucker wählen oder das "
          "Label als PDF neu laden.");
    if (s.zpl_dpi == 203) return Submission{*job.payload_path, true, *zpl_printer, "", "Versandlabel"};
    // A copy for the printer's resolution; the stored label stays as Sendcloud sent it.
    std::ifstream in(file, std::ios::binary);
    std::string zpl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return fail(error::AppError::io(text::cat(std::strerror(errno), " (", file.string(), ")")));
    fs::create_directories(labels_dir, ec);
    if (ec) return fail(error::AppError::io(text::cat(ec.message(), " (", labels_dir.string(), ")")));
    const fs::path copy = labels_dir / text::cat("job_", job.id, "_", s.zpl_dpi, "dpi.zpl");
    if (auto r = write_text_file(copy, zpl_resolution::for_printer(zpl, s.zpl_dpi)); !r) return fail(r.error());
    return Submission{copy.string(), true, *zpl_printer, "", "Versandlabel"};
  }
  if (auto named = driver_macos::printer_arg(s.printer_shipping_label)) {
    auto [w, h] = media_box_size_mm(file);
    // An A6 label on a 4-inch roll would lose its right edge at the printhead.
    std::optional<media_fit::MediaSize> media;
    if (printer.media) {
      auto m = printer.media(*named);
      if (m)
        media = *m;
      else
        logging::warn(kLog, text::cat("Druckqueue: Medium von ", *named, " unbekannt: ", m.error().text()));
    }
    const auto placed = media_fit::place(w, h, media);
    auto sub = pdf(s.printer_shipping_label, *job.payload_path, placed.width_mm, placed.height_mm, "Versandlabel");
    if (placed.fit) sub.scaling = driver_macos::Scaling::fit;
    return sub;
  }
  return Submission{*job.payload_path, false, driver_macos::printer_arg(s.printer_packing_list), "A4", "Versandlabel"};
}

Result<Submission> prepare_item_label(app::AppHandle& app, const Job& job, const PrintSettings& s,
                                      const fs::path& labels_dir) {
  Result<label::ItemLabel> item = [&]() -> Result<label::ItemLabel> {
    if (job.kind == "test_label") return label::ItemLabel::sample();
    auto g = app.db().lock();
    return load_item_label(g.conn(), job.ref_id);
  }();
  if (!item) return fail(item.error());

  std::error_code ec;
  fs::create_directories(labels_dir, ec);
  if (ec) return fail(error::AppError::io(text::cat(ec.message(), " (", labels_dir.string(), ")")));

  const bool zpl = s.label_mode == "zpl";
  const fs::path file = labels_dir / text::cat("job_", job.id, zpl ? ".zpl" : ".pdf");
  if (zpl) {
    if (auto r =
            write_text_file(file, label::render_zpl(*item, s.label_width_mm, s.label_height_mm, s.zpl_dots_per_mm()));
        !r)
      return fail(r.error());
    return Submission{file.string(), true, driver_macos::printer_arg(s.printer_item_label), "",
                      "Verkaufsetikett (ZPL)"};
  }
  if (auto r = label::render_pdf(*item, file, s.label_width_mm, s.label_height_mm); !r) return fail(r.error());
  return pdf(s.printer_item_label, file.string(), s.label_width_mm, s.label_height_mm, "Verkaufsetikett");
}

Result<Submission> prepare(app::AppHandle& app, const Job& job, const PrintSettings& s, const fs::path& labels_dir,
                           const Printer& printer) {
  if (job.kind == "delivery_note") return prepare_delivery_note(job, s);
  if (job.kind == "shipping_label") return prepare_shipping_label(job, s, labels_dir, printer);
  return prepare_item_label(app, job, s, labels_dir);
}

// A shipping label whose shipment was cancelled is void: it must never reach the printer,
// whatever queued it (a job from before the cancellation, one revived by a bulk print).
Result<bool> void_shipping_label(SQLite::Database& conn, const Job& job) {
  return db::catching([&]() -> Result<bool> {
    SQLite::Statement q(conn, "SELECT 1 FROM shipments WHERE id = ?1 AND status = 'cancelled'");
    q.bind(1, job.ref_id);
    return q.executeStep();
  });
}

// Runs lp on its own thread; its answer goes to the worker's memory whenever it comes, and
// the pass waits for it at most lp_wait, so a slow lp holds up no other label. The mark
// lives until lp has answered: a restart waits for it.
void submit(const Environment& env, std::int64_t job_id, const Submission& sub, const std::string& title,
            std::optional<parvello::shipping::InFlight::Guard> mark) {
  env.memory->lp_started(job_id, env.clock());
  auto answered = std::make_shared<std::promise<void>>();
  auto done = answered->get_future();
  try {
    std::thread([memory = env.memory, printer = env.printer, sub, title, job_id, answered, mark = std::move(mark)] {
      Result<std::string> r = fail_message("Druckbefehl abgebrochen");
      try {
        r = sub.raw ? printer.print_raw(sub.printer, sub.file, title)
                    : printer.print_pdf_media(sub.printer, sub.file, sub.media, title, sub.scaling);
      } catch (const std::exception& e) {
        r = fail_message(text::cat("Druckbefehl abgebrochen: ", e.what()));
      }
      memory->lp_answered(job_id, std::move(r));
      answered->set_value();
    }).detach();
  } catch (const std::system_error& e) {
    env.memory->lp_answered(job_id, fail_message(text::cat("Druckbefehl konnte nicht gestartet werden: ", e.what())));
    return;
  }
  if (env.await_lp)
    env.await_lp(done);
  else
    done.wait_for(env.lp_wait);
}

// A failed attempt; one that failed for good is remembered for revival in this run.
Status fail_job(SQLite::Database& conn, const Environment& env, const Job& job, const error::AppError& err) {
  auto gave_up = records::record_failure(conn, job, err, env.clock());
  if (!gave_up) return fail(gave_up.error());
  if (*gave_up) env.memory->failed_for_good(job.id, env.clock());
  return {};
}

// This database's tag in CUPS job titles, made once: a fresh database numbers its jobs from
// 1 again and must not take an old job of the same number for its own.
std::string job_tag(SQLite::Database& conn) {
  if (auto t = get(conn, kTagKey)) return *t;
  std::random_device rd;
  const std::uint32_t v = rd();
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 6; ++i) tag += hex[(v >> (i * 4)) & 0xF];
  (void)put(conn, kTagKey, tag);
  return tag;
}

}  // namespace

Printer Printer::cups(std::chrono::milliseconds lp_time_limit) {
  return {[lp_time_limit](const std::optional<std::string>& printer, const fs::path& file, std::string_view media,
                          std::string_view title, driver_macos::Scaling scaling) {
            return driver_macos::print_pdf_media(printer, file, media, title, scaling, lp_time_limit);
          },
          [lp_time_limit](const std::optional<std::string>& printer, const fs::path& file, std::string_view title) {
            return driver_macos::print_raw(printer, file, title, lp_time_limit);
          },
          [] { return driver_macos::list_jobs(); },
          driver_macos::list_jobs,
          driver_macos::job_attributes,
          driver_macos::printer_states,
          driver_macos::media_size};
}

std::chrono::milliseconds default_sending_settled() {
  if (platform::children_end_with_caller()) return std::chrono::seconds(2);
  return driver_macos::kToolTimeLimit + std::chrono::seconds(5);
}

std::string cups_title(std::string_view name, std::int64_t job_id, std::string_view tag) {
  return text::cat(name, " · Auftrag ", job_id, "-", tag);
}

bool title_matches(std::string_view title, std::int64_t job_id, std::string_view tag) {
  return title.ends_with(text::cat(" · Auftrag ", job_id, "-", tag));
}

std::pair<float, float> media_box_size_mm(const fs::path& pdf) {
  constexpr std::pair<float, float> fallback{105.0f, 148.0f};
  std::ifstream in(pdf, std::ios::binary);
  if (!in) return fallback;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fallback;
  std::string text;
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text));
  auto at = text.find("/MediaBox");
  if (at == std::string::npos) return fallback;
  auto open = text.find('[', at);
  if (open == std::string::npos) return fallback;
  auto close = text.find(']', open);
  if (close == std::string::npos) return fallback;

  std::vector<double> numbers;
  std::string_view inside = std::string_view(text).substr(open + 1, close - open - 1);
  std::size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
    std::size_t j = i;
    while (j < inside.size() && !std::isspace(static_cast<unsigned char>(inside[j]))) ++j;
    if (j > i) {
      std::string_view piece = inside.substr(i, j - i);
      if (piece.size() > 1 && piece.front() == '+' && piece[1] != '-') piece.remove_prefix(1);
      if (auto v = text::parse_f64(piece)) numbers.push_back(*v);
    }
    i = j;
  }
  if (numbers.size() != 4) return fallback;
  const float w = static_cast<float>(std::abs(numbers[2] - numbers[0]) * 25.4 / 72.0);
  const float h = static_cast<float>(std::abs(numbers[3] - numbers[1]) * 25.4 / 72.0);
  // NaN compares false, so an unreadable size falls back as well.
  if (!(w > 10.0f && h > 10.0f) || !std::isfinite(w) || !std::isfinite(h)) return fallback;
  return {w, h};
}

Result<std::int64_t> process_once(app::AppHandle& app) { return process_once(app, Environment{}); }

Result<std::int64_t> process_once(app::AppHandle& app, const Environment& env) {
  const fs::path& data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  const fs::path labels_dir = data_dir / "labels";

  std::vector<Job> jobs;
  PrintSettings settings;
  std::string tag;
  {
    auto g = app.db().lock();
    // A closed batch gate holds back new prints; jobs at the printer are followed anyway.
    if (batch_gate_open(g.conn(), env.clock())) {
      auto due = due_jobs(g.conn(), sync::to_db_time(env.clock()));
      if (!due) return fail(due.error());
      jobs = std::move(*due);
    }
    settings = PrintSettings::load(g.conn());
    tag = job_tag(g.conn());
  }

  bool changed = false;
  for (const auto& job : jobs) {
    changed = true;
    if (job.kind == "shipping_label") {
      auto g = app.db().lock();
      auto is_void = void_shipping_label(g.conn(), job);
      if (!is_void) return fail(is_void.error());
      if (*is_void) {
        // Trying again cannot make a void label valid.
        if (auto r = records::record_refusal(g.conn(), job,
                                             "Die Sendung ist storniert — ihr Label ist ungültig und wird nicht "
                                             "gedruckt.");
            !r)
          return fail(r.error());
        continue;
      }
    }
    auto sub = prepare(app, job, settings, labels_dir, env.printer);
    Result<bool> marked = false;
    {
      auto g = app.db().lock();
      if (!sub) {
        if (auto r = fail_job(g.conn(), env, job, sub.error()); !r) return fail(r.error());
        continue;
      }
      marked = records::mark_sending(g.conn(), job.id, sub->file,
                                     driver_macos::printer_arg(configured_printer(job, settings)),
                                     sync::to_db_time(env.clock()));
      if (!marked) return fail(marked.error());
    }
    // lp runs without the lock; its answer is recorded when following.
    if (*marked) {
      auto* in_flight = app.in_flight_state();
      submit(env, job.id, *sub, cups_title(sub->name, job.id, tag),
             in_flight != nullptr ? in_flight->try_acquire(parvello::shipping::print_key(job.id)) : std::nullopt);
    }
  }

  auto followed = follow::follow_jobs(app, env, tag);
  if (!followed) return fail(followed.error());
  auto revived = follow::revive_refused(app, env, settings);
  if (!revived) return fail(revived.error());
  if (!changed && !*followed && !*revived) return static_cast<std::int64_t>(jobs.size());

  auto g = app.db().lock();
  auto s = stats(g.conn());
  if (!s) return fail(s.error());
  app.emit("print-status", Json(*s));
  return static_cast<std::int64_t>(jobs.size());
}

// Whether jobs are at the printer, so the worker looks again soon.
bool jobs_at_printer(app::AppHandle& app) {
  auto g = app.db().lock();
  auto n = db::catching([&]() -> Result<std::int64_t> {
    return db::scalar_i64(g.conn(), "SELECT count(*) FROM print_jobs WHERE status IN ('sending', 'printing')");
  });
  return n && *n > 0;
}

void run_worker(app::AppHandle& app, const Environment& env, std::stop_token stop) {
  NewJobBell bell;
  if (env.wake_on_new_jobs) {
    auto g = app.db().lock();
    bell.install(g.conn());
  }
  struct Uninstall {
    app::AppHandle& app;
    bool installed;
    ~Uninstall() {
      if (!installed) return;
      auto g = app.db().lock();
      NewJobBell::uninstall(g.conn());
    }
  } uninstall{app, env.wake_on_new_jobs};

  while (!stop.stop_requested()) {
    auto done = std::make_shared<std::promise<Result<std::int64_t>>>();
    auto result = done->get_future();
    app.runtime().spawn_blocking("print-queue-pass", [&app, &env, done] {
      // The promise is kept even when the pass ends abnormally, so the loop goes on.
      struct Keep {
        std::shared_ptr<std::promise<Result<std::int64_t>>> p;
        bool set = false;
        ~Keep() {
          if (!set) p->set_value(std::int64_t{0});
        }
      } keep{done};
      auto r = process_once(app, env);
      keep.set = true;
      done->set_value(std::move(r));
    });
    auto r = result.get();
    if (!r) logging::error(kLog, text::cat("Druckqueue: ", r.error().text()));
    // A job committed during the pass has rung already: the next pass starts at once.
    bell.wait(stop, jobs_at_printer(app) ? std::min(env.follow_interval, env.poll_interval) : env.poll_interval);
  }
}

void spawn(app::AppHandle& app) {
  app.runtime().spawn_loop("print-queue", [&app] {
    static const Environment env{};
    run_worker(app, env, app.runtime().stop_token());
  });
}

}  // namespace parvello::printing::queue
