// The data folder's edges at start: a disk too full for the upgrade, a read-only folder,
// and the German texts SQLite's refusals become.
#include "db/data_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <fstream>

#include "db/db.hpp"
#include "db/migrations.hpp"
#include "support/previous_release.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

using namespace parvello;
using testing_support::previous_release_file;
using testing_support::SmallDisk;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Goes around db::open, which would migrate the file before its version could be read. Opened
// read-only, a missing file throws instead of being created.
std::int64_t version_of(const fs::path& file) {
  SQLite::Database c(file.string(), SQLite::OPEN_READONLY);
  return db::scalar_i64(c, "PRAGMA user_version");
}

// A file that is missing or can't be read counts as 0 bytes, so a check for an empty log holds
// whether SQLite removed the log or cut it to nothing.
std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The members build on each other in declaration order: the disk lies inside the temporary folder
// and the data folder on the disk. Destruction runs the other way round, so the disk goes before
// the folder that holds it.
struct DiskTooFullForTheUpgrade : ::testing::Test {
  TempDir dir;
  SmallDisk disk{dir.path() / "disk", 8 * 1024};
  fs::path folder = disk.path() / "de.quorvex.parvello";
  fs::path file = folder / "parvello.db";

  void SetUp() override {
    // Where the small disk can't be set up, the test is skipped, not failed. The macro returns
    // from SetUp, so nothing below it runs.
    if (!disk.ready()) GTEST_SKIP() << disk.why_not();
    fs::create_directories(folder);
    // The 1200 comes back as the number of orders expected after the upgrade.
    previous_release_file(file, 1200);
  }
};

TEST_F(DiskTooFullForTheUpgrade, AnUpgradeThatDoesNotFitIsNotStartedAndSaysHowMuchIsNeeded) {
  const std::string before = bytes_of(file);
  // Leaves less than a full megabyte free, which is why the expected message says "weniger als 1
  // MB" and not a figure.
  disk.fill(512 * 1024);
  auto conn = db::open(file);
  ASSERT_FALSE(conn);
  const std::string text = conn.error().text();
  const auto needed = db::data_folder::upgrade_space_needed(before.size());
  // The need is rounded up to whole megabytes: 12'000'001 bytes would read as 13 MB, 12'000'000 as
  // 12. Searching backwards from position 0 can match at the very start only, so this tests a
  // prefix.
  EXPECT_EQ(text.rfind("Für die Aktualisierung werden etwa " + std::to_string((needed + 999'999) / 1'000'000) +
                           " MB freier Platz gebraucht, auf dem Datenträger des Datenordners „" + folder.string() +
                           "“ sind nur weniger als 1 MB frei.",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("database or disk is full"), std::string::npos) << "no SQLite English";
  EXPECT_EQ(bytes_of(file), before) << "the file stays as it was";
  // Equal bytes in the main file are not enough: pages waiting in a write-ahead log would belong
  // to the database as well.
  EXPECT_FALSE(fs::exists(folder / "parvello.db-wal"));

  // With room again, the same call has to finish the upgrade and keep the rows, which shows that
  // the refusal left no lasting mark.
  disk.free_space();
  auto again = db::open(file);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(db::scalar_i64(**again, "PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(db::scalar_i64(**again, "SELECT count(*) FROM orders"), 1200);
}

TEST_F(DiskTooFullForTheUpgrade, AnUpgradeCutByAFullDiskLeavesNoGrownLogAndTheNextStartFinishesIt) {
  // The disk fills while the migrations run (another program wrote meanwhile).
  db::OpenHooks hooks;
  // Called with the number of the migration about to run. Filling the disk before number 16 lets 1
  // to 15 commit and makes 16 fail in the middle of its work, past the space check made at the
  // start.
  hooks.before_migration = [&](int version) {
    if (version == 16) disk.fill(16 * 1024);
  };
  auto conn = db::open(file, hooks);
  ASSERT_FALSE(conn);
  // A disk that fills up on the way gives the same kind of message as one found too full
  // beforehand.
  EXPECT_TRUE(conn.error().text().starts_with("Für die Aktualisierung werden etwa ")) << conn.error().text();
  EXPECT_EQ(size_of(folder / "parvello.db-wal"), 0u) << "the log's pages are given back";
  EXPECT_EQ(version_of(file), 15) << "the migrations before stay; the cut one is rolled back";

  disk.free_space();
  auto again = db::open(file);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(db::scalar_i64(**again, "PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_TRUE((*again)->tableExists("invoice_charges"));
}

TEST(ReadOnlyFolder, TheStartSaysTheFolderIsWriteProtectedAndChangesNothing) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disk", 4 * 1024);
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  const fs::path folder = disk.path() / "de.quorvex.parvello";
  fs::create_directories(folder);
  { ASSERT_TRUE(db::open(folder / "parvello.db")); }
  // The connection opened above is closed by now. That matters twice: its log has been merged into
  // the file whose bytes are kept here, and a file still open for writing would make the read-only
  // remount fail.
  const std::string before = bytes_of(folder / "parvello.db");
  // A remount changes the flags of the existing mount, so source and type can stay null. If it
  // failed, the folder would still be writable and the rest would test nothing, hence the
  // assertion.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);

  auto conn = db::open(folder / "parvello.db");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(), db::data_folder::read_only_text(folder));
  EXPECT_TRUE(conn.error().text().starts_with("Der Datenordner „" + folder.string() + "“ ist schreibgeschützt"));
  EXPECT_EQ(bytes_of(folder / "parvello.db"), before);

  // A data folder that does not exist yet on a read-only disk: the same, for that folder.
  auto fresh = db::open(disk.path() / "neu" / "parvello.db");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().text(), db::data_folder::read_only_text(disk.path() / "neu"));
}

TEST(DataFolderTexts, SqliteAndSystemRefusalsNameTheFolderInGerman) {
  const fs::path folder = "/home/anna/.local/share/de.quorvex.parvello";
  // The table mixes primary and extended result codes. An extended code carries its primary code
  // in the low byte: SQLITE_READONLY_DBMOVED is 1032, and 1032 & 0xff is 8, SQLITE_READONLY. Both
  // must lead to the same text.
  struct Case {
    int code;
    std::string expected;
  } cases[] = {
      {SQLITE_READONLY, db::data_folder::read_only_text(folder)},
      {SQLITE_READONLY_DBMOVED, db::data_folder::read_only_text(folder)},
      {SQLITE_CANTOPEN, db::data_folder::cannot_open_text(folder)},
      {SQLITE_CANTOPEN_ISDIR, db::data_folder::cannot_open_text(folder)},
      {SQLITE_PERM, db::data_folder::permission_text(folder)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::data_folder::sqlite_refusal(c.code, folder), c.expected) << c.code;
    EXPECT_NE(c.expected.find("„" + folder.string() + "“"), std::string::npos);
    EXPECT_NE(c.expected.find("neu starten"), std::string::npos) << "says what to do";
  }
  EXPECT_FALSE(db::data_folder::sqlite_refusal(SQLITE_CORRUPT, folder)) << "stays the database error it is";
  EXPECT_EQ(db::data_folder::system_refusal(std::make_error_code(std::errc::permission_denied), folder),
            db::data_folder::permission_text(folder));
  EXPECT_EQ(db::data_folder::system_refusal(std::make_error_code(std::errc::read_only_file_system), folder),
            db::data_folder::read_only_text(folder));
  // A missing file or folder is not a refusal by the system, so no folder text is offered for it.
  EXPECT_FALSE(db::data_folder::system_refusal(std::make_error_code(std::errc::no_such_file_or_directory), folder));
  EXPECT_TRUE(db::data_folder::permission_text(folder).starts_with("Parvello darf im Datenordner „"));
  // The need rounds up and the free space rounds down, so the message never promises more room
  // than there is: 3'500'000 bytes free read as 3 MB, while 40'000'000 needed are exactly 40.
  EXPECT_EQ(db::data_folder::upgrade_space_text(40'000'000, 3'500'000, folder),
            "Für die Aktualisierung werden etwa 40 MB freier Platz gebraucht, auf dem Datenträger des Datenordners „" +
                folder.string() +
                "“ sind nur 3 MB frei. Bitte dort Platz schaffen (z. B. nicht mehr benötigte Dateien löschen) und "
                "Parvello dann neu starten — bis dahin bleiben die Daten unverändert.");
}

}  // namespace
