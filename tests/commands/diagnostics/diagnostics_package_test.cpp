/*
 * Exercises the export of a diagnostics package and the showing of paths, mostly through the app's
 * commands, and then looks at what is left on disk. Cases that start the file log run in a child
 * process and report by exit code: 0 means passed, another number tells which check stopped the
 * case. The zip helpers read an export back with libzip and with the unzip program, so the archive
 * is judged by two separate readers.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "commands/diagnostics/diagnostics.hpp"
#include "logging/file_logger.hpp"
#include "platform/opener_gio.hpp"
#include "support/test_support.hpp"
#include "util/local_time.hpp"

using namespace parvello;
using testing_support::RecordingApp;
using testing_support::TempDir;

namespace {

// The entry names of a zip, read back with libzip.
std::vector<std::string> zip_entries(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  // An archive that cannot be opened gives a one-element list, so the caller's comparison fails
  // and shows why, and no null handle reaches the calls below.
  if (z == nullptr) return {"(unlesbar)"};
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, 0));
  // Closes the archive without writing anything. The names had to be copied into strings before
  // this, because zip_get_name returns pointers owned by the archive.
  zip_discard(z);
  return names;
}

std::set<std::string> folder(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// unzip -t checks the stored data against its checksums without extracting. A missing unzip
// program also gives a nonzero status and so counts as a failure.
bool unzip_ok(const std::string& path) { return std::system(("unzip -tq '" + path + "' >/dev/null").c_str()) == 0; }

}  // namespace

// The file log is started once per process, so each case runs in a child of its own.
class DiagnosticsPackageDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child instead of only forking, so the
  // child does not inherit a log or threads from earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Never calls logging::init, so there is no log to pack and the report is the only file listed.
int without_log_case() {
  RecordingApp app;
  auto a = app.call("export_diagnostics");
  return a.ok && a.value["files"] == Json::array({"diagnose.txt"}) ? 0 : 1;
}

int with_logs_case() {
  RecordingApp app;
  logging::init(app.data_dir());
  auto first = app.call("export_diagnostics");
  if (!first.ok || first.value["files"] != Json::array({"diagnose.txt", "app.log"})) return 1;
  const std::string zip = first.value["path"];
  const std::string stem = std::filesystem::path(zip).stem().string();
  // The stem is the file name without ".zip". The same text names the single folder inside the
  // archive, which the next check relies on.
  if (!stem.starts_with("diagnose_") || first.value["bytes"] != std::filesystem::file_size(zip)) return 2;
  // Vector comparison makes the order count: the folder entry first, then the files in the order
  // the answer listed them.
  if (zip_entries(zip) != std::vector<std::string>{stem + "/", stem + "/diagnose.txt", stem + "/app.log"}) return 3;
  if (!unzip_ok(zip)) return 4;

  // After a rotation the older log goes along; the earlier zip stays.
  std::ofstream(app.data_dir() / "logs" / "app.1.log") << "ältere Zeilen\n";
  auto second = app.call("export_diagnostics");
  if (!second.ok || second.value["files"] != Json::array({"diagnose.txt", "app.log", "app.1.log"})) return 5;
  const auto names = folder(app.data_dir() / "diagnose");
  for (const auto& n : names)
    if (!n.ends_with(".zip")) return 6;
  // Both exports may fall into the same second, and even then they must end up as two zips with
  // different paths.
  if (names.size() != 2 || second.value["path"] == first.value["path"]) return 7;
  // The export itself is logged.
  auto last = app.call("recent_log", {{"lines", 1}}).value[0].get<std::string>();
  // Only the newest log line is fetched, so the export's message must be the last thing written,
  // with the path of the second zip in it.
  if (last.find("commands::diagnostics — Diagnose-Paket erstellt: " + second.value["path"].get<std::string>()) ==
      std::string::npos)
    return 8;
  return 0;
}

TEST_F(DiagnosticsPackageDeathTest, WithoutALogOnlyTheReportIsPacked) {
  EXPECT_EXIT(std::exit(without_log_case()), ::testing::ExitedWithCode(0), "");
}

TEST_F(DiagnosticsPackageDeathTest, TheZipHoldsReportAndLogsAndOnlyZipsRemain) {
  EXPECT_EXIT(std::exit(with_logs_case()), ::testing::ExitedWithCode(0), "");
}

TEST(DiagnosticsPackage, ASecondExportInTheSameSecondKeepsBothZips) {
  RecordingApp app;
  const auto dir = app.data_dir() / "diagnose";
  std::filesystem::create_directories(dir);
  // Whatever second the export lands in, an earlier zip of that second is there already.
  const auto now = std::chrono::system_clock::now();
  // Occupies the names of the current second and the next four. An export starting within that
  // span finds its name taken and has to move on to the "-2" suffix.
  for (int s = 0; s < 5; ++s)
    std::ofstream(dir / ("diagnose_" + text::local_time("%Y%m%d-%H%M%S", now + std::chrono::seconds(s)) + ".zip"))
        << "frühere Ausgabe";
  auto a = app.call("export_diagnostics");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value["path"].get<std::string>().ends_with("-2.zip")) << a.value["path"];
  // The files planted above are plain text, so passing this check means the returned path is a
  // newly written archive.
  EXPECT_TRUE(unzip_ok(a.value["path"]));
  // Five planted files plus the new one make six: nothing was replaced and no working folder
  // stayed behind.
  EXPECT_EQ(folder(dir).size(), 6u);
}

TEST(DiagnosticsPackage, ZipFailureNamesLibzipsReason) {
  TempDir dir;
  const auto staging = dir.path() / "diagnose_20261216-093000";
  std::filesystem::create_directories(staging);
  std::ofstream(staging / "diagnose.txt") << "Bericht";
  std::ofstream(dir.path() / "datei") << "keine Ordner";
  // A file where a folder belongs.
  auto r = commands::diagnostics::write_zip(dir.path() / "datei" / "x.zip", staging, {"diagnose.txt"});
  ASSERT_FALSE(r.has_value());
  const std::string text = r.error().text();
  EXPECT_TRUE(text.starts_with("ZIP-Erstellung fehlgeschlagen (") && text.ends_with(").")) << text;
  // A failed write must leave the source files alone, and the second attempt below packs the same
  // report again.
  EXPECT_TRUE(std::filesystem::exists(staging / "diagnose.txt"));

  // A file listed but gone is reported the same way, and no zip is left.
  r = commands::diagnostics::write_zip(dir.path() / "y.zip", staging, {"diagnose.txt", "app.log"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("ZIP-Erstellung fehlgeschlagen (")) << r.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.zip"));
}

TEST(DiagnosticsPackage, AFileWhereTheFolderBelongsIsAFileError) {
  RecordingApp app;
  // The export needs a folder of this name, and a regular file in its place keeps it from being
  // created.
  std::ofstream(app.data_dir() / "diagnose") << "kein Ordner";
  auto a = app.call("export_diagnostics");
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Dateizugriff fehlgeschlagen: ")) << a.value;
}

TEST(RevealPath, OnlyPathsInsideTheDataFolderOrTheExportTargetAreShown) {
  namespace fs = std::filesystem;
  RecordingApp app;
  TempDir outside;
  // This folder lies outside the data folder, so the CSV in it can only be accepted because it is
  // the export target.
  app.downloads_ = outside.path() / "Downloads";
  fs::create_directories(*app.downloads_);
  fs::create_directories(app.data_dir() / "diagnose");
  std::ofstream(app.data_dir() / "diagnose" / "x.zip") << "zip";
  std::ofstream(*app.downloads_ / "parvello_abend.csv") << "csv";
  // As text, a path through this link starts with the data folder. It must still be refused,
  // because it resolves to a place under /etc.
  fs::create_symlink("/etc", app.data_dir() / "link-nach-etc");
  const std::string d = app.data_dir().string();
  const std::string outside_text = "liegt nicht im Datenordner der App und nicht im Download-Ordner";
  struct Case {
    std::string path;
    std::string reason;  // empty: shown
  } cases[] = {
      {d + "/diagnose/x.zip", ""},
      {(*app.downloads_ / "parvello_abend.csv").string(), ""},
      {d + "/diagnose", ""},
      {"/etc/shadow", outside_text},
      {"/tmp", outside_text},
      {d + "/link-nach-etc/passwd", outside_text},
      {d + "/../", outside_text},
      {d + "/diagnose/fehlt.zip", "Datei nicht gefunden"},
      {"diagnose/x.zip", "kein absoluter Pfad"},
  };
  std::vector<std::string> shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = app.call("reveal_path", {{"path", c.path}});
    if (c.reason.empty()) {
      EXPECT_TRUE(a.ok) << a.value;
      // The opener is expected to get the resolved path, which differs from c.path if the
      // temporary folder itself is reached through a link.
      shown.push_back(fs::canonical(c.path).string());
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "Konnte nicht anzeigen (" + c.reason + "): " + c.path);
    }
  }
  // Refused paths were not added to the list, so equality also proves that the opener was not
  // called for them.
  EXPECT_EQ(app.opener_.revealed, shown);
}
