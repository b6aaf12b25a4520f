/*
 * Checks splitting a JSON array or object into the raw text of its direct parts, without building
 * values. Text that is not one whole array or object, or is nested too deeply, gives no result, so
 * that the caller can turn to the full reader. The last test pins the fingerprint function to
 * fixed values.
 */
#include "util/json_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvello::json_split {
namespace {

std::vector<std::string> elements(std::string_view text, int depth = 256) {
  std::vector<std::string> out;
  auto parts = array_elements(text, depth);
  if (!parts) return {"<none>"};
  for (auto p : *parts) out.emplace_back(p);
  return out;
}

// Spaces around an element are dropped, those inside it stay, as in {"b": [2, 3]}.
TEST(JsonSplit, ArrayElementsAreTheBytesOfEachValueWhateverTheyHold) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"[]", {}},
      {" [ ] ", {}},
      {R"([1, "a", {"b": [2, 3]}, [], null])", {"1", R"("a")", R"({"b": [2, 3]})", "[]", "null"}},
      // Brackets and quotes inside strings are text, an escaped quote does not end one.
      {R"(["]}", {"x": "a\"]}"}, "\\"])", {R"("]}")", R"({"x": "a\"]}"})", R"("\\")"}},
      {"[\n  {\"a\":1}\r\n ,\t2\n]", {"{\"a\":1}", "2"}},
      // Not an array, or not one whole: the caller reads the text itself.
      {"[1 2]", {"<none>"}},
      {"[1,]", {"<none>"}},
      {"[1] x", {"<none>"}},
      {"[\"open]", {"<none>"}},
      {"[{]", {"<none>"}},
      {"{}", {"<none>"}},
      {"", {"<none>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(elements(c.text), c.expected) << c.text;
}

TEST(JsonSplit, ObjectMembersGiveKeyAndValueAndRefuseWhatTheReaderMustDecide) {
  auto members = object_members(R"({"total": 450, "orders": [{"orderId": "A"}], "href": "x"})");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].key, "total");
  // Values keep their exact bytes, including the quotes of a string, while keys come without
  // quotes.
  EXPECT_EQ((*members)[0].value, "450");
  EXPECT_EQ((*members)[1].key, "orders");
  EXPECT_EQ((*members)[1].value, R"([{"orderId": "A"}])");
  EXPECT_EQ((*members)[2].value, R"("x")");
  EXPECT_TRUE(object_members("{}"));
  EXPECT_FALSE(object_members(R"({"ord\u0065rs": []})")) << "a key with an escape";
  EXPECT_FALSE(object_members(R"({"a" 1})"));
  EXPECT_FALSE(object_members(R"({"a": })"));
  EXPECT_FALSE(object_members("[1]"));
}

TEST(JsonSplit, NestingDeeperThanAllowedIsLeftToTheReader) {
  // Ten brackets inside one more make eleven levels. The outer array counts, so a limit of 11
  // passes and 10 refuses.
  const std::string deep = std::string(10, '[') + std::string(10, ']');
  EXPECT_EQ(elements("[" + deep + "]", 11).size(), 1u);
  EXPECT_EQ(elements("[" + deep + "]", 10), std::vector<std::string>{"<none>"});
}

TEST(JsonSplit, TheFingerprintIsTheSameOnEveryBuild) {
  // FNV-1a, 64 bits: stored fingerprints must stay comparable after an update.
  EXPECT_EQ(fingerprint(""), 14695981039346656037ull);
  // A fixed value catches any change to the algorithm, which comparing two fresh results could
  // not. std::hash would not do here, as its results may differ between builds.
  EXPECT_EQ(fingerprint("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_NE(fingerprint(R"({"orderId":"A"})"), fingerprint(R"({"orderId":"B"})"));
}

}  // namespace
}  // namespace parvello::json_split
