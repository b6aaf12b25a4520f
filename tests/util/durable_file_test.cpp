/*
 * Checks that durable::write_file either puts the whole new content in place or leaves the old
 * file as it was, with no extra file beside it. The first test covers replacing, refusing to
 * replace and a missing folder. The other two run on a SmallDisk that is made to run full, once
 * under write_file and once under the database, and are skipped where such a disk cannot be set
 * up.
 */
#include "util/durable_file.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/db.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

namespace parvello {
namespace {

namespace fs = std::filesystem;
using testing_support::SmallDisk;
using testing_support::TempDir;

// A file that cannot be opened reads as an empty string, so comparing with known content also
// shows that the file is there.
std::string read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Sorted, because a directory listing has no fixed order.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DurableFile, WritesWholeReplacesWhenAllowedAndLeavesNoTemporaryName) {
  TempDir dir;
  const auto target = dir.path() / "RE-2026-00001.pdf";
  ASSERT_TRUE(durable::write_file(target, "erste"));
  ASSERT_TRUE(durable::write_file(target, "zweite"));
  EXPECT_EQ(read(target), "zweite");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);

  // Replace::Never turns an existing target into an error, while the default used above overwrites
  // it. The refused attempt must leave neither its text nor a second file.
  auto refused = durable::write_file(target, "dritte", durable::Replace::Never);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Dateizugriff fehlgeschlagen: File exists")) << refused.error().text();
  EXPECT_EQ(read(target), "zweite");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"RE-2026-00001.pdf"});

  // A missing parent folder is an error and is not created on the way.
  auto no_folder = durable::write_file(dir.path() / "fehlt" / "x.pdf", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), error::AppError::Kind::Io);
}

TEST(DurableFile, AFullDiskLeavesNoPartialFileAndTheOldOneWhole) {
  TempDir dir;
  SmallDisk disk(dir.path() / "klein", 256);
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  const auto target = disk.path() / "label.pdf";
  ASSERT_TRUE(durable::write_file(target, "alt"));

  // One MiB does not fit on this disk, so the write fails for lack of space.
  auto full = durable::write_file(target, std::string(1024 * 1024, 'x'));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().disk_full());
  EXPECT_EQ(full.error().kind(), error::AppError::Kind::Io);
  EXPECT_TRUE(full.error().text().starts_with("Kein Speicherplatz mehr frei: No space left on device ("))
      << full.error().text();
  EXPECT_TRUE(full.error().text().ends_with(
      ". Bitte auf dem Datenträger Platz schaffen (z. B. nicht mehr benötigte Dateien löschen) und den Vorgang dann "
      "wiederholen."))
      << full.error().text();
  EXPECT_EQ(read(target), "alt");
  EXPECT_EQ(disk.files(), std::vector<std::string>{"label.pdf"});
}

TEST(DurableFile, AFullDiskUnderTheDatabaseSaysSoAndTheNextWriteWorksOnceThereIsSpace) {
  TempDir dir;
  SmallDisk disk(dir.path() / "klein", 1024);
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  auto conn = db::open(disk.path() / "parvello.db");
  ASSERT_TRUE(conn) << conn.error().text();
  disk.fill(64 * 1024);
  std::optional<error::AppError> failure;
  // Each row adds about 4000 bytes, since SQLite's printf repeats the x that often. The limit of
  // 1000 rows, about 4 MB, ends the loop if the disk does not fill up.
  for (int i = 0; i < 1000 && !failure; ++i) {
    try {
      // When exec or commit throws, the destructor rolls the transaction back, so the connection
      // is free for the write further down.
      SQLite::Transaction t(**conn);
      (*conn)->exec("INSERT INTO settings (key, value) VALUES ('k" + std::to_string(i) + "', printf('%.4000c', 'x'))");
      t.commit();
    } catch (const SQLite::Exception& e) {
      failure = error::AppError::from(e);
    }
  }
  ASSERT_TRUE(failure) << "die Datenbank wurde nicht voll";
  EXPECT_TRUE(failure->disk_full());
  // The same lack of space is reported as Database here and as Io by write_file; disk_full() is
  // true for both.
  EXPECT_EQ(failure->kind(), error::AppError::Kind::Database);
  EXPECT_TRUE(failure->text().starts_with("Kein Speicherplatz mehr frei: ")) << failure->text();
  EXPECT_EQ(failure->text().find("Diagnose"), std::string::npos) << failure->text();

  disk.free_space();
  // Uses the same connection without reopening it: a full disk must not make the program unusable
  // until a restart.
  EXPECT_NO_THROW((*conn)->exec("INSERT INTO settings (key, value) VALUES ('danach', '1')"));
  EXPECT_EQ((*conn)->execAndGet("PRAGMA quick_check").getString(), "ok");
}

}  // namespace
}  // namespace parvello
