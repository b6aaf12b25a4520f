// Finding a print job among the jobs CUPS lists when lp never named its CUPS id.
#include "printing/cups_follow.hpp"

#include <gtest/gtest.h>

#include <set>

#include "printing/worker_memory.hpp"

namespace parvello::printing::queue::follow {
namespace {

using driver_macos::CupsJob;

constexpr std::int64_t kSent = 1'800'000'000;

TEST(CupsLookUp, AJobIsSentAgainOnlyWhereNoListedJobCouldBeIt) {
  const std::string own = cups_title("Verkaufsetikett", 7, "abc123");
  struct Case {
    const char* what;
    std::vector<CupsJob> listed;
    Lookup expected;
  };
  const std::vector<Case> cases = {
      {"nothing listed", {}, Lookup::absent},
      {"its own title", {{4, "completed", own, "none", "Etiketten", kSent}}, Lookup::found},
      {"another print job's title", {{4, "completed", cups_title("Verkaufsetikett", 8, "abc123"), "", "Etiketten", kSent}},
       Lookup::absent},
      {"its number under another database's tag",
       {{4, "completed", cups_title("Verkaufsetikett", 7, "ffffff"), "", "Etiketten", kSent}}, Lookup::absent},
      {"an unnamed job taken before it was sent", {{4, "completed", "", "", "Etiketten", kSent - 60}}, Lookup::absent},
      {"an unnamed job taken since", {{4, "completed", "", "", "Etiketten", kSent + 1}}, Lookup::unsure},
      {"an unnamed job without its creation time", {{4, "completed", "", "", "Etiketten", 0}}, Lookup::unsure},
      {"an unnamed job on another printer", {{4, "completed", "", "", "Buero", kSent + 1}}, Lookup::absent},
      {"an unnamed job another print job holds", {{5, "completed", "", "", "Etiketten", 0}}, Lookup::absent},
      {"an unnamed job without its printer", {{6, "completed", "", "", "", 0}}, Lookup::unsure},
  };
  const std::set<std::string> held{"Etiketten-5"};
  for (const auto& c : cases) {
    auto [outcome, job] = look_up(c.listed, {7, kSent, std::string("Etiketten")}, "abc123",
                                  [&](const std::string& id) { return held.contains(id); });
    EXPECT_EQ(outcome, c.expected) << c.what;
    EXPECT_EQ(job != nullptr, c.expected == Lookup::found) << c.what;
  }
}

TEST(CupsLookUp, TheNewestJobOfItsTitleIsTaken) {
  const std::string own = cups_title("Versandlabel", 3, "t");
  const std::vector<CupsJob> listed = {{10, "completed", own, "", "L", 0}, {11, "pending", own, "", "L", 0}};
  auto [outcome, job] = look_up(listed, {3, kSent, std::nullopt}, "t", [](const std::string&) { return false; });
  ASSERT_EQ(outcome, Lookup::found);
  EXPECT_EQ(job->id, 11);
}

TEST(CupsWaiting, TextsSayWhyAJobWaits) {
  const driver_macos::PrinterState paused{.enabled = false, .accepting = true, .message = ""};
  EXPECT_EQ(waiting_text({1, "pending", "", "", "L", 0}, &paused), "Drucker pausiert");
  EXPECT_EQ(waiting_text({1, "pending-held", "", "", "L", 0}, nullptr), "von CUPS angehalten — wartet auf Freigabe");
  EXPECT_EQ(waiting_text({1, "processing", "", "", "L", 0}, nullptr), "wird gedruckt");
  EXPECT_EQ(waiting_text({1, "pending", "", "", "L", 0}, nullptr), "wartet auf den Drucker");
  EXPECT_EQ(stopped_text({9, "aborted", "", "job-aborted-by-system", "L", 0}),
            "Druckauftrag 9 wurde in CUPS wegen eines Druckerfehlers abgebrochen, nicht gedruckt "
            "(job-aborted-by-system).");
  EXPECT_EQ(stopped_text({9, "canceled", "", "none", "L", 0}), "Druckauftrag 9 wurde in CUPS storniert, nicht gedruckt.");
}

TEST(WorkerMemory, EachLpAnswerIsHandedOutOnceAndARunningLpIsKnown) {
  WorkerMemory m;
  m.lp_started(1);
  m.lp_started(2);
  EXPECT_TRUE(m.lp_running(1));
  EXPECT_TRUE(m.take_answers().empty());
  m.lp_answered(1, std::string("Q-4"));
  m.lp_answered(2, std::string());
  EXPECT_FALSE(m.lp_running(1));
  auto answers = m.take_answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(*answers[0].second, "Q-4");
  EXPECT_TRUE(m.take_answers().empty());
  EXPECT_FALSE(m.lp_ended_without_id(1));
  EXPECT_TRUE(m.lp_ended_without_id(2)) << "no lp of it can still be running";
}

}  // namespace
}  // namespace parvello::printing::queue::follow
