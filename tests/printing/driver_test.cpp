// The printer driver against stub "lp" and "lpstat" tools first on the search path: the
// argument lists they receive and the texts of their failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "printing/driver_cups.hpp"
#include "support/capturing_logger.hpp"
#include "support/hang_bound.hpp"
#include "support/test_support.hpp"

namespace parvello::printing::driver_macos {
namespace {

using testing_support::TempDir;

// A stub tool records its arguments one per line, writes STUB_OUT / STUB_ERR and exits
// with STUB_EXIT.
constexpr const char* kStub = R"(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$@" > "$STUB_LOG"
[ -n "$STUB_SLEEP" ] && sleep "$STUB_SLEEP"
printf '%b' "$STUB_OUT"
printf '%b' "$STUB_ERR" >&2
exit "${STUB_EXIT:-0}"
)";

// Puts a folder with stub tools in front of PATH for the length of one test, so the driver starts
// them instead of the system's lp and lpstat. A test steers the stubs through STUB_ variables,
// which the child inherits from this process, and reads back what they received with args(). These
// variables belong to the whole process, so TearDown has to clear them and restore PATH.
class StubTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the next setenv may invalidate the pointer from getenv, and
    // guarded because a string cannot be built from null.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directories(bin_);
    for (const char* tool : {"lp", "lpstat"}) install(tool, kStub, 0755);
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    setenv("STUB_LOG", (dir_.path() / "args").c_str(), 1);
    // Values left in the outer environment would change what the stubs do. Without them a stub
    // prints nothing and exits with 0.
    for (const char* v : {"STUB_OUT", "STUB_ERR", "STUB_EXIT", "STUB_SLEEP"}) unsetenv(v);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    for (const char* v : {"STUB_LOG", "STUB_OUT", "STUB_ERR", "STUB_EXIT", "STUB_SLEEP"}) unsetenv(v);
  }
  // Replaces a tool of the same name, so a test can swap a stub between two calls. The temporary
  // stream is closed at the end of its statement, before the tool is started, because Linux
  // refuses to run a file that is still open for writing. The mode is set separately since a
  // stream creates files without the execute bit.
  void install(const std::string& name, const std::string& body, mode_t mode) {
    auto p = bin_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
    ::chmod(p.c_str(), mode);
  }
  // Returns the arguments of the latest stub call, since the stub truncates its log each time. An
  // argument that holds a line break would come back as two, and without a log the list is empty.
  std::vector<std::string> args() const {
    std::ifstream in(dir_.path() / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  TempDir dir_;
  std::filesystem::path bin_;
  std::string old_path_;
};

using Driver = StubTools;

TEST_F(Driver, PdfArgumentsWithAndWithoutPrinter) {
  // Without a printer there is no "-d" at all, which leaves the choice to the default destination
  // of CUPS. With one, the name stays a single argument even if it contains blanks.
  ASSERT_TRUE(print_pdf(std::nullopt, "/tmp/a.pdf", 105.0f, 148.0f));
  EXPECT_EQ(args(), (std::vector<std::string>{"-o", "media=Custom.105.0x148.0mm", "-o", "print-scaling=none", "-o",
                                              "fit-to-page=false", "-o", "CutMedia=EndOfPage", "-t", "Verkaufsetikett",
                                              "/tmp/a.pdf"}));

  ASSERT_TRUE(print_pdf_media(std::string("Brother QL 800"), "/tmp/a.pdf", "A4", "Versandlabel"));
  EXPECT_EQ(args(), (std::vector<std::string>{"-d", "Brother QL 800", "-o", "media=A4", "-o", "print-scaling=none",
                                              "-o", "fit-to-page=false", "-o", "CutMedia=EndOfPage", "-t",
                                              "Versandlabel", "/tmp/a.pdf"}));
}

TEST_F(Driver, APdfFittedToTheMediaAsksCupsToScaleIt) {
  // Fitting has to change both options together: print-scaling from none to fit and fit-to-page
  // from false to true.
  ASSERT_TRUE(
      print_pdf_media(std::string("Zebra"), "/tmp/a.pdf", "Custom.101.6x143.2mm", "Versandlabel", Scaling::fit));
  EXPECT_EQ(args(), (std::vector<std::string>{"-d", "Zebra", "-o", "media=Custom.101.6x143.2mm", "-o",
                                              "print-scaling=fit", "-o", "fit-to-page=true", "-o", "CutMedia=EndOfPage",
                                              "-t", "Versandlabel", "/tmp/a.pdf"}));
}

TEST(MediaOfAPrinter, FromIpptoolsAnswer) {
  using media_fit::parse_media_csv;
  struct Case {
    std::string csv;
    std::optional<std::pair<float, float>> size;
  };
  const std::string head = "media-col-default,media-default\n";
  // The dimensions of the collection are hundredths of a millimetre: 10160 is 101.6 mm. A media
  // name carries its size in the last part, in inches or millimetres: 4x6in is 4 × 25.4 = 101.6 by
  // 6 × 25.4 = 152.4 mm. A width without a length gives height 0, while a width of 0 gives no size
  // at all.
  const Case cases[] = {
      {head + "{media-size={x-dimension=10160 y-dimension=15240} media-bottom-margin=0 media-left-margin=0},"
              "na_index-4x6_4x6in\n",
       std::pair{101.6f, 152.4f}},
      // no collection: the PWG media name
      {head + ",na_index-4x6_4x6in\n", std::pair{101.6f, 152.4f}},
      {head + ",iso_a6_105x148mm\n", std::pair{105.0f, 148.0f}},
      {head + ",custom_62x100mm_62x100mm\r\n", std::pair{62.0f, 100.0f}},
      // a roll without a length
      {head + "{media-size={x-dimension=5700}},\n", std::pair{57.0f, 0.0f}},
      // a raw queue names no media; nonsense names none
      {head + "\n", std::nullopt},
      {head, std::nullopt},
      {head + ",roll_max\n", std::nullopt},
      {head + ",na_letter_8.5xin\n", std::nullopt},
      {head + "{media-size={x-dimension=0 y-dimension=0}},oe_x_0x0in\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse_media_csv(c.csv);
    ASSERT_EQ(m.has_value(), c.size.has_value()) << c.csv;
    if (!m) continue;
    EXPECT_NEAR(m->width_mm, c.size->first, 0.01f) << c.csv;
    EXPECT_NEAR(m->height_mm, c.size->second, 0.01f) << c.csv;
  }
}

TEST_F(Driver, ZplIsSentRawWithItsTitle) {
  ASSERT_TRUE(print_raw(std::string("Zebra"), "/tmp/a.zpl"));
  EXPECT_EQ(args(),
            (std::vector<std::string>{"-d", "Zebra", "-o", "raw", "-t", "Verkaufsetikett (ZPL)", "/tmp/a.zpl"}));
  ASSERT_TRUE(print_raw(std::nullopt, "/tmp/a.zpl"));
  EXPECT_EQ(args(), (std::vector<std::string>{"-o", "raw", "-t", "Verkaufsetikett (ZPL)", "/tmp/a.zpl"}));
}

TEST_F(Driver, AFilePathBeginningWithADashIsNeverReadAsAnOption) {
  // Unchanged, this relative path would reach lp as its option "-d". The "./" in front names the
  // same file but no longer starts with a dash.
  ASSERT_TRUE(print_raw(std::nullopt, "-d evil.zpl"));
  EXPECT_EQ(args().back(), "./-d evil.zpl");
  ASSERT_TRUE(print_pdf(std::nullopt, "-o.pdf", 62.0f, 29.0f));
  EXPECT_EQ(args().back(), "./-o.pdf");
}

TEST_F(Driver, LpsAnswerNamesTheCupsJob) {
  // The id is the word that ends in a dash and digits, wherever it stands in the sentence.
  // "Anfrage-ID" has a dash but no number after it and must not be taken, nor may a queue name
  // without a number. For job_number the last dash counts: "Etiketten-Zebra-12" is job 12.
  EXPECT_EQ(request_id("request id is Etiketten-12 (1 file(s))\n"), "Etiketten-12");
  // lp on a German desktop, should its language get through
  EXPECT_EQ(request_id("Anfrage-ID ist Etiketten-12 (1 Datei(en))\n"), "Etiketten-12");
  EXPECT_EQ(request_id("request id is Etiketten (1 file(s))"), "");
  EXPECT_EQ(request_id("Anfrage-ID ist"), "");
  EXPECT_EQ(request_id(""), "");
  EXPECT_EQ(job_number("Etiketten-Zebra-12"), 12);
  EXPECT_EQ(job_number("Etiketten"), std::nullopt);
  EXPECT_EQ(job_number("Q-x"), std::nullopt);

  setenv("STUB_OUT", "request id is Zebra-7 (1 file(s))\n", 1);
  auto r = print_raw(std::string("Zebra"), "/tmp/a.zpl", "Verkaufsetikett (ZPL) · Auftrag 3-abc123");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Zebra-7");
  EXPECT_EQ(args(), (std::vector<std::string>{"-d", "Zebra", "-o", "raw", "-t",
                                              "Verkaufsetikett (ZPL) · Auftrag 3-abc123", "/tmp/a.zpl"}));
}

TEST_F(Driver, TheSchedulersJobAndPrinterListsAreRead) {
  // ipptool's CSV: a header, quoted names with its backslash escapes.
  auto jobs = parse_jobs_csv(
      "job-id,job-state,job-name,job-state-reasons,job-printer-uri\n"
      "1,completed,\"Verkaufsetikett · Auftrag 4-ab12cd\",processing-to-stop-point,ipp://localhost/printers/Zebra\n"
      "2,canceled,\"Titel \\\\[x], \\\\\\\"y\\\\\\\"\",job-canceled-by-user,ipp://localhost/printers/A4\n"
      "3,pending-held,T,job-hold-until-specified,ipp://localhost/printers/Zebra\n");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].id, 1);
  EXPECT_EQ(jobs[0].state, "completed");
  EXPECT_EQ(jobs[0].title, "Verkaufsetikett · Auftrag 4-ab12cd");
  EXPECT_EQ(jobs[0].printer, "Zebra");
  // In the CSV text the bracket has two backslashes before it and the inner quotes have three;
  // both must come out bare. The comma between them lies inside the quoted field and does not end
  // it.
  EXPECT_EQ(jobs[1].title, "Titel [x], \"y\"");
  EXPECT_EQ(jobs[1].reasons, "job-canceled-by-user");
  EXPECT_EQ(jobs[2].state, "pending-held");

  // Accepting and enabled are separate: A is idle but refuses jobs, while P takes jobs although it
  // is stopped. Only the state "stopped" makes a printer not enabled here.
  auto printers = parse_printer_states(
      "printer-name,printer-state,printer-is-accepting-jobs,printer-state-message\n"
      "A,idle,false,Rejecting Jobs\nH,idle,true,\nP,stopped,true,Paused\n");
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_FALSE(printers[0].second.accepting);
  EXPECT_TRUE(printers[0].second.enabled);
  EXPECT_TRUE(printers[1].second.accepting && printers[1].second.enabled);
  EXPECT_FALSE(printers[2].second.enabled);
  EXPECT_EQ(printers[2].second.message, "Paused");
}

TEST_F(Driver, MediaNamesHaveExactlyOneDecimal) {
  EXPECT_EQ(custom_media(210.0f, 297.0f), "Custom.210.0x297.0mm");
  EXPECT_EQ(custom_media(62.0f, 29.0f), "Custom.62.0x29.0mm");
  EXPECT_EQ(custom_media(62.35f, 101.6f), "Custom.62.3x101.6mm");
  EXPECT_EQ(custom_media(99.96f, 10.04f), "Custom.100.0x10.0mm");
}

TEST_F(Driver, PrinterNamesAreTrimmedAndEmptyMeansDefault) {
  EXPECT_EQ(printer_arg("  Zebra GK420d \t"), "Zebra GK420d");
  EXPECT_EQ(printer_arg("   "), std::nullopt);
  EXPECT_EQ(printer_arg(""), std::nullopt);
}

TEST_F(Driver, ListPrintersTrimsAndDropsBlankLines) {
  // Covers trailing blanks, an empty line, a line of blanks, a carriage return and a last name
  // without a line end.
  setenv("STUB_OUT", "Zebra_GK420d  \n\n   \nBrother QL-800\r\nA4 Laser", 1);
  auto names = list_printers();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"Zebra_GK420d", "Brother QL-800", "A4 Laser"}));
  EXPECT_EQ(args(), (std::vector<std::string>{"-e"}));
}

// An answer not known here: a general German text with what to do; the tool's own words,
// whatever language they are in, go to the log only.
TEST_F(Driver, AnyOtherFailureIsToldInGermanAndTheToolsTextOnlyLogged) {
  // This may be null, in which case the checks on the log are skipped and only the texts for the
  // user are compared.
  auto* log = testing_support::capturing_logger();  // before the tools' warnings
  const std::string general =
      "Das Drucksystem hat den Druckbefehl abgelehnt. Bitte den Drucker in den Druckereinstellungen des Systems "
      "prüfen; die genaue Meldung steht im Protokoll (Einstellungen → Updates & Support).";
  struct Case {
    const char* err;
    std::string logged;  // what the log holds of it
  };
  // The stub's printf turns \\n into a line break and \\377 into a single byte that is not valid
  // UTF-8 and must be logged as U+FFFD. Blanks around the message and its full stop are dropped,
  // and a message of blanks alone counts as none.
  const Case cases[] = {
      {"", "ZPL-Direktdruck: ohne Meldung beendet (Status 1)"},
      {"  \\n ", "ZPL-Direktdruck: ohne Meldung beendet (Status 1)"},
      {"  lp: Error - something new.\\n", "ZPL-Direktdruck: lp: Error - something new"},
      {"lp: Ziel „Etiketten“ akzeptiert keine Druckaufträge.",
       "ZPL-Direktdruck: lp: Ziel „Etiketten“ akzeptiert keine Druckaufträge"},
      {"kaputt \\377 Byte", "ZPL-Direktdruck: kaputt \uFFFD Byte"},
  };
  setenv("STUB_EXIT", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    setenv("STUB_ERR", c.err, 1);
    auto r = print_raw(std::nullopt, "/tmp/a.zpl");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ZPL-Direktdruck fehlgeschlagen: " + general);
    if (log) {
      EXPECT_TRUE(log->logged({c.logged}));
    }
  }
  setenv("STUB_ERR", "lpstat: No destinations added.", 1);
  auto names = list_printers();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text(), "Druckerliste fehlgeschlagen: " + general);
  if (log) {
    EXPECT_TRUE(log->logged({"Druckerliste: lpstat: No destinations added"}));
  }
}

// The answers CUPS gives in the C locale, told in German with what to do; the tool's own
// words go to the log only.
TEST_F(Driver, TheKnownCupsAnswersAreToldInGermanWithWhatToDo) {
  // One answer of lp with the German text expected for it. When lp says that the printer does not
  // exist, its words alone cannot tell a removed printer from a dead print service, so lpstat_r,
  // the answer of the lpstat stub, decides between the two texts.
  struct Case {
    const char* err;
    // Without a printer the text names the one lp mentions, as in the first case with „Etiketten“,
    // or speaks of the default printer if lp mentions none.
    std::optional<std::string> printer;
    std::string expected;
    const char* lpstat_r = "scheduler is running";
  };
  const Case cases[] = {
      {"lp: Destination \"Etiketten\" is not accepting jobs.", std::nullopt,
       "Der Drucker „Etiketten“ nimmt keine Druckaufträge an (im System gesperrt). Bitte in den Druckereinstellungen "
       "des Systems die Warteschlange wieder Aufträge annehmen lassen."},
      {"lp: Error - The printer or class does not exist.", "Zebra",
       "Der Drucker „Zebra“ ist im System nicht (mehr) eingerichtet. Bitte in den Einstellungen unter „Drucker“ einen "
       "vorhandenen Drucker wählen oder ihn im System wieder einrichten."},
      // lp says the same when no scheduler runs at all
      {"lp: Error - The printer or class does not exist.", "Zebra",
       "Der Druckdienst CUPS läuft nicht oder antwortet nicht. Bitte den Druckdienst starten (oder den Computer neu "
       "starten).",
       "scheduler is not running"},
      {"lp: Error - No default destination.", std::nullopt,
       "Im System ist kein Standarddrucker festgelegt. Bitte in den Einstellungen unter „Drucker“ einen Drucker "
       "wählen."},
      {"lp: Not allowed to print.", "Zebra",
       "Dieser Benutzer darf auf „Zebra“ nicht drucken (CUPS verweigert die Berechtigung). Bitte in den "
       "Druckereinstellungen des Systems die Berechtigung prüfen."},
      {"lp: Not allowed to print.", std::nullopt,
       "Dieser Benutzer darf auf dem Standarddrucker nicht drucken (CUPS verweigert die Berechtigung). Bitte in den "
       "Druckereinstellungen des Systems die Berechtigung prüfen."},
      {"lp: Unable to connect to server: Connection refused", "Zebra",
       "Der Druckdienst CUPS läuft nicht oder antwortet nicht. Bitte den Druckdienst starten (oder den Computer neu "
       "starten)."},
      {"lp: Destination \"Zebra\" is stopped.", "Zebra",
       "Der Drucker „Zebra“ ist im System angehalten. Bitte ihn in den Druckereinstellungen des Systems fortsetzen."},
      // not known here: German only, the tool's words in the log
      {"lp: Error - The printer is on fire.", "Zebra",
       "Das Drucksystem hat den Druckbefehl für „Zebra“ abgelehnt. Bitte den Drucker in den Druckereinstellungen des "
       "Systems prüfen; die genaue Meldung steht im Protokoll (Einstellungen → Updates & Support)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Both texts end up inside single quotes in a shell script, so a case must not contain a
    // single quote.
    install("lpstat", std::string("#!/bin/sh\necho '") + c.lpstat_r + "'\n", 0755);
    install("lp", std::string("#!/bin/sh\necho '") + c.err + "' >&2\nexit 1\n", 0755);
    auto r = print_raw(c.printer, "/tmp/a.zpl");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ZPL-Direktdruck fehlgeschlagen: " + c.expected);
    EXPECT_EQ(r.error().text().find("lp:"), std::string::npos);
    // The tool's own English (its text after "lp: ", without the full stop) is nowhere in it.
    std::string_view own = std::string_view(c.err).substr(std::string_view("lp: ").size());
    if (own.ends_with('.')) own.remove_suffix(1);
    EXPECT_EQ(r.error().text().find(own), std::string::npos) << own;
  }
  install("lpstat", "#!/bin/sh\necho 'lpstat: Scheduler is not running.' >&2\nexit 1\n", 0755);
  auto names = list_printers();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text(),
            "Druckerliste fehlgeschlagen: Der Druckdienst CUPS läuft nicht oder antwortet nicht. Bitte den Druckdienst "
            "starten (oder den Computer neu starten).");
}

// lp that does not end by itself may have handed the job over: that is no failure, CUPS
// is asked. What it said before it was killed still names the job.
TEST_F(Driver, AnLpThatDoesNotEndByItselfIsNoFailure) {
  const auto pid_file = dir_.path() / "lp.pid";
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
    bool kill_it = false;
  };
  // The shell writes its own process id, and exec then puts sleep in its place under the same id.
  // A signal to that id therefore hits the sleeping process itself and not a parent shell.
  const std::string hang = "echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n";
  const Case cases[] = {
      {"killed at its limit without a word", "#!/bin/sh\n" + hang, ""},
      {"killed at its limit after it named the job", "#!/bin/sh\necho 'request id is Zebra-17 (1 file(s))'\n" + hang,
       "Zebra-17"},
      {"killed by a signal", "#!/bin/sh\n" + hang, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left from the case before would give the killer thread the id of a process that has
    // already ended.
    std::filesystem::remove(pid_file);
    install("lp", c.body, 0755);
    std::thread killer;
    if (c.kill_it)
      killer = std::thread([&] {
        pid_t pid = 0;
        // The file can exist before the id is in it, so the wait goes on until a positive number
        // can be read. If that never happens, no signal is sent.
        if (testing_support::wait_until([&] {
              std::ifstream in(pid_file);
              return in >> pid && pid > 0;
            }))
          ::kill(pid, SIGKILL);
      });
    // A stand-in that names the job must be given the time to do so before its limit.
    const std::chrono::milliseconds limit = c.kill_it             ? testing_support::kHangBound
                                            : c.expected.empty() ? std::chrono::milliseconds(300)
                                                                 : testing_support::kToolLimitReachedLate;
    auto r = print_raw(std::string("Zebra"), "/tmp/a.zpl", "Verkaufsetikett (ZPL)", limit);
    // Joined before the assertion, because a failed ASSERT leaves the function at once and
    // destroying a thread that is still joinable ends the whole test program.
    if (killer.joinable()) killer.join();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
  // lp's own failure stays one: CUPS does not have the job.
  install("lp", "#!/bin/sh\necho 'lp: Error - No default destination.' >&2\nexit 1\n", 0755);
  // Here lp ended by itself with status 1, which is the difference from the cases above.
  EXPECT_FALSE(print_raw(std::nullopt, "/tmp/a.zpl"));
}

TEST_F(Driver, AToolThatCannotStartIsNamed) {
  // Only the stub folder stays on the path; otherwise an lp installed on the system would be found
  // once the stub is removed.
  setenv("PATH", bin_.c_str(), 1);
  std::filesystem::remove(bin_ / "lp");
  auto missing = print_pdf(std::nullopt, "/tmp/a.pdf", 62.0f, 29.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "PDF-Druck: Druckbefehl konnte nicht gestartet werden (No such file or directory). Ist CUPS installiert?");

  // The file exists but has no execute bit, so the start fails with "Permission denied" instead of
  // "No such file or directory".
  install("lpstat", kStub, 0644);
  auto not_executable = list_printers();
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().text(),
            "Druckerliste: Druckbefehl konnte nicht gestartet werden (Permission denied). Ist CUPS installiert?");
}

TEST_F(Driver, AHungToolIsKilledAtTheLimit) {
  // The stub would sleep 30 s and then succeed: a failure here means it was ended.
  setenv("STUB_SLEEP", "30", 1);
  // Calls run directly, for which reaching the limit is a failure, unlike print_raw above. The
  // limit of 300 ms is reported as 1 s, so the text never claims a wait of 0 s.
  auto r = run({{"lp", "-o", "raw"}, std::chrono::milliseconds(300)}, "ZPL-Direktdruck");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "ZPL-Direktdruck fehlgeschlagen: keine Antwort nach 1 s, Druckbefehl abgebrochen. Drucker eingeschaltet "
            "und im System eingerichtet?");
}

TEST_F(Driver, TheToolsRunInTheCLocaleWhateverTheDesktopSpeaks) {
  // This stub logs the two variables instead of its arguments, so args() returns them as a single
  // line. LC_ALL outranks LANG, which is why LANG may keep its German value in the child.
  install("lp",
          "#!/bin/sh\nprintf '%s|%s' \"$LC_ALL\" \"$LANG\" > \"$STUB_LOG\"\necho 'request id is Q-4 (1 file(s))'\n",
          0755);
  const char* old_lang = std::getenv("LANG");
  const std::string saved = old_lang ? old_lang : "";
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  auto r = print_raw(std::string("Q"), "/tmp/a.zpl");
  // The environment is put back before the first assertion, since a failed one would leave the
  // test with the German settings still in place.
  unsetenv("LC_ALL");
  if (old_lang)
    setenv("LANG", saved.c_str(), 1);
  else
    unsetenv("LANG");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Q-4");
  EXPECT_EQ(args(), (std::vector<std::string>{"C|de_DE.UTF-8"}));
}

TEST(ProcessRunner, OverridesReplaceOrAddVariablesForTheChildOnly) {
  // The child must see one variable replaced and one added, while this process keeps "outer" and
  // never gets PARVELLO_NEW.
  setenv("PARVELLO_PROBE", "outer", 1);
  auto r = platform::run_process({"/bin/sh", "-c", "printf '%s,%s' \"$PARVELLO_PROBE\" \"$PARVELLO_NEW\""},
                                 testing_support::kHangBound, {"PARVELLO_PROBE=inner", "PARVELLO_NEW=x"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "inner,x");
  EXPECT_STREQ(std::getenv("PARVELLO_PROBE"), "outer");
  EXPECT_EQ(std::getenv("PARVELLO_NEW"), nullptr);
  unsetenv("PARVELLO_PROBE");
}

// ipptool's request files: in a folder of this user's alone, written only where nothing is.
TEST(RequestFiles, LiveInAFolderOnlyTheUserCanOpen) {
  auto dir = request_folder();
  ASSERT_TRUE(dir) << dir.error().text();
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder would fail the check on the next
  // line. The mask 0777 leaves just the permission bits to compare.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt != '\0') {
    EXPECT_EQ(dir->parent_path(), std::filesystem::path(rt)) << "the desktop's runtime folder, not /tmp";
  }
  EXPECT_EQ(*request_folder(), *dir) << "one folder per process";
}

TEST(RequestFiles, APlantedLinkOrFileIsNeverWrittenThrough) {
  TempDir tmp;
  const auto target = tmp.path() / "victim";
  std::ofstream(target) << "keep";
  const auto link = tmp.path() / "jobs-from.test";
  std::filesystem::create_symlink(target, link);
  // Writing has to fail because something already has that name, even though it is only a link.
  // Following it would replace the "keep" in the target, which is read back below.
  EXPECT_FALSE(write_exclusive(link, "OPERATION Cancel-Jobs"));
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(write_exclusive(target, "x")) << "an existing file is not taken over";

  const auto fresh = tmp.path() / "fresh.test";
  ASSERT_TRUE(write_exclusive(fresh, "body"));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RequestFiles, TheFolderIsRemovedWhenTheProcessEnds) {
  // The test plays two parts. Started again by itself with this variable set, it creates the
  // folder, puts a file into it, prints the path and ends. The parent then checks that the folder
  // is gone, so the removal must cope with a folder that is not empty.
  if (std::getenv("PARVELLO_REQUEST_FOLDER_CHILD") != nullptr) {
    auto dir = request_folder();
    ASSERT_TRUE(dir);
    ASSERT_TRUE(write_exclusive(*dir / "probe.test", "x"));
    std::printf("request-folder=%s\n", dir->c_str());
    return;
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The filter repeats this test's own name, so both have to be renamed together. Otherwise the
  // child does not run this branch and the marker is missing from its output.
  auto r = platform::run_process({self.string(), "--gtest_filter=RequestFiles.TheFolderIsRemovedWhenTheProcessEnds"},
                                 testing_support::kHangBound, {"PARVELLO_REQUEST_FOLDER_CHILD=1"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->success()) << r->out << r->err;
  const auto at = r->out.find("request-folder=");
  ASSERT_NE(at, std::string::npos) << r->out;
  // "request-folder=" has 15 characters, so the path starts at at + 15 and ends before the next
  // line break. With the marker at 0 and the break at 35, the path is 20 characters long. An empty
  // path is ruled out next, because it does not exist either and would pass the last check.
  const auto line = r->out.substr(at + 15, r->out.find('\n', at) - at - 15);
  ASSERT_FALSE(line.empty());
  EXPECT_FALSE(std::filesystem::exists(line)) << line;
}

// The child fills standard output first and then standard error. A runner that read one stream to
// its end before touching the other would wait for ever: the child would block on the full second
// pipe and never close the first. Both have to be read side by side.
TEST(ProcessRunner, CollectsLargeOutputOnBothStreams) {
  // more than a pipe holds, on both streams at once
  auto r = platform::run_process(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2"},
      testing_support::kHangBound);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 200000u);
}

TEST(ProcessRunner, ReportsExitStatusAndReadsNothingFromStandardInput) {
  // cat ends at once only if standard input is empty; with the terminal's input it could wait
  // until the limit. The result itself is valid although the command failed: a status of 3 shows
  // in exit_status and success(), not as an error of the runner.
  auto r = platform::run_process({"/bin/sh", "-c", "cat; exit 3"}, testing_support::kHangBound);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->out, "");
  EXPECT_FALSE(r->success());
}

}  // namespace
}  // namespace parvello::printing::driver_macos
