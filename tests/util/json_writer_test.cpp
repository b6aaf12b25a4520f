// The text writer against the tree's own dump: every answer record, awkward strings,
// random bytes and numbers must give the same bytes both ways.
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "commands/analytics/analytics.hpp"
#include "commands/documents/documents.hpp"
#include "commands/ebay/ebay.hpp"
#include "commands/export/export.hpp"
#include "commands/orders/orders.hpp"
#include "commands/packing/packing.hpp"
#include "commands/packing_mode/packing_mode.hpp"
#include "commands/printing/printing.hpp"
#include "commands/push/push.hpp"
#include "commands/scan/scan.hpp"
#include "commands/shipping/package_sizes.hpp"
#include "commands/shipping/pickups.hpp"
#include "commands/shipping/shipments.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "support/season_seed.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"
#include "sync/worker.hpp"

namespace parvello {
namespace {

// Expected side of the comparison: the value is turned into a Json tree and dumped, so any type
// with a conversion to Json can be checked.
template <class T>
std::string by_tree(const T& v) {
  return Json(v).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A mismatch is recorded without stopping the test, so one run reports all differing values of a
// group.
template <class T>
void expect_same_bytes(const T& v) {
  EXPECT_EQ(json_text::write(v), by_tree(v));
}

// Awkward texts: what comes in from eBay, the relay and buyers' addresses.
const std::vector<std::pair<std::string, std::string>>& awkward() {
  // Each pair is the raw text and its JSON form with the quotes. Broken input gives one U+FFFD per
  // longest valid beginning: E2 82 could still become a character, so cut short it counts once,
  // while E0 can't be followed by 80, so E0 80 80 counts three times. U+1F600 needs a surrogate
  // pair: less 0x10000 it is 0xF600, whose upper ten bits give d83d and lower ten de00. The text
  // with a zero byte needs its length of 3, or it would end after the first letter.
  static const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"Vase „Jugendstil“ – 12 €", R"("Vase \u201eJugendstil\u201c \u2013 12 \u20ac")"},
      {"Zeile\u2028Absatz\u2029", R"("Zeile\u2028Absatz\u2029")"},
      {"\"\\/</script>", R"("\"\\/</script>")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"\U0001F600 \U0010FFFF", R"("\ud83d\ude00 \udbff\udfff")"},
      {"\xC3\x28", R"("\ufffd(")"},                           // a lead byte without its continuation
      {"\x80", R"("\ufffd")"},                                // a lone continuation byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xE0\x80\x80", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xF5\xFF", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd")"},                    // cut at the end
      {"\xE2\x82\xE2\x82\xAC", R"("\ufffd\u20ac")"},  // cut, then whole
      {"\xF0\x9F\x98", R"("\ufffd")"},
      {"ok\xF0\x9F\x98!", R"("ok\ufffd!")"},
  };
  return cases;
}

TEST(JsonWriter, AwkwardStringsAreEscapedAndRepairedAsTheTreeDoes) {
  for (const auto& [text, expected] : awkward()) {
    // The fixed text is checked as well as the tree, so an error shared by writer and tree would
    // still show.
    EXPECT_EQ(json_text::write(text), expected);
    EXPECT_EQ(json_text::write(text), by_tree(text));
    // An optional that holds a text must be written as the bare text, without any wrapping.
    EXPECT_EQ(json_text::write(std::optional<std::string>(text)), expected);
  }
}

TEST(JsonWriter, RandomBytesGiveTheSameTextAsTheTree) {
  // Bytes around the edges of the UTF-8 ranges, so broken and whole sequences mix.
  const std::vector<unsigned char> alphabet = {0x00, 0x09, 0x1f, 0x20, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90,
                                               0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xe2, 0xec,
                                               0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xfe, 0xff};
  // The fixed seed gives the same strings on every run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937 rng(20261216);
  // Both bounds of the distribution are inclusive, hence the minus one. Length 0 is drawn too, so
  // empty strings take part.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
  for (int i = 0; i < 50000; ++i) {
    std::string s(length(rng), '\0');
    for (auto& c : s) c = static_cast<char>(alphabet[pick(rng)]);
    // Stops at the first mismatch instead of flooding the log, and prints the string with its
    // unprintable bytes escaped.
    ASSERT_EQ(json_text::write(s), by_tree(s)) << testing::PrintToString(s);
  }
}

TEST(JsonWriter, NumbersAreWrittenAsTheTreeWritesThem) {
  // Covers the sign of negative zero, the switch to exponents, the smallest and largest doubles,
  // and the three kinds of value JSON has no number for, which the tree writes as null.
  for (double d : {0.0, -0.0, 0.1, 2.0, 1e21, 1e-7, 123456789.125, 5e-324, std::numeric_limits<double>::max(), -1.5e300,
                   std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    expect_same_bytes(d);
  // The tree keeps a float as a double, so 101.6f comes out as 101.5999984741211 and not as 101.6.
  // The writer has to widen in the same way before it picks its digits.
  for (float f : {101.6f, 152.4f, 0.1f, 1e30f}) expect_same_bytes(f);
  // The minimum has no positive counterpart in 64 bits, so a writer that simply negates it before
  // taking digits would overflow.
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()})
    expect_same_bytes(i);
  // 18446744073709551615 doesn't fit a signed 64-bit number, so it must stay unsigned all the way.
  expect_same_bytes(std::numeric_limits<std::uint64_t>::max());
  expect_same_bytes(true);
  expect_same_bytes(std::vector<std::int64_t>{});
  expect_same_bytes(std::optional<double>{});
}

// The types are named by the caller because there is no argument to deduce them from. The fold
// makes one default value of each and compares them in turn, so every listed type must be default
// constructible.
template <class... T>
void default_records_agree() {
  (expect_same_bytes(T{}), ...);
}

TEST(JsonWriter, EveryAnswerRecordGivesTheSameBytesBothWays) {
  namespace c = commands;
  // A record is covered only when it is listed here. Default values reveal a missing, renamed or
  // misplaced key, but two fields with exchanged values would look the same; the filled records
  // further down can tell those apart.
  default_records_agree<
      c::orders::SessionView, c::orders::OrderItemView, c::orders::OrderView, c::orders::CustomerGroupView,
      c::orders::DemoDataResult, c::analytics::TopCustomer, c::analytics::AnalyticsView, c::csv_export::ExportResult,
      c::printing::PrintJobView, printing::PrintSettings, printing::queue::QueueStats, c::packing::PackingListResult,
      c::scan::ScanSession, c::packing_mode::ScannedItem, c::packing_mode::Progress, c::packing_mode::ScanResult,
      c::packing_mode::FinishResult, c::documents::DocumentSettings, c::documents::DocumentView, c::ebay::EbayStatus,
      c::ebay::AuthLink, sync::ingest::IngestStats, c::push::SyncSettings, c::push::LatencyStats,
      c::push::LatencySample, c::push::PushSample, c::push::RelayStats, c::push::LatencyReport,
      c::shipping::PackageSize, c::shipping::PackageSuggestion, c::shipping::PickupGroup, c::shipping::PickupPlan,
      c::shipping::PickupOutcome, c::shipping::PickupView, c::shipping::ShipmentView, c::shipping::TrackingReport,
      sync::worker::SyncStatusEvent>();

  // Filled records: nested records and lists, present and absent optionals, enums,
  // floats and every awkward text in a field.
  for (const auto& [text, _] : awkward()) {
    // Numbers differ from field to field, so a value written under the wrong key changes the
    // bytes.
    c::orders::OrderItemView item;
    item.id = 7;
    item.sequence_no = 12;
    item.title = text;
    item.quantity = 2;
    item.unit_price = "12.50";
    item.storage_slot = text;
    c::orders::OrderView order;
    order.id = 3;
    order.external_id = "27-01234-56789";
    order.buyer_username = text;
    order.buyer_name = text;
    // A filled item next to a default one puts set and unset fields into the same list.
    order.items = {item, c::orders::OrderItemView{}};
    expect_same_bytes(order);
    // Two elements are the smallest list that needs a comma between records.
    expect_same_bytes(std::vector<c::orders::OrderView>{order, order});

    c::packing_mode::ScanResult scan;
    scan.status = c::packing_mode::ScanStatus::WrongCustomer;
    scan.message = text;
    // Members are filled by position, so reordering the fields of the struct shifts these values.
    // The nullopt is an absent optional inside a record that is itself present.
    scan.item = c::packing_mode::ScannedItem{5, 9, text, 2, "anna", std::nullopt, "2026-12-14 18:00:00"};
    scan.progress = c::packing_mode::Progress{1, 0, 3};
    expect_same_bytes(scan);
  }

  c::push::LatencyReport report;
  // Not a number inside a nested record has to become null there too, not only at the top level as
  // in the number test.
  report.poll = c::push::LatencyStats{3, 0.1, 2.5, std::nan("")};
  report.poll_samples = {c::push::LatencySample{"o-1", "konto", "a", "b", 1.0 / 3.0}};
  report.push_samples = {c::push::PushSample{"ORDER", "k", "x", "y", -0.0, std::nullopt}};
  report.relay = c::push::RelayStats{4, 1e-7, "gut"};
  expect_same_bytes(report);

  c::analytics::AnalyticsView analytics;
  // Two thirds has no finite binary form, so both sides must choose the same shortest digits that
  // read back to the same double.
  analytics.avg_items_per_buyer = 2.0 / 3.0;
  analytics.repeat_rate_percent = 33.333333333333336;
  analytics.top_customers = {c::analytics::TopCustomer{1, "anna", "Anna Müller", 2, 3, "10.00"}};
  expect_same_bytes(analytics);

  c::shipping::PickupPlan plan;
  plan.groups = {c::shipping::PickupGroup{"dhl", {1, 2, 3}, 3, 2.75, true}};
  expect_same_bytes(plan);

  printing::PrintSettings settings;
  settings.printer_item_label = "Zebra „ZD421“";
  settings.label_width_mm = 62.3f;
  expect_same_bytes(settings);
}

TEST(JsonWriter, TheDispatcherAnswersTheListsOfASeasonByteForByte) {
  testing_support::RecordingApp app;
  std::int64_t session = 0;
  {
    // The guard lives only in this block, so the database is released before the commands below
    // read it.
    auto g = app.db().lock();
    session = testing_support::seed_season(g.conn(), 300, 40);
    // Awkward texts where buyers and sellers write them.
    g.conn().exec("UPDATE buyers SET full_name = 'Jörg \"Ü\" ' || char(10) || char(8232) || '😀' WHERE id % 3 = 0");
    // The cast takes the blob's bytes as text without checking them, so these titles hold C3 28
    // and FF, which are not valid UTF-8, and have to be repaired on the way out.
    g.conn().exec("UPDATE order_items SET title = CAST(X'56617365C328FF' AS TEXT) WHERE id % 7 = 0");
  }
  auto& db = app.db();
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  // All expected texts are built before the first dispatch, so the commands listed here must not
  // change what a later one reads. An absent sessionId has to match a direct call with nullopt.
  const std::vector<Case> cases = {
      {"list_sessions", Json::object(), by_tree(*commands::orders::list_sessions(db))},
      {"list_orders", Json{{"sessionId", session}}, by_tree(*commands::orders::list_orders(db, session))},
      {"list_orders", Json::object(), by_tree(*commands::orders::list_orders(db, std::nullopt))},
      {"list_customer_groups", Json{{"sessionId", session}},
       by_tree(*commands::orders::list_customer_groups(db, session))},
      {"session_analytics", Json::object(), by_tree(*commands::analytics::session_analytics(db, std::nullopt))},
      {"print_queue_stats", Json::object(), by_tree(*commands::printing::print_queue_stats(db))},
  };
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    // A refused command ends the test here with its error value, since there would be no list to
    // compare.
    ASSERT_TRUE(answer.ok) << c.command << ": " << answer.value;
    // The raw answer text is compared without parsing it, so key order, spacing and escapes count
    // as well.
    EXPECT_EQ(answer.text, c.expected) << c.command;
  }
}

}  // namespace
}  // namespace parvello
