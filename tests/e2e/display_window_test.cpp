// The display functions in the real window: the rows of the page's display table seeded
// through the library and read back as the live view renders them, in JavaScriptCore
// and in the zone Europe/Berlin (winter and summer time).
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "e2e/window_suite.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each entry is both input and expectation: the first five fields are written to the database, and
// shown lists what the page must make of them. created_at is UTC while the times in shown are
// Berlin wall clock.
struct Row {
  std::string buyer;       // unique per row: finds the row's card
  std::string created_at;  // database time, UTC
  std::string total;       // decimal text as the core stores it
  std::string currency;
  std::optional<int> sequence_no;
  std::vector<std::string> shown;  // texts the card must show
};

// Seeding and checking read the same static table, so a new row is tested without further code.
// 14:07 UTC reads 15:07 in January and 16:07 in July. 01:00 UTC on 30 March is the moment the
// clock jumps from 02:00 to 03:00; 01:30 UTC on 26 October is already winter time again, so 02:30.
// Numbers are padded to three digits, longer ones stay whole.
const std::vector<Row>& rows() {
  static const std::vector<Row> r{
      {"zeile_winter", "2025-01-15 14:07:00", "1234.5", "EUR", 7, {"15:07", "1.234,50\u00a0€", "#007"}},
      {"zeile_sommer", "2025-07-15 14:07:00", "12.5", "EUR", 1234, {"16:07", "12,50\u00a0€", "#1234"}},
      {"zeile_umstellung", "2025-03-30 01:00:00", "0", "EUR", 42, {"03:00", "0,00\u00a0€", "#042"}},
      {"zeile_dollar", "2025-10-26 01:30:00", "12.5", "USD", std::nullopt, {"02:30", "12.50 USD", "#–––"}},
  };
  return r;
}

class DisplayWindow : public parvello::e2e::WindowSuite<DisplayWindow> {
 protected:
  static void SetUpTestSuite() {
    start(PARVELLO_BINARY, [](parvello::e2e::AppWorld& world) {
      // Without OPEN_CREATE a missing database file throws here instead of becoming a new, empty
      // one.
      SQLite::Database db(world.database().string(), SQLite::OPEN_READWRITE);
      db.exec(
          "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', 'EBAY_DE', "
          "'Verkäuferkonto', 'ebay_refresh_token')");
      // The inserts below name account 1 and session 1 literally, so these rows must be the first
      // in their tables.
      db.exec("INSERT INTO sessions (title, started_at) VALUES ('Anzeige-Probe', '2025-01-15 13:00:00')");
      int k = 0;
      for (const auto& row : rows()) {
        ++k;
        SQLite::Statement buyer(db, "INSERT INTO buyers (account_id, external_id) VALUES (1, ?1)");
        buyer.bind(1, row.buyer);
        buyer.exec();
        SQLite::Statement order(db,
                                "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                                "payment_status, total_amount, currency, raw_json) VALUES (1, 1, ?1, ?2, ?3, 'paid', "
                                "?4, ?5, '{}')");
        // Must be read after buyer.exec() and before order.exec(): the connection keeps just the
        // latest row id, here the buyer's.
        order.bind(1, db.getLastInsertRowid());
        order.bind(2, "ORD-" + std::to_string(k));
        order.bind(3, row.created_at);
        order.bind(4, row.total);
        order.bind(5, row.currency);
        order.exec();
        SQLite::Statement item(db,
                               "INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price) "
                               "VALUES (?1, ?2, ?3, 'Probeartikel', ?4)");
        // The latest insert is now the order, so the same call yields the order's id.
        item.bind(1, db.getLastInsertRowid());
        // bind with an index and no value stores NULL, the case that must show as "#–––".
        if (row.sequence_no)
          item.bind(2, *row.sequence_no);
        else
          item.bind(2);
        item.bind(3, "LI-" + std::to_string(k));
        // One item per order, so its unit price equals the order's total.
        item.bind(4, row.total);
        item.exec();
      }
    });
  }
};

TEST_F(DisplayWindow, TheLiveViewShowsAmountsTimesAndSequenceNumbersAsTheDisplayTableSays) {
  ASSERT_TRUE(app_->wait_until("return document.body.textContent.includes('zeile_dollar');", 15s))
      << app_->execute("return document.body.innerText;").value.dump();
  for (const auto& row : rows()) {
    // The card of the row: the nearest element around the buyer's name that shows a time.
    auto card = app_->execute(R"(
      const [buyer] = arguments;
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) {
        if (!walker.currentNode.textContent.includes(buyer)) continue;
        for (let e = walker.currentNode.parentElement; e; e = e.parentElement)
          if (/\d\d:\d\d/.test(e.textContent) && e.textContent.includes("#")) return e.textContent;
      }
      return null;)",
                              json::array({row.buyer}));
    // The script returns null when no element around the name holds both a time and a "#".
    ASSERT_TRUE(card.value.is_string()) << row.buyer << ": " << card.value.dump();
    const std::string text = card.value.get<std::string>();
    for (const auto& part : row.shown)
      EXPECT_NE(text.find(part), std::string::npos) << row.buyer << ": " << part << " in " << text;
    // What JavaScript prints for a missing value, a failed number and an unreadable date.
    for (const char* bad : {"undefined", "NaN", "Invalid"}) EXPECT_EQ(text.find(bad), std::string::npos) << text;
  }
  if (auto e = app_->screenshot(parvello::e2e::screenshot_path("anzeige-live"))) ADD_FAILURE() << *e;
}

}  // namespace
