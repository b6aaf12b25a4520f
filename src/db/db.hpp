#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error/app_error.hpp"

namespace parvello::db {

inline constexpr int kSchemaVersion = 19;

// The refusal of a file that a newer program version migrated (its schema above ours).
std::string newer_database_text(std::int64_t file_schema, const std::optional<std::string>& written_by);

// The one SQLite connection of the process behind one mutex. The mutex is not
// re-entrant; never hold it across a network call or together with the TokenCache.
class Db {
 public:
  explicit Db(std::unique_ptr<SQLite::Database> connection);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Exclusive access to the connection for as long as the guard lives. A guard
  // destroyed while an exception unwinds poisons the mutex: the next lock() ends
  // the program with "DB-Mutex vergiftet".
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    SQLite::Database& conn() const { return *conn_; }
    SQLite::Database* operator->() const { return conn_; }

   private:
    friend class Db;
    explicit Guard(Db& db);
    Guard(Db& db, SQLite::Database& reader, std::mutex& reader_mutex);
    Db* db_;
    SQLite::Database* conn_;
    bool reading_ = false;  // on the read-only connection, inside a read transaction
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
    std::chrono::steady_clock::time_point taken_at_;
  };

  Guard lock();
  // For long reads (lists and figures over a season): a read-only connection of its own
  // with one snapshot for the guard's life, so the read neither waits for nor holds up
  // the writers (the sync, the print queue). It sees what was committed. Falls back to
  // lock() where the file cannot be opened twice (an in-memory database).
  Guard read();
  // For work done in several holds of the lock: call it between two holds (without
  // holding the lock) and threads that wait for the lock get it first. The mutex is not
  // fair, so a thread that takes it again at once would otherwise keep them waiting.
  // Gives up after `patience` when new waiters keep coming.
  void let_waiters_in(std::chrono::milliseconds patience = std::chrono::milliseconds(50));
  // How many threads are blocked in lock() now.
  int waiting() const { return waiting_.load(); }
  bool poisoned() const { return poisoned_.load(); }
  // The longest time one guard held the lock so far (how long others may have to wait).
  std::chrono::nanoseconds longest_hold() const { return std::chrono::nanoseconds(longest_hold_ns_.load()); }

 private:
  std::unique_ptr<SQLite::Database> connection_;
  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> reader_;  // opened at the first read()
  bool reader_unavailable_ = false;
  std::mutex reader_mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<int> waiting_{0};  // threads blocked in lock()
  std::atomic<std::int64_t> longest_hold_ns_{0};
};

// What the one opening at start tells its caller.
struct OpenHooks {
  // Once, before the first migration runs: the data are being upgraded now.
  std::function<void()> migrating;
  // Before each migration's script, with its version (a test holds the upgrade here).
  std::function<void(int version)> before_migration;
};

// Opens (creating if needed) and migrates the database file at path. Before an upgrade
// the free space it needs is checked; a failed start leaves the file at its version and
// no grown log behind. The folder's edges (full, read-only, not writable, not openable)
// come back as finished German texts naming the folder.
Result<std::unique_ptr<SQLite::Database>> open(const std::filesystem::path& path, const OpenHooks& hooks = {});

// Runs f, turning database and file-system exceptions into AppError values.
template <class F>
auto catching(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const SQLite::Exception& e) {
    return fail(error::AppError::from(e));
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(error::AppError::from(e));
  }
}

// Runs f(conn) inside one transaction on the locked connection; commits when f
// succeeds, rolls back on an error value or an exception.
template <class F>
auto transaction(SQLite::Database& conn, F&& f) -> decltype(f()) {
  return catching([&]() -> decltype(f()) {
    SQLite::Transaction tx(conn);
    auto result = f();
    if (result) tx.commit();
    return result;
  });
}

// Reads one integer from a single-row query (no row is an error).
std::int64_t scalar_i64(SQLite::Database& conn, const char* sql);

}  // namespace parvello::db
