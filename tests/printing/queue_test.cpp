// One worker pass at a time, with a recording printer and a clock the test moves.
#include "printing/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "db/settings.hpp"
#include "fakes/fake_cups_jobs.hpp"
#include "fakes/print_seed.hpp"
#include "printing/job_records.hpp"
#include "printing/label.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

namespace parvello::printing::queue {
namespace {

using testing_support::RecordingApp;
using testing_support::seed_order;
namespace fs = std::filesystem;

struct PrintCall {
  std::string kind;  // "pdf" or "raw"
  std::optional<std::string> printer;
  std::string file;
  std::string media;
  std::string title;
  std::string bytes;  // the file as it was when printed
  bool fit = false;   // scaled onto the media by CUPS
};

// Binary mode keeps the label bytes exactly as written. A file that cannot be opened gives an
// empty string instead of an error, so a wrong path shows up as a mismatch in the comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Base fixture. It swaps the worker's clock, its printer calls and its wait for lp, so a test
// drives the queue by inserting rows, calling pass() and moving now_. What was sent is read from
// calls_, what became of it in CUPS is decided by cups_, and the result is checked in the database
// rows.
class PrintQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed start from which the expected timestamps are counted: a retry after 5 seconds is
    // due at 18:00:05, and a completion ten minutes on is stored as 18:10:00.
    now_ = *sync::from_db_time("2026-12-14 18:00:00");
    // The lambda reads now_ at the moment of the call, so a test can move time between two passes
    // without setting the clock again.
    env_.clock = [this] { return now_; };
    env_.printer.print_pdf_media = [this](const std::optional<std::string>& printer, const fs::path& file,
                                          std::string_view media, std::string_view title,
                                          driver_macos::Scaling scaling) -> Result<std::string> {
      // The call is recorded, file contents included, before the outcome is decided. Reading the
      // bytes now matters because some tests overwrite the same label file in a later round.
      calls_.push_back({"pdf", printer, file.string(), std::string(media), std::string(title), slurp(file),
                        scaling == driver_macos::Scaling::fit});
      // A set fail_with_ ends the call before cups_ sees it, so a refused label leaves an entry in
      // calls_ but no CUPS job that could later be followed.
      if (fail_with_) return fail_message(*fail_with_);
      return cups_.accept(printer, title);
    };
    env_.printer.print_raw = [this](const std::optional<std::string>& printer, const fs::path& file,
                                    std::string_view title) -> Result<std::string> {
      calls_.push_back({"raw", printer, file.string(), "", std::string(title), slurp(file)});
      if (fail_with_) return fail_message(*fail_with_);
      return cups_.accept(printer, title);
    };
    cups_.wire(env_.printer);
    // Gives the same answer for whichever printer is asked about, and reads media_ at call time,
    // so a test can change the media from case to case.
    env_.printer.media = [this](const std::string&) -> Result<std::optional<media_fit::MediaSize>> { return media_; };
    // A pass waits for each lp until it answers, however busy the machine, except for an lp
    // the test holds: once that one is held the pass goes on, as after lp_wait.
    env_.await_lp = [this](std::future<void>& answered) {
      testing_support::wait_until([&] {
        // The zero timeout only polls. It comes before the look at held_lps_, so an lp that has
        // answered does not use up the allowance meant for one that hangs.
        if (answered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
        if (held_lps_ == 0) return false;
        // One held lp excuses one wait. With two jobs and the first held, the count goes from 1 to
        // 0 and the wait for the second job lasts until its lp answers. Without the decrement that
        // second wait could be given up too and its job left unsettled.
        --held_lps_;
        return true;
      });
    };
  }
  // Called by a stand-in lp: it answers only once released, and the pass goes on without it.
  void hold_lp(const std::shared_future<void>& released) {
    // Counted before blocking. The other way round the pass would see no held lp and go on waiting
    // for an answer that comes only after the release. The counter is atomic because it is raised
    // on the lp's thread and read on the thread of the pass.
    ++held_lps_;
    released.wait();
  }

  // Runs a single worker pass. The number is that of jobs whose printing was tried, failed tries
  // included. Jobs that are only looked up in CUPS do not count, so a pass that turns a waiting
  // job into "done" returns 0.
  Result<std::int64_t> pass() { return process_once(app_, env_); }
  SQLite::Database& conn() { return guard().conn(); }
  db::Db::Guard guard() { return app_.db().lock(); }

  // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
  // on.
  void store_setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::settings::write(app_.db(), key, value));
  }
  // A failed read and a setting that was never stored both come back as nullopt, so a test cannot
  // tell them apart here.
  std::optional<std::string> read_setting(const std::string& key) {
    return db::settings::read(app_.db(), key).value_or(std::nullopt);
  }
  // Writes the row directly instead of going through the enqueue functions. That skips their
  // duplicate check and lets a test queue a reprint, an unknown kind or an item that does not
  // exist. The columns left out take the table's defaults, with which the job is due in the next
  // pass.
  std::int64_t insert(const std::string& kind, std::int64_t ref, const std::optional<std::string>& path = {}) {
    auto g = guard();
    SQLite::Statement q(g.conn(), "INSERT INTO print_jobs (kind, ref_id, payload_path) VALUES (?1, ?2, ?3)");
    q.bind(1, kind);
    q.bind(2, ref);
    // Binding an index without a value stores NULL, which is how a job without a file looks to the
    // worker.
    if (path)
      q.bind(3, *path);
    else
      q.bind(3);
    q.exec();
    // Read while the guard is still held, so the id belongs to this insert and not to a later one
    // on the same connection.
    return g.conn().getLastInsertRowid();
  }
  struct JobRow {
    std::string status;
    std::int64_t attempts;
    std::optional<std::string> printer, payload, last_error, completed_at, next_attempt_at;
  };
  // Reads the row afresh on each call, so a JobRow kept from before a pass does not show what the
  // pass changed. Call it again after the pass.
  JobRow job(std::int64_t id) {
    auto g = guard();
    SQLite::Statement q(g.conn(),
                        "SELECT status, attempts, printer, payload_path, last_error, completed_at, next_attempt_at "
                        "FROM print_jobs WHERE id = ?1");
    q.bind(1, id);
    EXPECT_TRUE(q.executeStep());
    // Keeps NULL apart from an empty text. Checks such as "no last_error" depend on that
    // difference.
    auto opt = [&](int i) -> std::optional<std::string> {
      if (q.getColumn(i).isNull()) return std::nullopt;
      return q.getColumn(i).getString();
    };
    // JobRow is filled by position. The order of the SELECT columns and of the struct's fields
    // must change together, since five neighbouring fields share one type and a swap would still
    // compile.
    return {q.getColumn(0).getString(), q.getColumn(1).getInt64(), opt(2), opt(3), opt(4), opt(5), opt(6)};
  }
  // The item must exist: SQLiteCpp throws when a column is read without a row. nullopt therefore
  // means that the item is there but not marked as printed.
  std::optional<std::string> printed_at(std::int64_t item) {
    auto g = guard();
    SQLite::Statement q(g.conn(), "SELECT printed_at FROM order_items WHERE id = ?1");
    q.bind(1, item);
    q.executeStep();
    if (q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getString();
  }
  // Expects a statement with one ?1 parameter and returns its first column as text. Numbers arrive
  // as text too, and a statement that finds no row throws at getColumn.
  std::string text_of(const char* sql, std::int64_t id) {
    auto g = guard();
    SQLite::Statement q(g.conn(), sql);
    q.bind(1, id);
    q.executeStep();
    return q.getColumn(0).getString();
  }
  testing_support::SeededOrder order(int items, const std::string& status = "new") {
    auto g = guard();
    return seed_order(g.conn(), items, status);
  }
  std::string label_file(const std::string& name, const std::string& bytes) {
    auto p = app_.data_dir() / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is handed out. A second call with the same name replaces the
    // contents.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // The title a job's CUPS job carries: its name, the job id and this database's tag.
  std::string title(std::string_view name, std::int64_t id) {
    // Reads the stored tag at call time, because the expected title depends on this test's own
    // database. If there is no tag, "?" takes its place, so the test reports a differing title
    // instead of stopping on an empty optional.
    return cups_title(name, id, read_setting("print_job_tag").value_or("?"));
  }

  RecordingApp app_;
  Environment env_;
  testing_support::FakeCupsJobs cups_;
  sync::TimePoint now_;
  std::vector<PrintCall> calls_;
  std::optional<media_fit::MediaSize> media_;  // what the label printer is set up with
  // While this is set, both print functions return it as their error text. The worker should store
  // it unchanged as last_error, so tests compare against this same value. Resetting it lets the
  // next attempt through.
  std::optional<std::string> fail_with_;
  std::atomic<int> held_lps_{0};  // stand-in lps the pass no longer waits for
};

TEST_F(PrintQueue, AnEmptyQueueDoesNothingAndSendsNoEvent) {
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PrintQueue, ItemLabelIsRenderedPrintedAndMarked) {
  // The outer spaces are there to be trimmed while the inner one must stay: the printer is
  // expected as "Etiketten Drucker", in the call and in the job row alike.
  store_setting("printer_item_label", "  Etiketten Drucker ");
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  auto r = pass();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 1);

  ASSERT_EQ(calls_.size(), 1u);
  const auto file = app_.data_dir() / "labels" / ("job_" + std::to_string(id) + ".pdf");
  EXPECT_EQ(calls_[0].kind, "pdf");
  EXPECT_EQ(calls_[0].printer, "Etiketten Drucker");
  EXPECT_EQ(calls_[0].file, file.string());
  // No label size is stored, so this is the default: 4 by 6 inches, which at 25.4 mm per inch is
  // 101.6 by 152.4 mm.
  EXPECT_EQ(calls_[0].media, "Custom.101.6x152.4mm");
  EXPECT_EQ(calls_[0].title, title("Verkaufsetikett", id));
  EXPECT_TRUE(calls_[0].bytes.starts_with("%PDF-"));
  EXPECT_TRUE(fs::exists(file));  // label files stay

  auto row = job(id);
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.attempts, 1);
  EXPECT_EQ(row.printer, "Etiketten Drucker");
  EXPECT_EQ(row.payload, file.string());
  EXPECT_EQ(row.completed_at, "2026-12-14 18:00:00");
  EXPECT_EQ(row.last_error, std::nullopt);
  EXPECT_EQ(printed_at(o.item_ids[0]), "2026-12-14 18:00:00");
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", o.order_id), "printed");

  auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "print-status");
  // The payload is compared as dumped text, so the check covers the set of keys, their order and
  // that a missing value is written as null rather than left out.
  EXPECT_EQ(
      events[0].payload.dump(),
      R"({"pending":0,"failed":0,"done":1,"unprinted_items":0,"at_printer":0,"last_error":null,"printer_wait":null})");
}

TEST_F(PrintQueue, ZplModeWritesTheLabelTextAndSendsItRaw) {
  store_setting("label_mode", "zpl");
  store_setting("label_width_mm", "62.0");
  store_setting("label_height_mm", "29.0");
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  ASSERT_TRUE(pass());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "raw");
  EXPECT_EQ(calls_[0].printer, std::nullopt);
  EXPECT_EQ(calls_[0].file, (app_.data_dir() / "labels" / ("job_" + std::to_string(id) + ".zpl")).string());
  // Without zpl_dpi the layout uses 8 dots per millimetre: 62 mm gives 496 dots for ^PW and 29 mm
  // gives 232 dots for ^LL.
  EXPECT_TRUE(calls_[0].bytes.starts_with("^XA^CI28^PW496^LL232^LH0,0")) << calls_[0].bytes;
  // The item number in the code is padded with zeros to eight digits. The seven zeros written here
  // fit as long as the seeded item's id has one digit.
  EXPECT_NE(calls_[0].bytes.find("^FDQA,0000000" + std::to_string(o.item_ids[0]) + "^FS"), std::string::npos);
  EXPECT_NE(calls_[0].bytes.find("^FDschnaeppchen_jaeger^FS"), std::string::npos);
}

TEST_F(PrintQueue, ZplItemLabelsAreLaidOutAtThePrintheadResolution) {
  store_setting("label_mode", "zpl");
  store_setting("label_width_mm", "62.0");
  store_setting("label_height_mm", "40.0");
  store_setting("zpl_dpi", "300");
  auto o = order(1);
  insert("item_label", o.item_ids[0]);
  ASSERT_TRUE(pass());
  ASSERT_EQ(calls_.size(), 1u);
  // At 300 dpi the layout uses 12 dots per millimetre: 62 mm gives 744 dots and 40 mm gives 480.
  // The dpi setting thus changes the layout itself, not a scale factor added to it.
  EXPECT_TRUE(calls_[0].bytes.starts_with("^XA^CI28^PW744^LL480^LH0,0")) << calls_[0].bytes;
}

// The first order has two items and stays "new" until the second label is done. The other order
// has its only item printed at once but keeps "packed", so a print does not set an order back from
// a later status.
TEST_F(PrintQueue, AnOrderIsPrintedOnlyWhenAllItsItemsAre) {
  auto o = order(2);
  auto packed = order(1, "packed");
  insert("item_label", o.item_ids[0]);
  insert("item_label", packed.item_ids[0]);
  ASSERT_TRUE(pass());
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", o.order_id), "new");
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", packed.order_id), "packed");
  insert("item_label", o.item_ids[1]);
  ASSERT_TRUE(pass());
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", o.order_id), "printed");
}

// Two times are kept apart here: completed_at belongs to the job and is 19:00 for the reprint,
// while printed_at belongs to the item and stays at the first print, 18:00.
TEST_F(PrintQueue, AReprintKeepsTheFirstPrintTime) {
  auto o = order(1);
  insert("item_label", o.item_ids[0]);
  ASSERT_TRUE(pass());
  now_ += std::chrono::hours(1);
  auto again = insert("item_label", o.item_ids[0]);
  ASSERT_TRUE(pass());
  EXPECT_EQ(job(again).status, "done");
  EXPECT_EQ(job(again).completed_at, "2026-12-14 19:00:00");
  EXPECT_EQ(printed_at(o.item_ids[0]), "2026-12-14 18:00:00");
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_NE(calls_[0].file, calls_[1].file);  // every print writes its own file
}

TEST_F(PrintQueue, TwelveDueJobsPrintAsTenThenTwo) {
  // A pass takes at most ten due jobs, in the order they were inserted: indexes 0 to 9 are done
  // after the first pass, 10 and 11 after the second. The third returns 0, which shows that
  // nothing is printed twice.
  auto o = order(12);
  std::vector<std::int64_t> ids;
  for (auto item : o.item_ids) ids.push_back(insert("item_label", item));
  auto first = pass();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 10);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(job(ids[i]).status, i < 10 ? "done" : "pending") << i;
  auto second = pass();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(job(ids[11]).status, "done");
  EXPECT_EQ(*pass(), 0);
}

TEST_F(PrintQueue, FailuresAreRetriedAfter5_15_60And180SecondsThenFail) {
  fail_with_ = "PDF-Druck fehlgeschlagen: kaputt. Drucker eingeschaltet und im System eingerichtet?";
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  // Each wait counts from the attempt that failed, not from the first one: 18:00:00 plus 5 s gives
  // 18:00:05, plus 15 s gives 18:00:20, plus 60 s gives 18:01:20, plus 180 s gives 18:04:20. The
  // loop has to advance the clock to exactly these times.
  const char* next[] = {"2026-12-14 18:00:05", "2026-12-14 18:00:20", "2026-12-14 18:01:20", "2026-12-14 18:04:20"};
  for (int attempt = 1; attempt <= 4; ++attempt) {
    ASSERT_EQ(*pass(), 1);
    auto row = job(id);
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.attempts, attempt);
    EXPECT_EQ(row.next_attempt_at, next[attempt - 1]);
    EXPECT_EQ(row.last_error, *fail_with_);
    // not due one second early
    now_ = *sync::from_db_time(next[attempt - 1]) - std::chrono::seconds(1);
    EXPECT_EQ(*pass(), 0);
    now_ += std::chrono::seconds(1);
  }
  // The fifth failure has no wait left in the schedule, so the job becomes "failed".
  // next_attempt_at still holds the old due time, and the pass an hour later shows that the
  // status, not that time, keeps the job from being sent.
  ASSERT_EQ(*pass(), 1);
  auto row = job(id);
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.attempts, 5);
  EXPECT_EQ(row.last_error, *fail_with_);
  EXPECT_EQ(row.next_attempt_at, "2026-12-14 18:04:20");
  EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
  now_ += std::chrono::hours(1);
  EXPECT_EQ(*pass(), 0);
  EXPECT_EQ(
      app_.events().back().payload.dump(),
      R"({"pending":0,"failed":1,"done":0,"unprinted_items":1,"at_printer":0,"last_error":"PDF-Druck fehlgeschlagen: kaputt. Drucker eingeschaltet und im System eingerichtet?","printer_wait":null})");
}

TEST_F(PrintQueue, AVanishedItemFailsWithItsMessage) {
  // No item 999 was seeded, so the label cannot be built. The job still counts as tried and uses
  // up an attempt, but the printer is not called.
  auto id = insert("item_label", 999);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).last_error, "Position 999 existiert nicht mehr — Druckauftrag verworfen.");
  EXPECT_EQ(job(id).attempts, 1);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PrintQueue, ALabelsFolderThatCannotBeCreatedFailsTheJobAsAFileError) {
  // A plain file takes the name of the folder, so creating the directory fails whatever rights the
  // test runs with.
  std::ofstream(app_.data_dir() / "labels") << "kein Ordner";
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  auto err = job(id).last_error.value_or("");
  EXPECT_TRUE(err.starts_with("Dateizugriff fehlgeschlagen: ")) << err;
  // An error while writing the label file goes through the same retry schedule as a refused print
  // instead of ending the job at once.
  EXPECT_EQ(job(id).status, "pending");
}

// The seeded order is only a witness: the job has ref 0 and names no item, and the order's item
// must stay unmarked. The printer is the one set for item labels.
TEST_F(PrintQueue, TestLabelPrintsTheSampleAndChangesNoItem) {
  store_setting("printer_item_label", "Zebra");
  auto o = order(1);
  auto id = insert("test_label", 0);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(job(id).printer, "Zebra");
  EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
}

TEST_F(PrintQueue, AnUnknownKindPrintsTheItemLabelOfItsRef) {
  auto o = order(1);
  // The kind matches no known one, so the job falls through to the item label of its ref, at the
  // default label size. The kind still matters afterwards, when items are marked.
  auto id = insert("etwas_neues", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].media, "Custom.101.6x152.4mm");
  EXPECT_EQ(job(id).status, "done");
  // only item-label jobs mark the item
  EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
}

TEST_F(PrintQueue, LegacyPrinterNameIsUsedForItemLabels) {
  // printer_item_label is left unset on purpose, since the older key is read here as its fallback.
  store_setting("printer_name", "Alter Drucker");
  insert("test_label", 0);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(calls_[0].printer, "Alter Drucker");
}

// Adds what shipping labels need: a shipment in a chosen status and small PDF texts with a chosen
// page box.
class ShippingLabels : public PrintQueue {
 protected:
  std::int64_t shipment(const std::string& status) {
    auto g = guard();
    // Account and buyer have the fixed id 1 and are inserted with OR IGNORE, so several shipments
    // in one test can share them. The account comes first because the buyer row refers to it, as
    // the shipment row in turn refers to the buyer.
    g.conn().exec(
        "INSERT OR IGNORE INTO accounts (id, platform, marketplace, display_name, keychain_ref) "
        "VALUES (1, 'ebay', 'EBAY_DE', 'Testkonto', 'test')");
    g.conn().exec("INSERT OR IGNORE INTO buyers (id, account_id, external_id) VALUES (1, 1, 'kunde')");
    SQLite::Statement q(g.conn(), "INSERT INTO shipments (buyer_id, status) VALUES (1, ?1)");
    q.bind(1, status);
    q.exec();
    return g.conn().getLastInsertRowid();
  }
  // Just enough text for the size lookup, not a complete PDF. The box is inserted as given,
  // brackets included, so that a test can also pass a broken one.
  std::string pdf_with_box(const std::string& box) {
    return "%PDF-1.4\n1 0 obj << /Type /Page /MediaBox " + box + " >> endobj\n";
  }
};

TEST_F(ShippingLabels, ZplGoesRawToTheShippingPrinterAndMarksThePurchasedShipment) {
  store_setting("printer_shipping_label", " Versand Zebra ");
  auto s = shipment("purchased");
  auto path = label_file("versand_1.zpl", "^XA^FDlabel^FS^XZ");
  auto id = insert("shipping_label", s, path);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "raw");
  EXPECT_EQ(calls_[0].printer, "Versand Zebra");
  // Without a dpi setting the stored file itself is sent. The scaling test for 300 dpi below
  // expects a separate file instead.
  EXPECT_EQ(calls_[0].file, path);
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(job(id).printer, "Versand Zebra");
  EXPECT_EQ(job(id).payload, path);
  EXPECT_EQ(text_of("SELECT status FROM shipments WHERE id = ?1", s), "printed");
}

TEST_F(ShippingLabels, OnA300DpiPrinterTheZplLabelIsScaledToItsTrueSize) {
  store_setting("printer_shipping_label", "Versand Zebra");
  store_setting("zpl_dpi", "300");
  auto s = shipment("purchased");
  const std::string zpl = "^XA^FO50,50^BCN,100^FD123^FS^XZ";
  auto path = label_file("versand_2.zpl", zpl);
  auto id = insert("shipping_label", s, path);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "raw");
  // The label was made for 200 dpi. ^MU right after ^XA makes the printer convert its dot values
  // to 300 dpi, so ^FO50,50 lands at 75,75 and the label keeps its physical size. The command has
  // to stand before the fields it applies to.
  EXPECT_EQ(calls_[0].bytes, "^XA^MUd,200,300^FO50,50^BCN,100^FD123^FS^XZ");
  EXPECT_NE(calls_[0].file, path);
  EXPECT_EQ(slurp(path), zpl);  // the stored label stays as Sendcloud sent it
  EXPECT_EQ(job(id).status, "done");
}

TEST_F(ShippingLabels, PdfSizeComesFromTheFirstMediaBox) {
  store_setting("printer_shipping_label", "Versand");
  struct Case {
    std::string box;
    std::string media;
  };
  // The size is the difference of the corners in points, times 25.4 / 72: 283.46 gives 100.0 mm
  // and 425.2 gives 150.0 mm. The second box is the same page moved by 10 and 20 points. A box
  // with too few numbers, without its closing bracket or with a side of 28.3 points (9.98 mm)
  // falls back to 105 by 148 mm.
  const Case cases[] = {
      {"[0 0 283.46 425.2]", "Custom.100.0x150.0mm"},
      {"[ 10 20 293.46 445.2 ]", "Custom.100.0x150.0mm"},
      {"[0 0 283.46]", "Custom.105.0x148.0mm"},
      {"[0 0 x 283.46 425.2]", "Custom.100.0x150.0mm"},  // unreadable pieces are skipped
      {"[0 0 28.3 425.2]", "Custom.105.0x148.0mm"},      // 10 mm or less on one side
      {"[0 0 283.46 425.2", "Custom.105.0x148.0mm"},
  };
  for (const auto& c : cases) {
    // Emptied in each round so that calls_[0] is the call of the current case. The label file is
    // rewritten under the same name as well.
    calls_.clear();
    auto id = insert("shipping_label", shipment("draft"), label_file("versand.pdf", pdf_with_box(c.box)));
    ASSERT_EQ(*pass(), 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].media, c.media) << c.box;
    EXPECT_EQ(calls_[0].title, title("Versandlabel", id));
  }
  calls_.clear();
  // With no MediaBox at all the size falls back in the same way as with an unreadable one.
  insert("shipping_label", shipment("draft"), label_file("ohne.pdf", "%PDF-1.4 no box"));
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(calls_[0].media, "Custom.105.0x148.0mm");
}

TEST_F(ShippingLabels, APdfLabelWiderThanThePrintersMediaIsFittedToItAndKeepsItsSizeWhereItFits) {
  store_setting("printer_shipping_label", "Versand");
  using M = media_fit::MediaSize;
  struct Case {
    std::string box;  // points
    std::optional<M> media;
    std::string sent;
    bool fit;
  };
  // 297.64 by 419.53 points are 105 by 148 mm. Scaled to a width of 101.6 mm the length is 148 ×
  // 101.6 / 105 = 143.2 mm, and for 104 mm it is 146.6 mm. A media height of 0 sets no limit on
  // the length. A page exactly as large as the media, 288 by 432 points, counts as fitting and is
  // not scaled.
  const Case cases[] = {
      // A6 (105 × 148 mm) on a 4-inch roll: scaled to the roll's width, proportions kept
      {"[0 0 297.64 419.53]", M{101.6f, 152.4f}, "Custom.101.6x143.2mm", true},
      {"[0 0 297.64 419.53]", M{104.0f, 0.0f}, "Custom.104.0x146.6mm", true},
      // fits: its own size
      {"[0 0 283.46 425.2]", M{101.6f, 152.4f}, "Custom.100.0x150.0mm", false},
      {"[0 0 288 432]", M{101.6f, 152.4f}, "Custom.101.6x152.4mm", false},
      {"[0 0 297.64 419.53]", M{108.0f, 0.0f}, "Custom.105.0x148.0mm", false},
      // landscape 150 × 100 mm fits the roll turned: CUPS turns it at full size
      {"[0 0 425.2 283.46]", M{101.6f, 152.4f}, "Custom.100.0x150.0mm", true},
      // the printer names no media (a raw queue): as before
      {"[0 0 297.64 419.53]", std::nullopt, "Custom.105.0x148.0mm", false},
  };
  for (const auto& c : cases) {
    calls_.clear();
    // Set before the pass, because the worker asks for the printer's media while it prints the
    // job.
    media_ = c.media;
    insert("shipping_label", shipment("draft"), label_file("versand.pdf", pdf_with_box(c.box)));
    ASSERT_EQ(*pass(), 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].media, c.sent) << c.box;
    EXPECT_EQ(calls_[0].fit, c.fit) << c.box;
  }
}

TEST_F(ShippingLabels, ACancelledShipmentsLabelNeverReachesThePrinter) {
  auto s = shipment("cancelled");
  // The file exists and is valid ZPL, so the shipment's status is the only reason for the refusal.
  auto id = insert("shipping_label", s, label_file("versand_9.zpl", "^XA^FDalt^FS^XZ"));
  ASSERT_EQ(*pass(), 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(job(id).status, "failed") << "at once: no retry can make it valid";
  EXPECT_EQ(job(id).attempts, 1);
  EXPECT_EQ(job(id).last_error, "Die Sendung ist storniert — ihr Label ist ungültig und wird nicht gedruckt.");
  // Revived by "print all unprinted", it is refused again.
  ASSERT_TRUE(enqueue_all_unprinted(conn()));
  ASSERT_EQ(*pass(), 1);
  EXPECT_TRUE(calls_.empty());
  // The revived job runs into the same check again. The decision is made when the job is about to
  // print, so a shipment cancelled after its label was queued is caught as well.
  EXPECT_EQ(job(id).status, "failed");
  EXPECT_EQ(text_of("SELECT status FROM shipments WHERE id = ?1", s), "cancelled");
}

TEST_F(ShippingLabels, WithoutAShippingPrinterPdfGoesToTheA4Printer) {
  // With no shipping printer set, the PDF goes to the packing-list printer on "A4" media, although
  // its own page measures 100 by 150 mm.
  store_setting("printer_packing_list", "Büro A4");
  auto s = shipment("draft");
  auto id = insert("shipping_label", s, label_file("versand_2.pdf", pdf_with_box("[0 0 283.46 425.2]")));
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].printer, "Büro A4");
  EXPECT_EQ(calls_[0].media, "A4");
  EXPECT_EQ(calls_[0].title, title("Versandlabel", id));
  // The job row names no printer although the call went to one: this column stays empty when the
  // A4 printer only steps in. The shipment keeps "draft", as only a purchased one moves on to
  // "printed".
  EXPECT_EQ(job(id).printer, std::nullopt);
  EXPECT_EQ(text_of("SELECT status FROM shipments WHERE id = ?1", s), "draft");
}

TEST_F(ShippingLabels, AnExtensionInCapitalsIsPrintedAsPdf) {
  // The extension is compared as written, so ".ZPL" does not count as ".zpl" and the file takes
  // the PDF path.
  insert("shipping_label", shipment("printed"), label_file("versand_3.ZPL", "^XA^XZ"));
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(calls_[0].kind, "pdf");
}

TEST_F(ShippingLabels, MissingFilesFailWithTheirMessages) {
  auto no_path = insert("shipping_label", shipment("purchased"));
  auto gone = insert("shipping_label", shipment("purchased"), "/nicht/da.pdf");
  auto note_no_path = insert("delivery_note", 1);
  auto note_gone = insert("delivery_note", 1, "/nicht/da_lieferschein.pdf");
  // Four jobs are counted although nothing reaches the printer. A missing path and a path to a
  // missing file are separate cases, each with its own text for labels and for delivery notes.
  ASSERT_EQ(*pass(), 4);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(job(no_path).last_error, "Versandlabel-Auftrag ohne Datei — Label bitte erneut kaufen.");
  EXPECT_EQ(job(gone).last_error, "Label-Datei fehlt: /nicht/da.pdf — Label bitte erneut laden.");
  EXPECT_EQ(job(note_no_path).last_error, "Lieferschein-Auftrag ohne Datei — Beleg bitte erneut erzeugen.");
  EXPECT_EQ(job(note_gone).last_error,
            "Lieferschein-Datei fehlt: /nicht/da_lieferschein.pdf — Beleg in Versand/Nach Kunde erneut erzeugen.");
}

TEST_F(ShippingLabels, DeliveryNotePrintsOnA4OnThePackingListPrinter) {
  store_setting("printer_packing_list", "Büro A4");
  auto path = label_file("lieferschein.pdf", "%PDF-1.4");
  // No row with id 7 is created here: a delivery note is printed from its file alone.
  auto id = insert("delivery_note", 7, path);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].printer, "Büro A4");
  EXPECT_EQ(calls_[0].media, "Custom.210.0x297.0mm");
  EXPECT_EQ(calls_[0].title, title("Lieferschein", id));
  EXPECT_EQ(job(id).printer, "Büro A4");
}

class BatchGate : public PrintQueue {
 protected:
  void SetUp() override {
    PrintQueue::SetUp();
    store_setting("trigger_mode", "batch");
  }
};

TEST_F(BatchGate, PrintsOncePerIntervalAndStoresTheFlushTime) {
  store_setting("batch_interval_min", "5");
  // no stored flush time: the first pass prints at once
  auto o = order(3);
  insert("item_label", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(read_setting("print_last_batch_flush"), "2026-12-14 18:00:00");

  insert("item_label", o.item_ids[1]);
  now_ += std::chrono::minutes(3);
  // Only three of the five minutes have passed. The stored flush time must stay as it was: if a
  // held-back pass wrote it too, the interval would start again with each pass and never run out.
  EXPECT_EQ(*pass(), 0);
  EXPECT_EQ(read_setting("print_last_batch_flush"), "2026-12-14 18:00:00");

  now_ += std::chrono::minutes(2);
  // Exactly five minutes after the last flush is enough; the limit is inclusive.
  EXPECT_EQ(*pass(), 1);
  EXPECT_EQ(read_setting("print_last_batch_flush"), "2026-12-14 18:05:00");
}

TEST_F(BatchGate, AnEmptyQueueStillStoresTheFlushTime) {
  // This value is in ISO form with T and Z, an hour before now_. It has to be read as a valid
  // time, and the pass writes it back in the database's own form. Since an empty pass stores the
  // time too, a job arriving just after it waits a full interval.
  store_setting("print_last_batch_flush", "2026-12-14T17:00:00Z");
  EXPECT_EQ(*pass(), 0);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(read_setting("print_last_batch_flush"), "2026-12-14 18:00:00");
}

TEST_F(BatchGate, IntervalTextsAreReadAsSignedIntegersElseFive) {
  struct Case {
    const char* interval;
    int minutes_ago;
    bool prints;
  };
  // "abc" and " 2" are not read as numbers and count as 5: after 4 minutes nothing prints, which
  // an interval of 2 would have allowed. A negative interval has always run out. The huge values
  // exceed what finer time units can hold in 64 bits; they must act as very long or long-past
  // intervals instead of wrapping round to the opposite sign.
  const Case cases[] = {
      {"+2", 3, true},
      {"2", 1, false},
      {"abc", 4, false},
      {"abc", 5, true},
      {" 2", 4, false},
      {"-3", 0, true},
      {"99999999999999999", 60, false},
      {"-99999999999999999", 0, true},
      {"9223372036854775807", 60, false},
  };
  for (const auto& c : cases) {
    store_setting("batch_interval_min", c.interval);
    store_setting("print_last_batch_flush", sync::to_db_time(now_ - std::chrono::minutes(c.minutes_ago)));
    // A test label needs no order, so each case has exactly one job that can print.
    insert("test_label", 0);
    auto r = pass();
    ASSERT_TRUE(r) << c.interval;
    EXPECT_EQ(*r > 0, c.prints) << c.interval << " after " << c.minutes_ago << " min";
    auto g = guard();
    // A case that holds its job back leaves it pending. Without this delete the job would print in
    // a later case and blur its result.
    g.conn().exec("DELETE FROM print_jobs");
  }
}

TEST_F(BatchGate, OtherTriggerModesAreNotGated) {
  // The mode is compared exactly, so "Batch" is not the batch mode. The flush time is set to now,
  // which would certainly hold the job back if the gate applied.
  store_setting("trigger_mode", "Batch");
  store_setting("print_last_batch_flush", sync::to_db_time(now_));
  insert("test_label", 0);
  EXPECT_EQ(*pass(), 1);
}

// These tests call the enqueue functions directly and look at the rows they leave; no pass runs.
class Enqueue : public PrintQueue {};

TEST_F(Enqueue, ASecondItemLabelWhileOneIsPendingIsRefused) {
  auto g = guard();
  // The result has two layers: the outer one says whether the database call worked, the inner
  // optional holds the new job's id. An empty inner value is the refusal of a duplicate, not an
  // error. The check is made per item, so item 6 is accepted while 5 is pending.
  auto first = enqueue_item_label(g.conn(), 5);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->has_value());
  auto second = enqueue_item_label(g.conn(), 5);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  auto other = enqueue_item_label(g.conn(), 6);
  EXPECT_TRUE(other && other->has_value());
}

TEST_F(Enqueue, AllUnprintedRevivesFailedJobsAndCountsOnlyNewLabels) {
  auto o = order(3);
  {
    auto g = guard();
    ASSERT_TRUE(enqueue_shipping_label(g.conn(), 1, "/a.pdf"));
    ASSERT_TRUE(enqueue_shipping_label(g.conn(), 2, "/b.pdf"));
    // Has no WHERE and therefore must run before the item label is queued, so that only the two
    // shipping jobs become failed.
    g.conn().exec(
        "UPDATE print_jobs SET status = 'failed', attempts = 5, last_error = 'x', "
        "next_attempt_at = '2026-01-01 00:00:00'");
    ASSERT_TRUE(enqueue_item_label(g.conn(), o.item_ids[0]));
    auto n = enqueue_all_unprinted(g.conn());
    ASSERT_TRUE(n);
    // Two of the three items had no job yet, and only these are counted. Pending then adds up to
    // 5: two revived shipping labels, one item label queued before and two new ones.
    EXPECT_EQ(*n, 2);
    auto s = stats(g.conn());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pending, 5);
    EXPECT_EQ(s->failed, 0);
    EXPECT_EQ(s->unprinted_items, 3);
    // A revived job starts over: attempts, error and due time are cleared, so it is due at once
    // and has the full number of tries again.
    EXPECT_EQ(db::scalar_i64(g.conn(),
                             "SELECT count(*) FROM print_jobs WHERE kind = 'shipping_label' AND "
                             "status = 'pending' AND attempts = 0 AND last_error IS NULL AND "
                             "next_attempt_at IS NULL"),
              2);
    // By now each unprinted item has a pending label, so a second call adds nothing.
    EXPECT_EQ(*enqueue_all_unprinted(g.conn()), 0);
  }
}

// Two identical calls leave two pending rows with ids of their own, unlike item labels, where the
// second is refused while the first is pending.
TEST_F(Enqueue, DeliveryNotesAndShippingLabelsAreNotDeduplicated) {
  auto g = guard();
  auto a = enqueue_delivery_note(g.conn(), 3, "/x.pdf");
  auto b = enqueue_delivery_note(g.conn(), 3, "/x.pdf");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(db::scalar_i64(g.conn(),
                           "SELECT count(*) FROM print_jobs WHERE kind = 'delivery_note' AND ref_id = 3 "
                           "AND payload_path = '/x.pdf' AND status = 'pending'"),
            2);
}

}  // namespace
}  // namespace parvello::printing::queue

namespace parvello::printing::queue {
namespace {

// Jobs handed to CUPS are followed there: done only when CUPS completed them.
class AtThePrinter : public PrintQueue {
 protected:
  std::int64_t next_id_ = 0;  // the job a case is about
  // The text shown to the user for why a handed-over job is still waiting. nullopt means that the
  // column is NULL.
  std::optional<std::string> cups_state(std::int64_t id) {
    auto g = guard();
    SQLite::Statement q(g.conn(), "SELECT cups_state FROM print_jobs WHERE id = ?1");
    q.bind(1, id);
    q.executeStep();
    if (q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getString();
  }
  // Puts a job into the state left by a run that ended between marking it and recording lp's
  // answer: "sending", a send time, but no CUPS job id. The waiting time before the worker looks
  // it up counts from sent_at.
  void set_sending(std::int64_t id, const std::string& sent_at) {
    auto g = guard();
    SQLite::Statement q(g.conn(), "UPDATE print_jobs SET status = 'sending', sent_at = ?1 WHERE id = ?2");
    q.bind(1, sent_at);
    q.bind(2, id);
    q.exec();
  }
};

TEST_F(AtThePrinter, APausedPrinterKeepsTheItemWaitingUntilCupsCompletesIt) {
  store_setting("printer_item_label", "Etiketten");
  cups_.set_printer("Etiketten", {.enabled = false, .accepting = true, .message = "Paused"});
  cups_.next_state("pending");
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "printing");
  EXPECT_EQ(cups_state(id), "Drucker pausiert");
  EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", o.order_id), "new");
  auto stats_now = stats(conn());
  ASSERT_TRUE(stats_now);
  EXPECT_EQ(stats_now->at_printer, 1);
  EXPECT_EQ(stats_now->done, 0);
  EXPECT_EQ(stats_now->printer_wait, "Drucker pausiert");

  // Passes while it waits send nothing again.
  now_ += std::chrono::minutes(10);
  cups_.set_printer("Etiketten", {.enabled = true, .accepting = true, .message = ""});
  // Returns 0 because the job is only looked up. The reason for waiting is refreshed all the same,
  // so the pause text gives way once the printer is enabled again.
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(cups_state(id), "wartet auf den Drucker");
  EXPECT_EQ(calls_.size(), 1u);

  cups_.set_all("completed");
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "done");
  // The time of the pass that saw the completion, 18:10, not that of the sending at 18:00. The
  // item gets the same time.
  EXPECT_EQ(job(id).completed_at, "2026-12-14 18:10:00");
  EXPECT_EQ(printed_at(o.item_ids[0]), "2026-12-14 18:10:00");
  EXPECT_EQ(text_of("SELECT status FROM orders WHERE id = ?1", o.order_id), "printed");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(AtThePrinter, HeldJobsSayTheyAreHeld) {
  cups_.next_state("pending-held");
  auto id = insert("test_label", 0);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(cups_state(id), "von CUPS angehalten — wartet auf Freigabe");
}

TEST_F(AtThePrinter, AJobCupsCancelledOrAbortedIsAFailedAttempt) {
  for (const char* state : {"canceled", "aborted"}) {
    calls_.clear();
    cups_.next_state("pending");
    auto o = order(1);
    auto id = insert("item_label", o.item_ids[0]);
    ASSERT_EQ(*pass(), 1);
    cups_.set_all(state);  // e.g. MaxJobTime passed
    // This pass sends nothing; it finds the end state in CUPS and books the failed attempt. The
    // job then waits out the first retry step of 5 seconds like any refused print.
    ASSERT_EQ(*pass(), 0);
    auto row = job(id);
    EXPECT_EQ(row.status, "pending") << state;
    EXPECT_EQ(row.attempts, 1);
    EXPECT_NE(row.last_error.value_or("").find("nicht gedruckt"), std::string::npos) << row.last_error.value_or("");
    EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
    // Its next attempt sends it again.
    cups_.next_state("completed");
    now_ += std::chrono::seconds(5);
    ASSERT_EQ(*pass(), 1);
    EXPECT_EQ(job(id).status, "done");
    EXPECT_EQ(calls_.size(), 2u);
  }
}

TEST_F(AtThePrinter, AfterARestartAJobCupsHasIsNeverSentAgain) {
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  // The last run marked it and lp handed it over, then the app ended before the record.
  ASSERT_EQ(*pass(), 1);
  {
    auto g = guard();
    // Takes back what the pass recorded, but leaves the job in cups_ and the send time in place.
    // The row now looks as if the app had ended just after lp handed the label over.
    g.conn().exec("UPDATE print_jobs SET status = 'sending', cups_job = NULL, completed_at = NULL, attempts = 0");
    g.conn().exec("UPDATE order_items SET printed_at = NULL");
  }
  // The old memory knows which lps this process started. With an empty one the worker has to treat
  // the "sending" row as left over from an earlier run.
  env_.memory = std::make_shared<WorkerMemory>();  // the new run
  // Before this time has passed, a leftover "sending" job is not touched, since an lp of the last
  // run could still be handing it over.
  now_ += env_.sending_settled;
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(calls_.size(), 1u) << "found in CUPS by its title";
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(printed_at(o.item_ids[0]), sync::to_db_time(now_));
}

TEST_F(AtThePrinter, AJobThatNeverReachedCupsIsSentAgainOnceLpCannotRunAnyMore) {
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  set_sending(id, "2026-12-14 18:00:00");
  // The clock stands at the send time, so the job is left alone. Once the settling time is over
  // and CUPS has no such job, the send counts as a failed attempt and follows the normal retry, 5
  // seconds later.
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "sending") << "an lp of the last run may just have handed it over";
  now_ += env_.sending_settled;
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "pending");
  EXPECT_EQ(job(id).attempts, 1);
  now_ += std::chrono::seconds(5);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(AtThePrinter, AHangingLpHoldsUpNoOtherLabelAndItsJobIsNotSentTwice) {
  auto release = std::make_shared<std::promise<void>>();
  // std::function needs a copyable callable, which rules out capturing a plain future; the shared
  // one can be copied into the lambda.
  std::shared_future<void> released = release->get_future().share();
  auto normal = env_.printer.print_pdf_media;
  std::atomic<int> hung{0};
  env_.printer.print_pdf_media = [this, normal, released, &hung](const std::optional<std::string>& p,
                                                                 const fs::path& f, std::string_view m,
                                                                 std::string_view t, driver_macos::Scaling sc) {
    auto r = normal(p, f, m, t, sc);                 // CUPS has it ...
    // fetch_add returns the old value, so only the first call hangs. CUPS has already accepted
    // that job one line above, which is what makes sending it again wrong.
    if (hung.fetch_add(1) == 0) hold_lp(released);  // ... but lp does not return
    return r;
  };
  auto o = order(2);
  auto first = insert("item_label", o.item_ids[0]);
  auto second = insert("item_label", o.item_ids[1]);
  // Both jobs count as tried in one pass: the one whose lp hangs is passed over and the second is
  // printed to the end.
  ASSERT_EQ(*pass(), 2);
  EXPECT_EQ(job(second).status, "done");
  EXPECT_EQ(job(first).status, "sending") << "its lp has not answered yet";
  EXPECT_EQ(app_.in_flight().running(), std::vector<std::string>{"Druckauftrag " + std::to_string(first)})
      << "a restart waits for it";
  // Long past the time an lp of an earlier run could take: this run's lp still runs, and
  // CUPS holds a job of its title.
  now_ += env_.lp_probe_after;
  // After lp_probe_after the worker looks in CUPS even though its own lp is still running, and
  // finishes the job from what it finds there.
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(first).status, "done") << "found in CUPS by its title while lp hangs";
  EXPECT_EQ(text_of("SELECT cups_job FROM print_jobs WHERE id = ?1", first), "Standard-1");
  now_ += std::chrono::minutes(5);
  ASSERT_EQ(*pass(), 0);
  // The held thread uses the fixture and local variables of the test, so it has to be released and
  // seen to end before the test returns.
  release->set_value();
  // Its late answer changes nothing.
  ASSERT_TRUE(testing_support::wait_until([&] { return !env_.memory->lp_running(first); }));
  // The first pass after lp ended is the one that could act on its late answer. The job must keep
  // its status, its single attempt and its CUPS id.
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(first).status, "done");
  EXPECT_EQ(job(first).attempts, 1);
  EXPECT_EQ(text_of("SELECT cups_job FROM print_jobs WHERE id = ?1", first), "Standard-1");
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(cups_.jobs().size(), 2u);
  EXPECT_TRUE(testing_support::wait_until([&] { return app_.in_flight().running().empty(); }))
      << "its mark ends with lp";
}

// CUPS may list a job it finished without its name at once: the job of a hanging lp is
// then found by asking CUPS about the unnamed jobs, not only when lp ends.
TEST_F(AtThePrinter, AHangingLpsJobIsFoundWhereCupsListsItWithoutItsName) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto normal = env_.printer.print_pdf_media;
  env_.printer.print_pdf_media = [this, normal, released](const std::optional<std::string>& p, const fs::path& f,
                                                          std::string_view m, std::string_view t,
                                                          driver_macos::Scaling sc) {
    auto r = normal(p, f, m, t, sc);
    cups_.set_all("completed");
    // Names are dropped before lp is held: once it is held, the pass goes on and may already look
    // at CUPS. From here a search by title finds nothing.
    cups_.drop_names();
    hold_lp(released);
    return r;
  };
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "sending");
  now_ += env_.lp_probe_after;
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "done") << "found while lp hangs";
  EXPECT_EQ(text_of("SELECT cups_job FROM print_jobs WHERE id = ?1", id), "Standard-1");
  // Shows which way the job was found: CUPS was asked about an unnamed job at least once, rather
  // than the title being read from the list.
  EXPECT_GE(cups_.asked(), 1);
  release->set_value();
  ASSERT_TRUE(testing_support::wait_until([&] { return app_.in_flight().running().empty(); }));
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).attempts, 1);
  EXPECT_EQ(cups_.jobs().size(), 1u);
}

// An lp that did not end by itself (killed at its time limit or by a signal) answers
// nothing; CUPS is asked before anything else is done.
TEST_F(AtThePrinter, AKilledLpsJobIsFollowedWhereCupsHasItAndSentAgainOnlyWhereCupsCertainlyLacksIt) {
  store_setting("printer_item_label", "Etiketten");
  struct Case {
    const char* what;
    bool handed_over;
    std::function<void(testing_support::FakeCupsJobs&)> cups;
    const char* status;  // after the lookup
  };
  // The expected status depends on how sure the answer is: found in CUPS means done, certainly
  // absent means another attempt, and no clear answer means failed, since the label may already be
  // on paper.
  const std::vector<Case> cases = {
      {"handed over, then killed", true, [](auto&) {}, "done"},
      {"handed over, its name dropped from the list", true, [](auto& c) { c.drop_names(); }, "done"},
      {"killed before it handed anything over", false, [](auto&) {}, "pending"},
      {"CUPS does not answer", true, [](auto& c) { c.silent(true); }, "failed"},
      {"CUPS cannot tell the name any more", true, [](auto& c) { c.lose_names(); }, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cups_.clear();
    // Fresh memory in each round, so that nothing remembered about an earlier case's lp affects
    // this one.
    env_.memory = std::make_shared<WorkerMemory>();
    calls_.clear();
    cups_.next_state("completed");
    // Kept so that the replacement can call it and the end of the round can restore it. The
    // replacement refers to this round's case by reference and must not outlive the round.
    auto normal = env_.printer.print_pdf_media;
    env_.printer.print_pdf_media = [&, normal](const std::optional<std::string>& p, const fs::path& f,
                                               std::string_view m, std::string_view t,
                                               driver_macos::Scaling sc) -> Result<std::string> {
      // Calling the normal function puts a job into cups_. The other branch only records the call,
      // so the label was tried but CUPS has nothing of it.
      if (c.handed_over)
        (void)normal(p, f, m, t, sc);
      else
        calls_.push_back({"pdf", p, f.string(), std::string(m), std::string(t)});
      c.cups(cups_);
      return std::string();  // lp's answer never came
    };
    auto o = order(1);
    auto id = insert("item_label", o.item_ids[0]);
    ASSERT_TRUE(pass());
    // Absence is the one answer not believed at once. The job stays "sending" until
    // hand_over_settle has passed and a second look still finds nothing; the other cases are
    // settled within the first pass.
    if (std::string(c.status) == "pending") {
      EXPECT_EQ(job(id).status, "sending") << "the request may reach CUPS a moment after lp ended";
      now_ += env_.hand_over_settle;
      ASSERT_TRUE(pass());
    }
    const auto row = job(id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.attempts, 1);
    if (std::string(c.status) == "done") {
      EXPECT_EQ(text_of("SELECT cups_job FROM print_jobs WHERE id = ?1", id),
                "Etiketten-" + std::to_string(cups_.jobs().back().id));
      EXPECT_EQ(printed_at(o.item_ids[0]), sync::to_db_time(now_));
    }
    if (std::string(c.status) == "failed") {
      EXPECT_EQ(row.last_error, std::string(records::kMaybePrinted));
    }
    env_.printer.print_pdf_media = normal;
    cups_.silent(false);
    cups_.set_printer("Etiketten", {.enabled = true, .accepting = true, .message = ""});
    // Long enough for any retry step to be due and with the printer accepting jobs, so a label
    // that could go out again would do so in the next pass.
    now_ += std::chrono::minutes(10);
    ASSERT_TRUE(pass());
    // Never a second CUPS job of the label: only one that never reached CUPS goes out again.
    const std::size_t expected = std::string(c.status) == "pending" ? 1u : (c.handed_over ? 1u : 0u);
    EXPECT_EQ(cups_.jobs().size(), expected);
    EXPECT_EQ(job(id).status, std::string(c.status) == "failed" ? "failed" : "done");
    // Only the label that never reached CUPS has a second attempt: the killed one and the one that
    // printed. The uncertain ones stay failed with one.
    EXPECT_EQ(job(id).attempts, std::string(c.status) == "pending" ? 2 : 1);
  }
}

TEST_F(AtThePrinter, LpFailingAfterThePassMovedOnIsAFailedAttemptSentAgain) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<int> calls{0};
  auto normal = env_.printer.print_pdf_media;
  env_.printer.print_pdf_media = [this, normal, released, &calls](const std::optional<std::string>& p,
                                                                  const fs::path& f, std::string_view m,
                                                                  std::string_view t,
                                                                  driver_macos::Scaling sc) -> Result<std::string> {
    if (calls.fetch_add(1) == 0) {
      // Here lp hangs before anything is handed over and then fails, the reverse of the hanging lp
      // whose job CUPS already had.
      hold_lp(released);
      return fail_message("PDF-Druck fehlgeschlagen: lp: Verbindung abgelehnt.");
    }
    return normal(p, f, m, t, sc);
  };
  auto id = insert("test_label", 0);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "sending");
  release->set_value();
  ASSERT_TRUE(testing_support::wait_until([&] { return !env_.memory->lp_running(id); }));
  // This pass picks up the late error and books it as a failed attempt. The clock has not moved,
  // so the retry is not due yet and cups_ stays empty until the 5 seconds are over.
  ASSERT_TRUE(pass());
  EXPECT_EQ(job(id).status, "pending");
  EXPECT_EQ(job(id).attempts, 1);
  EXPECT_TRUE(cups_.jobs().empty());
  now_ += std::chrono::seconds(5);
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(cups_.jobs().size(), 1u);
}

// After a restart a job still "sending" has no CUPS id and CUPS may have dropped its name
// from its list: it asks CUPS about the unnamed jobs since the send, and sends the label
// again only where none of them is it.
TEST_F(AtThePrinter, AJobWithoutItsCupsIdIsSentAgainOnlyWhereCupsCertainlyLacksIt) {
  store_setting("printer_item_label", "Etiketten");
  struct Case {
    const char* what;
    std::function<void(testing_support::FakeCupsJobs&)> cups;
    const char* status;
  };
  // Two ways of losing a name are told apart: with drop_names it is gone from the list but CUPS
  // still gives it when asked about the job, with lose_names it cannot be had at all. An unnamed
  // job on another printer is ruled out by its printer.
  const std::vector<Case> cases = {
      {"nothing listed", [](auto&) {}, "pending"},
      {"another printer's unnamed job", [](auto& c) { c.add_foreign("Buero"); }, "pending"},
      {"an unnamed job on its printer whose name CUPS cannot tell", [](auto& c) { c.add_foreign("Etiketten"); },
       "failed"},
      {"its own job, name dropped from the list",
       [this](auto& c) {
         (void)c.accept(std::string("Etiketten"), title("Verkaufsetikett", next_id_));
         c.drop_names();
       },
       "done"},
      {"its own job, name lost",
       [this](auto& c) {
         (void)c.accept(std::string("Etiketten"), title("Verkaufsetikett", next_id_));
         c.lose_names();
       },
       "failed"},
      {"another job's, name dropped from the list",
       [this](auto& c) {
         (void)c.accept(std::string("Etiketten"), title("Verkaufsetikett", next_id_ + 50));
         // When asked, CUPS gives a title with another job id. That proves the unnamed job is not
         // this label, so sending again is allowed.
         c.drop_names();
       },
       "pending"},
      {"an unnamed job another print job holds",
       [this](auto& c) {
         c.add_foreign("Etiketten");
         auto g = guard();
         const auto number = std::to_string(c.jobs().back().id);
         // The unnamed job is already recorded as another row's CUPS job, so it cannot be the lost
         // one, even though it is on the right printer and its name is unknown.
         g.conn().exec(("INSERT INTO print_jobs (kind, ref_id, status, cups_job) VALUES ('test_label', 0, 'done', "
                        "'Etiketten-" +
                        number + "')")
                           .c_str());
       },
       "pending"},
      {"CUPS does not answer", [](auto& c) { c.silent(true); }, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cups_.clear();
    env_.memory = std::make_shared<WorkerMemory>();  // a new run
    calls_.clear();
    auto o = order(1);
    // Stored in the member because the case lambdas were built before the loop and need this
    // round's id for their titles. For the same reason the case's CUPS setup runs only after the
    // insert.
    next_id_ = insert("item_label", o.item_ids[0]);
    const auto id = next_id_;
    set_sending(id, sync::to_db_time(now_ - std::chrono::seconds(1)));
    {
      auto g = guard();
      // set_sending does not fill in the printer. It is needed here because the unnamed jobs are
      // narrowed down by printer, and without it the cases about other printers would test
      // nothing.
      g.conn().exec(("UPDATE print_jobs SET printer = 'Etiketten' WHERE id = " + std::to_string(id)).c_str());
    }
    c.cups(cups_);
    ASSERT_TRUE(pass());
    // Only one second has passed since the send, so whatever CUPS shows, the job is not judged
    // yet.
    EXPECT_EQ(job(id).status, "sending") << "an lp of the last run may just have handed it over";
    now_ += env_.sending_settled;
    ASSERT_TRUE(pass());
    const auto row = job(id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.attempts, 1);
    cups_.silent(false);
    if (std::string(c.status) == "failed") {
      EXPECT_EQ(row.last_error, std::string(records::kMaybePrinted));
      EXPECT_EQ(printed_at(o.item_ids[0]), std::nullopt);
      // Not sent by itself, not even where labels print automatically.
      cups_.set_printer("Etiketten", {.enabled = true, .accepting = true, .message = ""});
      now_ += std::chrono::minutes(10);
      ASSERT_TRUE(pass());
      EXPECT_EQ(job(id).status, "failed");
      EXPECT_TRUE(calls_.empty());
    } else if (std::string(c.status) == "done") {
      EXPECT_EQ(printed_at(o.item_ids[0]), sync::to_db_time(now_));
      EXPECT_TRUE(calls_.empty());
    } else {
      // A label that CUPS certainly lacks was booked as a failed attempt, so it goes out after the
      // first retry step of 5 seconds.
      now_ += std::chrono::seconds(5);
      ASSERT_TRUE(pass());
      EXPECT_EQ(job(id).status, "done");
      EXPECT_EQ(calls_.size(), 1u);
    }
  }
}

TEST_F(AtThePrinter, RefusedJobsGoOutAgainWhenThePrinterAcceptsJobs) {
  store_setting("printer_item_label", "Etiketten");
  fail_with_ =
      "PDF-Druck fehlgeschlagen: lp: Destination \"Etiketten\" is not accepting jobs. Drucker eingeschaltet "
      "und im System eingerichtet?";
  cups_.set_printer("Etiketten", {.enabled = true, .accepting = false, .message = "Rejecting Jobs"});
  auto o = order(1);
  auto id = insert("item_label", o.item_ids[0]);
  ASSERT_EQ(*pass(), 1);
  // From the first failed attempt the reason is there to show.
  EXPECT_EQ(job(id).last_error, *fail_with_);
  EXPECT_EQ(stats(conn())->last_error, *fail_with_);
  // Five minutes exceed the longest retry step of 180 seconds, so each of the four passes finds
  // the job due. With the attempt above that makes five, after which it is failed.
  for (int i = 0; i < 4; ++i) {
    now_ += std::chrono::minutes(5);
    ASSERT_EQ(*pass(), 1);
  }
  EXPECT_EQ(job(id).status, "failed");
  now_ += std::chrono::minutes(5);
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "failed") << "still refusing";

  fail_with_.reset();
  cups_.set_printer("Etiketten", {.enabled = true, .accepting = true, .message = ""});
  store_setting("auto_print_labels", "0");
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "failed") << "without automatic printing the seller decides";
  store_setting("auto_print_labels", "1");
  // The pass that sees the printer accepting again only sets the job back to pending and returns
  // 0. The label goes out in the pass after it, and its count becomes 6: five refusals and one
  // print.
  ASSERT_EQ(*pass(), 0);
  EXPECT_EQ(job(id).status, "pending");
  ASSERT_EQ(*pass(), 1);
  EXPECT_EQ(job(id).status, "done");
  EXPECT_EQ(job(id).attempts, 6) << "its failed attempts are kept";
  EXPECT_NE(printed_at(o.item_ids[0]), std::nullopt);
}

TEST_F(AtThePrinter, ARefusedJobIsNotRevivedOnceItsItemWasPrintedByHandOrByAnEarlierRun) {
  store_setting("printer_item_label", "Etiketten");
  const std::string refusal =
      "PDF-Druck fehlgeschlagen: lp: Destination \"Etiketten\" is not accepting jobs. Drucker eingeschaltet "
      "und im System eingerichtet?";
  cups_.set_printer("Etiketten", {.enabled = true, .accepting = false, .message = "Rejecting Jobs"});
  // Each pass must try exactly one job, so no other due job may be in the queue when this is
  // called. The clock ends 25 minutes later. A failed ASSERT leaves only the lambda, not the test.
  auto refuse_five_times = [&](std::int64_t id) {
    fail_with_ = refusal;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(*pass(), 1);
      now_ += std::chrono::minutes(5);
    }
    ASSERT_EQ(job(id).status, "failed");
  };
  auto o = order(3);
  // printed since by another way than a later job
  auto printed = insert("item_label", o.item_ids[1]);
  refuse_five_times(printed);
  {
    auto g = guard();
    g.conn().exec(("UPDATE order_items SET printed_at = '" + sync::to_db_time(now_) +
                   "' WHERE id = " + std::to_string(o.item_ids[1]))
                      .c_str());
  }
  // failed in an earlier run
  const auto this_run = env_.memory;
  // Swapped in while the next job fails and swapped back afterwards. The memory used from then on
  // has not seen that failure, just as after a restart.
  env_.memory = std::make_shared<WorkerMemory>();
  auto earlier = insert("item_label", o.item_ids[2]);
  refuse_five_times(earlier);
  env_.memory = this_run;
  // the seller prints it again by hand while the printer still refuses
  auto by_hand = insert("item_label", o.item_ids[0]);
  refuse_five_times(by_hand);
  std::int64_t reprint = 0;
  {
    auto g = guard();
    // The first star unwraps the Result, the second the optional id. The item may be queued again
    // because its earlier job is failed, not pending.
    reprint = **enqueue_item_label(g.conn(), o.item_ids[0]);
  }
  ASSERT_EQ(*pass(), 1);  // refused once more, waits for its retry

  fail_with_.reset();
  calls_.clear();
  cups_.set_printer("Etiketten", {.enabled = true, .accepting = true, .message = ""});
  // The clock has not moved since the refusal, so the first pass comes too early for the reprint's
  // 5 second wait. The second sends it, and the third shows that none of the old jobs follows.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pass());
    now_ += std::chrono::minutes(5);
  }
  EXPECT_EQ(job(reprint).status, "done");
  ASSERT_EQ(calls_.size(), 1u) << "only the reprint";
  // Five attempts and the old error text show that these jobs were not touched: neither revived
  // nor sent once more.
  for (auto id : {by_hand, printed, earlier}) {
    EXPECT_EQ(job(id).status, "failed") << id;
    EXPECT_EQ(job(id).attempts, 5) << id;
    EXPECT_EQ(job(id).last_error, refusal) << id;
  }
}

TEST_F(ShippingLabels, ZplGoesOnlyToAPrinterDeclaredZplCapable) {
  auto path = label_file("versand_5.zpl", "^XA^FDlabel^FS^XZ");
  // No shipping-label printer, PDF item labels: no ZPL printer at all, nothing is sent.
  store_setting("printer_packing_list", "Büro A4");
  auto id = insert("shipping_label", shipment("purchased"), path);
  ASSERT_EQ(*pass(), 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(job(id).last_error,
            "ZPL-Versandlabel, aber kein ZPL-Drucker eingestellt — bitte einen Versandlabel-Drucker wählen oder das "
            "Label als PDF neu laden.");
  // The item-label printer in ZPL mode takes it.
  store_setting("label_mode", "zpl");
  store_setting("printer_item_label", "Zebra");
  // The refusal for lack of a ZPL printer is an ordinary failed attempt. The retry reads the
  // settings afresh, so the same job prints after the change without being queued again.
  now_ += std::chrono::seconds(5);
  ASSERT_EQ(*pass(), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "raw");
  EXPECT_EQ(calls_[0].printer, "Zebra");
  EXPECT_EQ(job(id).status, "done");
}

}  // namespace
}  // namespace parvello::printing::queue
