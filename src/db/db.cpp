#include "db/db.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "db/migrations.hpp"
#include "logging/log.hpp"

namespace parvello::db {

Db::Db(std::unique_ptr<SQLite::Database> connection) : connection_(std::move(connection)) {}

Db::Guard::Guard(Db& db) : db_(&db), lock_(db.mutex_, std::defer_lock), uncaught_at_start_(std::uncaught_exceptions()) {
  if (!lock_.try_lock()) {
    db.waiting_.fetch_add(1);
    lock_.lock();
    db.waiting_.fetch_sub(1);
  }
  taken_at_ = std::chrono::steady_clock::now();
}

Db::Guard::Guard(Guard&& other) noexcept
    : db_(other.db_),
      lock_(std::move(other.lock_)),
      uncaught_at_start_(other.uncaught_at_start_),
      taken_at_(other.taken_at_) {}

Db::Guard::~Guard() {
  if (!lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > uncaught_at_start_) db_->poisoned_.store(true);
  const std::int64_t held =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - taken_at_).count();
  std::int64_t longest = db_->longest_hold_ns_.load(std::memory_order_relaxed);
  while (held > longest && !db_->longest_hold_ns_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
  }
}

void Db::let_waiters_in() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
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

Result<std::unique_ptr<SQLite::Database>> open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(error::AppError::from(ec));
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
    return fail(error::AppError::from(e));
  }
  if (auto migrated = migrate(*conn); !migrated) return fail(migrated.error());
  return conn;
}

std::int64_t scalar_i64(SQLite::Database& conn, const char* sql) {
  SQLite::Statement q(conn, sql);
  if (!q.executeStep()) throw SQLite::Exception("Abfrage lieferte keine Zeile");
  return q.getColumn(0).getInt64();
}

}  // namespace parvello::db
