// Printing through the real CUPS tools against a private scheduler whose queues capture
// the bytes a printer would receive.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "db/settings.hpp"
#include "fakes/cups_scheduler.hpp"
#include "fakes/print_seed.hpp"
#include "printing/driver_cups.hpp"
#include "printing/label.hpp"
#include "printing/queue.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

namespace parvello::printing {
namespace {

using testing_support::CupsScheduler;
using testing_support::TempDir;

// The scheduler is shared, so the tests keep apart by queue name: each queue name is added by one
// test, and captured jobs are counted per queue. A new test needs a name of its own, or its counts
// mix with another's.
class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_ = CupsScheduler::shared();
    // A skip raised in SetUp keeps the test body from running, so the bodies use cups_ without a
    // null check.
    if (cups_ == nullptr) GTEST_SKIP() << "no private CUPS scheduler: " << CupsScheduler::skip_reason();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path goes to lp. Binary mode keeps them unchanged for the byte comparisons.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  CupsScheduler* cups_ = nullptr;
  TempDir dir_;
};

TEST_F(CupsPrint, ZplLabelArrivesByteForByte) {
  ASSERT_TRUE(cups_->add_queue("Zebra_ZPL"));
  // 101.6 × 152.4 mm is a 4 × 6 in label (4 × 25.4 and 6 × 25.4).
  const std::string zpl = label::render_zpl(label::ItemLabel::sample(), 101.6f, 152.4f);
  const auto file = write("job.zpl", zpl);
  auto r = driver_macos::print_raw(std::string("Zebra_ZPL"), file);
  ASSERT_TRUE(r) << r.error().text();
  // lp returns once the scheduler has taken the job, which can be before the queue has received
  // the bytes, hence the wait.
  auto jobs = cups_->wait_for_jobs("Zebra_ZPL", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], zpl);
}

TEST_F(CupsPrint, PdfLabelArrivesByteForByteOnTheDefaultPrinter) {
  ASSERT_TRUE(cups_->add_queue("Etiketten_PDF", /*make_default=*/true));
  auto pdf = label::render_pdf_bytes(label::ItemLabel::sample(), 62.0f, 29.0f);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const auto file = write("job.pdf", *pdf);
  // No printer is named, so the job reaches Etiketten_PDF only because that queue was added as the
  // default.
  auto r = driver_macos::print_pdf(std::nullopt, file, 62.0f, 29.0f);
  ASSERT_TRUE(r) << r.error().text();
  auto jobs = cups_->wait_for_jobs("Etiketten_PDF", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], *pdf);
}

TEST_F(CupsPrint, ListPrintersNamesTheQueues) {
  ASSERT_TRUE(cups_->add_queue("Liste_A"));
  ASSERT_TRUE(cups_->add_queue("Liste_B"));
  auto names = driver_macos::list_printers();
  ASSERT_TRUE(names) << names.error().text();
  // Looks for the two names instead of comparing the whole list, since queues of other tests can
  // be on the shared scheduler too.
  EXPECT_NE(std::find(names->begin(), names->end(), "Liste_A"), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "Liste_B"), names->end());
}

// The scheduler's refusals as the seller reads them: in German with what to do, whatever
// language the tools spoke.
TEST_F(CupsPrint, TheSchedulersRefusalsAreToldInGerman) {
  ASSERT_TRUE(cups_->add_queue("Gesperrt"));
  ASSERT_TRUE(cups_->admin({"cupsreject", "Gesperrt"}));
  ASSERT_TRUE(cups_->add_queue("Verboten"));
  // The deny rule has to name the user lp runs as, here the one the test itself runs as. The
  // record belongs to the C library and is used before any further lookup.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(cups_->admin({"lpadmin", "-p", "Verboten", "-u", std::string("deny:") + me->pw_name}));
  const auto file = write("x.zpl", "^XA^XZ");
  struct Case {
    const char* printer;
    std::string expected;
    const char* server = nullptr;  // CUPS_SERVER for the case
  };
  // Nothing listens at this path, so tools pointed at it find no scheduler. The last case uses it
  // with a queue that exists, to show that the missing service is what gets reported.
  const std::string missing_socket = (dir_.path() / "kein-cups.sock").string();
  const Case cases[] = {
      {"Gibt_es_nicht",
       "ZPL-Direktdruck fehlgeschlagen: Der Drucker „Gibt_es_nicht“ ist im System nicht (mehr) eingerichtet. Bitte "
       "in den Einstellungen unter „Drucker“ einen vorhandenen Drucker wählen oder ihn im System wieder einrichten."},
      {"Gesperrt",
       "ZPL-Direktdruck fehlgeschlagen: Der Drucker „Gesperrt“ nimmt keine Druckaufträge an (im System gesperrt). "
       "Bitte in den Druckereinstellungen des Systems die Warteschlange wieder Aufträge annehmen lassen."},
      {"Verboten",
       "ZPL-Direktdruck fehlgeschlagen: Dieser Benutzer darf auf „Verboten“ nicht drucken (CUPS verweigert die "
       "Berechtigung). Bitte in den Druckereinstellungen des Systems die Berechtigung prüfen."},
      {"Gesperrt",
       "ZPL-Direktdruck fehlgeschlagen: Der Druckdienst CUPS läuft nicht oder antwortet nicht. Bitte den Druckdienst "
       "starten (oder den Computer neu starten).",
       missing_socket.c_str()},
  };
  const std::string server = std::getenv("CUPS_SERVER") ? std::getenv("CUPS_SERVER") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.server != nullptr) setenv("CUPS_SERVER", c.server, 1);
    auto r = driver_macos::print_raw(std::string(c.printer), file);
    // Put back before the assertions: a failed ASSERT leaves the test at once and would leave
    // later tests pointed at the dead socket.
    setenv("CUPS_SERVER", server.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
  }
  // A refused job must leave nothing behind that prints later.
  EXPECT_EQ(cups_->captured_count("Gesperrt") + cups_->captured_count("Verboten"), 0u);
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, which then
// fails the comparison in the caller.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CupsPrint, TheWorkerPrintsQueuedLabelsThroughLp) {
  ASSERT_TRUE(cups_->add_queue("Worker_Queue"));
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "printer_item_label", "Worker_Queue"));
  testing_support::SeededOrder order;
  std::int64_t pdf_job = 0, zpl_job = 0;
  {
    // The guard ends with the block, so the database lock is free again before the worker thread
    // starts.
    auto g = app.db().lock();
    order = testing_support::seed_order(g.conn(), 2);
    pdf_job = **queue::enqueue_item_label(g.conn(), order.item_ids[0]);
  }
  const queue::Environment env;  // the real clock and the real CUPS tools
  {
    // Leaving the block asks the worker to stop and joins it, also when an ASSERT returns early.
    // The worker is declared after app and env, so it ends before they are destroyed.
    std::jthread worker([&](std::stop_token stop) { queue::run_worker(app, env, stop); });
    auto jobs = cups_->wait_for_jobs("Worker_Queue", 1);
    ASSERT_EQ(jobs.size(), 1u);
    // The worker keeps the bytes it sent as labels/job_<id>.pdf in the data folder, and the
    // printer must receive exactly those.
    EXPECT_EQ(jobs[0], slurp(app.data_dir() / "labels" / ("job_" + std::to_string(pdf_job) + ".pdf")));
    EXPECT_TRUE(jobs[0].starts_with("%PDF-"));

    // Switched while the worker runs and before the second label is queued, so one worker prints
    // first PDF and then ZPL.
    ASSERT_TRUE(db::settings::write(app.db(), "label_mode", "zpl"));
    {
      auto g = app.db().lock();
      zpl_job = **queue::enqueue_item_label(g.conn(), order.item_ids[1]);
    }
    jobs = cups_->wait_for_jobs("Worker_Queue", 2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1], slurp(app.data_dir() / "labels" / ("job_" + std::to_string(zpl_job) + ".zpl")));
    EXPECT_TRUE(jobs[1].starts_with("^XA^CI28"));
    // the job is recorded right after lp returns, by the pass that sent it
    EXPECT_TRUE(testing_support::wait_until([&] {
      auto g = app.db().lock();
      return db::scalar_i64(g.conn(), "SELECT count(*) FROM orders WHERE status = 'printed'") == 1;
    }));
  }
  // The worker has been joined by now, so the rows no longer change under these checks.
  auto g = app.db().lock();
  EXPECT_EQ(
      db::scalar_i64(g.conn(), "SELECT count(*) FROM print_jobs WHERE status = 'done' AND printer = 'Worker_Queue'"),
      2);
  // The order has two items, one printed as PDF and one as ZPL, and counts as printed once both
  // are.
  EXPECT_EQ(db::scalar_i64(g.conn(), "SELECT count(*) FROM orders WHERE status = 'printed'"), 1);
  EXPECT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back().name, "print-status");
}

// "~DGR:CUPS.GRF,<bytes>,<bytes per row>," of the raster CUPS's Zebra driver writes: the
// printed width and length in dots.
std::pair<std::int64_t, std::int64_t> zebra_raster_dots(const std::string& zpl) {
  // Searches instead of expecting the command at the start, since the driver may write other
  // commands first. Without a raster the result is 0 × 0, which fails the caller's width check.
  const auto at = zpl.find("~DGR:CUPS.GRF,");
  if (at == std::string::npos) return {0, 0};
  // 14 is the length of the marker, so reading starts at the total byte count.
  std::istringstream in(zpl.substr(at + 14));
  std::int64_t total = 0, row = 0;
  char comma = 0;
  in >> total >> comma >> row;
  // Also catches numbers that could not be read, and keeps the division below from dividing by
  // zero.
  if (row <= 0) return {0, 0};
  // One bit is one dot, and the rows make the length: 116892 bytes at 102 per row are 816 dots
  // across and 1146 rows.
  return {row * 8, total / row};
}

TEST_F(CupsPrint, AnA6LabelOnAFourInchZebraRollIsFittedToTheRollThroughCupsOwnDriver) {
  // CUPS's own ZPL driver set up for 4 × 6 in labels (101.6 mm across the printhead)
  ASSERT_TRUE(cups_->add_driver_queue("Zebra_4_Zoll", "drv:///sample.drv/zebra.ppd", {"PageSize=w288h432"}));
  // A queue without a driver, for the second of three outcomes of media_size: a size, success
  // without a size, and an error for a printer that does not exist.
  ASSERT_TRUE(cups_->add_queue("Roh_Ohne_Medium"));
  auto media = driver_macos::media_size("Zebra_4_Zoll");
  ASSERT_TRUE(media) << media.error().text();
  ASSERT_TRUE(media->has_value());
  // The page size w288h432 is in points of 1/72 inch: 288 / 72 = 4 in = 101.6 mm and 432 / 72 = 6
  // in = 152.4 mm.
  EXPECT_NEAR((*media)->width_mm, 101.6f, 0.01f);
  EXPECT_NEAR((*media)->height_mm, 152.4f, 0.01f);
  auto raw = driver_macos::media_size("Roh_Ohne_Medium");
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_FALSE(raw->has_value());
  EXPECT_FALSE(driver_macos::media_size("Gibt_es_nicht"));

  // Sendcloud's A6 label, 105 × 148 mm
  auto a6 = label::render_pdf_bytes(label::ItemLabel::sample(), 105.0f, 148.0f);
  ASSERT_TRUE(a6) << a6.error().text();
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "printer_shipping_label", "Zebra_4_Zoll"));
  const auto file = write("versand_a6.pdf", *a6);
  std::int64_t id = 0;
  {
    auto g = app.db().lock();
    id = *queue::enqueue_shipping_label(g.conn(), 1, file);
  }
  const queue::Environment env;  // the real clock and the real CUPS tools
  // A single pass by hand is enough to send the label; no worker thread runs here.
  ASSERT_TRUE(queue::process_once(app, env));
  auto jobs = cups_->wait_for_jobs("Zebra_4_Zoll", 1);
  ASSERT_EQ(jobs.size(), 1u);
  const auto [width, length] = zebra_raster_dots(jobs[0]);
  // 8 dots per mm in rows of whole bytes: the roll's 813 dots take 102 bytes (816 dots), the
  // label's own 105 mm would take 105; the length is scaled with it (143.2 mm), not cut (148)
  EXPECT_GT(width, 790);
  EXPECT_LE(width, 816) << "the label's right edge would fall off the printhead";
  // 143.2 mm is 148 × 101.6 / 105, about 1146 dots. The tolerance of 12 dots is 1.5 mm, so an
  // unscaled length of 148 × 8 = 1184 dots would still be noticed.
  EXPECT_NEAR(static_cast<double>(length), 143.2 * 8, 12.0);
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), "SELECT status FROM print_jobs WHERE id = ?1");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  // Only failure is ruled out: after one pass the job may not have been followed to its end yet.
  EXPECT_NE(q.getColumn(0).getString(), "failed");
}

TEST_F(CupsPrint, JobsAreListedFromAGivenJobNumberOn) {
  ASSERT_TRUE(cups_->add_queue("Ab_Nummer"));
  const auto file = write("n.zpl", "^XA^XZ");
  std::vector<std::int64_t> numbers;
  for (int i = 0; i < 3; ++i) {
    auto r = driver_macos::print_raw(std::string("Ab_Nummer"), file);
    ASSERT_TRUE(r) << r.error().text();
    // The number comes out of lp's answer. A 0 from an answer without one would not be found in
    // the list below and so fails the test.
    numbers.push_back(driver_macos::job_number(*r).value_or(0));
  }
  cups_->wait_for_jobs("Ab_Nummer", 3);
  auto from = driver_macos::list_jobs(numbers[1]);
  ASSERT_TRUE(from) << from.error().text();
  std::vector<std::int64_t> ids;
  for (const auto& j : *from) ids.push_back(j.id);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), numbers[0]), 0);
  // The lower bound itself is included. Numbers are counted one by one because the shared
  // scheduler can hold jobs of other tests as well.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), numbers[1]), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), numbers[2]), 1);
  auto all = driver_macos::list_jobs();
  ASSERT_TRUE(all) << all.error().text();
  // The full list has at least numbers[0] on top, so it must be longer.
  EXPECT_GT(all->size(), from->size());
}

TEST_F(CupsPrint, RequestFilesStayInAPrivateFolderAndPlantedLinksAreNotFollowed) {
  ASSERT_TRUE(cups_->add_queue("Abfrage"));
  // Links where the request files once had predictable names in the shared folder.
  const auto victim = dir_.path() / "victim";
  // The content shows whether a link was followed: writing through one of them would replace
  // "keep".
  std::ofstream(victim) << "keep";
  std::vector<std::filesystem::path> planted;
  for (const char* name : {"jobs-from.test", "printers.test", "media.test", "jobs-from.part", "printers.part"}) {
    // The process id is that of this test, because the driver functions run in the test process
    // itself.
    auto p = std::filesystem::temp_directory_path() / ("parvello-" + std::to_string(::getpid()) + "-" + name);
    std::error_code ec;
    // Clears a link left by an earlier run with the same process id, since creating a link over an
    // existing name throws. The error code keeps a failed removal from throwing here.
    std::filesystem::remove(p, ec);
    std::filesystem::create_symlink(victim, p);
    planted.push_back(p);
  }
  // Three kinds of request, which is where the count of three files at the end comes from.
  ASSERT_TRUE(driver_macos::list_jobs());
  ASSERT_TRUE(driver_macos::printer_states());
  ASSERT_TRUE(driver_macos::media_size("Abfrage"));
  EXPECT_EQ(slurp(victim), "keep");
  // Removes the links themselves, not the file they point to.
  for (const auto& p : planted) std::filesystem::remove(p);

  auto dir = driver_macos::request_folder();
  ASSERT_TRUE(dir) << dir.error().text();
  struct stat st {};
  // lstat looks at the entry itself, so a link in place of the folder would show its own mode and
  // not that of its target.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(*dir)) {
    ++files;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // condition.
    EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
  EXPECT_EQ(files, 3u);
}

TEST_F(CupsPrint, TheWorkerRecordsTheSchedulersRefusal) {
  testing_support::RecordingApp app;
  // No queue of this name is ever added, so lp refuses the label.
  ASSERT_TRUE(db::settings::write(app.db(), "printer_item_label", "Fehlt_Hier"));
  std::int64_t id = 0;
  {
    auto g = app.db().lock();
    id = *queue::enqueue_test_label(g.conn());
  }
  auto r = queue::process_once(app);
  // A refused print is not an error of the pass: process_once succeeds and the refusal goes into
  // the job's row.
  ASSERT_TRUE(r) << r.error().text();
  auto g = app.db().lock();
  SQLite::Statement q(g.conn(), "SELECT last_error, attempts FROM print_jobs WHERE id = ?1");
  q.bind(1, id);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(),
            "PDF-Druck fehlgeschlagen: Der Drucker „Fehlt_Hier“ ist im System nicht (mehr) eingerichtet. Bitte in den "
            "Einstellungen unter „Drucker“ einen vorhandenen Drucker wählen oder ihn im System wieder einrichten.");
  EXPECT_EQ(q.getColumn(1).getInt64(), 1);
}

}  // namespace
}  // namespace parvello::printing

namespace parvello::printing {
namespace {

// The worker against the private scheduler: a job is done only when CUPS completed it.
class CupsFollow : public CupsPrint {
 protected:
  // The app and its tools as a German seller runs them.
  void SetUp() override {
    // A skip returns only from the base SetUp. The lines below still run, and TearDown needs the
    // PATH they save, because it runs after a skip too.
    CupsPrint::SetUp();
    if (const char* l = std::getenv("LANG")) old_lang_ = l;
    setenv("LANG", "de_DE.UTF-8", 1);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Reads ahead_ at each call, so a test can raise it between two passes and let retries come
    // due without waiting.
    env_.clock = [this] { return std::chrono::system_clock::now() + ahead_; };
  }
  void TearDown() override {
    // An unset LANG and an empty one are different, so the optional remembers which it was.
    if (old_lang_)
      setenv("LANG", old_lang_->c_str(), 1);
    else
      unsetenv("LANG");
    setenv("PATH", old_path_.c_str(), 1);
  }
  // An lp first on the search path, run with a shell script's body before the real one.
  void wrap_lp(const std::string& body) {
    // The body has to call the real lp as /usr/bin/lp, since a plain lp would find this script
    // again. A second call replaces the script, and PATH is built from old_path_, so the folder is
    // not added twice.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "lp") << "#!/bin/sh\n" << body;
    std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  // Takes the database lock itself, as row and item_printed do, so the tests call these outside
  // the blocks in which they hold a guard.
  std::int64_t count(const std::string& sql) {
    auto g = app_.db().lock();
    return db::scalar_i64(g.conn(), sql.c_str());
  }
  std::optional<std::string> old_lang_;
  std::string old_path_;
  std::chrono::seconds ahead_{0};  // the worker's clock ahead of the real one: retries come due
  struct Row {
    std::string status;
    std::int64_t attempts = 0;
    // Empty where the column is NULL, which keeps a state never recorded apart from an empty text.
    std::optional<std::string> cups_state, last_error;
  };
  Row row(std::int64_t id) {
    auto g = app_.db().lock();
    SQLite::Statement q(g.conn(), "SELECT status, attempts, cups_state, last_error FROM print_jobs WHERE id = ?1");
    q.bind(1, id);
    EXPECT_TRUE(q.executeStep());
    auto opt = [&](int i) -> std::optional<std::string> {
      if (q.getColumn(i).isNull()) return std::nullopt;
      return q.getColumn(i).getString();
    };
    return {q.getColumn(0).getString(), q.getColumn(1).getInt64(), opt(2), opt(3)};
  }
  // An item counts as printed once printed_at is set, which must not happen while its job only
  // waits in CUPS.
  bool item_printed(std::int64_t item) {
    auto g = app_.db().lock();
    return db::scalar_i64(g.conn(), ("SELECT count(*) FROM order_items WHERE printed_at IS NOT NULL AND id = " +
                                     std::to_string(item))
                                        .c_str()) == 1;
  }
  // Sets the printer and ZPL mode, then seeds an order with one item and queues its label. order_
  // is replaced on each call, so item_ids[0] is the item queued last.
  std::int64_t queue_label(const std::string& printer) {
    EXPECT_TRUE(db::settings::write(app_.db(), "printer_item_label", printer));
    EXPECT_TRUE(db::settings::write(app_.db(), "label_mode", "zpl"));
    auto g = app_.db().lock();
    order_ = testing_support::seed_order(g.conn(), 1);
    return **queue::enqueue_item_label(g.conn(), order_.item_ids[0]);
  }
  // Passes until the job reaches the status.
  bool pass_until(std::int64_t id, const std::string& status) {
    // Drives the worker by hand, about one pass per 50 ms. The status is read after a pass, so at
    // least one pass runs even if the job already has the wanted status.
    const bool reached = testing_support::wait_until([&] {
      auto r = queue::process_once(app_, env_);
      EXPECT_TRUE(r) << r.error().text();
      if (row(id).status == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    });
    if (reached) return true;
    // What CUPS lists, to tell a lookup that missed from a job that never arrived.
    auto listed = driver_macos::list_jobs();
    std::string seen = listed ? "" : listed.error().text();
    if (listed)
      for (const auto& j : *listed)
        seen += std::to_string(j.id) + " " + j.state + " " + j.printer + " " + j.title + "\n";
    // Records the failure with what CUPS holds and returns false, so that the caller's ASSERT can
    // stop the test.
    ADD_FAILURE() << "job " << id << " is " << row(id).status << "; CUPS lists:\n" << seen;
    return false;
  }
  testing_support::RecordingApp app_;
  testing_support::SeededOrder order_;
  queue::Environment env_;  // the real clock and the real CUPS tools
};

TEST_F(CupsFollow, APausedPrinterKeepsTheItemWaitingAndPrintsItOnceEnabled) {
  ASSERT_TRUE(cups_->add_queue("Pausiert"));
  // A disabled queue still takes jobs but prints none, so the label gets as far as "printing" and
  // stays there.
  ASSERT_TRUE(cups_->admin({"cupsdisable", "Pausiert"}));
  auto id = queue_label("Pausiert");
  ASSERT_TRUE(pass_until(id, "printing"));
  // One more pass, so that the job is looked at in CUPS after it was handed over and the pause is
  // recorded.
  ASSERT_TRUE(queue::process_once(app_, env_));
  EXPECT_EQ(row(id).cups_state, "Drucker pausiert");
  EXPECT_FALSE(item_printed(order_.item_ids[0]));
  EXPECT_EQ(cups_->captured_count("Pausiert"), 0u);

  ASSERT_TRUE(cups_->admin({"cupsenable", "Pausiert"}));
  EXPECT_EQ(cups_->wait_for_jobs("Pausiert", 1).size(), 1u);
  ASSERT_TRUE(pass_until(id, "done"));
  EXPECT_TRUE(item_printed(order_.item_ids[0]));
  // Exactly one capture: the time spent waiting must not have led to a second send.
  EXPECT_EQ(cups_->captured_count("Pausiert"), 1u);
}

TEST_F(CupsFollow, AQueueThatHoldsJobsSaysSo) {
  ASSERT_TRUE(cups_->add_queue("Haltend"));
  // The queue holds each new job until someone releases it, so the job never prints and the item
  // must stay unprinted.
  ASSERT_TRUE(cups_->admin({"lpadmin", "-p", "Haltend", "-o", "job-hold-until-default=indefinite"}));
  auto id = queue_label("Haltend");
  ASSERT_TRUE(pass_until(id, "printing"));
  // The held state may not be recorded by the first pass after the send, so up to 20 passes may
  // bring it. The check after the loop decides.
  for (int i = 0; i < 20 && row(id).cups_state != "von CUPS angehalten — wartet auf Freigabe"; ++i)
    ASSERT_TRUE(queue::process_once(app_, env_));
  EXPECT_EQ(row(id).cups_state, "von CUPS angehalten — wartet auf Freigabe");
  EXPECT_FALSE(item_printed(order_.item_ids[0]));
}

TEST_F(CupsFollow, AJobCancelledInCupsIsAFailedAttemptNotPrinted) {
  ASSERT_TRUE(cups_->add_queue("Storno"));
  // Disabled first, so the job is still in the queue when it is cancelled.
  ASSERT_TRUE(cups_->admin({"cupsdisable", "Storno"}));
  auto id = queue_label("Storno");
  ASSERT_TRUE(pass_until(id, "printing"));
  ASSERT_TRUE(cups_->admin({"cancel", "-a", "Storno"}));
  // Back to "pending" means the label is due for another attempt, with the cancelled one counted
  // and its reason kept.
  ASSERT_TRUE(pass_until(id, "pending"));
  EXPECT_EQ(row(id).attempts, 1);
  EXPECT_NE(row(id).last_error.value_or("").find("in CUPS storniert, nicht gedruckt"), std::string::npos)
      << row(id).last_error.value_or("");
  EXPECT_FALSE(item_printed(order_.item_ids[0]));
}

TEST_F(CupsFollow, ARejectingQueueShowsItsReasonAfterTheFirstAttempt) {
  ASSERT_TRUE(cups_->add_queue("Abweisend"));
  ASSERT_TRUE(cups_->admin({"cupsreject", "Abweisend"}));
  auto id = queue_label("Abweisend");
  ASSERT_TRUE(queue::process_once(app_, env_));
  auto r = row(id);
  // One refusal does not fail the job. It stays pending for a retry, and the seller can already
  // read the reason.
  EXPECT_EQ(r.status, "pending");
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.last_error,
            "ZPL-Direktdruck fehlgeschlagen: Der Drucker „Abweisend“ nimmt keine Druckaufträge an (im System "
            "gesperrt). Bitte in den Druckereinstellungen des Systems die Warteschlange wieder Aufträge annehmen "
            "lassen.");
  EXPECT_EQ(cups_->captured_count("Abweisend"), 0u);
}

TEST_F(CupsFollow, ARecordLostAfterLpNeverSendsTheLabelTwice) {
  ASSERT_TRUE(cups_->add_queue("Neustart"));
  auto id = queue_label("Neustart");
  ASSERT_TRUE(pass_until(id, "done"));
  // The label has to be in CUPS before its record is wiped, as only CUPS can then tell that it was
  // printed.
  EXPECT_EQ(cups_->wait_for_jobs("Neustart", 1).size(), 1u);
  {
    // As after a kill between lp's answer and the record: marked as sending, nothing else.
    auto g = app_.db().lock();
    // Without cups_job the next pass has to find the job in CUPS by its title. No WHERE is needed,
    // because the database holds just this one print job.
    g.conn().exec("UPDATE print_jobs SET status = 'sending', cups_job = NULL, completed_at = NULL");
    g.conn().exec("UPDATE order_items SET printed_at = NULL");
  }
  ASSERT_TRUE(pass_until(id, "done"));
  EXPECT_TRUE(item_printed(order_.item_ids[0]));
  // Gives a wrongly sent second copy time to arrive; captured_count reports what is there and does
  // not wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cups_->captured_count("Neustart"), 1u);
}

TEST_F(CupsFollow, AHangingLpSendsItsJobOnceAndTheOtherLabelsStillGoOut) {
  ASSERT_TRUE(cups_->add_queue("Haengend"));
  // An lp that hands the job to CUPS and then does not return for a while, once.
  const auto bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  // The flag file makes the hang happen once. It is created before the real lp is called, so an lp
  // started meanwhile for the other label runs normally.
  const auto flag = dir_.path() / "hung";
  std::ofstream(bin / "lp") << "#!/bin/sh\nif [ ! -e '" << flag.string() << "' ]; then touch '" << flag.string()
                            << "'; /usr/bin/lp \"$@\"; sleep 4; exit 0; fi\nexec /usr/bin/lp \"$@\"\n";
  std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  env_.lp_wait = std::chrono::milliseconds(300);

  auto first = queue_label("Haengend");
  std::int64_t second = 0;
  {
    auto g = app_.db().lock();
    // A separate order, so that order_ keeps the item of the first label.
    second = **queue::enqueue_item_label(g.conn(), testing_support::seed_order(g.conn(), 1).item_ids[0]);
  }
  ASSERT_TRUE(pass_until(second, "done"));
  // The hung lp has handed its job over (on a busy machine that can take a moment).
  EXPECT_EQ(cups_->wait_for_jobs("Haengend", 2).size(), 2u);
  // Kept in a variable so that PATH is restored before the assertion can leave the test.
  const bool first_done = pass_until(first, "done");
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(first_done) << row(first).status << " / " << row(first).last_error.value_or("-");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Two labels, two captures: the hung lp's label was not sent again.
  EXPECT_EQ(cups_->captured_count("Haengend"), 2u);
}

// How many jobs CUPS holds of that title, asking about each job whose name its list left out.
std::size_t cups_jobs_titled(const std::string& title) {
  auto listed = driver_macos::list_jobs();
  EXPECT_TRUE(listed) << listed.error().text();
  // EXPECT_TRUE does not stop the function, so the failed result must not be read below.
  if (!listed) return 0;
  std::size_t n = 0;
  for (const auto& j : *listed) {
    std::string name = j.title;
    if (name.empty()) {
      // A job CUPS no longer knows, or does not answer about, keeps its empty name and is not
      // counted.
      if (auto full = driver_macos::job_attributes(j.id); full && *full) name = (*full)->title;
    }
    n += name == title;
  }
  return n;
}

// The state letter follows the last closing bracket, since the program name in brackets may
// contain one itself: in "123 (sleep) S 1" the bracket is at 10 and the state at 12. Z and X are
// processes that have ended, and a missing stat file means the process is gone.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  testing_support::wait_until([&] {
    std::ifstream in(file);
    return in >> pid && pid > 0;
  });
  return pid;
}

// An lp that may have handed its job over and then hangs or is killed: CUPS is asked before
// anything is sent again, and the label comes out once.
TEST_F(CupsFollow, AnLpThatHangsOrIsKilledAfterHandingOverPrintsItsLabelOnce) {
  const auto pid_file = dir_.path() / "lp.pid";
  const auto flag = dir_.path() / "hung-once";
  struct Case {
    const char* what;
    std::string lp;             // the stand-in's body, before the real lp is run as usual
    bool kill_it = false;       // killed by a signal from outside, once it wrote its pid
    bool probe = false;         // looked for in CUPS while it still hangs
    std::int64_t attempts = 1;  // when done
  };
  // Opens an if that hang closes with its fi, so the two are used together, with the real lp
  // called in between where the case wants a handover.
  const std::string once = "if [ ! -e '" + flag.string() + "' ]; then touch '" + flag.string() + "'; ";
  // exec keeps the process id, so the number written is that of the sleep that can be watched or
  // killed.
  const std::string hang = "echo $$ > '" + pid_file.string() + "'; exec sleep 1000; fi\n";
  const Case cases[] = {
      {"answers, then hangs until killed at its limit", once + "/usr/bin/lp \"$@\"; " + hang},
      {"hands over without a word, then hangs until killed at its limit",
       once + "/usr/bin/lp \"$@\" > /dev/null; " + hang},
      {"hands over without a word and is killed by a signal", once + "/usr/bin/lp \"$@\" > /dev/null; " + hang, true},
      {"hands over without a word and hangs: found while it hangs", once + "/usr/bin/lp \"$@\" > /dev/null; " + hang,
       false, true},
      {"hangs before it hands anything over", once + hang, false, false, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(pid_file);
    std::filesystem::remove(flag);
    // From the second call on the flag exists and the script falls through to the real lp, which
    // is what a retry needs.
    wrap_lp(c.lp + "exec /usr/bin/lp \"$@\"\n");
    // Each case starts from a fresh environment, so the clock has to be set again after it.
    env_ = queue::Environment{};
    env_.clock = [this] { return std::chrono::system_clock::now() + ahead_; };
    // The limits of the case: lp killed soon, or left hanging where it is killed by hand or
    // found while it hangs.
    env_.printer = queue::Printer::cups(c.kill_it || c.probe ? testing_support::kHangBound
                                                             : testing_support::kToolLimitReachedLate);
    env_.lp_wait = std::chrono::milliseconds(100);
    // An hour puts the look into CUPS out of reach, so in the other cases the end of lp has to
    // trigger the lookup.
    env_.lp_probe_after = c.probe ? std::chrono::milliseconds(500) : std::chrono::hours(1);
    const std::string queue_name = "Haengt_" + std::to_string(++n);
    ASSERT_TRUE(cups_->add_queue(queue_name));
    auto id = queue_label(queue_name);
    // The pass returns after lp_wait although lp still hangs; its pid is read after that.
    ASSERT_TRUE(queue::process_once(app_, env_));
    const pid_t lp = read_pid(pid_file);
    ASSERT_GT(lp, 0) << "the stand-in never hung";
    if (c.kill_it) {
      ASSERT_EQ(::kill(lp, SIGKILL), 0);
    }
    // The case where nothing reached CUPS: the lookup finds no such job, the attempt counts as
    // failed, and the label is sent a second time.
    if (c.attempts == 2) {
      ASSERT_TRUE(pass_until(id, "pending")) << row(id).last_error.value_or("-");
      EXPECT_EQ(row(id).last_error, "Der Druckauftrag hat CUPS nicht erreicht (lp ohne Antwort)");
      ahead_ += std::chrono::seconds(10);  // its next attempt is due
    }
    const bool done = pass_until(id, "done");
    // Read before the kill below, which would otherwise hide whether lp was still hanging when the
    // job was done.
    const bool still_hanging = running(lp);
    if (c.probe) ::kill(lp, SIGKILL);
    ASSERT_TRUE(done);
    EXPECT_EQ(still_hanging, c.probe) << "an lp past its limit is killed";
    EXPECT_EQ(row(id).attempts, c.attempts);
    EXPECT_TRUE(item_printed(order_.item_ids[0]));
    // The tag is part of the CUPS title. If it cannot be read, "?" makes a title that should match
    // no job, and the count of 1 fails.
    const auto tag = db::settings::read(app_.db(), "print_job_tag").value_or(std::nullopt).value_or("?");
    EXPECT_EQ(cups_jobs_titled(queue::cups_title("Verkaufsetikett (ZPL)", id, tag)), 1u);
    EXPECT_EQ(cups_->wait_for_jobs(queue_name, 1).size(), 1u);
    // Later passes send nothing more.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue::process_once(app_, env_));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cups_->captured_count(queue_name), 1u);
    // Called on the spot, so the lock is held just for this query.
    const auto cups_job = [&] {
      auto g = app_.db().lock();
      SQLite::Statement q(g.conn(), "SELECT cups_job FROM print_jobs WHERE id = ?1");
      q.bind(1, id);
      return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getString() : std::string();
    }();
    // The job has a CUPS id of its own queue, also where lp never told it and it had to be found.
    EXPECT_TRUE(cups_job.starts_with(queue_name + "-")) << cups_job;
  }
}

// The worker in a copy of the test program, killed while its lp hands a label over: the
// next run finds the label in CUPS and never sends it again.
TEST(CupsHandOverChild, RunsTheWorkerUntilKilled) {
  // The parent test sets this variable to its own folder. In a normal run it is missing and the
  // test skips itself.
  const char* out = std::getenv("PARVELLO_HAND_OVER_CHILD");
  if (out == nullptr) GTEST_SKIP() << "runs only as the child of AnAppKilledMidHandOver";
  testing_support::RecordingApp app;
  ASSERT_TRUE(db::settings::write(app.db(), "printer_item_label", "Absturz"));
  ASSERT_TRUE(db::settings::write(app.db(), "label_mode", "zpl"));
  {
    auto g = app.db().lock();
    ASSERT_TRUE(*queue::enqueue_item_label(g.conn(), testing_support::seed_order(g.conn(), 1).item_ids[0]));
  }
  // Tells the parent where the database is. It is written before the first pass, so it exists by
  // the time lp writes its pid.
  std::ofstream(std::filesystem::path(out) / "data-dir") << app.data_dir().string();
  queue::Environment env;
  env.lp_wait = std::chrono::milliseconds(100);
  // Ends by the parent's kill, or by a failed assertion if a pass goes wrong.
  while (true) {
    ASSERT_TRUE(queue::process_once(app, env));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST_F(CupsFollow, AnAppKilledMidHandOverFindsTheLabelInCupsWhenItStartsAgain) {
  ASSERT_TRUE(cups_->add_queue("Absturz"));
  const auto pid_file = dir_.path() / "lp.pid";
  // lp hands the label over and hangs before the app reads its answer.
  wrap_lp("/usr/bin/lp \"$@\" > /dev/null\necho $$ > '" + pid_file.string() + "'\nexec sleep 1000\n");
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("PARVELLO_HAND_OVER_CHILD=" + dir_.path().string());
  std::vector<char*> envp;
  // Filled only after the last string was added, because a growing vector moves its strings and
  // would leave these pointers dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=CupsHandOverChild.RunsTheWorkerUntilKilled";
  // Runs the test program again, with the filter picking the child test alone.
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t app_pid = -1;
  ASSERT_EQ(::posix_spawn(&app_pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  // Waits for the handover before the kill; the result is asserted after the child has been
  // reaped, so no child stays behind.
  const pid_t lp = read_pid(pid_file);
  ::kill(app_pid, SIGKILL);
  int status = 0;
  ::waitpid(app_pid, &status, 0);
  ASSERT_GT(lp, 0) << "the child never handed the label over";
  // Ended by the signal, not by a skip or a failed assertion in the child, which would be an
  // ordinary exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  // lp ended with the app.
  EXPECT_TRUE(testing_support::wait_until([&] { return !running(lp); })) << "lp outlived the app";
  // Ends an lp that outlived the app, so that it does not sleep on after the test.
  if (running(lp)) ::kill(lp, SIGKILL);
  ASSERT_EQ(cups_->wait_for_jobs("Absturz", 1).size(), 1u);

  // The next run opens the killed run's database.
  std::string child_dir;
  std::getline(std::ifstream(dir_.path() / "data-dir"), child_dir);
  ASSERT_FALSE(child_dir.empty());
  // The fixture's own database is closed before its files are replaced and opened again
  // afterwards.
  app_.drop_db();
  // The write-ahead log is copied as well: after a kill the latest commits may be there and not
  // yet in the main file.
  for (const char* name : {"parvello.db", "parvello.db-wal", "parvello.db-shm"})
    if (std::filesystem::exists(std::filesystem::path(child_dir) / name))
      std::filesystem::copy_file(std::filesystem::path(child_dir) / name, app_.data_dir() / name,
                                 std::filesystem::copy_options::overwrite_existing);
  // The killed child could not remove its own folder.
  std::filesystem::remove_all(child_dir);
  app_.reopen_db();
  // From here on the real lp answers, so a label sent again by mistake would really be captured.
  setenv("PATH", old_path_.c_str(), 1);
  EXPECT_EQ(count("SELECT count(*) FROM print_jobs WHERE status = 'sending'"), 1) << "killed mid-hand-over";
  const auto id = count("SELECT id FROM print_jobs");
  // The label was queued by the child, so order_ is filled from the copied database.
  order_.item_ids = {count("SELECT id FROM order_items")};
  ASSERT_TRUE(pass_until(id, "done")) << row(id).last_error.value_or("-");
  // Finding the label in CUPS completes the first attempt and does not count as a new one.
  EXPECT_EQ(row(id).attempts, 1);
  EXPECT_TRUE(item_printed(order_.item_ids[0]));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue::process_once(app_, env_));
  const auto tag = db::settings::read(app_.db(), "print_job_tag").value_or(std::nullopt).value_or("?");
  EXPECT_EQ(cups_jobs_titled(queue::cups_title("Verkaufsetikett (ZPL)", id, tag)), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cups_->captured_count("Absturz"), 1u);
}

TEST_F(CupsFollow, ABurstOfFortyLabelsWithASlowGermanLpPrintsEachOnceWithItsCupsNumber) {
  ASSERT_TRUE(cups_->add_queue("Schub"));
  // lp slower than the pass waits for it, answering in the desktop's language.
  const auto answers = dir_.path() / "lp-answers";
  // LC_ALL would outrank LANG, so it is removed for the real lp to answer in German. The answer is
  // logged, repeated on standard output for the app, and the exit code is passed on.
  wrap_lp("sleep 0.4\nout=$(env -u LC_ALL /usr/bin/lp \"$@\")\nrc=$?\nprintf '%s\\n' \"$out\" >> '" + answers.string() +
          "'\nprintf '%s\\n' \"$out\"\nexit $rc\n");
  env_.lp_wait = std::chrono::milliseconds(100);
  ASSERT_TRUE(db::settings::write(app_.db(), "printer_item_label", "Schub"));
  ASSERT_TRUE(db::settings::write(app_.db(), "label_mode", "zpl"));
  {
    auto g = app_.db().lock();
    order_ = testing_support::seed_order(g.conn(), 40);
    for (auto item : order_.item_ids) ASSERT_TRUE(*queue::enqueue_item_label(g.conn(), item));
  }
  // Does its own passes, as pass_until follows a single job. The result is not used: running out
  // of time shows in the count below.
  testing_support::wait_until([&] {
    if (count("SELECT count(*) FROM print_jobs WHERE status = 'done'") == 40) return true;
    auto r = queue::process_once(app_, env_);
    EXPECT_TRUE(r) << r.error().text();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return false;
  });
  EXPECT_EQ(count("SELECT count(*) FROM print_jobs WHERE status = 'done'"), 40);
  // DISTINCT shows that no two labels were given the same CUPS job although many answers come in
  // late.
  EXPECT_EQ(count("SELECT count(DISTINCT cups_job) FROM print_jobs WHERE cups_job LIKE 'Schub-%'"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM order_items WHERE printed_at IS NOT NULL"), 40);
  auto jobs = cups_->wait_for_jobs("Schub", 40);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(cups_->captured_count("Schub"), 40u) << "every label once";
  // The captured contents all differ, so no label came out twice in place of another.
  EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()).size(), 40u);
  // lp really answered in German here
  std::ifstream in(answers);
  int german = 0;
  // Adds 1 for each line that starts with the German answer; one line per lp call makes 40.
  for (std::string line; std::getline(in, line);) german += line.starts_with("Anfrage-ID ist Schub-");
  EXPECT_EQ(german, 40);
}

TEST_F(CupsFollow, ARefusedLabelReprintedByHandComesOutOnceWhenTheQueueAcceptsAgain) {
  ASSERT_TRUE(cups_->add_queue("Abweisend_Hand"));
  ASSERT_TRUE(cups_->admin({"cupsreject", "Abweisend_Hand"}));
  auto first = queue_label("Abweisend_Hand");
  // Each pass is refused, and 5 minutes on the clock make the next attempt due. The fifth refusal
  // turns the job to "failed".
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue::process_once(app_, env_));
    ahead_ += std::chrono::minutes(5);
  }
  ASSERT_EQ(row(first).status, "failed");
  std::int64_t reprint = 0;
  {
    auto g = app_.db().lock();
    // Queued by hand for the same item as a new job with its own count of attempts.
    reprint = **queue::enqueue_item_label(g.conn(), order_.item_ids[0]);
  }
  ASSERT_TRUE(queue::process_once(app_, env_));
  EXPECT_EQ(row(reprint).attempts, 1);
  ASSERT_TRUE(cups_->admin({"cupsaccept", "Abweisend_Hand"}));
  ahead_ += std::chrono::minutes(5);
  ASSERT_TRUE(pass_until(reprint, "done"));
  // More passes after the queue accepts again, to show that the first job is not taken up once it
  // has failed.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue::process_once(app_, env_));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(cups_->captured_count("Abweisend_Hand"), 1u);
  EXPECT_EQ(row(first).status, "failed");
  EXPECT_EQ(row(first).attempts, 5);
}

TEST_F(CupsFollow, JobsLeftFailedByAnEarlierRunAreNeverPrintedByThemselves) {
  ASSERT_TRUE(cups_->add_queue("Frueher_Fehl"));
  ASSERT_TRUE(db::settings::write(app_.db(), "printer_item_label", "Frueher_Fehl"));
  ASSERT_TRUE(db::settings::write(app_.db(), "label_mode", "zpl"));
  {
    auto g = app_.db().lock();
    order_ = testing_support::seed_order(g.conn(), 3);
    for (auto item : order_.item_ids) {
      // Written straight into the table as an earlier run left them, with the attempts used up and
      // an English error text from lp.
      SQLite::Statement q(g.conn(),
                          "INSERT INTO print_jobs (kind, ref_id, status, attempts, last_error) VALUES "
                          "('item_label', ?1, 'failed', 5, 'ZPL-Direktdruck fehlgeschlagen: lp: Destination "
                          "\"Frueher_Fehl\" is not accepting jobs. Drucker eingeschaltet und im System "
                          "eingerichtet?')");
      q.bind(1, item);
      q.exec();
    }
  }
  // The queue accepts jobs and the clock moves on 25 minutes, so only the status keeps these
  // labels from being sent.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue::process_once(app_, env_));
    ahead_ += std::chrono::minutes(5);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cups_->captured_count("Frueher_Fehl"), 0u);
  // Neither status nor attempts changed, so the passes did not touch the rows in these columns.
  EXPECT_EQ(count("SELECT count(*) FROM print_jobs WHERE status = 'failed' AND attempts = 5"), 3);
}

}  // namespace
}  // namespace parvello::printing
