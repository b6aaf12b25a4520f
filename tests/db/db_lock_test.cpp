/*
 * Checks the lock around the shared connection and the transactions run under it. A transaction
 * undoes its statements whether its body returns an error or throws; an exception that unwinds the
 * guard poisons the lock for good, and a waiting thread gets its turn between two holds.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::TempDir;

TEST(DbTransaction, ErrorValueRollsBackEveryStatement) {
  TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  auto g = db->lock();
  Status r = db::transaction(g.conn(), [&]() -> Status {
    g->exec("INSERT INTO settings (key, value) VALUES ('a', '1')");
    return fail_message("abgebrochen");
  });
  EXPECT_FALSE(r);
  // The first insert is valid and the second throws, because the table doesn't exist. The
  // transaction turns that exception into an error value, so nothing is thrown at the caller.
  Status thrown = db::transaction(g.conn(), [&]() -> Status {
    g->exec("INSERT INTO settings (key, value) VALUES ('b', '1')");
    g->exec("INSERT INTO nowhere VALUES (1)");
    return {};
  });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().text().starts_with("Datenbankfehler: "));
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT COUNT(*) FROM settings"), 0);
}

TEST(DbLockDeathTest, ALockUnwoundByAnExceptionEndsTheProgramAtTheNextLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TempDir dir;
        auto db = testing_support::open_test_db(dir.path());
        try {
          // Unwinding destroys this guard before the catch block is entered, so catching the
          // exception outside its scope comes too late to prevent the poisoning.
          auto g = db->lock();
          throw std::runtime_error("failure while holding the lock");
        } catch (const std::runtime_error&) {
        }
        auto again = db->lock();
      },
      "DB-Mutex vergiftet");
}

TEST(DbLock, AnExceptionCaughtInsideTheGuardDoesNotPoison) {
  TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  {
    // Here the try block lies inside the guard's scope, so the guard is later destroyed in the
    // normal way.
    auto g = db->lock();
    try {
      g->exec("SELECT * FROM nowhere");
    } catch (const SQLite::Exception&) {
    }
  }
  EXPECT_FALSE(db->poisoned());
  auto g = db->lock();
  SUCCEED();
}

TEST(DbLock, BetweenTwoHoldsAThreadWaitingForTheLockGetsItFirst) {
  TempDir dir;
  auto db = testing_support::open_test_db(dir.path());
  std::vector<std::string> turns;  // written under the lock
  std::thread waiter;
  {
    auto g = db->lock();
    waiter = std::thread([&] {
      auto w = db->lock();
      turns.push_back("waiter");
    });
    // Makes sure the thread is queued before the first hold ends; otherwise the order of turns
    // would be left to chance.
    EXPECT_TRUE(testing_support::wait_until([&] { return db->waiting() == 1; }));
    turns.push_back("first hold");
  }
  // Has to run between the holds: while this thread still held the lock, the waiter couldn't get
  // in.
  db->let_waiters_in(testing_support::kHangBound);
  {
    auto g = db->lock();
    turns.push_back("second hold");
  }
  // After the join no other thread touches `turns`, so it can be read without the lock.
  waiter.join();
  EXPECT_EQ(turns, (std::vector<std::string>{"first hold", "waiter", "second hold"}));
}
