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
#include <thread>

#include "app/app_handle.hpp"
#include "db/db.hpp"
#include "logging/log.hpp"
#include "printing/driver_cups.hpp"
#include "printing/label.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "runtime/runtime.hpp"
#include "util/durable_file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::queue {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "parvello_lib::printing::queue";

// What a job printed, for its record.
struct Printed {
  std::string file;
};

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

// The configured printer of the job's kind, as recorded at success.
const std::string& configured_printer(const Job& job, const PrintSettings& s) {
  if (job.kind == "delivery_note") return s.printer_packing_list;
  if (job.kind == "shipping_label") return s.printer_shipping_label;
  return s.printer_item_label;
}

Status print_pdf(const Environment& env, const std::string& printer, const fs::path& file, float w, float h) {
  return env.printer.print_pdf_media(driver_macos::printer_arg(printer), file, driver_macos::custom_media(w, h),
                                     "Verkaufsetikett");
}

Result<Printed> print_delivery_note(const Environment& env, const Job& job, const PrintSettings& s) {
  if (!job.payload_path) return fail_message("Lieferschein-Auftrag ohne Datei — Beleg bitte erneut erzeugen.");
  const fs::path file = *job.payload_path;
  std::error_code ec;
  if (!fs::exists(file, ec))
    return fail_message(
        text::cat("Lieferschein-Datei fehlt: ", *job.payload_path, " — Beleg in Versand/Nach Kunde erneut erzeugen."));
  if (auto r = print_pdf(env, s.printer_packing_list, file, 210.0f, 297.0f); !r) return fail(r.error());
  return Printed{*job.payload_path};
}

Result<Printed> print_shipping_label(const Environment& env, const Job& job, const PrintSettings& s) {
  if (!job.payload_path) return fail_message("Versandlabel-Auftrag ohne Datei — Label bitte erneut kaufen.");
  const fs::path file = *job.payload_path;
  std::error_code ec;
  if (!fs::exists(file, ec))
    return fail_message(text::cat("Label-Datei fehlt: ", *job.payload_path, " — Label bitte erneut laden."));
  Status r;
  if (file.extension() == ".zpl") {
    r = env.printer.print_raw(driver_macos::printer_arg(s.printer_shipping_label), file);
  } else if (!unicode::trim(s.printer_shipping_label).empty()) {
    auto [w, h] = media_box_size_mm(file);
    r = print_pdf(env, s.printer_shipping_label, file, w, h);
  } else {
    r = env.printer.print_pdf_media(driver_macos::printer_arg(s.printer_packing_list), file, "A4", "Versandlabel");
  }
  if (!r) return fail(r.error());
  return Printed{*job.payload_path};
}

Result<Printed> print_item_label(app::AppHandle& app, const Environment& env, const Job& job, const PrintSettings& s,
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
    if (auto r = write_text_file(file, label::render_zpl(*item, s.label_width_mm, s.label_height_mm)); !r)
      return fail(r.error());
    if (auto r = env.printer.print_raw(driver_macos::printer_arg(s.printer_item_label), file); !r)
      return fail(r.error());
  } else {
    if (auto r = label::render_pdf(*item, file, s.label_width_mm, s.label_height_mm); !r) return fail(r.error());
    if (auto r = print_pdf(env, s.printer_item_label, file, s.label_width_mm, s.label_height_mm); !r)
      return fail(r.error());
  }
  return Printed{file.string()};
}

Result<Printed> produce(app::AppHandle& app, const Environment& env, const Job& job, const PrintSettings& s,
                        const fs::path& labels_dir) {
  if (job.kind == "delivery_note") return print_delivery_note(env, job, s);
  if (job.kind == "shipping_label") return print_shipping_label(env, job, s);
  return print_item_label(app, env, job, s, labels_dir);
}

Status record_success(SQLite::Database& conn, const Job& job, const PrintSettings& s, const Printed& printed,
                      const std::string& now) {
  return db::catching([&]() -> Status {
    SQLite::Statement done(conn,
                           "UPDATE print_jobs SET status = 'done', completed_at = ?1, payload_path = ?2, printer = ?3, "
                           "last_error = NULL, attempts = attempts + 1 WHERE id = ?4");
    done.bind(1, now);
    done.bind(2, printed.file);
    if (auto p = driver_macos::printer_arg(configured_printer(job, s)))
      done.bind(3, *p);
    else
      done.bind(3);
    done.bind(4, job.id);
    done.exec();

    if (job.kind == "item_label") {
      SQLite::Statement item(conn, "UPDATE order_items SET printed_at = ?1 WHERE id = ?2 AND printed_at IS NULL");
      item.bind(1, now);
      item.bind(2, job.ref_id);
      item.exec();
      SQLite::Statement order(conn,
                              "UPDATE orders SET status = 'printed' WHERE status = 'new' "
                              "AND id = (SELECT order_id FROM order_items WHERE id = ?1) "
                              "AND NOT EXISTS (SELECT 1 FROM order_items WHERE order_id = orders.id "
                              "AND printed_at IS NULL)");
      order.bind(1, job.ref_id);
      order.exec();
    } else if (job.kind == "shipping_label") {
      SQLite::Statement ship(conn, "UPDATE shipments SET status = 'printed' WHERE id = ?1 AND status = 'purchased'");
      ship.bind(1, job.ref_id);
      ship.exec();
    }
    return {};
  });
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

// Failed at once: trying again cannot make a void label valid.
Status record_refusal(SQLite::Database& conn, const Job& job, const std::string& message) {
  logging::warn(kLog, text::cat("Druckqueue: Auftrag ", job.id, " verworfen: ", message));
  return db::catching([&]() -> Status {
    SQLite::Statement q(conn,
                        "UPDATE print_jobs SET status = 'failed', attempts = attempts + 1, last_error = ?1 "
                        "WHERE id = ?2");
    q.bind(1, message);
    q.bind(2, job.id);
    q.exec();
    return {};
  });
}

Status record_failure(SQLite::Database& conn, const Job& job, const error::AppError& err, sync::TimePoint now) {
  const std::string message = err.text();
  logging::warn(kLog, text::cat("Druckqueue: Auftrag ", job.id, " fehlgeschlagen: ", message));
  const std::int64_t n = job.attempts + 1;
  return db::catching([&]() -> Status {
    if (n < kMaxAttempts) {
      const std::int64_t idx = std::clamp<std::int64_t>(job.attempts, 0, 3);
      const auto next = now + std::chrono::seconds(kRetryDelaySeconds[idx]);
      SQLite::Statement q(conn,
                          "UPDATE print_jobs SET attempts = ?1, last_error = ?2, next_attempt_at = ?3 WHERE id = ?4");
      q.bind(1, n);
      q.bind(2, message);
      q.bind(3, sync::to_db_time(next));
      q.bind(4, job.id);
      q.exec();
    } else {
      SQLite::Statement q(conn,
                          "UPDATE print_jobs SET status = 'failed', attempts = ?1, last_error = ?2 WHERE id = ?3");
      q.bind(1, n);
      q.bind(2, message);
      q.bind(3, job.id);
      q.exec();
    }
    return {};
  });
}

}  // namespace

Printer Printer::cups() { return {driver_macos::print_pdf_media, driver_macos::print_raw}; }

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
  {
    auto g = app.db().lock();
    if (!batch_gate_open(g.conn(), env.clock())) return 0;
    auto due = due_jobs(g.conn(), sync::to_db_time(env.clock()));
    if (!due) return fail(due.error());
    jobs = std::move(*due);
    settings = PrintSettings::load(g.conn());
  }
  if (jobs.empty()) return 0;

  for (const auto& job : jobs) {
    if (job.kind == "shipping_label") {
      auto g = app.db().lock();
      auto is_void = void_shipping_label(g.conn(), job);
      if (!is_void) return fail(is_void.error());
      if (*is_void) {
        if (auto r = record_refusal(g.conn(), job,
                                    "Die Sendung ist storniert — ihr Label ist ungültig und wird nicht "
                                    "gedruckt.");
            !r)
          return fail(r.error());
        continue;
      }
    }
    auto printed = produce(app, env, job, settings, labels_dir);
    const auto now = env.clock();
    auto g = app.db().lock();
    Status recorded = printed ? record_success(g.conn(), job, settings, *printed, sync::to_db_time(now))
                              : record_failure(g.conn(), job, printed.error(), now);
    if (!recorded) return fail(recorded.error());
  }

  auto g = app.db().lock();
  auto s = stats(g.conn());
  if (!s) return fail(s.error());
  app.emit("print-status", Json(*s));
  return static_cast<std::int64_t>(jobs.size());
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
    bell.wait(stop, env.poll_interval);
  }
}

void spawn(app::AppHandle& app) {
  app.runtime().spawn_loop("print-queue", [&app] {
    static const Environment env{};
    run_worker(app, env, app.runtime().stop_token());
  });
}

}  // namespace parvello::printing::queue
