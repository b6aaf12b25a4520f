/*
 * Runs the document commands against an app with a real database and folder, and checks the
 * answer, the stored rows and the text of the written PDF side by side. DocsWorld stores one sale
 * and the settings an invoice needs; the tests then create, cancel and list documents through its
 * helpers and read the files back. EbayDocsWorld sends eBay order JSON through the mapping and
 * ingest first, so that discounts and shipping arrive as they do in a sync. The order of steps
 * matters throughout, because reuse, numbering and shipping depend on the documents issued before.
 */
#include "commands/documents/documents.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/fake_ebay.hpp"
#include "fakes/pdf_probe.hpp"
#include "platforms/ebay/orders.hpp"
#include "support/pdf_text.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"
#include "util/local_time.hpp"

using parvello::testing_support::probe_pdf;
using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
namespace docs = parvello::commands::documents;
namespace fs = std::filesystem;

namespace {

// Table cells in the PDF text are separated by varying runs of blanks. Once these are squeezed, a
// label and its amount can be searched as one string, such as "Versandkosten 4,90 €".
std::string squeeze(const std::string& s) { return parvello::testing_support::squeeze_blanks(s); }

// A seller with a complete sender address, one buyer in one stream, one order of
// 2 × 12,50 € and 1 × 5,00 € with a stored total of 34,90 € (4,90 € shipping).
struct DocsWorld : ::testing::Test {
  // Members are initialised in the order they are declared, and each row uses ids from the ones
  // above: account, session, buyer, order, then items. Moving one of them up would pass an id that
  // is not set yet.
  RecordingApp app;
  SalesRows rows{app.db()};
  std::string year = parvello::text::local_time("%Y");
  std::int64_t account = rows.account();
  std::int64_t stream = rows.session("Verkäufe 14.12.2026");
  std::int64_t anna = rows.buyer(account, {.username = "anna_b",
                                           .full_name = "Anna Beispiel",
                                           .city = "Köln",
                                           .country = "DE",
                                           .postal_code = "54321",
                                           .street = "Weg 1"});
  std::int64_t order_a = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "34.90"});
  // The jacket is stored first but has the higher sequence number, so a document listing items by
  // row id would show them in the wrong order and fail the first test.
  std::int64_t jacket = rows.item(order_a, {.sequence_no = 2, .title = "Jacke", .quantity = 2, .unit_price = "12.50"});
  std::int64_t scarf = rows.item(order_a, {.sequence_no = 1, .title = "Schal", .unit_price = "5.00"});

  // Runs after the rows above exist. The tax mode has to be set because invoices are refused until
  // one is chosen, and the address because no document is made without a complete sender.
  DocsWorld() {
    settings({{"sender_name", "Max Muster"},
              {"sender_street", "Hauptstr."},
              {"sender_house_number", "5"},
              {"sender_postal_code", "12345"},
              {"sender_city", "Berlin"},
              {"invoice_tax_mode", "kleinunternehmer"}});
  }
  // Goes through the set_setting command, so it takes the lock itself; callers that hold a
  // database guard have to let go of it first.
  void settings(std::initializer_list<std::pair<std::string, std::string>> kv) {
    for (const auto& [k, v] : kv) EXPECT_TRUE(app.call("set_setting", {{"key", k}, {"value", v}}).ok);
  }
  RecordingApp::Answer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args); }
  // Reports a refused call but does not end the test, and returns the error value, so a failure
  // here is often followed by others that stem from it.
  Json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // The sessionId of 0 in the default is a marker for "keep the stream": the loop skips it. Any
  // other key or session id in extra replaces the argument of that name.
  Json invoice(const nlohmann::json& extra = {{"sessionId", 0}}) {
    nlohmann::json args = {{"kind", "invoice"}, {"buyerId", anna}, {"sessionId", stream}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
      if (it.key() != "sessionId" || it.value() != 0) args[it.key()] = it.value();
    return ok("create_document", args);
  }
  // Reads the file the view points to at the time of the call, so text from before a change has to
  // be taken before that change is made.
  std::string pdf_text(const Json& view) { return squeeze(probe_pdf(view["path"].get<std::string>()).text); }
  std::int64_t shipment(std::int64_t buyer, std::optional<std::string> tracking = std::nullopt) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), "INSERT INTO shipments (buyer_id, session_id, tracking_number) VALUES (?1, ?2, ?3)");
    q.bind(1, buyer);
    q.bind(2, stream);
    // A shipment without tracking number stores NULL: bind with an index and no value binds NULL,
    // which is not the same as an empty string.
    if (tracking)
      q.bind(3, *tracking);
    else
      q.bind(3);
    q.exec();
    // Read while the lock is still held, so the id belongs to the insert above.
    return g.conn().getLastInsertRowid();
  }
  void into_shipment(std::int64_t item, std::int64_t shipment_id) {
    rows.exec("UPDATE order_items SET shipment_id = " + std::to_string(shipment_id) +
              " WHERE id = " + std::to_string(item));
  }
};

TEST_F(DocsWorld, InvoiceIsNumberedWrittenIntoBelegeAndStored) {
  auto v = invoice();
  EXPECT_EQ(v["kind"], "invoice");
  EXPECT_EQ(v["number"], "RE-" + year + "-00001");
  EXPECT_EQ(v["created"], true);
  EXPECT_EQ(v["file_exists"], true);
  // 2 × 12.50 + 5.00 is 30.00 of goods. The stored order total of 34.90 leaves 4.90, which the
  // invoice shows as shipping.
  EXPECT_EQ(v["total"], "34.90");
  EXPECT_EQ(v["currency"], "EUR");
  EXPECT_EQ(v["issued_on"], parvello::text::local_time("%Y-%m-%d"));
  EXPECT_EQ(v["buyer_username"], "anna_b");
  EXPECT_EQ(v["buyer_name"], "Anna Beispiel");
  EXPECT_EQ(v["session_title"], "Verkäufe 14.12.2026");
  // Two items of the same order give one entry, not two.
  EXPECT_EQ(v["order_ids"].size(), 1u);
  EXPECT_EQ(fs::path(v["path"].get<std::string>()), app.data_dir() / "belege" / ("RE-" + year + "-00001.pdf"));
  EXPECT_EQ(rows.count("SELECT count(*) FROM document_items"), 2);
  // Nothing but the document itself is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir() / "belege")) ++files;
  EXPECT_EQ(files, 1u);

  const std::string t = pdf_text(v);
  for (const char* expected :
       {"#001", "Schal", "#002", "Jacke", "Warenwert", "30,00 €", "Versandkosten", "4,90 €", "34,90 €",
        "Gemäß § 19 UStG", "Max Muster", "Hauptstr. 5", "12345 Berlin", "Anna Beispiel", "54321 Köln"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
  EXPECT_LT(t.find("Schal"), t.find("Jacke"));  // in sequence order
}

TEST_F(DocsWorld, AnInvoiceWhoseOrderWasCancelledAtEbayAfterwardsSaysSoAndStaysAsIssued) {
  auto v = invoice();
  EXPECT_EQ(v["cancelled_orders"], nlohmann::json::array());
  // eBay refunds the order in full after the invoice was written.
  rows.exec("UPDATE orders SET payment_status = 'cancelled' WHERE id = " + std::to_string(order_a));
  auto listed = ok("list_documents", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  // The list reports the cancelled order next to the unchanged total. cancelled_by stays null,
  // since it names a credit note and none was written.
  EXPECT_EQ(listed[0]["cancelled_orders"], v["order_ids"]);
  EXPECT_EQ(listed[0]["total"], "34.90");
  EXPECT_TRUE(listed[0]["cancelled_by"].is_null());
}

TEST_F(DocsWorld, AskingAgainReusesTheIssuedInvoice) {
  auto first = invoice();
  auto again = invoice();
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["created"], false);
  // The file is removed twice because two paths restore it: first reading the list, then asking
  // for the same invoice again.
  fs::remove(first["path"].get<std::string>());
  // Its file is written again under its own number when it is listed or asked for; the
  // invoice is never replaced.
  EXPECT_EQ(ok("list_documents", nlohmann::json::object())[0]["file_exists"], true);
  fs::remove(first["path"].get<std::string>());
  auto fresh = invoice();
  EXPECT_EQ(fresh["created"], false);
  EXPECT_EQ(fresh["id"], first["id"]);
  EXPECT_TRUE(fs::exists(first["path"].get<std::string>()));
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 1);
}

TEST_F(DocsWorld, ShippingGoesOnTheFirstInvoiceOfEachOrderAndIsNeverNegative) {
  // Order B: one item on this shipment, its second item in another shipment.
  auto order_b = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "20.00"});
  // B's shipping is 20.00 − (8.00 + 8.00) = 4.00, taken from both items although one is billed
  // here. Subtracting this item alone would make it 12.00.
  auto b1 = rows.item(order_b, {.sequence_no = 3, .unit_price = "8.00"});
  auto b2 = rows.item(order_b, {.sequence_no = 4, .unit_price = "8.00"});
  // Order C: total below the item sum (split, so this invoice does not bill it whole).
  auto order_c = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "1.00"});
  // For C the remainder is 1.00 − 6.00 = −5.00. It counts as no shipping and does not lower the
  // invoice.
  auto c1 = rows.item(order_c, {.sequence_no = 5, .unit_price = "3.00"});
  auto c2 = rows.item(order_c, {.sequence_no = 6, .unit_price = "3.00"});
  const auto here = shipment(anna, "TRACK-1"), elsewhere = shipment(anna);
  for (auto id : {jacket, scarf, b1, c1}) into_shipment(id, here);
  for (auto id : {b2, c2}) into_shipment(id, elsewhere);
  // Buyer 999 does not exist; the call succeeds because the shipment decides who the buyer is.
  auto v = ok("create_document", {{"kind", "invoice"}, {"shipmentId", here}, {"buyerId", 999}});
  // rows 25 + 5 + 8 + 3 = 41,00 €; A's 4,90 € and B's 4,00 € (its total beyond both its
  // items), B's on this first invoice holding any of its items; C's total adds nothing.
  EXPECT_EQ(v["total"], "49.90");
  EXPECT_EQ(v["buyer_id"], anna);  // the shipment's buyer, not the given one
  EXPECT_EQ(v["shipment_id"], here);
  EXPECT_NE(pdf_text(v).find("TRACK-1"), std::string::npos);
}

TEST_F(DocsWorld, ServiceDateOrderNumbersAndRecipientFollowTheItems) {
  auto other = rows.buyer(account, {.username = "wien_kunde", .city = "Wien", .country = "AT", .postal_code = "1010"});
  auto o1 = rows.order(account, {.session_id = stream, .buyer_id = other});
  auto o2 = rows.order(account, {.session_id = stream, .buyer_id = other});
  // The sequence numbers interleave the two orders, so the document meets order o1, then o2, then
  // o1 again.
  auto i1 = rows.item(o1, {.sequence_no = 1});
  auto i2 = rows.item(o2, {.sequence_no = 2});
  auto i3 = rows.item(o1, {.sequence_no = 3});
  // The two dates differ and the later one is on the item that comes first in sequence. The
  // invoice further down prints this date, 02.03.2025.
  rows.exec("UPDATE order_items SET sold_at = '2025-03-02 19:00:00' WHERE id = " + std::to_string(i1));
  rows.exec("UPDATE order_items SET sold_at = '2025-03-01 08:00:00' WHERE id = " + std::to_string(i2));
  (void)i3;
  auto v = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", other}});
  EXPECT_EQ(v["order_ids"].size(), 3u);  // A, B, A stays A, B, A
  // Repeats are dropped only when they are adjacent, so the first and third entry are the same
  // order here.
  EXPECT_EQ(v["order_ids"][0], v["order_ids"][2]);
  EXPECT_EQ(v["session_id"], nullptr);
  const std::string t = pdf_text(v);
  EXPECT_NE(t.find("wien_kunde"), std::string::npos);  // no full name: the user name is the name line
  EXPECT_NE(t.find("1010 Wien"), std::string::npos);
  EXPECT_NE(t.find("\nÖSTERREICH"), std::string::npos) << t;  // DIN 5008: the German name in capitals

  auto inv = ok("create_document", {{"kind", "invoice"}, {"buyerId", other}});
  EXPECT_NE(pdf_text(inv).find("02.03.2025"), std::string::npos);
  // A, A, B collapses to A, B
  EXPECT_EQ(ok("create_document", {{"kind", "invoice"}, {"buyerId", anna}})["order_ids"].size(), 1u);
}

TEST_F(DocsWorld, DisplayDateConvertsOnlyRealDates) {
  EXPECT_EQ(docs::display_date("2025-03-14"), "14.03.2025");
  // A text that is not exactly a valid calendar date comes back unchanged: 30 February has the
  // right form but is no day, and a date with a time after it is left alone too.
  for (const char* kept : {"2025-02-30", "14.03.2025", "2025-3-14", "", "2025-03-14 10:00:00"})
    EXPECT_EQ(docs::display_date(kept), kept);
}

TEST_F(DocsWorld, SellerBlockComesFromTheSenderSettings) {
  settings({{"sender_company", "Muster GmbH"}, {"sender_country", "DE"}, {"sender_email", ""}});
  {
    // The guard lives in a block of its own so that it is released before settings() calls the app
    // again. The second check below does the same.
    auto g = app.db().lock();
    auto s = docs::seller_from(g.conn());
    EXPECT_EQ(s.name, "Muster GmbH");
    // With a company set, the company is the name and the person moves to the first address line.
    // The country DE adds no line of its own.
    EXPECT_EQ(s.address_lines, (std::vector<std::string>{"Max Muster", "Hauptstr. 5", "12345 Berlin"}));
    // An empty email setting counts as no email, so the document does not get an empty contact
    // line.
    EXPECT_FALSE(s.email);
  }
  settings({{"sender_country", "AT"}});
  {
    auto g = app.db().lock();
    // A country other than DE is added as the last line, here with its stored code.
    EXPECT_EQ(docs::seller_from(g.conn()).address_lines.back(), "AT");
  }
}

TEST_F(DocsWorld, IncompleteInputIsRefusedWithItsMessageAndNothingIsStored) {
  struct Case {
    nlohmann::json args;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string message;
  };
  // The settings of a case stay in force for the ones after it. The case that empties the address
  // therefore stands last, where its message cannot hide another one.
  const Case cases[] = {
      {{{"kind", "rechnung"}, {"buyerId", anna}}, {}, "Unbekannte Belegart."},
      {{{"kind", "credit_note"}, {"buyerId", anna}},
       {},
       "Gutschriften entstehen aus einer Rechnung — in der Belegliste „Gutschrift“ bei der Rechnung wählen."},
      {{{"kind", "invoice"}}, {}, "Sendung oder Kunde für den Beleg angeben."},
      {{{"kind", "invoice"}, {"shipmentId", 4711}}, {}, "Sendung existiert nicht (mehr)."},
      {{{"kind", "invoice"}, {"buyerId", anna}, {"sessionId", 999}}, {}, "Keine Positionen für den Beleg."},
      {{{"kind", "invoice"}, {"buyerId", anna}},
       {{"invoice_tax_mode", "Regular"}},
       "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & Lieferschein "
       "(Kleinunternehmer, Differenzbesteuerung oder Regelbesteuerung)."},
      {{{"kind", "delivery_note"}, {"buyerId", anna}},
       {{"sender_city", ""}, {"sender_postal_code", ""}, {"sender_house_number", ""}},
       "Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort)."},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.settings) settings({{k, v}});
    auto a = call("create_document", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.value, c.message) << c.args.dump();
  }
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 0);
  // The folder may be missing or empty; either way the refused requests have left no file behind.
  EXPECT_FALSE(fs::exists(app.data_dir() / "belege") && !fs::is_empty(app.data_dir() / "belege"));
}

TEST_F(DocsWorld, CancelledOrdersAndOversizedAmountsNeverReachADocument) {
  auto cancelled = rows.order(account, {.session_id = stream, .buyer_id = anna, .payment_status = "cancelled"});
  // Both the amount and the title are distinctive, so the cancelled item would show in the total
  // as well as in the text.
  rows.item(cancelled, {.sequence_no = 9, .title = "Storniert", .unit_price = "99.00"});
  auto v = invoice();
  EXPECT_EQ(v["total"], "34.90");
  EXPECT_EQ(pdf_text(v).find("Storniert"), std::string::npos);

  auto other = rows.buyer(account, {.username = "gross", .full_name = "G"});
  auto o = rows.order(account, {.buyer_id = other});
  // The price is 9 × 10^12 cents, which fits a 64-bit integer; times 10^9 pieces it is 9 × 10^21,
  // beyond the limit of about 9.2 × 10^18. The request has to be refused before a wrapped amount
  // is printed.
  rows.item(o, {.sequence_no = 1, .quantity = 1000000000, .unit_price = "90000000000.00"});
  auto a = call("create_document", {{"kind", "invoice"}, {"buyerId", other}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Die Beträge der Positionen sind zu groß")) << a.value;
  // The one row is Anna's invoice from the first half of the test.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 1);
}

TEST_F(DocsWorld, DeliveryNoteRefersToTheOpenInvoiceOfTheSameShipmentOrSession) {
  auto inv = invoice();
  // The invoice has to exist first, since the note looks for an open one with the same scope.
  // Buyer and session match here, so its number is printed.
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  EXPECT_EQ(note["number"], "LS-" + year + "-00001");
  EXPECT_EQ(note["total"], "30.00");  // delivery notes carry no shipping
  EXPECT_NE(pdf_text(note).find(inv["number"].get<std::string>()), std::string::npos);
  // another session scope: no related invoice
  auto none = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}});
  // Without a session the scope differs from the invoice's, although the buyer and the items are
  // the same.
  EXPECT_EQ(pdf_text(none).find("RE-"), std::string::npos);
}

TEST_F(DocsWorld, APrefixOnceUsedByAnotherKindNeitherCollidesNorReplacesItsFile) {
  auto inv = invoice();
  // The size is kept to show later that the invoice file was not replaced. File names come from
  // the document number, so a repeated number would mean the same file.
  const auto before = fs::file_size(inv["path"].get<std::string>());
  settings({{"invoice_prefix", "RX"}, {"delivery_note_prefix", "RE"}});
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  // The invoice already holds 00001 under this prefix, so the delivery note continues after it
  // instead of starting a range of its own.
  EXPECT_EQ(note["number"], "RE-" + year + "-00002");
  EXPECT_EQ(fs::file_size(inv["path"].get<std::string>()), before);
  EXPECT_EQ(pdf_text(inv).find("LIEFERSCHEIN"), std::string::npos);
}

TEST_F(DocsWorld, ListingIsNewestFirstWithFiltersAndLimit) {
  auto inv = invoice();
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  auto all = ok("list_documents", nlohmann::json::object());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], note["id"]);
  // The created flag belongs to the request that made the document; in the list it is false, even
  // for one made a moment ago.
  EXPECT_EQ(all[0]["created"], false);
  EXPECT_EQ(ok("list_documents", {{"limit", 1}}).size(), 1u);
  // No document belongs to this id, so the filter gives an empty list and not an error.
  EXPECT_EQ(ok("list_documents", {{"buyerId", anna + 1}}).size(), 0u);
  EXPECT_EQ(ok("list_documents", {{"sessionId", stream}}).size(), 2u);
  EXPECT_EQ(ok("list_documents", {{"shipmentId", 1}}).size(), 0u);
  std::vector<std::string> keys;
  // As in the settings test, names and order of the fields are pinned together.
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id",           "kind",           "number",          "buyer_id",      "session_id",  "shipment_id",
                "order_ids",    "issued_on",      "total",           "currency",      "path",        "created_at",
                "created",      "buyer_username", "buyer_name",      "session_title", "file_exists", "reference_number",
                "cancelled_by", "note",           "cancelled_orders", "test_data", "tax_choice_needed"}));
}

TEST_F(DocsWorld, AFailedStoreLeavesNeitherRowNorFileAndNoFileIsOverwritten) {
  // The trigger makes SQLite refuse the insert, so the store fails at its last step, after the
  // checks on the request have passed.
  rows.exec("CREATE TRIGGER refuse BEFORE INSERT ON documents BEGIN SELECT RAISE(ABORT, 'voll'); END");
  auto a = call("create_document", {{"kind", "invoice"}, {"buyerId", anna}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value;
  // is_empty throws for a path that does not exist, so this also shows that the folder had already
  // been created when the insert failed.
  EXPECT_TRUE(fs::is_empty(app.data_dir() / "belege"));
  rows.exec("DROP TRIGGER refuse");

  // A file of that number stands in "belege" (left by removed test data or a copy): it is
  // never overwritten, the invoice takes the next number.
  const auto taken = app.data_dir() / "belege" / ("RE-" + year + "-00001.pdf");
  // The documents table is empty at this point, so by its rows alone the next number would be
  // 00001. The existing file is what moves the invoice on to 00002.
  std::ofstream(taken) << "fremd";
  auto b = ok("create_document", {{"kind", "invoice"}, {"buyerId", anna}});
  EXPECT_EQ(b["number"], "RE-" + year + "-00002");
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "fremd");
}

// ── credit notes ──

TEST_F(DocsWorld, CreditNoteCancelsTheInvoiceOnce) {
  auto inv = invoice();
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}, {"note", "  Rücksendung "}});
  EXPECT_EQ(credit["kind"], "credit_note");
  EXPECT_EQ(credit["number"], "GS-" + year + "-00001");
  // The amounts of the invoice are reversed in full, shipping included, and the note is stored
  // without its outer blanks.
  EXPECT_EQ(credit["total"], "-34.90");
  EXPECT_EQ(credit["reference_number"], inv["number"]);
  EXPECT_EQ(credit["note"], "Rücksendung");
  EXPECT_EQ(credit["order_ids"], inv["order_ids"]);
  EXPECT_EQ(credit["session_id"], stream);
  EXPECT_EQ(rows.count("SELECT total_cents FROM documents WHERE kind = 'credit_note'"), -3490);
  auto listed = ok("list_documents", nlohmann::json::object());
  // The list is newest first, so the invoice is the second entry, behind its credit note.
  EXPECT_EQ(listed[1]["cancelled_by"], credit["number"]);
  const std::string t = pdf_text(credit);
  // The PDF prints a true minus sign before the amount, while the total field of the answer uses a
  // plain hyphen; the two strings are not interchangeable.
  for (const char* expected : {"GUTSCHRIFT", "Grund: Rücksendung", "25,00 €", "5,00 €", "4,90 €", "−34,90 €"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;

  // A second credit note would reverse the same amount twice, so the refusal names the one that
  // already cancels the invoice.
  auto second = call("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Rechnung " + inv["number"].get<std::string>() + " ist bereits durch " +
                              credit["number"].get<std::string>() + " storniert.");
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'credit_note'"), 1);
  // The cancelled invoice is not reused: asking again makes a new invoice.
  auto next = invoice();
  EXPECT_EQ(next["created"], true);
  EXPECT_EQ(next["number"], "RE-" + year + "-00002");
}

TEST_F(DocsWorld, CreditNoteRefusals) {
  auto inv = invoice();
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  // Made without a note, it stores null. It then serves as one of the refused ids below, as a
  // credit note cannot itself be reversed.
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_TRUE(credit["note"].is_null());
  struct Case {
    Json id;
    std::string message;
  };
  // The first two ids exist but belong to other kinds; the third belongs to no document and gets a
  // message of its own.
  const Case cases[] = {{note["id"], "Nur Rechnungen können per Gutschrift storniert werden."},
                        {credit["id"], "Nur Rechnungen können per Gutschrift storniert werden."},
                        {4711, "Rechnung existiert nicht (mehr)."}};
  for (const auto& c : cases) {
    auto a = call("create_credit_note", {{"invoiceId", c.id}, {"note", "   "}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.message) << c.id;
  }
}

TEST_F(DocsWorld, ACreditNoteOfAnInvoiceStoredWithoutItsContentUsesItsItemsAndTheTaxItsFileShows) {
  auto inv = invoice();
  rows.exec("UPDATE documents SET content = NULL");  // as stored by earlier versions
  // price raised after invoicing: items now 3 × 12,50 + 5,00 = 42,50 € > 34,90 €
  rows.exec("UPDATE order_items SET quantity = 3 WHERE id = " + std::to_string(jacket));
  // The seller moved to the regular rate since: the invoice was still issued under § 19.
  settings({{"invoice_tax_mode", "regular"}});
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}, {"note", "Preisfehler"}});
  // With no stored content the items are read as they are now. Their 42.50 is above the invoiced
  // 34.90, so no shipping can be derived from the difference.
  EXPECT_EQ(credit["total"], "-42.50");  // no shipping when the items exceed the invoice
  // The setting says regular taxation by now, so § 19 on the credit note has to come from the
  // invoice as it was issued.
  EXPECT_NE(pdf_text(credit).find("§ 19 UStG"), std::string::npos) << pdf_text(credit);
  EXPECT_EQ(pdf_text(credit).find("Nettobetrag"), std::string::npos) << pdf_text(credit);
}

TEST_F(DocsWorld, CreditNoteNeedsTheInvoicedItemsOnlyWhenTheInvoiceWasStoredWithoutThem) {
  auto inv = invoice();
  rows.exec("DELETE FROM document_items");
  // The invoice keeps what it billed: it can still be reversed.
  EXPECT_EQ(ok("create_credit_note", {{"invoiceId", inv["id"]}})["total"], "-34.90");
  // The first invoice is cancelled, so this is a new one. With both its item rows and its content
  // gone, nothing says what it billed, and the reversal is refused.
  auto second = invoice();
  rows.exec("DELETE FROM document_items");
  rows.exec("UPDATE documents SET content = NULL WHERE id = " + second["id"].dump());
  auto a = call("create_credit_note", {{"invoiceId", second["id"]}});
  EXPECT_EQ(a.value, "Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).");
}

// ── what the buyer paid, one invoice per sale, issued documents kept ──

// eBay orders mapped and stored as a sync stores them, then invoiced.
struct EbayDocsWorld : DocsWorld {
  // Wraps the order in the list form that the parser expects, stores it, and finds the buyer by
  // the external id of the order, since the ingest creates the buyer itself. The lock is held for
  // the insert and the lookup alike.
  std::int64_t ingest(const nlohmann::json& ebay_json) {
    auto orders = parvello::platforms::ebay::orders::parse_orders_json(
        nlohmann::json{{"orders", nlohmann::json::array({ebay_json})}});
    EXPECT_EQ(orders.size(), 1u);
    auto g = app.db().lock();
    auto stats = parvello::sync::ingest::ingest_orders(g.conn(), account, false, orders);
    EXPECT_TRUE(stats) << stats.error().text();
    SQLite::Statement q(g.conn(), "SELECT buyer_id FROM orders WHERE external_id = ?1");
    q.bind(1, orders.front().external_id);
    EXPECT_TRUE(q.executeStep());
    return q.getColumn(0).getInt64();
  }
};

TEST_F(EbayDocsWorld, TheInvoiceBillsWhatTheBuyerPaidWithDiscountsAsRowsAndTaxOnThatTotal) {
  using parvello::testing_support::ebay_order;
  using parvello::testing_support::FakePricing;
  // A tax rate is needed here so that the first case can show which amount the tax is worked out
  // from.
  settings({{"invoice_tax_mode", "regular"}, {"invoice_tax_rate", "19"}});
  struct Case {
    nlohmann::json order;
    std::string total;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // Tax is contained in the amount paid: 34.90 / 1.19 = 29.33 net, leaving 5.57. The absent
  // strings are what a wrong base would print, such as shipping of 1.90 when a discount of 3.00 is
  // taken off the 4.90.
  const Case cases[] = {
      // 2 × 25,00 € with 20,00 € off the line, 4,90 € delivery: the buyer paid 34,90 €.
      {ebay_order("D-1", "2026-03-01T18:00:00.000Z", "rabatt_eins",
                  {{.line_item_id = "L1", .title = "Sneaker", .price = "25.00", .quantity = 2, .discounted = "30.00"}},
                  "", {.delivery = "4.90"}),
       "34.90",
       {"Warenwert 50,00 €", "Rabatt −20,00 €", "Versandkosten 4,90 €", "Gesamtbetrag 34,90 €",
        "Nettobetrag 29,33 € · enthaltene Umsatzsteuer 19 % 5,57 €"},
       {"50,00 € · enthaltene"}},
      // 3,00 € off the order, 4,90 € delivery: the discount is no shipping.
      {ebay_order("D-2", "2026-03-01T18:00:00.000Z", "rabatt_zwei", {{"L2", "Mütze", "20.00", 1}}, "",
                  {.delivery = "4.90", .order_discount = "3.00"}),
       "21.90",
       {"Rabatt −3,00 €", "Versandkosten 4,90 €", "Gesamtbetrag 21,90 €"},
       {"Versandkosten 1,90 €"}},
      // Free delivery by its discount, and the UK VAT eBay collects itself is no amount of the seller.
      {ebay_order("D-3", "2026-03-01T18:00:00.000Z", "london_buyer",
                  {{.line_item_id = "L3", .title = "Tasse", .price = "10.00", .remitted_tax = "2.40"}}, "",
                  {.delivery = "4.90", .delivery_discount = "4.90", .ship_to_country = "GB"}),
       "10.00",
       {"Gesamtbetrag 10,00 €", "VEREINIGTES KÖNIGREICH"},
       {"Versandkosten", "2,40 €", "12,40 €"}},
  };
  for (const auto& c : cases) {
    // Each case has a buyer of its own, so no invoice of an earlier case can be reused or add its
    // items.
    const auto buyer = ingest(c.order);
    auto v = ok("create_document", {{"kind", "invoice"}, {"buyerId", buyer}});
    EXPECT_EQ(v["total"], c.total) << c.order["orderId"];
    const std::string t = pdf_text(v);
    for (const auto& s : c.shown) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    for (const auto& s : c.absent) EXPECT_EQ(t.find(s), std::string::npos) << s << "\n" << t;
  }
}

TEST_F(EbayDocsWorld, AnOrderStoredBeforeItsDiscountsWereKeptIsBilledFromEbaysOrderJson) {
  using parvello::testing_support::ebay_order;
  const auto buyer = ingest(
      ebay_order("D-9", "2026-03-01T18:00:00.000Z", "altkunde",
                 {{.line_item_id = "L9", .title = "Sneaker", .price = "25.00", .quantity = 2, .discounted = "30.00"}},
                 "", {.delivery = "4.90"}));
  // As an earlier version stored it: eBay's total, no shipping or discounts of its own.
  rows.exec("UPDATE orders SET shipping_amount = NULL, discount_amount = NULL, total_amount = '34.90', "
            "amounts_mapped = NULL");
  // With the mapped amounts gone, 34.90 − 50.00 would give neither shipping nor a discount. Both
  // rows on the invoice therefore have to come from the order JSON that was kept at ingest.
  rows.exec("UPDATE order_items SET discount_amount = NULL");
  auto v = ok("create_document", {{"kind", "invoice"}, {"buyerId", buyer}});
  EXPECT_EQ(v["total"], "34.90");
  const std::string t = pdf_text(v);
  for (const char* s : {"Rabatt −20,00 €", "Versandkosten 4,90 €"}) EXPECT_NE(t.find(s), std::string::npos) << s << t;
}

TEST_F(DocsWorld, OneSaleStandsOnOneInvoiceWhicheverWayItIsAsked) {
  // The same items asked for per session, over all sessions and per shipment.
  const auto here = shipment(anna);
  // Putting both items into one shipment makes the three requests below cover exactly the same
  // items.
  for (auto id : {jacket, scarf}) into_shipment(id, here);
  auto first = invoice();
  auto all_sessions = ok("create_document", {{"kind", "invoice"}, {"buyerId", anna}});
  auto by_shipment = ok("create_document", {{"kind", "invoice"}, {"shipmentId", here}});
  // Whether an invoice is reused depends on the items it bills, not on whether it was asked for by
  // session, buyer or shipment.
  EXPECT_EQ(all_sessions["id"], first["id"]);
  EXPECT_EQ(by_shipment["id"], first["id"]);
  EXPECT_EQ(by_shipment["created"], false);
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'invoice'"), 1);

  // A later sale in the session: the request covers invoiced items and a new one.
  auto later = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "7.00"});
  rows.item(later, {.sequence_no = 3, .title = "Gürtel", .unit_price = "7.00"});
  // Two items are invoiced already and one is not. Billing all three would charge the first two
  // twice, so the request is refused and the message names the invoice in the way.
  auto partly = call("create_document", {{"kind", "invoice"}, {"buyerId", anna}, {"sessionId", stream}});
  EXPECT_FALSE(partly.ok);
  EXPECT_EQ(partly.value, "Ein Teil dieser Artikel steht schon auf Rechnung " + first["number"].get<std::string>() +
                              " — sie bleibt gültig. Für eine neue Rechnung über alle Artikel die bisherige erst per "
                              "Gutschrift stornieren.");
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'invoice'"), 1);
  // Once cancelled, the items may be invoiced again, all of them on one invoice.
  ok("create_credit_note", {{"invoiceId", first["id"]}});
  auto next = invoice();
  // 34.90 for the first order and 7.00 for the later one.
  EXPECT_EQ(next["total"], "41.90");
}

TEST_F(DocsWorld, AnOrderSplitOverTwoShipmentsHasItsShippingOnTheFirstInvoiceOnly) {
  // The shipping is stored on the order itself here, so it does not have to be derived from the
  // total.
  rows.exec("UPDATE orders SET shipping_amount = '4.90' WHERE id = " + std::to_string(order_a));
  const auto one = shipment(anna), two = shipment(anna);
  into_shipment(jacket, one);
  into_shipment(scarf, two);
  auto a = ok("create_document", {{"kind", "invoice"}, {"shipmentId", one}});
  auto b = ok("create_document", {{"kind", "invoice"}, {"shipmentId", two}});
  EXPECT_EQ(a["total"], "29.90");  // 25,00 € + 4,90 €
  // Just the scarf: the 4.90 already stands on the invoice of the first shipment, and adding it
  // here would bill it twice.
  EXPECT_EQ(b["total"], "5.00");
  EXPECT_NE(pdf_text(a).find("Versandkosten 4,90 €"), std::string::npos);
  EXPECT_EQ(pdf_text(b).find("Versandkosten"), std::string::npos);
  // The first cancelled: its replacement carries the shipping again, the second invoice still none.
  ok("create_credit_note", {{"invoiceId", a["id"]}});
  auto again = ok("create_document", {{"kind", "invoice"}, {"shipmentId", one}});
  EXPECT_EQ(again["total"], "29.90");
}

TEST_F(DocsWorld, ACreditNoteReversesItsInvoiceAtTheInvoicesTaxAndServiceDate) {
  settings({{"invoice_tax_mode", "regular"}, {"invoice_tax_rate", "19"}});
  // 18:05 UTC is still 1 March in German local time, so the expected service date does not depend
  // on a change of day.
  rows.exec("UPDATE order_items SET sold_at = '2026-03-01 18:05:00'");
  auto inv = invoice();
  // The settings and items change after invoicing; the reversal does not follow them.
  settings({{"invoice_tax_rate", "7"}});
  // If the reversal followed the items, it would come to 42.50 for the goods; it has to stay at
  // the 34.90 that was invoiced.
  rows.exec("UPDATE order_items SET quantity = 3 WHERE id = " + std::to_string(jacket));
  auto at_seven = ok("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_EQ(at_seven["total"], "-34.90");
  std::string t = pdf_text(at_seven);
  // 34.90 / 1.19 is 29.33 net and 5.57 tax. At the new rate of 7 % the net amount would be 32.62.
  EXPECT_NE(t.find("Nettobetrag −29,33 € · enthaltene Umsatzsteuer 19 % −5,57 €"), std::string::npos) << t;
  EXPECT_NE(t.find("Leistungsdatum 01.03.2026"), std::string::npos) << t;

  settings({{"invoice_tax_mode", "regular"}});
  rows.exec("UPDATE order_items SET quantity = 2 WHERE id = " + std::to_string(jacket));  // as paid
  auto second = invoice();  // the first is cancelled: the items are invoiced anew at 7 %
  settings({{"invoice_tax_mode", "kleinunternehmer"}});
  // The same check the other way round: the seller no longer shows tax, but this invoice was
  // issued at 7 % and is reversed at 7 %.
  t = pdf_text(ok("create_credit_note", {{"invoiceId", second["id"]}}));
  EXPECT_NE(t.find("enthaltene Umsatzsteuer 7 %"), std::string::npos) << t;
  EXPECT_EQ(t.find("§ 19"), std::string::npos) << t;
}

TEST_F(DocsWorld, DatesOnTheDocumentAreTheLocalDatesOfTheSale) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv. The time
  // zone belongs to the whole process, so it is put back at the end for the tests that run later.
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  struct Case {
    const char* sold_utc;
    const char* service_date;
  };
  // 00:25 on 1 January (winter, UTC+1) and 01:30 in summer (UTC+2).
  const Case cases[] = {{"2026-12-31 23:25:00", "01.01.2027"}, {"2026-07-14 23:30:00", "15.07.2026"}};
  // The checks in this loop use EXPECT, not ASSERT: an ASSERT would return from the test before
  // the time zone is restored.
  for (const auto& c : cases) {
    // A buyer for each case, so that each invoice holds one item and one date.
    auto b = rows.buyer(account, {.username = std::string("nachts_") + c.service_date, .full_name = "N"});
    auto o = rows.order(account, {.buyer_id = b, .total = "5.00"});
    auto i = rows.item(o, {.sequence_no = 1, .unit_price = "5.00"});
    rows.exec(std::string("UPDATE order_items SET sold_at = '") + c.sold_utc + "' WHERE id = " + std::to_string(i));
    auto v = ok("create_document", {{"kind", "invoice"}, {"buyerId", b}});
    EXPECT_NE(pdf_text(v).find(std::string("Leistungsdatum ") + c.service_date), std::string::npos)
        << c.sold_utc << "\n"
        << pdf_text(v);
  }
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(DocsWorld, AnIssuedInvoiceWhoseFileIsLostIsWrittenAgainAsIssued) {
  auto first = invoice();
  const std::string path = first["path"].get<std::string>();
  // Taken before the title and the sender city change; the rebuilt files are compared with this
  // text.
  const std::string issued = pdf_text(first);
  // Later changes to the items and settings do not reach the issued invoice.
  rows.exec("UPDATE order_items SET title = 'Umbenannt'");
  settings({{"sender_city", "Hamburg"}});
  // A file of zero bytes counts as lost just like a missing one, so both are tried.
  for (bool empty_file : {false, true}) {
    if (empty_file)
      std::ofstream(path, std::ios::trunc).flush();
    else
      fs::remove(path);
    auto again = invoice();
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["number"], first["number"]);
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["file_exists"], true);
    // Equal text shows that the file is rebuilt from what the invoice stored, as the items now
    // read "Umbenannt" and the sender lives in Hamburg.
    EXPECT_EQ(pdf_text(again), issued);
  }
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 1);
  // A credit note's lost file comes back when the list is read.
  auto credit = ok("create_credit_note", {{"invoiceId", first["id"]}});
  fs::remove(credit["path"].get<std::string>());
  // The credit note is the newest document and so the first entry; the invoice is the second.
  EXPECT_EQ(ok("list_documents", nlohmann::json::object())[0]["file_exists"], true);
  EXPECT_TRUE(fs::exists(credit["path"].get<std::string>()));
  // One stored before documents kept their content cannot be rebuilt: it stays listed as missing.
  rows.exec("UPDATE documents SET content = NULL WHERE id = " + credit["id"].dump());
  fs::remove(credit["path"].get<std::string>());
  EXPECT_EQ(ok("list_documents", nlohmann::json::object())[0]["file_exists"], false);
  fs::remove(first["path"].get<std::string>());
  // Nothing but the documents is left in the folder: no temporary file.
  EXPECT_EQ(ok("list_documents", nlohmann::json::object())[1]["file_exists"], true);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir() / "belege")) ++files;
  EXPECT_EQ(files, 1u);  // the invoice; the credit note's file could not be rebuilt
}

TEST_F(DocsWorld, TestDataHasANumberRangeAndMarkOfItsOwnAndItsRemovalLeavesTheRealRegister) {
  settings({{"invoice_tax_number", "12/345/67890"}});  // the demo buyers' invoices pass 250 €
  auto real = invoice();
  ASSERT_TRUE(call("seed_demo_data", nlohmann::json::object()).ok);
  // Looked up by platform because the test does not know the ids the seeding gives out; any demo
  // buyer will do.
  const auto demo_buyer =
      rows.count("SELECT b.id FROM buyers b JOIN accounts a ON a.id = b.account_id WHERE a.platform = 'demo' LIMIT 1");
  auto demo = ok("create_document", {{"kind", "invoice"}, {"buyerId", demo_buyer}});
  // The real range already holds 00001 in this year, but the test range starts at 1 on its own,
  // set apart by its prefix.
  EXPECT_EQ(demo["number"], "TEST-RE-" + year + "-00001");
  EXPECT_NE(pdf_text(demo).find("Testbeleg — keine gültige Rechnung"), std::string::npos);
  EXPECT_EQ(pdf_text(real).find("Testbeleg"), std::string::npos);
  auto demo_credit = ok("create_credit_note", {{"invoiceId", demo["id"]}});
  EXPECT_EQ(demo_credit["number"], "TEST-GS-" + year + "-00001");

  ASSERT_TRUE(call("remove_demo_data", nlohmann::json::object()).ok);
  // Removing the demo data takes its documents out of the register and leaves the real invoice
  // with its row and its file.
  auto listed = ok("list_documents", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["number"], real["number"]);
  EXPECT_TRUE(fs::exists(real["path"].get<std::string>()));
  // New test data numbers past the files the removed ones left; the real range goes on.
  ASSERT_TRUE(call("seed_demo_data", nlohmann::json::object()).ok);
  const auto demo_again =
      rows.count("SELECT b.id FROM buyers b JOIN accounts a ON a.id = b.account_id WHERE a.platform = 'demo' LIMIT 1");
  // The rows of the removed test documents are gone but the file of TEST-RE 00001 still stands,
  // and a number whose file exists is not given out again.
  EXPECT_EQ(ok("create_document", {{"kind", "invoice"}, {"buyerId", demo_again}})["number"],
            "TEST-RE-" + year + "-00002");
  ok("create_credit_note", {{"invoiceId", real["id"]}});
  // The real range continues with 2: the test invoices issued in between have not moved it on.
  EXPECT_EQ(invoice()["number"], "RE-" + year + "-00002");
}

TEST_F(DocsWorld, AnInvoiceAbove250EuroNeedsTheSellersTaxNumberOrVatId) {
  auto big = rows.buyer(account, {.username = "gross", .full_name = "Groß Kunde"});
  // One cent above the limit, so the check is tested right at its edge.
  auto o = rows.order(account, {.buyer_id = big, .total = "250.01"});
  rows.item(o, {.sequence_no = 1, .unit_price = "250.01"});
  auto refused = call("create_document", {{"kind", "invoice"}, {"buyerId", big}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "Rechnungen über 250 € brauchen die Steuernummer oder die USt-IdNr. des Verkäufers: Einstellungen → "
            "Rechnung & Lieferschein.");
  // The refusal comes before anything is stored, so the number stays free for the invoice in the
  // next step.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 0);
  EXPECT_TRUE(invoice()["created"]);  // 34,90 € needs neither
  // One of the two identifiers is enough; the tax number stays unset, and the same request now
  // succeeds and prints the VAT id.
  settings({{"invoice_vat_id", "DE123456789"}});
  auto v = ok("create_document", {{"kind", "invoice"}, {"buyerId", big}});
  EXPECT_NE(pdf_text(v).find("USt-IdNr. DE123456789"), std::string::npos);
}

}  // namespace
