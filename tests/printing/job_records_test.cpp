// What the records of a print job change, and what they leave alone.
#include "printing/job_records.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "fakes/print_seed.hpp"
#include "support/test_support.hpp"

namespace parvello::printing::queue::records {
namespace {

// Each test gets its own RecordingApp. The numbers expected below rely on a job table whose first
// row id is 1.
class JobRecords : public ::testing::Test {
 protected:
  // Takes the database lock itself and drops it on return, so the tests call it while they hold no
  // lock of their own. Without a cups_job the column is bound as NULL, not as an empty text.
  std::int64_t insert(const std::string& status, const std::optional<std::string>& cups_job = {}) {
    auto g = app_.db().lock();
    SQLite::Statement q(g.conn(), "INSERT INTO print_jobs (kind, ref_id, status, cups_job) VALUES ('test_label', 0, ?1, ?2)");
    q.bind(1, status);
    if (cups_job) q.bind(2, *cups_job);
    else q.bind(2);
    q.exec();
    return g.conn().getLastInsertRowid();
  }
  // Joins the columns into one text for a single comparison. COALESCE turns NULL into '-', because
  // || with a NULL operand would make the whole text NULL.
  std::string row(std::int64_t id) {
    auto g = app_.db().lock();
    SQLite::Statement q(g.conn(),
                        "SELECT status || '|' || attempts || '|' || COALESCE(cups_job, '-') || '|' || "
                        "COALESCE(cups_state, '-') || '|' || COALESCE(last_error, '-') FROM print_jobs WHERE id = ?1");
    q.bind(1, id);
    EXPECT_TRUE(q.executeStep());
    return q.getColumn(0).getString();
  }
  testing_support::RecordingApp app_;
};

TEST_F(JobRecords, ALateLpAnswerPutsASendingJobAtThePrinterAndIsKeptWithASettledOne) {
  auto sending = insert("sending");
  auto failed = insert("failed");
  auto done = insert("done", "Q-1");
  {
    // The lock ends with this block, since row() takes it again.
    auto g = app_.db().lock();
    // The ids are 1, 2 and 3, so the answers offered are Q-11, Q-12 and Q-13. The last one must
    // not displace Q-1.
    for (auto id : {sending, failed, done})
      ASSERT_TRUE(record_at_printer(g.conn(), id, "Q-" + std::to_string(id + 10)));
  }
  EXPECT_EQ(row(sending), "printing|0|Q-11|wartet auf den Drucker|-");
  EXPECT_EQ(row(failed), "failed|0|Q-12|-|-") << "the number is stored, the state kept";
  EXPECT_EQ(row(done), "done|0|Q-1|-|-") << "a known number is not replaced";
}

TEST_F(JobRecords, TheFifthFailureFailsForGoodAndAnUncertainOneIsNeverRetried) {
  auto id = insert("sending");
  auto other = insert("sending");
  auto g = app_.db().lock();
  const auto now = *sync::from_db_time("2026-12-14 18:00:00");
  // The count passed in is the one before this failure: 0 to 3 return false, 4 makes it the fifth
  // failure and returns true.
  for (std::int64_t attempts = 0; attempts < 5; ++attempts) {
    auto r = record_failure(g.conn(), {id, "test_label", 0, attempts, std::nullopt},
                            error::AppError::message("kaputt"), now);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, attempts == 4) << attempts;
  }
  // This is the first attempt, yet the job ends as failed with one attempt counted and no next
  // time set.
  ASSERT_TRUE(record_maybe_printed(g.conn(), {other, "test_label", 0, 0, std::nullopt}));
  SQLite::Statement q(g.conn(), "SELECT status, attempts, last_error, next_attempt_at FROM print_jobs WHERE id = ?1");
  q.bind(1, other);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "failed");
  EXPECT_EQ(q.getColumn(1).getInt64(), 1);
  EXPECT_EQ(q.getColumn(2).getString(), std::string(kMaybePrinted));
  EXPECT_TRUE(q.getColumn(3).isNull());
}

TEST_F(JobRecords, WhetherACupsJobIsHeldIsAskedThroughAnIndex) {
  insert("done", "Etiketten-4");
  auto g = app_.db().lock();
  EXPECT_TRUE(*cups_job_recorded(g.conn(), "Etiketten-4"));
  EXPECT_FALSE(*cups_job_recorded(g.conn(), "Etiketten-5"));
  // A season holds over 100,000 jobs: no scan of them.
  SQLite::Statement plan(g.conn(), "EXPLAIN QUERY PLAN SELECT 1 FROM print_jobs WHERE cups_job = ?1 LIMIT 1");
  // Column 3 of a query plan row is its readable detail, which names the index used.
  std::string steps;
  while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
  EXPECT_NE(steps.find("idx_jobs_cups_job"), std::string::npos) << steps;
}

}  // namespace
}  // namespace parvello::printing::queue::records
