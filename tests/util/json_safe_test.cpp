// Reading outside JSON: depth limit, broken UTF-8, numbers beyond the double range.
#include "util/json_safe.hpp"

#include <gtest/gtest.h>

namespace parvello::json_safe {
namespace {

// Alternates arrays and objects so that both count towards the depth: nested(3) gives [{"k":[1]}].
// The closing marks run backwards to match.
std::string nested(int depth, const std::string& inner = "1") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i % 2 == 0 ? "[" : "{\"k\":";
  s += inner;
  for (int i = depth - 1; i >= 0; --i) s += i % 2 == 0 ? "]" : "}";
  return s;
}

TEST(JsonSafe, NestingUpToTheLimitIsReadDeeperIsRefusedWithoutRecursing) {
  // This and the next call pin the edge: exactly kMaxDepth levels pass, one more is refused. The
  // message spells out 256, so a new limit shows up there too.
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  auto deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "kein gültiges JSON, mehr als 256 Ebenen verschachtelt");
  // 60,000 levels in a 120 KB page: refused, no stack overflow.
  EXPECT_FALSE(parse(R"({"orders":[)" + nested(60000) + "]}"));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
}

TEST(JsonSafe, BrokenUtf8IsReplacedInsteadOfRefusingTheText) {
  // Neither byte can occur in UTF-8. Each becomes its own U+FFFD, the bytes EF BF BD, and the rest
  // of the object stays readable.
  auto j = parse("{\"title\":\"Vase \xff\xfe blau\",\"n\":1}");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ((*j)["title"], "Vase \xEF\xBF\xBD\xEF\xBF\xBD blau");
  EXPECT_EQ((*j)["n"], 1);
}

TEST(JsonSafe, ANumberBeyondTheDoubleRangeMakesOnlyThatValueUnreadable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Too large becomes null, too small becomes 0.0, and a string that looks like a number stays a
  // string. The last row is 2 to the power of 64, one past the largest unsigned 64-bit integer, so
  // it is kept as a rounded double.
  for (const auto& c : std::vector<Case>{
           {R"({"a":1e400,"b":2})", R"({"a":null,"b":2})"},
           {R"([-1E+400,3.5])", R"([null,3.5])"},
           {"[" + std::string(400, '9') + "]", "[null]"},
           {R"([1e-400])", R"([0.0])"},
           {R"(["1e400"])", R"(["1e400"])"},
           {R"([18446744073709551616])", R"([1.8446744073709552e+19])"},
       }) {
    auto j = parse(c.text);
    ASSERT_TRUE(j) << c.text << ": " << j.error();
    EXPECT_EQ(j->dump(), c.expected) << c.text;
  }
}

TEST(JsonSafe, SyntaxErrorsNameThePositionOnly) {
  // The closing brace is missing. The message may give the position but not the text around it,
  // which could hold a token.
  auto bad = parse(R"({"token":"GEHEIM")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("GEHEIM"), std::string::npos);
  EXPECT_TRUE(bad.error().starts_with("kein gültiges JSON, Syntaxfehler bei Byte "));
}

}  // namespace
}  // namespace parvello::json_safe
