// Finding a print job among the jobs CUPS lists when lp never named its CUPS id.
#include "printing/cups_follow.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "printing/worker_memory.hpp"

namespace parvello::printing::queue::follow {
namespace {

using driver_macos::CupsJob;

// The moment of sending, in Unix seconds. The lookup cases set their job times relative to it, so
// none of them depends on the real clock.
constexpr std::int64_t kSent = 1'800'000'000;

// CUPS's answer about one job: the name and times it keeps in its files.
using Files = std::map<std::int64_t, Result<std::optional<CupsJob>>>;

// A listed job with an empty title. A time of 0 says nothing about when it happened: unnamed(4)
// has to be asked about, while a created time of kSent - 120 rules the job out without a question.
CupsJob unnamed(std::int64_t id, std::int64_t created = 0, std::string printer = "Etiketten",
                std::int64_t completed = 0) {
  return {id, "completed", "", "", std::move(printer), created, completed};
}

TEST(CupsLookUp, AJobIsSentAgainOnlyWhereNoJobOfThisUserSinceTheSendCouldBeIt) {
  // The two titles differ only in the job number, 7 against 8, so a match has to compare the
  // number and not just the label's name.
  const std::string own = cups_title("Verkaufsetikett", 7, "abc123");
  const std::string other = cups_title("Verkaufsetikett", 8, "abc123");
  // Created one second after the send unless a case passes another time, so the time alone does
  // not rule the job out.
  const auto told = [](std::int64_t id, std::string title, std::int64_t created = kSent + 1) {
    return std::pair{id, Result<std::optional<CupsJob>>(CupsJob{id, "completed", title, "", "Etiketten", created})};
  };
  std::vector<CupsJob> many;
  // Ids 100 to 159, ten more than the 50 questions after which the last case expects look_up to
  // give up as unsure.
  for (int i = 0; i < 60; ++i) many.push_back(unnamed(100 + i));
  struct Case {
    const char* what;
    std::vector<CupsJob> listed;
    Files files;
    Lookup expected;
    int asked = 0;
    bool ask = true;
  };
  const std::vector<Case> cases = {
      {"nothing listed", {}, {}, Lookup::absent},
      {"its own title", {{4, "completed", own, "none", "Etiketten", kSent}}, {}, Lookup::found},
      {"another print job's title", {{4, "completed", other, "", "Etiketten", kSent}}, {}, Lookup::absent},
      {"its number under another database's tag",
       {{4, "completed", cups_title("Verkaufsetikett", 7, "ffffff"), "", "Etiketten", kSent}},
       {},
       Lookup::absent},
      {"an unnamed job taken a while before it was sent", {unnamed(4, kSent - 120)}, {}, Lookup::absent},
      {"an unnamed job finished a while before it was sent",
       {unnamed(4, 0, "Etiketten", kSent - 120)},
       {},
       Lookup::absent},
      {"an unnamed job whose files name it", {unnamed(4)}, {told(4, own)}, Lookup::found, 1},
      {"an unnamed job whose files name another", {unnamed(4)}, {told(4, other)}, Lookup::absent, 1},
      {"an unnamed job whose files name nothing", {unnamed(4)}, {told(4, "")}, Lookup::unsure, 1},
      {"an unnamed job gone when asked", {unnamed(4)}, {{4, std::optional<CupsJob>{}}}, Lookup::unsure, 1},
      {"an unnamed job CUPS does not answer about",
       {unnamed(4)},
       {{4, fail_message("keine Antwort")}},
       Lookup::unsure,
       1},
      {"an unnamed job where none can be asked about", {unnamed(4)}, {}, Lookup::unsure, 0, false},
      {"an unnamed job on another printer", {unnamed(4, kSent + 1, "Buero")}, {}, Lookup::absent},
      {"an unnamed job another print job holds", {unnamed(5)}, {}, Lookup::absent},
      {"an unnamed job without its printer", {unnamed(6, 0, "")}, {told(6, other)}, Lookup::absent, 1},
      {"the newest first, down to the first taken before the send",
       {unnamed(18), {19, "completed", other, "", "Etiketten", kSent - 120}, unnamed(20)},
       {told(20, other)},
       Lookup::absent,
       1},
      {"older unnamed jobs are asked about once newer ones are another's",
       {unnamed(18), unnamed(20)},
       {told(20, other), told(18, own)},
       Lookup::found,
       2},
      {"asking stops where the files tell a job from before the send",
       {unnamed(18), unnamed(20)},
       {told(20, other, kSent - 120)},
       Lookup::absent,
       1},
      {"more unnamed jobs since the send than are asked about", many, {}, Lookup::unsure, 50},
  };
  // CUPS jobs that other print jobs already hold, named printer, dash, id. unnamed(5) on Etiketten
  // is Etiketten-5 and is passed over without a question.
  const std::set<std::string> held{"Etiketten-5"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    std::function<Result<std::optional<CupsJob>>(std::int64_t)> ask;
    // With ask false the function stays empty. look_up then has nothing to call and must answer
    // unsure instead of absent.
    if (c.ask)
      ask = [&](std::int64_t id) -> Result<std::optional<CupsJob>> {
        ++asked;
        auto it = c.files.find(id);
        // An id without an entry is answered as a stranger's job from after the send. That rules
        // out this one job but does not end the search, so the 60 unnamed jobs use up all 50
        // questions.
        if (it == c.files.end())
          return CupsJob{id, "completed", cups_title("Fremd", 1, "x"), "", "Etiketten", kSent + 1};
        return it->second;
      };
    auto found = look_up(
        c.listed, {7, kSent, std::string("Etiketten")}, "abc123",
        [&](const std::string& id) { return held.contains(id); }, ask);
    EXPECT_EQ(found.how, c.expected);
    EXPECT_EQ(found.job.has_value(), c.expected == Lookup::found);
    if (found.job) {
      EXPECT_EQ(found.job->title, own);
    }
    // Checks the cost as well as the verdict: where title, time, printer or holder settles the
    // case, the count must stay 0.
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(CupsLookUp, TheNewestJobOfItsTitleIsTaken) {
  const std::string own = cups_title("Versandlabel", 3, "t");
  // The newest job comes first and the order decides: 11 is taken although 10 has the same title.
  // A matching title needs no question, so the null function is not called.
  const std::vector<CupsJob> listed = {{11, "pending", own, "", "L", 0}, {10, "completed", own, "", "L", 0}};
  auto found = look_up(
      listed, {3, kSent, std::nullopt}, "t", [](const std::string&) { return false; }, nullptr);
  ASSERT_EQ(found.how, Lookup::found);
  EXPECT_EQ(found.job->id, 11);
}

TEST(CupsWaiting, TextsSayWhyAJobWaits) {
  // Takes jobs but does not print them. The pause outranks the plain pending state, which without
  // a printer state reads as waiting for the printer.
  const driver_macos::PrinterState paused{.enabled = false, .accepting = true, .message = ""};
  EXPECT_EQ(waiting_text({1, "pending", "", "", "L", 0}, &paused), "Drucker pausiert");
  EXPECT_EQ(waiting_text({1, "pending-held", "", "", "L", 0}, nullptr), "von CUPS angehalten — wartet auf Freigabe");
  EXPECT_EQ(waiting_text({1, "processing", "", "", "L", 0}, nullptr), "wird gedruckt");
  EXPECT_EQ(waiting_text({1, "pending", "", "", "L", 0}, nullptr), "wartet auf den Drucker");
  // The state picks the sentence and the reasons add the bracket. Known reasons are translated in
  // the order listed and joined with commas; an unknown one, or none, leaves the bracket out.
  EXPECT_EQ(stopped_text({9, "aborted", "", "job-aborted-by-system", "L", 0}),
            "Druckauftrag 9 wurde in CUPS wegen eines Druckerfehlers abgebrochen, nicht gedruckt "
            "(vom Druckdienst abgebrochen).");
  EXPECT_EQ(stopped_text({9, "canceled", "", "job-canceled-at-device,job-canceled-by-user", "L", 0}),
            "Druckauftrag 9 wurde in CUPS storniert, nicht gedruckt (am Drucker abgebrochen, am Computer "
            "abgebrochen).");
  EXPECT_EQ(stopped_text({9, "aborted", "", "some-new-reason", "L", 0}),
            "Druckauftrag 9 wurde in CUPS wegen eines Druckerfehlers abgebrochen, nicht gedruckt.");
  EXPECT_EQ(stopped_text({9, "canceled", "", "none", "L", 0}),
            "Druckauftrag 9 wurde in CUPS storniert, nicht gedruckt.");
}

TEST(WorkerMemory, EachLpAnswerIsHandedOutOnceAndARunningLpIsKnown) {
  WorkerMemory m;
  const sync::TimePoint t0{std::chrono::seconds(kSent)};
  m.lp_started(1, t0);
  m.lp_started(2, t0 + std::chrono::seconds(1));
  EXPECT_TRUE(m.lp_running(1));
  EXPECT_EQ(m.lp_running_since(2), t0 + std::chrono::seconds(1));
  EXPECT_TRUE(m.take_answers(t0).empty());
  m.lp_answered(1, std::string("Q-4"));
  // An empty string is an answer without a CUPS id: this lp has ended, yet nothing says which CUPS
  // job it made.
  m.lp_answered(2, std::string());
  EXPECT_FALSE(m.lp_running(1));
  auto answers = m.take_answers(t0 + std::chrono::seconds(5));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(*answers[0].second, "Q-4");
  EXPECT_TRUE(m.take_answers(t0).empty());
  EXPECT_EQ(m.lp_running_since(2), std::nullopt);
  // Job 1 got an id, so it has no such entry. For job 2 the end is the time passed to
  // take_answers, t0 + 5 s, not its start at t0 + 1 s.
  EXPECT_EQ(m.lp_ended_without_id(1), std::nullopt);
  EXPECT_EQ(m.lp_ended_without_id(2), t0 + std::chrono::seconds(5)) << "no lp of it can still be running";
}

}  // namespace
}  // namespace parvello::printing::queue::follow
