#include "db/db.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "config/endpoints.hpp"
#include "db/data_folder.hpp"
#include "db/migrations.hpp"
#include "db/newest.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace parvello::db {

Db::Db(std::unique_ptr<SQLite::Database> connection) : connection_(std::move(connection)) {}

Db::Guard::Guard(Db& db)
    : db_(&db),
      conn_(db.connection_.get()),
      lock_(db.mutex_, std::defer_lock),
      uncaught_at_start_(std::uncaught_exceptions()) {
  if (!lock_.try_lock()) {
    db.waiting_.fetch_add(1);
    lock_.lock();
    db.waiting_.fetch_sub(1);
  }
  taken_at_ = std::chrono::steady_clock::now();
}

Db::Guard::Guard(Db& db, SQLite::Database& reader, std::mutex& reader_mutex)
    : db_(&db), conn_(&reader), reading_(true), lock_(reader_mutex), uncaught_at_start_(std::uncaught_exceptions()) {
  taken_at_ = std::chrono::steady_clock::now();
  reader.exec("BEGIN");
}

Db::Guard::Guard(Guard&& other) noexcept
    : db_(other.db_),
      conn_(other.conn_),
      reading_(std::exchange(other.reading_, false)),
      lock_(std::move(other.lock_)),
      uncaught_at_start_(other.uncaught_at_start_),
      taken_at_(other.taken_at_) {}

Db::Guard::~Guard() {
  if (!lock_.owns_lock()) return;
  if (reading_) {
    // Nothing was written: ending the read transaction only lets go of its snapshot.
    try {
      conn_->exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
    }
    return;
  }
  if (std::uncaught_exceptions() > uncaught_at_start_) db_->poisoned_.store(true);
  const std::int64_t held =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - taken_at_).count();
  std::int64_t longest = db_->longest_hold_ns_.load(std::memory_order_relaxed);
  while (held > longest && !db_->longest_hold_ns_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
  }
}

void Db::let_waiters_in(std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (waiting_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

Db::Guard Db::lock() {
  Guard guard(*this);
  if (poisoned_.load()) {
    logging::error("parvello_lib::db", "DB-Mutex vergiftet");
    std::fputs("DB-Mutex vergiftet\n", stderr);
    std::abort();
  }
  return guard;
}

Db::Guard Db::read() {
  std::unique_lock held(reader_mutex_);
  if (!reader_ && !reader_unavailable_) {
    const std::string file = connection_->getFilename();
    if (file.empty() || file == ":memory:") {
      reader_unavailable_ = true;
    } else {
      try {
        reader_ = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
        reader_->exec("PRAGMA busy_timeout = 5000");
      } catch (const SQLite::Exception& e) {
        logging::warn("parvello_lib::db", std::string("Lesezugriff nur über die Hauptverbindung: ") + e.what());
        reader_.reset();
        reader_unavailable_ = true;
      }
    }
  }
  SQLite::Database* reader = reader_.get();  // set once, kept for the Db's life
  held.unlock();
  if (reader == nullptr) return lock();
  return Guard(*this, *reader, reader_mutex_);
}

namespace {

// The schema version of an existing file and the program version that last migrated it,
// read without writing anything (a read-only connection never checkpoints the log).
struct FileVersion {
  std::int64_t schema = 0;
  std::optional<std::string> written_by;
};
std::optional<FileVersion> peek_version(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  try {
    SQLite::Database probe(path.string(), SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    FileVersion v;
    v.schema = scalar_i64(probe, "PRAGMA user_version");
    if (v.schema > kSchemaVersion && probe.tableExists("app_meta")) {
      SQLite::Statement q(probe, "SELECT value FROM app_meta WHERE key = 'written_by'");
      if (q.executeStep() && !q.getColumn(0).isNull()) v.written_by = q.getColumn(0).getString();
    }
    return v;
  } catch (const SQLite::Exception&) {
    return std::nullopt;  // the read-write open below reports what is wrong with the file
  }
}

}  // namespace

std::string newer_database_text(std::int64_t file_schema, const std::optional<std::string>& written_by) {
  const std::string from = written_by ? text::cat("Parvello ", *written_by, ", ") : std::string();
  return text::cat("Diese Datenbank stammt von einer neueren Parvello-Version (", from, "Datenbankversion ",
                   file_schema, ") — diese Version ", config::kVersion, " kennt nur Datenbankversionen bis ",
                   kSchemaVersion,
                   ". Bitte die neuere Parvello-Version wieder installieren; die Datei bleibt unverändert.");
}

namespace {

std::uint64_t size_or_zero(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::filesystem::path with_suffix(const std::filesystem::path& file, const char* suffix) {
  return std::filesystem::path(file.string() + suffix);
}

// The start's failure as the seller reads it: the folder's edges in German, anything
// else as the database error it is.
error::AppError start_error(const SQLite::Exception& e, const std::filesystem::path& folder,
                            std::uint64_t upgrade_bytes) {
  const error::AppError plain = error::AppError::from(e);
  if (plain.disk_full()) {
    const auto needed = data_folder::upgrade_space_needed(upgrade_bytes);
    return error::AppError::message(data_folder::upgrade_space_text(needed, data_folder::free_bytes(folder), folder));
  }
  if (auto refusal = data_folder::sqlite_refusal(e.getErrorCode(), folder)) return error::AppError::message(*refusal);
  return plain;
}

// After a failed upgrade the log is emptied before the connection closes: its pages
// belong to the rolled-back migration, and on a nearly full disk they are the space the
// seller needs to free for the next try.
void empty_log(SQLite::Database& conn) {
  try {
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const SQLite::Exception&) {
  }
}

}  // namespace

Result<std::unique_ptr<SQLite::Database>> open(const std::filesystem::path& path, const OpenHooks& hooks) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A newer program's file is never written by this one: its migrations, syncs and
  // documents follow rules this version does not know.
  const auto existing = peek_version(path);
  if (existing && existing->schema > kSchemaVersion)
    return fail_message(newer_database_text(existing->schema, existing->written_by));
  if (auto refusal = data_folder::write_refusal(folder, path)) return fail_message(*refusal);
  // An upgrade that cannot fit fails part-way on a full disk: it is not started. The
  // file's size is the log's worst case; its growth comes on top.
  const std::uint64_t upgrade_bytes = size_or_zero(path) + size_or_zero(with_suffix(path, "-wal"));
  if (existing && existing->schema < kSchemaVersion) {
    const auto needed = data_folder::upgrade_space_needed(upgrade_bytes);
    const auto free = data_folder::free_bytes(folder);
    if (free && *free < needed) return fail_message(data_folder::upgrade_space_text(needed, free, folder));
  }
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      if (auto refusal = data_folder::system_refusal(ec, folder)) return fail_message(*refusal);
      return fail(error::AppError::from(ec));
    }
  }
  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(
        path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    conn->exec("PRAGMA journal_mode = WAL");
    // Every commit reaches the disk before it returns: a label reference stored before a
    // purchase must survive a power cut, or a retry would pay twice. (WAL with NORMAL may
    // lose the last commits.)
    conn->exec("PRAGMA synchronous = FULL");
    conn->exec("PRAGMA foreign_keys = ON");
    conn->exec("PRAGMA busy_timeout = 5000");
  } catch (const SQLite::Exception& e) {
    return fail(start_error(e, folder, upgrade_bytes));
  }
  std::int64_t before = 0;
  try {
    before = scalar_i64(*conn, "PRAGMA user_version");
  } catch (const SQLite::Exception& e) {
    return fail(start_error(e, folder, upgrade_bytes));
  }
  // Checked again on the connection that writes: the file may have changed since the peek.
  if (before > kSchemaVersion) return fail_message(newer_database_text(before, std::nullopt));
  bool announced = false;
  auto migrated = migrate(*conn, migrations(), [&](int version) {
    if (!announced && hooks.migrating) hooks.migrating();
    announced = true;
    // An existing file's log is carried into the file before each migration: should one
    // fail on a full disk, the log then holds only its rolled-back pages and is given back
    // whole (emptied) instead of keeping the earlier migrations' pages around them.
    if (before > 0) conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (hooks.before_migration) hooks.before_migration(version);
  });
  if (!migrated) {
    empty_log(*conn);
    const auto& err = migrated.error();
    if (err.disk_full())
      return fail_message(data_folder::upgrade_space_text(data_folder::upgrade_space_needed(upgrade_bytes),
                                                          data_folder::free_bytes(folder), folder));
    return fail(err);
  }
  if (before < kSchemaVersion) {
    // Lets an older program that meets this file name the version that wrote it.
    try {
      SQLite::Statement q(*conn,
                          "INSERT INTO app_meta (key, value) VALUES ('written_by', ?1) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      q.bind(1, std::string(config::kVersion));
      q.exec();
    } catch (const SQLite::Exception& e) {
      empty_log(*conn);
      return fail(start_error(e, folder, upgrade_bytes));
    }
  }
  return conn;
}

std::int64_t scalar_i64(SQLite::Database& conn, const char* sql) {
  SQLite::Statement q(conn, sql);
  if (!q.executeStep()) throw SQLite::Exception("Abfrage lieferte keine Zeile");
  return q.getColumn(0).getInt64();
}

std::int64_t first_of_newest(SQLite::Database& conn, const char* table, std::int64_t count) {
  SQLite::Statement q(conn, text::cat("SELECT coalesce(min(id), 0) FROM (SELECT id FROM ", table,
                                      " ORDER BY id DESC LIMIT ?1)"));
  q.bind(1, count);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

}  // namespace parvello::db
