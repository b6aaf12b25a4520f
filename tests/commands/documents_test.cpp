/*
 * Checks how sales documents are issued, listed and cancelled, mainly by sending commands to a
 * recording app and comparing the JSON reply, the database rows and the text read back from the
 * PDF. The fixture seeds a seller, a buyer, a stream and an order, so a test can issue an invoice
 * at once. Tests then change orders, items or settings and call again, which shows what a document
 * keeps from its issue and what is worked out afresh. A credit note needs an invoice issued first,
 * and expected numbers such as 00001 rely on a test starting without documents.
 */
#include "commands/documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/pdf_probe.hpp"
#include "support/pdf_text.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"
#include "util/local_time.hpp"

using parvello::testing_support::probe_pdf;
using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
namespace docs = parvello::commands::documents;
namespace fs = std::filesystem;

namespace {

std::string squeeze(const std::string& s) { return parvello::testing_support::squeeze_blanks(s); }

// A seller with a complete sender address, one buyer in one stream, one order of
// 2 × 12,50 € and 1 × 5,00 € with a stored total of 34,90 € (4,90 € shipping).
struct DocsWorld : ::testing::Test {
  // Member order matters: rows is built from app.db(), and the ids below are inserted by their
  // initializers from top to bottom, so an order must come after its account, stream and buyer.
  RecordingApp app;
  SalesRows rows{app.db()};
  // Document numbers and file names contain the year, so expectations take it from the local clock
  // instead of a fixed value.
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
  // Inserted before the scarf but with the higher sequence number, so row order and sequence order
  // differ and a test can tell which one the document follows.
  std::int64_t jacket = rows.item(order_a, {.sequence_no = 2, .title = "Jacke", .quantity = 2, .unit_price = "12.50"});
  std::int64_t scarf = rows.item(order_a, {.sequence_no = 1, .title = "Schal", .unit_price = "5.00"});

  // Runs after the rows above exist. Without a complete sender address and a valid tax mode
  // create_document refuses, so both are set for every test here.
  DocsWorld() {
    settings({{"sender_name", "Max Muster"},
              {"sender_street", "Hauptstr."},
              {"sender_house_number", "5"},
              {"sender_postal_code", "12345"},
              {"sender_city", "Berlin"},
              {"invoice_tax_mode", "kleinunternehmer"}});
  }
  // Goes through the set_setting command instead of writing the table, so a value has to be
  // accepted the way the program accepts it. A later pair with the same key replaces the earlier
  // one.
  void settings(std::initializer_list<std::pair<std::string, std::string>> kv) {
    for (const auto& [k, v] : kv) EXPECT_TRUE(app.call("set_setting", {{"key", k}, {"value", v}}).ok);
  }
  RecordingApp::Answer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller still gets the value, which is then probably an error text rather than a document.
  Json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // Starts from buyer Anna in the seeded stream and lays extra over it. A sessionId of 0 means
  // "keep the stream", which is why the default argument changes nothing; another sessionId, or
  // another key, replaces or adds that argument.
  Json invoice(const nlohmann::json& extra = {{"sessionId", 0}}) {
    nlohmann::json args = {{"kind", "invoice"}, {"buyerId", anna}, {"sessionId", stream}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
      if (it.key() != "sessionId" || it.value() != 0) args[it.key()] = it.value();
    return ok("create_document", args);
  }
  // Reads the file named in the view, so it needs a document whose PDF is still on disk.
  std::string pdf_text(const Json& view) { return squeeze(probe_pdf(view["path"].get<std::string>()).text); }
  // Inserts directly and returns the new id. The guard is held until the function returns, so
  // getLastInsertRowid is read under the same lock as the insert.
  std::int64_t shipment(std::int64_t buyer, std::optional<std::string> tracking = std::nullopt) {
    auto g = app.db().lock();
    SQLite::Statement q(g.conn(), "INSERT INTO shipments (buyer_id, session_id, tracking_number) VALUES (?1, ?2, ?3)");
    q.bind(1, buyer);
    q.bind(2, stream);
    // bind(3) without a value stores NULL, which keeps "no tracking number" apart from an empty
    // one.
    if (tracking)
      q.bind(3, *tracking);
    else
      q.bind(3);
    q.exec();
    return g.conn().getLastInsertRowid();
  }
  // The shipment is set on the item and not on the order, so one order can be spread over several
  // shipments.
  void into_shipment(std::int64_t item, std::int64_t shipment_id) {
    rows.exec("UPDATE order_items SET shipment_id = " + std::to_string(shipment_id) +
              " WHERE id = " + std::to_string(item));
  }
};

TEST_F(DocsWorld, InvoiceIsNumberedWrittenIntoBelegeAndStored) {
  auto v = invoice();
  EXPECT_EQ(v["kind"], "invoice");
  EXPECT_EQ(v["number"], "RE-" + year + "-00001");
  // True only for a document written by this call; a reused one comes back with false.
  EXPECT_EQ(v["created"], true);
  EXPECT_EQ(v["file_exists"], true);
  // 2 × 12.50 + 5.00 = 30.00 for the items, plus 4.90 shipping, which is what the order total of
  // 34.90 leaves over.
  EXPECT_EQ(v["total"], "34.90");
  EXPECT_EQ(v["currency"], "EUR");
  EXPECT_EQ(v["issued_on"], parvello::text::local_time("%Y-%m-%d"));
  EXPECT_EQ(v["buyer_username"], "anna_b");
  EXPECT_EQ(v["buyer_name"], "Anna Beispiel");
  EXPECT_EQ(v["session_title"], "Verkäufe 14.12.2026");
  EXPECT_EQ(v["order_ids"].size(), 1u);
  EXPECT_EQ(fs::path(v["path"].get<std::string>()), app.data_dir() / "belege" / ("RE-" + year + "-00001.pdf"));
  // One row for each item. Shipping is part of the total but gets no row of its own.
  EXPECT_EQ(rows.count("SELECT count(*) FROM document_items"), 2);
  // Nothing but the document itself is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir() / "belege")) ++files;
  EXPECT_EQ(files, 1u);

  const std::string t = pdf_text(v);
  // Searches the PDF for the amounts in German notation, for the tax note belonging to the
  // kleinunternehmer mode and for both addresses.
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
  // Listing looks at the present state of the orders, so cancelled_orders fills up although the
  // stored document was not touched.
  auto listed = ok("list_documents", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cancelled_orders"], v["order_ids"]);
  EXPECT_EQ(listed[0]["total"], "34.90");
  // cancelled_by names a credit note. A cancelled order alone does not cancel the invoice, so it
  // stays null.
  EXPECT_TRUE(listed[0]["cancelled_by"].is_null());
}

// Reuse depends on the file as well as the row: the same request returns the same document while
// its PDF exists and issues a new one once it is gone.
TEST_F(DocsWorld, AskingAgainReusesUntilTheFileIsGone) {
  auto first = invoice();
  auto again = invoice();
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["created"], false);
  // Only the file goes; the row stays, and listing reports it with file_exists false.
  fs::remove(first["path"].get<std::string>());
  EXPECT_EQ(ok("list_documents", nlohmann::json::object())[0]["file_exists"], false);
  auto fresh = invoice();
  EXPECT_EQ(fresh["created"], true);
  EXPECT_EQ(fresh["number"], first["number"]);  // the deleted one was the highest
  // The new invoice took the place of the row without a file, so the two do not stand side by side
  // under one number.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 1);
}

TEST_F(DocsWorld, ShippingCountsOnlyOrdersWhollyOnTheDocumentAndNeverNegative) {
  // Order B: one item on this shipment, its second item in another shipment.
  auto order_b = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "20.00"});
  auto b1 = rows.item(order_b, {.sequence_no = 3, .unit_price = "8.00"});
  auto b2 = rows.item(order_b, {.sequence_no = 4, .unit_price = "8.00"});
  // Order C: total below the item sum.
  auto order_c = rows.order(account, {.session_id = stream, .buyer_id = anna, .total = "1.00"});
  auto c1 = rows.item(order_c, {.sequence_no = 5, .unit_price = "3.00"});
  // Order B's total less its items would leave 20.00 − 16.00 = 4.00 for shipping, but one item
  // travels elsewhere, so it must not count. Order C gives 1.00 − 3.00 = −2.00, which must count
  // as zero instead of lowering the sum.
  const auto here = shipment(anna, "TRACK-1"), elsewhere = shipment(anna);
  for (auto id : {jacket, scarf, b1, c1}) into_shipment(id, here);
  into_shipment(b2, elsewhere);
  // Buyer 999 does not exist. The call must still succeed, because the shipment decides who the
  // buyer is.
  auto v = ok("create_document", {{"kind", "invoice"}, {"shipmentId", here}, {"buyerId", 999}});
  // rows 25 + 5 + 8 + 3 = 41,00 €, shipping only order A's 4,90 €
  EXPECT_EQ(v["total"], "45.90");
  EXPECT_EQ(v["buyer_id"], anna);  // the shipment's buyer, not the given one
  EXPECT_EQ(v["shipment_id"], here);
  EXPECT_NE(pdf_text(v).find("TRACK-1"), std::string::npos);
}

TEST_F(DocsWorld, ServiceDateOrderNumbersAndRecipientFollowTheItems) {
  // Has neither a full name nor a street, so the address block has to manage with the user name,
  // the town and the country.
  auto other = rows.buyer(account, {.username = "wien_kunde", .city = "Wien", .country = "AT", .postal_code = "1010"});
  auto o1 = rows.order(account, {.session_id = stream, .buyer_id = other});
  auto o2 = rows.order(account, {.session_id = stream, .buyer_id = other});
  auto i1 = rows.item(o1, {.sequence_no = 1});
  auto i2 = rows.item(o2, {.sequence_no = 2});
  auto i3 = rows.item(o1, {.sequence_no = 3});
  // The two dates differ and the later one sits on the item with the lower sequence number; the
  // invoice below has to show 02.03.2025.
  rows.exec("UPDATE order_items SET sold_at = '2025-03-02 19:00:00' WHERE id = " + std::to_string(i1));
  rows.exec("UPDATE order_items SET sold_at = '2025-03-01 08:00:00' WHERE id = " + std::to_string(i2));
  (void)i3;
  auto v = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", other}});
  // The ids follow the items by sequence number, and only neighbouring repeats are merged. Items
  // 1, 2 and 3 belong to o1, o2 and o1, so three entries remain.
  EXPECT_EQ(v["order_ids"].size(), 3u);  // A, B, A stays A, B, A
  EXPECT_EQ(v["order_ids"][0], v["order_ids"][2]);
  // No sessionId was passed, so the document belongs to no session, even though its orders share
  // one.
  EXPECT_EQ(v["session_id"], nullptr);
  const std::string t = pdf_text(v);
  EXPECT_NE(t.find("wien_kunde"), std::string::npos);  // no full name: the user name is the name line
  EXPECT_NE(t.find("1010 Wien"), std::string::npos);
  // The line break is part of the search, so the country code has to start a line of its own.
  EXPECT_NE(t.find("\nAT"), std::string::npos) << t;

  auto inv = ok("create_document", {{"kind", "invoice"}, {"buyerId", other}});
  EXPECT_NE(pdf_text(inv).find("02.03.2025"), std::string::npos);
  // A, A, B collapses to A, B
  EXPECT_EQ(ok("create_document", {{"kind", "invoice"}, {"buyerId", anna}})["order_ids"].size(), 1u);
}

// Anything that is not a real date in the form YYYY-MM-DD must come back unchanged, so text that
// cannot be read as a date is still shown as it was stored.
TEST_F(DocsWorld, DisplayDateConvertsOnlyRealDates) {
  EXPECT_EQ(docs::display_date("2025-03-14"), "14.03.2025");
  // 2025-02-30 has the right form but is not in the calendar, 2025-3-14 lacks a zero, and the last
  // value carries a time after a valid date.
  for (const char* kept : {"2025-02-30", "14.03.2025", "2025-3-14", "", "2025-03-14 10:00:00"})
    EXPECT_EQ(docs::display_date(kept), kept);
}

// With a company set, the company becomes the name and the person moves to the first address line.
// An empty e-mail setting counts as none, and DE adds no country line.
TEST_F(DocsWorld, SellerBlockComesFromTheSenderSettings) {
  settings({{"sender_company", "Muster GmbH"}, {"sender_country", "DE"}, {"sender_email", ""}});
  {
    // The inner block ends the database guard before settings() sends its next command.
    auto g = app.db().lock();
    auto s = docs::seller_from(g.conn());
    EXPECT_EQ(s.name, "Muster GmbH");
    EXPECT_EQ(s.address_lines, (std::vector<std::string>{"Max Muster", "Hauptstr. 5", "12345 Berlin"}));
    EXPECT_FALSE(s.email);
  }
  // A country other than DE is added as the last address line.
  settings({{"sender_country", "AT"}});
  {
    auto g = app.db().lock();
    EXPECT_EQ(docs::seller_from(g.conn()).address_lines.back(), "AT");
  }
}

TEST_F(DocsWorld, IncompleteInputIsRefusedWithItsMessageAndNothingIsStored) {
  // One refused request, the settings changed just before it and the exact message expected.
  // Settings stay in force for later cases, so the order of the table matters: "Regular" is still
  // set when the last case runs, yet the delivery note is refused for its address and not for the
  // tax mode.
  struct Case {
    nlohmann::json args;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string message;
  };
  // Tax modes are compared exactly: "Regular" is refused here, while "regular" is accepted in the
  // credit note test further down.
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
  // The folder may be absent or present but empty; either way no PDF was left behind.
  EXPECT_FALSE(fs::exists(app.data_dir() / "belege") && !fs::is_empty(app.data_dir() / "belege"));
}

TEST_F(DocsWorld, CancelledOrdersAndOversizedAmountsNeverReachADocument) {
  // Same buyer and same stream as the seeded order, so payment_status is the only thing that can
  // keep it off the invoice.
  auto cancelled = rows.order(account, {.session_id = stream, .buyer_id = anna, .payment_status = "cancelled"});
  rows.item(cancelled, {.sequence_no = 9, .title = "Storniert", .unit_price = "99.00"});
  auto v = invoice();
  EXPECT_EQ(v["total"], "34.90");
  EXPECT_EQ(pdf_text(v).find("Storniert"), std::string::npos);

  auto other = rows.buyer(account, {.username = "gross", .full_name = "G"});
  auto o = rows.order(account, {.buyer_id = other});
  // The unit price alone fits in 64-bit cents (9 × 10^12), but multiplied by 10^9 pieces it gives
  // 9 × 10^21, far above the limit of about 9.2 × 10^18. The request must be refused rather than
  // wrap round to a wrong total.
  rows.item(o, {.sequence_no = 1, .quantity = 1000000000, .unit_price = "90000000000.00"});
  auto a = call("create_document", {{"kind", "invoice"}, {"buyerId", other}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Die Beträge der Positionen sind zu groß")) << a.value;
  // Only the first invoice of this test is stored.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 1);
}

TEST_F(DocsWorld, DeliveryNoteRefersToTheOpenInvoiceOfTheSameShipmentOrSession) {
  auto inv = invoice();
  // Shares buyer and session with the invoice, which is what links the two; the request itself
  // does not name the invoice.
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  // Delivery notes count from 1 under their own prefix, although an invoice already exists.
  EXPECT_EQ(note["number"], "LS-" + year + "-00001");
  EXPECT_EQ(note["total"], "30.00");  // delivery notes carry no shipping
  EXPECT_NE(pdf_text(note).find(inv["number"].get<std::string>()), std::string::npos);
  // another session scope: no related invoice
  auto none = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}});
  EXPECT_EQ(pdf_text(none).find("RE-"), std::string::npos);
}

// The file is named after the number, so two documents with the same number would share one PDF.
// The next number therefore has to respect documents of other kinds with that prefix.
TEST_F(DocsWorld, APrefixOnceUsedByAnotherKindNeitherCollidesNorReplacesItsFile) {
  auto inv = invoice();
  const auto before = fs::file_size(inv["path"].get<std::string>());
  // From here on delivery notes use the prefix under which the invoice above was numbered.
  settings({{"invoice_prefix", "RX"}, {"delivery_note_prefix", "RE"}});
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  // RE-…-00001 is taken by the invoice, so the delivery note continues with 00002 instead of
  // starting its own count at 1.
  EXPECT_EQ(note["number"], "RE-" + year + "-00002");
  // The same size, and no delivery note heading in the text, show that the invoice's file was not
  // overwritten.
  EXPECT_EQ(fs::file_size(inv["path"].get<std::string>()), before);
  EXPECT_EQ(pdf_text(inv).find("LIEFERSCHEIN"), std::string::npos);
}

TEST_F(DocsWorld, ListingIsNewestFirstWithFiltersAndLimit) {
  auto inv = invoice();
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  auto all = ok("list_documents", nlohmann::json::object());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], note["id"]);
  // A listed document was not made by this call, so created is false even for one issued a moment
  // ago.
  EXPECT_EQ(all[0]["created"], false);
  EXPECT_EQ(ok("list_documents", {{"limit", 1}}).size(), 1u);
  // No document was issued for this buyer id, so the filter must return an empty list and not an
  // error.
  EXPECT_EQ(ok("list_documents", {{"buyerId", anna + 1}}).size(), 0u);
  EXPECT_EQ(ok("list_documents", {{"sessionId", stream}}).size(), 2u);
  EXPECT_EQ(ok("list_documents", {{"shipmentId", 1}}).size(), 0u);
  // Keys are compared in the order they are iterated, so adding, renaming or moving a field of the
  // view fails here.
  std::vector<std::string> keys;
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id",           "kind",           "number",          "buyer_id",      "session_id",  "shipment_id",
                "order_ids",    "issued_on",      "total",           "currency",      "path",        "created_at",
                "created",      "buyer_username", "buyer_name",      "session_title", "file_exists", "reference_number",
                "cancelled_by", "note",           "cancelled_orders"}));
}

TEST_F(DocsWorld, AFailedStoreLeavesNeitherRowNorFile) {
  // Makes the database itself refuse the document row, which tests the failure on the storing
  // side.
  rows.exec("CREATE TRIGGER refuse BEFORE INSERT ON documents BEGIN SELECT RAISE(ABORT, 'voll'); END");
  auto a = call("create_document", {{"kind", "invoice"}, {"buyerId", anna}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Datenbankfehler: ")) << a.value;
  // is_empty throws if the folder is missing, so the folder must exist by now and hold no
  // half-finished PDF.
  EXPECT_TRUE(fs::is_empty(app.data_dir() / "belege"));
  rows.exec("DROP TRIGGER refuse");

  // The file cannot be moved into place (something else stands there): the row is taken back.
  fs::create_directories(app.data_dir() / "belege" / ("RE-" + year + "-00001.pdf") / "besetzt");
  // A file cannot replace a directory that has something in it, so the move fails after the rows
  // were written. The blocked name ends in 00001 because the refused attempt before it used up no
  // number.
  auto b = call("create_document", {{"kind", "invoice"}, {"buyerId", anna}});
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(b.value.get<std::string>().starts_with("Dateizugriff fehlgeschlagen: ")) << b.value;
  // Both the document and its item rows must go, otherwise a number would be listed that has no
  // file.
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(rows.count("SELECT count(*) FROM document_items"), 0);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.data_dir() / "belege")) ++entries;
  EXPECT_EQ(entries, 1u);  // only what stood there before
}

// ── credit notes ──

TEST_F(DocsWorld, CreditNoteCancelsTheInvoiceOnce) {
  auto inv = invoice();
  // The blanks around the note test the trimming; the reply and the PDF both carry the bare word.
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}, {"note", "  Rücksendung "}});
  EXPECT_EQ(credit["kind"], "credit_note");
  EXPECT_EQ(credit["number"], "GS-" + year + "-00001");
  // The invoice total with its sign turned round: items 30.00 and shipping 4.90 are both credited.
  EXPECT_EQ(credit["total"], "-34.90");
  EXPECT_EQ(credit["reference_number"], inv["number"]);
  EXPECT_EQ(credit["note"], "Rücksendung");
  EXPECT_EQ(credit["order_ids"], inv["order_ids"]);
  EXPECT_EQ(credit["session_id"], stream);
  EXPECT_EQ(rows.count("SELECT total_cents FROM documents WHERE kind = 'credit_note'"), -3490);
  auto listed = ok("list_documents", nlohmann::json::object());
  // The newest comes first, so the credit note is at index 0 and the invoice at index 1.
  EXPECT_EQ(listed[1]["cancelled_by"], credit["number"]);
  const std::string t = pdf_text(credit);
  // The total in the PDF uses the typographic minus, unlike the plain hyphen in the JSON. The line
  // amounts are searched without a sign and so match with or without one.
  for (const char* expected : {"GUTSCHRIFT", "Grund: Rücksendung", "25,00 €", "5,00 €", "4,90 €", "−34,90 €"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;

  // An invoice can be credited once only; the refusal names both numbers so the user can find the
  // existing credit note.
  auto second = call("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Rechnung " + inv["number"].get<std::string>() + " ist bereits durch " +
                              credit["number"].get<std::string>() + " storniert.");
  EXPECT_EQ(rows.count("SELECT count(*) FROM documents WHERE kind = 'credit_note'"), 1);
  // The cancelled invoice is not reused: asking again makes a new invoice.
  auto next = invoice();
  EXPECT_EQ(next["created"], true);
  // The cancelled invoice keeps its row and its number, so the count moves on to 00002.
  EXPECT_EQ(next["number"], "RE-" + year + "-00002");
}

// Only an invoice can be credited: a delivery note, another credit note and an unknown id are each
// refused with their own reason.
TEST_F(DocsWorld, CreditNoteRefusals) {
  auto inv = invoice();
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", anna}, {"sessionId", stream}});
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}});
  // Without a note the field is null and not an empty string.
  EXPECT_TRUE(credit["note"].is_null());
  struct Case {
    Json id;
    std::string message;
  };
  const Case cases[] = {{note["id"], "Nur Rechnungen können per Gutschrift storniert werden."},
                        {credit["id"], "Nur Rechnungen können per Gutschrift storniert werden."},
                        {4711, "Rechnung existiert nicht (mehr)."}};
  for (const auto& c : cases) {
    // The blank note is harmless; the message must still be about the id.
    auto a = call("create_credit_note", {{"invoiceId", c.id}, {"note", "   "}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.message) << c.id;
  }
}

TEST_F(DocsWorld, CreditNoteUsesTodaysItemsAndSettings) {
  auto inv = invoice();
  // price raised after invoicing: items now 3 × 12,50 + 5,00 = 42,50 € > 34,90 €
  rows.exec("UPDATE order_items SET quantity = 3 WHERE id = " + std::to_string(jacket));
  // The tax mode is read again when the credit note is made, so having had one at the time of the
  // invoice is not enough.
  settings({{"invoice_tax_mode", ""}});
  auto a = call("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_EQ(a.value, "Steuermodus fehlt: Einstellungen → Rechnung & Lieferschein.");
  settings({{"invoice_tax_mode", "regular"}});
  auto credit = ok("create_credit_note", {{"invoiceId", inv["id"]}, {"note", "Preisfehler"}});
  EXPECT_EQ(credit["total"], "-42.50");  // no shipping when the items exceed the invoice
  // The net amount is taken out of the gross total: 42.50 / 1.19 = 35.714…, rounded to 35.71.
  // Shipping would be 34.90 − 42.50 = −7.60 and therefore counts as zero.
  EXPECT_NE(pdf_text(credit).find("Nettobetrag −35,71 €"), std::string::npos) << pdf_text(credit);
}

TEST_F(DocsWorld, CreditNoteNeedsTheInvoicedItems) {
  auto inv = invoice();
  // These rows are the only link from the invoice to its items. With them gone the credit note
  // must be refused and not written with nothing on it.
  rows.exec("DELETE FROM document_items");
  auto a = call("create_credit_note", {{"invoiceId", inv["id"]}});
  EXPECT_EQ(a.value, "Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).");
}

}  // namespace
