/*
 * Tests the packing commands against a small seeded database: scanning codes, marking items by
 * hand, reading progress and finishing a shipment. Each test calls commands by name through the
 * app, then compares the JSON answer with the rows the command left behind. PackingWorld supplies
 * the buyers, streams and items, and FinishWorld adds what is needed to close a parcel. Items have
 * to be marked packed before pack_finish can put them into a shipment, and a delivery note follows
 * only if the settings ask for one.
 */
#include "commands/packing_mode/packing_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

// Two streams, two buyers: anna has #5 in both streams, ben has #6 in the newer one.
struct PackingWorld : ::testing::Test {
  // Members are initialised in the order they are declared, and each row needs the ids of those
  // above it. Keep older before newer as well: the lookup tests rely on the newer stream having
  // the higher session id.
  RecordingApp app;
  SalesRows rows{app.db()};
  std::int64_t account = rows.account();
  std::int64_t older = rows.session("Verkäufe 01.03.2026");
  std::int64_t newer = rows.session("Verkäufe 08.03.2026");
  std::int64_t anna = rows.buyer(account, {.username = "anna"});
  std::int64_t ben = rows.buyer(account, {.username = "ben"});
  std::int64_t anna_old_order = rows.order(account, {.session_id = older, .buyer_id = anna});
  std::int64_t anna_order = rows.order(account, {.session_id = newer, .buyer_id = anna});
  std::int64_t ben_order = rows.order(account, {.session_id = newer, .buyer_id = ben});
  std::int64_t anna_old5 = rows.item(anna_old_order, {.sequence_no = 5, .title = "Alte Vase"});
  std::int64_t anna5 = rows.item(anna_order, {.sequence_no = 5, .title = "Blaue Jacke"});
  std::int64_t ben6 = rows.item(ben_order, {.sequence_no = 6, .title = "Roter Schal"});

  RecordingApp::Answer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args); }
  // For calls that must succeed. A failure is recorded with the command's answer, but the value is
  // still returned, so the test runs on.
  Json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // An absent session or buyer is left out of the arguments rather than sent as null. Without a
  // session the scan covers all streams; without a buyer the answer has no progress.
  Json scan(const std::string& code, std::optional<std::int64_t> session, std::optional<std::int64_t> buyer) {
    nlohmann::json args = {{"code", code}};
    if (session) args["sessionId"] = *session;
    if (buyer) args["buyerId"] = *buyer;
    return ok("pack_scan", args);
  }
  // The column name is joined into the SQL because only values can be bound. NULL is read as "",
  // so an empty result means the mark or link is not set. The id must belong to an existing row,
  // or reading the column throws.
  std::string item_text(std::int64_t id, const char* column) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), std::string("SELECT coalesce(") + column + ", '') FROM order_items WHERE id = ?1");
    q.bind(1, id);
    q.executeStep();
    return q.getColumn(0).getString();
  }
  // An item id written with leading zeros to `digits` digits, as a long QR code could carry it.
  static std::string padded(std::int64_t id, std::size_t digits) {
    // digits must not be smaller than the length of the id, because the unsigned subtraction would
    // wrap round to a huge count.
    const auto s = std::to_string(id);
    return std::string(digits - s.size(), '0') + s;
  }
  // Counts over all buyers and streams, so zero proves that a refused scan marked no item at all.
  std::int64_t packed_count() { return rows.count("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL"); }
};

TEST(PackSeqText, PadsToThreeDigitsAndMarksMissing) {
  using parvello::commands::packing_mode::seq_text;
  // Three digits are a minimum width: 7 is filled up to 007, while 1234 is not cut.
  EXPECT_EQ(seq_text(7), "#007");
  EXPECT_EQ(seq_text(123), "#123");
  EXPECT_EQ(seq_text(1234), "#1234");
  EXPECT_EQ(seq_text(std::nullopt), "#---");
}

TEST_F(PackingWorld, CodeClassesLookUpSequenceNumbersOrItemIds) {
  // An item whose id is 5 exists too: codes of eight or more digits must reach it by id.
  ASSERT_NE(anna5, 5);
  {
    // Both rows belong to ben, so a scan for anna that reaches them by id must end in
    // wrong_customer, while one that reads 5 as a sequence number finds anna's own item. The block
    // gives the database lock back before the scans start.
    auto g = app.db().lock();
    g.conn().exec("INSERT INTO order_items (id, order_id, sequence_no, external_id, title) VALUES (5, " +
                  std::to_string(ben_order) + ", 77, 'LI-x', 'Mit Id fünf')");
    g.conn().exec("INSERT INTO order_items (id, order_id, sequence_no, external_id, title) VALUES (12345678, " +
                  std::to_string(ben_order) + ", 78, 'LI-y', 'Achtstellig')");
  }
  struct Case {
    std::string code;
    std::string status;
    std::int64_t item_id;  // 0: none
  };
  // The order of the cases matters: the first "#5" packs anna5, and the later spellings then meet
  // it as already packed. They do not move on to her older #5, which is still open. The length
  // picks the kind of lookup: "0000005" has seven digits and is a sequence number, "00000005" has
  // eight and is an item id.
  const Case cases[] = {
      {"#5", "ok", anna5},
      {"##5", "already_packed", anna5},
      {"5", "already_packed", anna5},
      {"0000005", "already_packed", anna5},
      {" \t5\u00a0\n", "already_packed", anna5},  // scanner and paste white space
      {"\u20035\u3000", "already_packed", anna5},
      {"00000005", "wrong_customer", 5},
      {"12345678", "wrong_customer", 12345678},
      {padded(anna_old5, 19), "ok", anna_old5},  // nineteen digits: the id of anna's older #5
      {"", "unknown", 0},
      {"#", "unknown", 0},
      {"12a", "unknown", 0},
      {"-5", "unknown", 0},
      {"#12345678", "unknown", 0},  // a "#" always means a sequence number
  };
  for (const auto& c : cases) {
    auto r = scan(c.code, std::nullopt, anna);
    EXPECT_EQ(r["status"], c.status) << "code " << c.code;
    if (c.item_id != 0)
      EXPECT_EQ(r["item"]["id"], c.item_id) << "code " << c.code;
    else
      EXPECT_TRUE(r["item"].is_null()) << "code " << c.code;
  }
  EXPECT_EQ(item_text(5, "packed_at"), "");  // the wrong-customer scans wrote nothing
}

TEST_F(PackingWorld, UnknownCodeQuotesTheTrimmedCodeAndReportsTheSelectedBuyer) {
  auto r = scan("  12a ", std::nullopt, anna);
  EXPECT_EQ(r["message"], "Unbekannter Code „12a“ — kein Artikel mit dieser Nummer.");
  // With no session chosen, the total of 2 covers anna's items in both streams.
  EXPECT_EQ(r["progress"], Json({{"packed", 0}, {"deferred", 0}, {"total", 2}}));
  EXPECT_TRUE(scan("", std::nullopt, std::nullopt)["progress"].is_null());
}

TEST_F(PackingWorld, CodeBeyondSixtyFourBitsIsAnErrorNotAnOutcome) {
  // Twenty nines exceed even an unsigned 64-bit number, so the command itself fails instead of
  // answering with status "unknown". The padded code below is just as long but passes, because the
  // value counts and not the number of digits.
  auto a = call("pack_scan", {{"code", std::string(20, '9')}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Code ist keine gültige Nummer.");
  auto twenty = scan(padded(anna_old5, 20), std::nullopt, std::nullopt);  // twenty digits, leading zeros
  EXPECT_EQ(twenty["item"]["id"], anna_old5);
}

TEST_F(PackingWorld, OkPacksClearsDeferredAndReportsProgressAfterTheUpdate) {
  // Deferring first gives the scan a mark to clear; without it the deferred_at check at the end
  // would pass on an untouched item.
  ok("pack_set_deferred", {{"itemId", anna5}, {"deferred", true}});
  EXPECT_EQ(ok("pack_progress", {{"buyerId", anna}})["deferred"], 1);
  auto r = scan("5", newer, anna);
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["message"], "#005 gepackt — Blaue Jacke");
  EXPECT_EQ(r["item"]["buyer_username"], "anna");
  EXPECT_EQ(r["item"]["session_id"], newer);
  EXPECT_FALSE(r["item"]["packed_at"].is_null());
  EXPECT_EQ(r["item"]["packed_at"].get<std::string>(), item_text(anna5, "packed_at"));
  // The total is 1 because the newer stream is selected, and the counts already include the item
  // just packed.
  EXPECT_EQ(r["progress"], Json({{"packed", 1}, {"deferred", 0}, {"total", 1}}));
  EXPECT_EQ(item_text(anna5, "deferred_at"), "");

  auto again = scan("#005", newer, anna);
  EXPECT_EQ(again["status"], "already_packed");
  EXPECT_EQ(again["message"], "#005 ist bereits gepackt.");
  // A repeated scan reports the time of the first one.
  EXPECT_EQ(again["item"]["packed_at"], r["item"]["packed_at"]);
}

TEST_F(PackingWorld, SequenceLookupPrefersTheSelectedBuyerThenTheNewestSession) {
  // ben also has a #5, in the older stream
  auto ben_old = rows.order(account, {.session_id = older, .buyer_id = ben});
  auto ben_old5 = rows.item(ben_old, {.sequence_no = 5});
  // and there is a #5 without any stream
  auto loose = rows.order(account, {.session_id = std::nullopt, .buyer_id = anna});
  rows.item(loose, {.sequence_no = 5});
  // The selected buyer outweighs the newer stream: ben's #5 is in the older one, and anna's newer
  // #5 is passed over.
  EXPECT_EQ(scan("5", std::nullopt, ben)["item"]["id"], ben_old5);
  // The item without a stream was inserted last and still loses to anna5, so a missing session
  // ranks below any real one.
  EXPECT_EQ(scan("#5", std::nullopt, std::nullopt)["item"]["id"], anna5);  // highest session id wins
}

TEST_F(PackingWorld, ASelectedSessionConfinesSequenceNumbersButNotItemIds) {
  // Number 6 exists only in the newer stream, and a sequence lookup does not look beyond the
  // selected one.
  EXPECT_EQ(scan("6", older, std::nullopt)["status"], "unknown");
  char code[16];
  // Padding to eight digits turns the code into an item id; an id of 3 becomes "00000003".
  // Unpadded, it would be read as a sequence number.
  std::snprintf(code, sizeof code, "%08lld", static_cast<long long>(ben6));
  auto r = scan(code, older, anna);
  // The item is wrong on both counts, being ben's and from the other stream. The stream is
  // reported, so that check comes before the one for the buyer.
  EXPECT_EQ(r["status"], "wrong_session");
  EXPECT_EQ(r["message"],
            "#006 gehört zu „Verkäufe 08.03.2026“ — oben rechts den Stream wechseln (oder „Alle Streams“).");
  EXPECT_EQ(r["progress"]["total"], 1);  // anna in the older stream
  EXPECT_TRUE(scan(code, older, std::nullopt)["progress"].is_null());

  auto loose = rows.order(account, {.session_id = std::nullopt, .buyer_id = anna});
  auto loose_item = rows.item(loose, {.sequence_no = 9});
  std::snprintf(code, sizeof code, "%08lld", static_cast<long long>(loose_item));
  // An order without a session has no stream name to quote, so the message falls back to a general
  // wording.
  EXPECT_EQ(scan(code, older, anna)["message"],
            "#009 gehört zu „einem anderen Stream“ — oben rechts den Stream wechseln (oder „Alle Streams“).");
  EXPECT_EQ(packed_count(), 0);
}

TEST_F(PackingWorld, AnotherBuyersItemIsRefusedAndNothingChanges) {
  // Anna has no #6 in this stream, so the lookup goes on to other buyers. That is what lets the
  // answer name ben instead of calling the code unknown.
  auto r = scan("6", newer, anna);
  EXPECT_EQ(r["status"], "wrong_customer");
  EXPECT_EQ(r["message"], "STOPP — #006 gehört zu ben, nicht zu diesem Kunden!");
  EXPECT_EQ(r["item"]["id"], ben6);
  EXPECT_EQ(r["progress"], Json({{"packed", 0}, {"deferred", 0}, {"total", 1}}));  // anna's, not ben's
  EXPECT_EQ(packed_count(), 0);
}

TEST_F(PackingWorld, CancelledOrdersArePackedByScanButLeftOutOfProgress) {
  rows.exec("UPDATE orders SET payment_status = 'cancelled' WHERE id = " + std::to_string(ben_order));
  auto r = scan("6", newer, ben);
  EXPECT_EQ(r["status"], "ok");
  // The scan did pack the item, yet packed and total both stay 0, since progress skips cancelled
  // orders altogether.
  EXPECT_EQ(r["progress"], Json({{"packed", 0}, {"deferred", 0}, {"total", 0}}));
}

TEST_F(PackingWorld, ManualMarksMoveBetweenPackedDeferredAndOpen) {
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  EXPECT_EQ(ok("pack_progress", {{"sessionId", newer}, {"buyerId", anna}}),
            Json({{"packed", 1}, {"deferred", 0}, {"total", 1}}));
  // Packed and deferred exclude each other, so setting one clears the other.
  ok("pack_set_deferred", {{"itemId", anna5}, {"deferred", true}});
  EXPECT_EQ(item_text(anna5, "packed_at"), "");
  EXPECT_EQ(ok("pack_progress", {{"buyerId", anna}}), Json({{"packed", 0}, {"deferred", 1}, {"total", 2}}));
  ok("pack_set_deferred", {{"itemId", anna5}, {"deferred", false}});
  // Taking back the deferral leaves the item open; the earlier packed mark does not return.
  EXPECT_EQ(ok("pack_progress", {{"buyerId", anna}}), Json({{"packed", 0}, {"deferred", 0}, {"total", 2}}));
  EXPECT_TRUE(ok("pack_set_packed", {{"itemId", 999999}, {"packed", true}}).is_null());  // no row, no error
  EXPECT_FALSE(call("pack_progress", {{"sessionId", newer}}).ok);                        // buyer is required
}

struct FinishWorld : PackingWorld {
  // Without a session the parcel takes the buyer's packed items from all streams. The weight goes
  // out as the integer 2 and is later compared with 2.0 in the shipment row.
  Json finish(std::int64_t buyer, std::optional<std::int64_t> session = std::nullopt) {
    nlohmann::json args = {{"buyerId", buyer}, {"weightKg", 2}};
    if (session) args["sessionId"] = *session;
    return ok("pack_finish", args);
  }
  // Fills in the address that a delivery note requires. These are plain inserts and the keys are
  // unique, so call it once per test.
  void sender() {
    rows.exec(
        "INSERT INTO settings (key, value) VALUES ('sender_name', 'Max Muster'), "
        "('sender_street', 'Hauptstr.'), ('sender_postal_code', '12345'), ('sender_city', 'Berlin')");
  }
};

TEST_F(FinishWorld, FinishLinksPackedItemsAndPacksCompleteOrdersOnly) {
  // The second item shares anna5's order and keeps it incomplete while deferred. The cancelled
  // order's item is already packed, so only the state of its order can keep it out of the
  // shipment.
  auto second = rows.item(anna_order, {.sequence_no = 7});
  auto cancelled = rows.order(account, {.session_id = newer, .buyer_id = anna, .payment_status = "cancelled"});
  auto cancelled_item = rows.item(cancelled, {.sequence_no = 8, .packed_at = "2026-03-08 20:00:00"});
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  ok("pack_set_deferred", {{"itemId", second}, {"deferred", true}});

  auto r = finish(anna, newer);
  EXPECT_EQ(r["items"], 1);
  EXPECT_EQ(r["orders_packed"], 0);  // the order still has a deferred item
  // No delivery_note_auto setting exists in this test, and without one no note is made.
  EXPECT_TRUE(r["delivery_note"].is_null());
  EXPECT_FALSE(r["delivery_note_queued"]);
  const auto shipment = r["shipment_id"].get<std::int64_t>();
  EXPECT_EQ(item_text(anna5, "shipment_id"), std::to_string(shipment));
  EXPECT_EQ(item_text(cancelled_item, "shipment_id"), "");
  EXPECT_EQ(rows.count("SELECT count(*) FROM shipments WHERE status = 'draft' AND weight_kg = 2.0 AND session_id = " +
                       std::to_string(newer)),
            1);

  ok("pack_set_packed", {{"itemId", second}, {"packed", true}});
  // This parcel takes only the remaining item. The order now counts as packed although its two
  // items travel in different shipments.
  auto next = finish(anna, newer);
  EXPECT_EQ(next["orders_packed"], 1);
  // Exactly one order changes: neither the cancelled one nor anna's open order from the older
  // stream may be marked.
  EXPECT_EQ(rows.count("SELECT count(*) FROM orders WHERE status = 'packed'"), 1);
}

TEST_F(FinishWorld, NothingToShipFailsAndWritesNothing) {
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  finish(anna);
  // Taken after the first parcel, so the final comparison shows that neither failed attempt left a
  // shipment behind.
  const auto shipments = rows.count("SELECT count(*) FROM shipments");
  auto again = call("pack_finish", {{"buyerId", anna}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "Keine gepackten Positionen ohne Sendung — erst scannen oder abhaken.");
  // Anna's other item is only deferred, which does not make it ready to ship, so finishing fails
  // again.
  ok("pack_set_deferred", {{"itemId", anna_old5}, {"deferred", true}});
  EXPECT_FALSE(call("pack_finish", {{"buyerId", anna}}).ok);
  EXPECT_EQ(rows.count("SELECT count(*) FROM shipments"), shipments);
}

TEST_F(FinishWorld, DeliveryNoteModesAreExactTexts) {
  sender();
  struct Case {
    const char* mode;
    bool note;
  };
  // The mode is compared exactly, case included. An unknown text such as "Print" acts like "off"
  // and raises no error.
  const Case cases[] = {{"off", false}, {"Print", false}, {"CREATE", false}, {"create", true}};
  for (const auto& c : cases) {
    rows.exec(std::string("INSERT INTO settings (key, value) VALUES ('delivery_note_auto', '") + c.mode +
              "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    // Every round needs a new packed item, because the earlier ones already belong to a shipment
    // and pack_finish would fail with nothing to ship.
    auto item = rows.item(anna_order, {.sequence_no = 40, .title = c.mode});
    ok("pack_set_packed", {{"itemId", item}, {"packed", true}});
    auto r = finish(anna, newer);
    EXPECT_EQ(r["delivery_note"].is_string(), c.note) << c.mode << r.dump();
    EXPECT_FALSE(r["delivery_note_queued"]) << c.mode;
    EXPECT_TRUE(r["delivery_note_error"].is_null()) << c.mode << r.dump();
  }
}

TEST_F(FinishWorld, AFailedDeliveryNoteKeepsTheShipment) {
  // no sender address: the delivery note cannot be made
  rows.exec("INSERT INTO settings (key, value) VALUES ('delivery_note_auto', 'create')");
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  // The command still succeeds: the note's problem is reported in its own field, while the
  // shipment and its link to the item stay.
  auto r = finish(anna, newer);
  EXPECT_TRUE(r["delivery_note"].is_null());
  EXPECT_EQ(r["delivery_note_error"],
            "Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).");
  EXPECT_EQ(rows.count("SELECT count(*) FROM shipments"), 1);
  EXPECT_EQ(item_text(anna5, "shipment_id"), std::to_string(r["shipment_id"].get<std::int64_t>()));
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 0);
}

TEST_F(FinishWorld, PrintModeQueuesTheDeliveryNoteAndAFailedQueueKeepsShipmentAndNote) {
  sender();
  rows.exec("INSERT INTO settings (key, value) VALUES ('delivery_note_auto', 'print')");
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  auto r = finish(anna, newer);
  ASSERT_TRUE(r["delivery_note"].is_string()) << r.dump();
  EXPECT_EQ(r["delivery_note_queued"], true);
  EXPECT_TRUE(r["delivery_note_error"].is_null());
  // count returns the first column of the result, so it can fetch an id here, as long as there is
  // just one delivery note.
  const auto note_id = rows.count("SELECT id FROM documents WHERE kind = 'delivery_note'");
  // The job must point to the note in two ways, by document id and by the same file path.
  EXPECT_EQ(rows.count("SELECT count(*) FROM print_jobs WHERE kind = 'delivery_note' AND status = 'pending' AND "
                       "ref_id = " +
                       std::to_string(note_id) + " AND payload_path = (SELECT path FROM documents WHERE id = ref_id)"),
            1);

  // From here on each insert into print_jobs aborts. The trigger comes after the first job so that
  // the normal path could run first.
  rows.exec("CREATE TRIGGER jam BEFORE INSERT ON print_jobs BEGIN SELECT RAISE(ABORT, 'Papierstau'); END");
  // The item from the older stream is still free and gives the second parcel something to ship.
  ok("pack_set_packed", {{"itemId", anna_old5}, {"packed", true}});
  auto jammed = finish(anna, older);
  EXPECT_TRUE(jammed["delivery_note"].is_string());
  EXPECT_EQ(jammed["delivery_note_queued"], false);
  EXPECT_TRUE(jammed["delivery_note_error"].get<std::string>().starts_with("Datenbankfehler: ")) << jammed.dump();
  // Both parcels and both notes exist, so a failed print job undoes neither of them.
  EXPECT_EQ(rows.count("SELECT count(*) FROM shipments"), 2);
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'delivery_note'"), 2);
}

TEST_F(FinishWorld, CreatedDeliveryNoteIsAFileInBelege) {
  sender();
  rows.exec("INSERT INTO settings (key, value) VALUES ('delivery_note_auto', 'create')");
  ok("pack_set_packed", {{"itemId", anna5}, {"packed", true}});
  auto r = finish(anna, newer);
  ASSERT_TRUE(r["delivery_note"].is_string()) << r.dump();
  const std::string number = r["delivery_note"];
  EXPECT_TRUE(number.starts_with("LS-"));
  // The returned number is also the file name, so "LS-…" is found as "LS-….pdf" in belege.
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "belege" / (number + ".pdf")));
  // The document row must carry the id of this very shipment, which ties the note to its parcel.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'delivery_note' AND shipment_id = " +
                       std::to_string(r["shipment_id"].get<std::int64_t>())),
            1);
}

}  // namespace
