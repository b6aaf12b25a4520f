// Joining a service's own words and our hint as two sentences.
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace parvello::text {
namespace {

TEST(SentenceThen, TheFirstTextEndsAsASentenceBeforeTheSecond) {
  struct Case {
    const char* first;
    std::string expected;
  };
  // Trailing blanks and a dangling dash or colon go first. Then a full stop is added unless the
  // text already ends in a stop, question mark, exclamation mark or ellipsis, also just inside a
  // closing quote. A bracket doesn't count as an end. If nothing is left, the hint stands alone
  // without its leading space.
  const Case cases[] = {
      {"Labelkauf fehlgeschlagen (HTTP 503 Serverfehler): down",
       "Labelkauf fehlgeschlagen (HTTP 503 Serverfehler): down. Hinweis."},
      {"Bitte erneut versuchen.", "Bitte erneut versuchen. Hinweis."},
      {"Wirklich?  ", "Wirklich? Hinweis."},
      {"Achtung!", "Achtung! Hinweis."},
      {"und so weiter …", "und so weiter … Hinweis."},
      {"Sendcloud meldet einen Konflikt — ", "Sendcloud meldet einen Konflikt. Hinweis."},
      {"Fehler: ", "Fehler. Hinweis."},
      {"(Details in der Sendcloud-Oberfläche)", "(Details in der Sendcloud-Oberfläche). Hinweis."},
      {"Sie sagt „Fertig.“", "Sie sagt „Fertig.“ Hinweis."},
      {"{\"error\":\"x\"}", "{\"error\":\"x\"}. Hinweis."},
      {"", "Hinweis."},
      {" — ", "Hinweis."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_then(c.first, " Hinweis."), c.expected) << c.first;
  // The first text is closed even when nothing follows it.
  EXPECT_EQ(sentence_then("ohne Punkt", ""), "ohne Punkt.");
}

}  // namespace
}  // namespace parvello::text
