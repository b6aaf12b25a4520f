/*
 * Tests the parts of the push stream that need no network: cutting incoming bytes into blocks,
 * parsing a block into an event name and data, the back-off, and the choice of token. Chunks go
 * into an SseBuffer, which hands out a block once its blank line has arrived; parse_sse_block then
 * turns the block into an event, or into nothing if it has no data line.
 */
#include "sync/push_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/push.hpp"

using parvello::sync::push::Backoff;
using parvello::sync::push::parse_sse_block;
using parvello::sync::push::SseBuffer;

namespace {

// One table row. The expected event and data are looked at only when yields is true; the name
// becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct BlockCase {
  const char* name;
  std::string block;
  bool yields;
  std::string event;
  std::string data;
};

class SseBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SseBlock, ParsesAsTheStreamFormatSays) {
  const auto& c = GetParam();
  auto ev = parse_sse_block(c.block);
  ASSERT_EQ(ev.has_value(), c.yields);
  // A block that rightly yields nothing ends here; going on would read an empty optional.
  if (!ev) return;
  EXPECT_EQ(ev->name, c.event);
  EXPECT_EQ(ev->data, c.data);
}

// Some rows are easy to misread: an empty "data:" line still adds its line feed, so a, b and an
// empty line give "a\nb\n", and blanks in front of the data are all removed while those behind it
// stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseBlock,
    ::testing::Values(
        BlockCase{"EventAndData", "event: scan\ndata: {\"code\":\"4711\"}", true, "scan", "{\"code\":\"4711\"}"},
        BlockCase{"NoEventLineIsMessage", "data: x", true, "message", "x"},
        BlockCase{"OnlyComments", ": keepalive\n: still here", false, "", ""},
        BlockCase{"EventWithoutData", "event: scan", false, "", ""},
        BlockCase{"CarriageReturnsRemoved", "event: oauth\r\ndata: {\"code\":\"c\"}\r", true, "oauth",
                  "{\"code\":\"c\"}"},
        BlockCase{"DataLinesJoinedWithLineFeed", "data: a\ndata:b\ndata:", true, "message", "a\nb\n"},
        BlockCase{"LaterEventLineWins", "event: a\nevent:  b \ndata: 1", true, "b", "1"},
        BlockCase{"OtherFieldsIgnored", "id: 7\nretry: 100\nnoColon\ndata: 1", true, "message", "1"},
        BlockCase{"DataKeepsTrailingBlanks", "data:   x  ", true, "message", "x  "},
        BlockCase{"UnicodeBlanksAroundEventName", "event:\xC2\xA0scan\xE3\x80\x80\ndata: 1", true, "scan", "1"},
        BlockCase{"CommentBetweenLines", "event: scan\n: ping\ndata: 2", true, "scan", "2"}),
    [](const auto& test) { return std::string(test.param.name); });

std::vector<std::string> feed_all(SseBuffer& buf, const std::vector<std::string>& chunks) {
  std::vector<std::string> blocks;
  // The result of feed is not looked at, so this helper is only for input below the cap.
  for (const auto& c : chunks) buf.feed(c, [&](std::string_view b) { blocks.emplace_back(b); });
  return blocks;
}

}  // namespace

TEST(SseStream, BlocksSplitAcrossChunksAreHandedOutOnceComplete) {
  SseBuffer buf;
  std::vector<std::string> blocks;
  auto collect = [&](std::string_view b) { blocks.emplace_back(b); };
  buf.feed("event: scan\nda", collect);
  EXPECT_TRUE(blocks.empty());
  // This line feed only ends the data line; the block is complete with the next one.
  buf.feed("ta: 1\n", collect);
  EXPECT_TRUE(blocks.empty());
  buf.feed("\nevent: x\ndata: 2\n\nrest", collect);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "event: scan\ndata: 1");
  EXPECT_EQ(blocks[1], "event: x\ndata: 2");
  // The 4 bytes are "rest", which stays in the buffer until its own blank line arrives.
  EXPECT_EQ(buf.pending(), 4u);
}

TEST(SseStream, CrlfSeparatorsSplitBlocksEvenWhenCutBetweenChunks) {
  SseBuffer buf;
  // The blank line's CR and LF come in separate chunks, so the buffer must recognise the separator
  // across the cut.
  auto blocks = feed_all(buf, {"event: a\r\ndata: 1\r\n", "\r", "\nevent: b\r\ndata: 2\r\n\r\n"});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(parse_sse_block(blocks[0])->data, "1");
  EXPECT_EQ(parse_sse_block(blocks[1])->name, "b");
}

TEST(SseStream, AUtf8CharacterSplitAcrossChunksSurvives) {
  SseBuffer buf;
  // "ü" is 0xC3 0xBC; the chunk boundary falls between its two bytes.
  auto blocks = feed_all(buf, {"data: {\"t\":\"Gr\xC3", "\xBC\xC3\x9F\"}\n\n"});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(parse_sse_block(blocks[0])->data, "{\"t\":\"Grüß\"}");
}

TEST(SseStream, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit after it: "\xFFb" would be
  // read as one escape and not as a byte followed by "b".
  auto ev = parse_sse_block(
      "data: a\xFF"
      "b");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->data,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(SseStream, PendingBytesBeyondTheCapAreRefused) {
  // With a cap of 16, the first feed passes although it is 18 bytes long, since its block is
  // complete and leaves nothing waiting. The next 16 bytes wait without a blank line, and one more
  // is refused.
  SseBuffer buf(16);
  int blocks = 0;
  auto count = [&](std::string_view) { blocks++; };
  EXPECT_TRUE(buf.feed("data: 0123456789\n\n", count));  // complete blocks do not count
  EXPECT_TRUE(buf.feed("data: 0123456789", count));      // 16 bytes waiting: at the cap
  EXPECT_FALSE(buf.feed("x", count));
  EXPECT_EQ(blocks, 1);
}

TEST(PushBackoff, DoublesUpToSixtyAndRestartsAfterACleanEnd) {
  Backoff b;
  std::vector<long> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(b.after_error().count());
  // The fifth wait would be 64 and is held at 60.
  EXPECT_EQ(waits, (std::vector<long>{4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(b.after_clean_end().count(), 2);
  EXPECT_EQ(b.after_error().count(), 4);
}

TEST(PushTokenChoice, BoundTenantThenAdminThenTenant) {
  using parvello::sync::push::choose_token;
  struct Case {
    bool bound;
    std::optional<std::string> admin, tenant, expected;
  };
  // A bound account prefers the tenant token, an unbound one the admin token. Each falls back to
  // the other, and only with neither stored is there no token.
  const std::vector<Case> cases = {
      {true, "admin", "tenant", "tenant"},
      {false, "admin", "tenant", "admin"},
      {true, "admin", std::nullopt, "admin"},
      {false, std::nullopt, "tenant", "tenant"},
      {true, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_token(c.bound, c.admin, c.tenant), c.expected);
}
