// Documents made from what an earlier version stored: a database written the way the
// release before amounts and document contents were kept wrote it (schema 11), then
// opened by this version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/documents/documents.hpp"
#include "db/migrations.hpp"
#include "fakes/fake_ebay.hpp"
#include "fakes/pdf_probe.hpp"
#include "platforms/ebay/orders.hpp"
#include "printing/documents.hpp"
#include "support/pdf_text.hpp"
#include "support/test_support.hpp"
#include "sync/ingest.hpp"

using parvello::testing_support::ebay_order;
using parvello::testing_support::probe_pdf;
using parvello::testing_support::RecordingApp;
namespace fs = std::filesystem;
namespace pd = parvello::printing::documents;

namespace {

std::string squeeze(const std::string& s) { return parvello::testing_support::squeeze_blanks(s); }

// Puts a hand-written old database under a running app. The constructor swaps the app's file for
// one built with the first migrations, fills it through write_rows and document, and reopens it so
// that the upgrade runs; the tests then speak to it through commands and SQL. The members
// initialise in the order they are declared: app must stay before belege, which asks it for the
// data directory, and the orders must exist before the constructor body writes them.
struct PreviousRelease : ::testing::Test {
  RecordingApp app;
  fs::path belege = app.data_dir() / "belege";

  // Order A: 2 × 25,00 € with 20,00 € off the line, 4,90 € delivery (paid 34,90 €).
  nlohmann::json order_a = ebay_order(
      "A-1", "2026-12-15T18:10:00.000Z", "anna_b",
      {{.line_item_id = "LA", .title = "Sneaker", .price = "25.00", .quantity = 2, .discounted = "30.00"}}, "",
      {.delivery = "4.90"});
  // Order B: 20,00 € with 3,00 € off the order, 4,90 € delivery (paid 21,90 €), on an old delivery note.
  nlohmann::json order_b = ebay_order("B-1", "2026-12-15T18:20:00.000Z", "bert_k", {{"LB", "Mütze", "20.00", 1}}, "",
                                      {.delivery = "4.90", .order_discount = "3.00"});
  // Orders C and D: 10,00 € + 4,90 € each, invoiced by the earlier version under § 19.
  nlohmann::json order_c =
      ebay_order("C-1", "2026-12-15T19:00:00.000Z", "carla_m", {{"LC", "Tasse", "10.00", 1}}, "", {.delivery = "4.90"});
  nlohmann::json order_d =
      ebay_order("D-1", "2026-12-15T19:30:00.000Z", "dora_s", {{"LD", "Teller", "10.00", 1}}, "", {.delivery = "4.90"});

  // Checks here are EXPECT, because the ASSERT macros return from the enclosing function and a
  // constructor does not allow that. A failed migration is therefore recorded, but the inserts
  // after it still run.
  PreviousRelease() {
    app.drop_db();
    // The -wal and -shm companions go with the main file, since SQLite would otherwise find a
    // leftover journal beside the new database.
    for (const char* f : {"parvello.db", "parvello.db-wal", "parvello.db-shm"}) fs::remove(app.data_dir() / f);
    {
      SQLite::Database c((app.data_dir() / "parvello.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // The span holds the first eleven migrations, which leaves the file at schema 11 with the
      // later ones still to be applied by reopen_db.
      EXPECT_TRUE(parvello::db::migrate(c, parvello::db::migrations().subspan(0, 11)));
      write_rows(c);
    }
    // The inner block has closed its own connection by now. The settings are switched only after
    // this start, so the upgrade itself still sees kleinunternehmer, while every command a test
    // calls sees the regular rate of 19 %.
    app.reopen_db();
    // Since then the seller switched to the regular VAT rate.
    for (auto [k, v] : {std::pair{"invoice_tax_mode", "regular"}, {"invoice_tax_rate", "19"}})
      EXPECT_TRUE(app.call("set_setting", {{"key", k}, {"value", v}}).ok);
  }

  // SQLiteCpp throws when a statement fails, so a broken insert ends the fixture instead of
  // leaving half the rows behind unnoticed. Callers join values straight into the SQL text, which
  // works as long as these contain no single quote.
  static void exec(SQLite::Database& c, const std::string& sql) { c.exec(sql); }

  // Rows as that version stored them: eBay's total, no shipping or discounts of their
  // own, documents without content.
  void write_rows(SQLite::Database& c) {
    // Only the first element spells out std::pair; the type of the list is deduced from it and the
    // bare braces convert to that type. Whoever reorders the settings has to keep the named pair
    // first.
    for (auto [k, v] : {std::pair{"sender_name", "Max Muster"},
                        {"sender_street", "Hauptstr. 5"},
                        {"sender_postal_code", "12345"},
                        {"sender_city", "Berlin"},
                        {"invoice_tax_mode", "kleinunternehmer"}}) {
      SQLite::Statement q(c, "INSERT INTO settings (key, value) VALUES (?1, ?2)");
      q.bind(1, k);
      q.bind(2, v);
      q.exec();
    }
    // Account 1 holds the real sales and account 2 the demo sale. The removal test tells the two
    // apart by this account and its platform.
    exec(c,
         "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES "
         "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay'), (2, 'demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
    // The counters match the sequence numbers handed out below: items 1 to 4 in the first session
    // and one item in the demo session.
    exec(c,
         "INSERT INTO sessions (id, title, started_at, sequence_counter) VALUES "
         "(1, 'Verkäufe 15.12.2026', '2026-12-15 18:00:00', 4), (2, 'Demo-Stream', '2026-12-15 10:00:00', 1)");
    // One number serves as the id of the buyer, the order and the item, and as the item's sequence
    // number. The array order thus fixes A = 1, B = 2, C = 3 and D = 4, and the tests use these
    // numbers as buyerId and in their SQL.
    int id = 1;
    for (const auto* o : {&order_a, &order_b, &order_c, &order_d}) {
      const auto& j = *o;
      const std::string n = std::to_string(id);
      const auto line = j["lineItems"][0];
      exec(c, "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, country_code) "
              "VALUES (" + n + ", 1, '" + j["buyer"]["username"].get<std::string>() +
                  "', 'Käufer " + n + "', 'Weg " + n + "', '5432" + n + "', 'Köln', 'DE')");
      // ?1 is bound once and fills both the order id and the buyer id.
      SQLite::Statement q(c,
                          "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                          "payment_status, total_amount, raw_json) VALUES (?1, 1, 1, ?1, ?2, ?3, 'paid', ?4, ?5)");
      q.bind(1, id);
      q.bind(2, j["orderId"].get<std::string>());
      q.bind(3, "2026-12-15 18:" + std::to_string(10 + id) + ":00");
      // The total already has discounts taken off and delivery added, for example 34.90 for order
      // A, so it cannot be read as the price of the goods.
      q.bind(4, j["pricingSummary"]["total"]["value"].get<std::string>());
      // In these rows the full order text is the only place that still knows delivery and
      // discounts separately. Order B is invoiced without a new sync, so its 3,00 € and 4,90 €
      // have to come from here.
      q.bind(5, j.dump());
      q.exec();
      SQLite::Statement i(c,
                          "INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity, "
                          "unit_price, sold_at) VALUES (?1, ?1, ?1, ?2, ?3, ?4, ?5, ?6)");
      i.bind(1, id);
      i.bind(2, line["lineItemId"].get<std::string>());
      i.bind(3, line["title"].get<std::string>());
      i.bind(4, line["quantity"].get<int>());
      // This is the list price of one piece. Order A gets 25.00, not the 30.00 that its two pieces
      // cost together after the discount, and no column of this insert mentions that discount.
      i.bind(5, id == 1 ? "25.00" : id == 2 ? "20.00" : "10.00");
      i.bind(6, "2026-12-15 19:0" + std::to_string(id) + ":00");
      i.exec();
      ++id;
    }
    // A demo sale, invoiced and delivery-noted with numbers of the real range.
    exec(c, "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city) "
            "VALUES (9, 2, 'schuhfan_koeln', 'Anna Becker', 'Musterstraße 1', '50667', 'Köln')");
    // The demo sale uses 9 for buyer, order and item, clear of the ids from the loop; document()
    // recognises the demo buyer by it. Its raw_json is an empty object, so there are no amounts to
    // be read from it.
    exec(c, "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
            "total_amount, raw_json) VALUES (9, 2, 2, 9, 'DEMO-0001', '2026-12-15 10:10:00', 'paid', '87.50', '{}')");
    exec(c, "INSERT INTO order_items (id, order_id, sequence_no, external_id, title, unit_price, sold_at) "
            "VALUES (9, 9, 1, 'DEMO-ITEM-0001', 'Nike Air Max 90, Gr. 43', '87.50', '2026-12-15 10:10:00')");

    // The third argument from the left is the row id's kind of document, followed by number,
    // buyer, order, cents, item and whether a file is written. The row ids are what the tests pass
    // as invoiceId: 2 is order C with its file, 3 is order D without one, 4 is the demo invoice.
    // The highest numbers in the register are then RE-2026-00003 and LS-2026-00002, on which the
    // expected next numbers rest.
    document(c, 1, "delivery_note", "LS-2026-00001", 2, "B-1", "0", 2, false);
    document(c, 2, "invoice", "RE-2026-00001", 3, "C-1", "1490", 3, true);
    document(c, 3, "invoice", "RE-2026-00002", 4, "D-1", "1490", 4, false);  // its file lost
    document(c, 4, "invoice", "RE-2026-00003", 9, "DEMO-0001", "8750", 9, true);
    document(c, 5, "delivery_note", "LS-2026-00002", 9, "DEMO-0001", "0", 9, true);
  }

  // Writes the register row and its link to one item, and on request the PDF as well. The row has
  // no column for the tax treatment, so an invoice's treatment is recorded in its PDF alone.
  void document(SQLite::Database& c, int id, const std::string& kind, const std::string& number, int buyer,
                const std::string& order, const std::string& cents, int item, bool with_file) {
    const fs::path path = belege / (number + ".pdf");
    SQLite::Statement q(c,
                        "INSERT INTO documents (id, kind, number, buyer_id, session_id, order_ids, issued_on, "
                        "total_cents, path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2026-12-17', ?7, ?8)");
    q.bind(1, id);
    q.bind(2, kind);
    q.bind(3, number);
    q.bind(4, buyer);
    // Buyer 9 belongs to the demo session, all others to session 1.
    q.bind(5, buyer == 9 ? 2 : 1);
    // order_ids is stored as the text of a JSON array holding the platform's order number, such as
    // ["C-1"], not the row id.
    q.bind(6, nlohmann::json::array({order}).dump());
    q.bind(7, static_cast<std::int64_t>(std::stoll(cents)));
    q.bind(8, path.string());
    q.exec();
    exec(c, "INSERT INTO document_items (document_id, order_item_id) VALUES (" + std::to_string(id) + ", " +
                std::to_string(item) + ")");
    // The path has been stored by now, so leaving here gives a row that points to a file which
    // does not exist. Order D's lost invoice is made this way.
    if (!with_file) return;
    // Its tax line in the wording every version has written.
    pd::Document d;
    d.kind = kind == "invoice" ? pd::DocumentKind::Invoice : pd::DocumentKind::DeliveryNote;
    d.number = number;
    d.issue_date = "17.12.2026";
    d.service_date = "17.12.2026";
    d.seller.name = "Max Muster";
    d.seller.address_lines = {"Hauptstr. 5", "12345 Berlin"};
    d.recipient_lines = {"Käufer", "Weg 1", "54321 Köln"};
    d.buyer_username = "kunde";
    d.order_numbers = {order};
    // Takes the fixed delivery charge out of an invoice's total, so that line and shipping add up
    // to total_cents again: 1490 gives 1000 + 490, and the demo's 8750 gives 8260 + 490.
    const std::int64_t net = static_cast<std::int64_t>(std::stoll(cents)) - 490;
    d.lines.push_back({1, "Artikel", 1, net, net});
    d.shipping_cents = 490;
    // This sets the treatment that the upgrade later has to find again in the rendered file.
    if (d.kind == pd::DocumentKind::Invoice) d.tax_mode = pd::TaxMode{pd::TaxMode::Kleinunternehmer};
    fs::create_directories(belege);
    // ASSERT leaves only this function, not the fixture; write_rows carries on with the next
    // document.
    ASSERT_TRUE(pd::render_document(d, path));
  }

  RecordingApp::Answer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args); }
  // A failed command is recorded with its name and answer, but the value is still returned, so the
  // test goes on and later checks may fail as a consequence.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // Reads the file that the answer's path names, so the checks are made on the document as written
  // and not on the command's own figures.
  std::string pdf_text(const nlohmann::json& view) {
    return squeeze(probe_pdf(view["path"].get<std::string>()).text);
  }
  // Asks the register anew on each call, so the result reflects what the commands before it
  // changed.
  nlohmann::json listed(const std::string& number) {
    for (const auto& d : ok("list_documents", nlohmann::json::object()))
      if (d["number"] == number) return d;
    // An unknown number gives a JSON null. Reading a key from a const null throws in
    // nlohmann::json, which is why the removal test checks is_object() before it looks inside.
    return nullptr;
  }
  // The guard is held until the query has returned. Call this outside any block that already holds
  // the database lock.
  std::int64_t count(const std::string& sql) {
    auto g = app.db().lock();
    return parvello::db::scalar_i64(g.conn(), sql.c_str());
  }
  // Runs one order through the same parsing and ingest as a fetched page, hence the wrapping in an
  // "orders" array. The count of one updated order proves that it met the stored row.
  void resync(const nlohmann::json& order) {
    auto mapped = parvello::platforms::ebay::orders::parse_orders_json(
        nlohmann::json{{"orders", nlohmann::json::array({order})}});
    auto g = app.db().lock();
    auto stats = parvello::sync::ingest::ingest_orders(g.conn(), 1, false, mapped);
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(stats->updated_orders, 1);
  }
};

TEST_F(PreviousRelease, TheStartKeepsTheTaxTreatmentThatAnOlderInvoicesFileNames) {
  // Before anything is listed or credited: read from the file once, at the start.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE id = 2 AND issued_tax = 'kleinunternehmer'"), 1);
  // The setting was still kleinunternehmer when the app started. That this row stays NULL shows
  // that the upgrade does not fall back on the setting when it cannot read a file.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE id = 3 AND issued_tax IS NULL"), 1) << "its file is lost";
  EXPECT_EQ(count("SELECT count(*) FROM app_meta WHERE key = 'written_by'"), 1);
}

// The two cases reach their amounts by different ways: order A through a new sync, order B from
// what the old row already held.
TEST_F(PreviousRelease, ReSyncedAndDeliveryNotedOrdersAreInvoicedAsPaid) {
  // Fetched once more by the first sync after the upgrade (its 300 s overlap).
  resync(order_a);
  // 20.00 is the list price 2 × 25.00 less the discounted 30.00.
  EXPECT_EQ(count("SELECT count(*) FROM order_items WHERE id = 1 AND discount_amount = '20.00'"), 1)
      << "the update keeps the line's discount, not only the order's shipping";
  struct Case {
    int buyer;
    std::string total;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {1, "34.90", {"Rabatt −20,00 €", "Versandkosten 4,90 €", "Gesamtbetrag 34,90 €"}},
      // On a delivery note of the earlier version: mapped all the same.
      {2, "21.90", {"Rabatt −3,00 €", "Versandkosten 4,90 €", "Gesamtbetrag 21,90 €"}},
  };
  for (const auto& c : cases) {
    auto v = ok("create_document", {{"kind", "invoice"}, {"buyerId", c.buyer}, {"sessionId", 1}});
    EXPECT_EQ(v["total"], c.total) << c.buyer;
    const auto t = pdf_text(v);
    // The discount is printed with a true minus sign, not a hyphen, and the expected texts have to
    // use the same character. The totals in command answers, such as -14.90, use the plain hyphen.
    for (const auto& s : c.shown) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    // 1,90 € is what order B would show if shipping were worked out as total less goods, 21,90 −
    // 20,00. That would hide the 3,00 € discount inside the delivery charge.
    EXPECT_EQ(t.find("Versandkosten 1,90 €"), std::string::npos) << t;
  }
}

TEST_F(PreviousRelease, AnInvoiceThatWouldNotBillWhatTheBuyerPaidIsRefusedNamingTheOrder) {
  // eBay's sum in the stored order disagrees with its lines (a changed order, a stale row).
  {
    // The block ends the lock before create_document is called.
    auto g = app.db().lock();
    // Marking the amounts as mapped makes the row's own columns count instead of the stored order
    // text. The item row has no discount, so the invoice comes to 2 × 25,00 + 4,90 = 54,90 €,
    // against the 30,00 € set here.
    g.conn().exec("UPDATE orders SET amounts_mapped = 1, shipping_amount = '4.90', total_amount = '30.00' WHERE id = 1");
  }
  auto a = call("create_document", {{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 1}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "Bestellung A-1: Die Rechnung käme auf 54,90 €, bezahlt wurden laut eBay 30,00 € — die Rechnung wird so "
            "nicht erstellt. Bitte die Bestellung bei eBay prüfen und neu abgleichen.");
  // The refusal must come before anything is registered, so no invoice row may remain for this
  // buyer.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE kind = 'invoice' AND buyer_id = 1"), 0);
}

// Order C's invoice has its file, so no treatment has to be named. The fixture has since switched
// to 19 %, which makes a wrong use of the current settings visible in the text.
TEST_F(PreviousRelease, ACreditNoteReversesAnOlderInvoiceAtItsOwnTaxAndServiceDate) {
  auto credit = ok("create_credit_note", {{"invoiceId", 2}});
  EXPECT_EQ(credit["total"], "-14.90");
  const auto t = pdf_text(credit);
  EXPECT_NE(t.find("§ 19 UStG"), std::string::npos) << t;
  EXPECT_EQ(t.find("Umsatzsteuer 19 %"), std::string::npos) << "today's settings are not the invoice's\n" << t;
  // The old PDF gives 17.12.2026 as its service date, so the expected day can only come from the
  // stored sale.
  EXPECT_NE(t.find("Leistungsdatum 15.12.2026"), std::string::npos) << "the sale's day, not the issue date\n" << t;
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE id = 2 AND issued_tax = 'kleinunternehmer'"), 1);
}

// Follows order D through the whole way out: the invoice cannot simply be made again, crediting it
// needs a named treatment, and only the credit note clears the order for a new invoice. The steps
// build on each other and cannot be reordered.
TEST_F(PreviousRelease, AnOlderInvoiceWhoseFileIsLostIsCreditedAtTheTreatmentTheSellerNamesThenInvoicedAnew) {
  const auto lost = listed("RE-2026-00002");
  EXPECT_EQ(lost["file_exists"], false);
  EXPECT_EQ(lost["tax_choice_needed"], true);
  EXPECT_EQ(listed("RE-2026-00001")["tax_choice_needed"], false) << "its file tells";

  // Asked for again, the invoice says what to do without a backup.
  auto again = call("create_document", {{"kind", "invoice"}, {"buyerId", 4}, {"sessionId", 1}});
  ASSERT_FALSE(again.ok);
  EXPECT_NE(again.value.get<std::string>().find("Ohne Sicherung: die Rechnung unter „Belege“ per „Gutschrift“"),
            std::string::npos)
      << again.value;

  auto unnamed = call("create_credit_note", {{"invoiceId", 3}});
  ASSERT_FALSE(unnamed.ok);
  EXPECT_EQ(unnamed.value,
            "Wie RE-2026-00002 versteuert wurde, steht in keiner lesbaren Datei — bitte im Gutschrift-Dialog die "
            "Steuerbehandlung der Rechnung wählen.");
  // Checked before the successful credit below, to show that the refused attempt left no row
  // behind.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE kind = 'credit_note'"), 0);
  EXPECT_FALSE(call("create_credit_note", {{"invoiceId", 3}, {"issuedTax", "regular"}}).ok) << "a rate is needed";

  auto credit = ok("create_credit_note", {{"invoiceId", 3}, {"issuedTax", "kleinunternehmer"}});
  EXPECT_NE(pdf_text(credit).find("§ 19 UStG"), std::string::npos);
  // The new invoice takes the number after the demo's RE-2026-00003; the lost number is not used
  // again, and the credit note in between has not used up a number of the RE range. The total is
  // 10,00 + 4,90 €, so shipping is charged again once the first invoice is reversed.
  auto renewed = ok("create_document", {{"kind", "invoice"}, {"buyerId", 4}, {"sessionId", 1}});
  EXPECT_EQ(renewed["number"], "RE-2026-00004");
  EXPECT_EQ(renewed["total"], "14.90");
}

TEST_F(PreviousRelease, RemovingTestDataKeepsItsRealNumbersInTheRegisterAndShowsTheNumberThatIsIssued) {
  // A delivery note whose row an earlier removal deleted left its file behind.
  fs::create_directories(belege);
  { std::ofstream(belege / "LS-2026-00003.pdf") << "%PDF-1.4 earlier"; }
  ok("remove_demo_data", nlohmann::json::object());
  // The demo's order, account and session are really gone; only its documents outlive them, as the
  // next loop shows.
  EXPECT_EQ(count("SELECT count(*) FROM orders WHERE account_id = 2"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE platform = 'demo'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = 2"), 0);
  // These two numbers came from the same ranges as real documents. Dropping their rows would leave
  // gaps and let the numbers be issued a second time.
  for (const char* number : {"RE-2026-00003", "LS-2026-00002"}) {
    const auto kept = listed(number);
    ASSERT_TRUE(kept.is_object()) << number;
    EXPECT_EQ(kept["test_data"], true) << number;
    EXPECT_EQ(kept["buyer_username"], "schuhfan_koeln") << number;
  }
  EXPECT_EQ(listed("RE-2026-00001")["test_data"], false);

  auto settings = ok("get_document_settings", nlohmann::json::object());
  // The register alone would give LS-2026-00003, since its highest number is LS-2026-00002. The
  // file left on disk moves it one further.
  EXPECT_EQ(settings["next_delivery_note_number"], "LS-2026-00004") << "LS-2026-00003's file is still there";
  EXPECT_EQ(settings["next_invoice_number"], "RE-2026-00004");
  // Buyer 1 has no delivery note yet. The number shown in the settings and the one issued must
  // come out the same, or the seller would be told a wrong one.
  auto note = ok("create_document", {{"kind", "delivery_note"}, {"buyerId", 1}, {"sessionId", 1}});
  EXPECT_EQ(note["number"], settings["next_delivery_note_number"]);

  // The kept test invoice can still be reversed, at its own treatment.
  auto credit = ok("create_credit_note", {{"invoiceId", 4}});
  EXPECT_EQ(credit["total"], "-87.50");
  EXPECT_NE(pdf_text(credit).find("§ 19 UStG"), std::string::npos);
  // And the demo can be laid out again.
  EXPECT_TRUE(ok("seed_demo_data", nlohmann::json::object())["created"].get<bool>());
  // A second removal must spare the documents kept by the first one.
  ok("remove_demo_data", nlohmann::json::object());
  EXPECT_TRUE(listed("RE-2026-00003").is_object());
}

}  // namespace

namespace {

// A return to the previous release (schema 13, before invoice_charges) and back: that
// release opens this version's file without a word and invoices by its own rules,
// naming the orders whose shipping it charged only in the invoice's content.
struct ReturnFromThePreviousRelease : ::testing::Test {
  RecordingApp app;
  fs::path file = app.data_dir() / "parvello.db";

  static void exec(SQLite::Database& c, const std::string& sql) { c.exec(sql); }

  ReturnFromThePreviousRelease() {
    app.drop_db();
    for (const char* f : {"parvello.db", "parvello.db-wal", "parvello.db-shm"}) fs::remove(app.data_dir() / f);
    {
      // The previous release's own database: its migrations, its rows. Order A: two items
      // at 10,00 € and 4,90 € shipping (24,90 € paid), packed into two parcels.
      SQLite::Database c(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // The first thirteen migrations only; the step to this version's schema is left to the first
      // reopen_db.
      EXPECT_TRUE(parvello::db::migrate(c, parvello::db::migrations().subspan(0, 13)));
      // One call runs all the statements in order, so rows that others refer to come first: buyers
      // before orders, and shipments before the items packed into them. Each parcel gets one item,
      // which lets the two be invoiced separately.
      exec(c,
           "INSERT INTO settings (key, value) VALUES ('sender_name', 'Max Muster'), ('sender_street', 'Hauptstr. 5'), "
           "('sender_postal_code', '12345'), ('sender_city', 'Berlin'), ('invoice_tax_mode', 'kleinunternehmer');"
           "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES "
           "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token');"
           "INSERT INTO sessions (id, title, started_at, sequence_counter) VALUES "
           "(1, 'Verkäufe 15.12.2026', '2026-12-15 18:00:00', 2);"
           "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, country_code) "
           "VALUES (1, 1, 'anna_b', 'Anna B', 'Weg 1', '54321', 'Köln', 'DE');"
           "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
           "total_amount, shipping_amount, discount_amount, raw_json) VALUES "
           "(1, 1, 1, 1, 'A-1', '2026-12-15 18:10:00', 'paid', '24.90', '4.90', '0.00', '{}');"
           "INSERT INTO shipments (id, buyer_id, session_id, status, tracking_number, carrier) VALUES "
           "(1, 1, 1, 'purchased', 'TRK1', 'dhl'), (2, 1, 1, 'purchased', 'TRK2', 'dhl');"
           "INSERT INTO order_items (id, order_id, shipment_id, sequence_no, external_id, title, quantity, unit_price, "
           "sold_at) VALUES (1, 1, 1, 1, 'L-1', 'Tasse', 1, '10.00', '2026-12-15 18:10:00'), "
           "(2, 1, 2, 2, 'L-2', 'Teller', 1, '10.00', '2026-12-15 18:10:00');");
    }
    app.reopen_db();  // this version: migrated to its schema
    app.drop_db();
    {
      // The previous release again: the first parcel's invoice, charging A's shipping in its
      // content only. Its file as it wrote it.
      SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
      // Confirms that the file already carries this version's schema. The insert below therefore
      // meets the newer tables without filling them.
      EXPECT_EQ(parvello::db::scalar_i64(c, "PRAGMA user_version"), parvello::db::kSchemaVersion);
      const fs::path pdf = app.data_dir() / "belege" / "RE-2026-00001.pdf";
      pd::Document d;
      d.kind = pd::DocumentKind::Invoice;
      d.number = "RE-2026-00001";
      d.issue_date = d.service_date = "17.12.2026";
      d.seller.name = "Max Muster";
      d.seller.address_lines = {"Hauptstr. 5", "12345 Berlin"};
      d.recipient_lines = {"Anna B", "Weg 1", "54321 Köln"};
      d.buyer_username = "anna_b";
      d.order_numbers = {"A-1"};
      d.lines.push_back({1, "Tasse", 1, 1000, 1000});
      // The first parcel carries the whole delivery charge: 1000 + 490 = 1490 cents, the total
      // stored in the row.
      d.shipping_cents = 490;
      d.tax_mode = pd::TaxMode{pd::TaxMode::Kleinunternehmer};
      fs::create_directories(pdf.parent_path());
      EXPECT_TRUE(pd::render_document(d, pdf));
      SQLite::Statement q(c,
                          "INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, "
                          "issued_on, total_cents, currency, path, content) VALUES (1, 'invoice', 'RE-2026-00001', 1, "
                          "1, 1, '[\"A-1\"]', '2026-12-17', 1490, 'EUR', ?1, ?2)");
      q.bind(1, pdf.string());
      // charged_orders names order row 1, and together with shipping_cents it is the only record
      // that A's delivery has been billed. The next start has to read it from here.
      q.bind(2, std::string(R"({"kind":0,"number":"RE-2026-00001","issue_date":"17.12.2026",)"
                            R"("service_date":"17.12.2026","seller":{"name":"Max Muster","address_lines":)"
                            R"(["Hauptstr. 5","12345 Berlin"],"email":null,"phone":null,"tax_number":null,)"
                            R"("vat_id":null},"recipient_lines":["Anna B","Weg 1","54321 Köln"],)"
                            R"("buyer_username":"anna_b","order_numbers":["A-1"],"lines":[{"sequence_no":1,)"
                            R"("title":"Tasse","quantity":1,"unit_cents":1000,"total_cents":1000}],)"
                            R"("footer_lines":[],"reference_number":null,"tracking_number":"TRK1","note":null,)"
                            R"("shipping_cents":490,"tax_mode":"kleinunternehmer","tax_rate_percent":0.0,)"
                            R"("discounts":[],"test_mark":false,"charged_orders":[1]})"));
      q.exec();
      // Only the first item is linked, so the second parcel's item is still open for an invoice.
      exec(c, "INSERT INTO document_items (document_id, order_item_id) VALUES (1, 1)");
      // The empty table is the starting point of the test: a charge found later must have been
      // added by the reopening that follows.
      EXPECT_EQ(parvello::db::scalar_i64(c, "SELECT count(*) FROM invoice_charges"), 0);
    }
    app.reopen_db();  // and this version once more
  }
  std::int64_t count(const std::string& sql) {
    auto g = app.db().lock();
    return parvello::db::scalar_i64(g.conn(), sql.c_str());
  }
};

TEST_F(ReturnFromThePreviousRelease, TheNextInvoiceOfTheSameOrderDoesNotChargeShippingTwice) {
  EXPECT_EQ(count("SELECT count(*) FROM invoice_charges WHERE order_id = 1 AND document_id = 1"), 1)
      << "completed from the stored content at the start";
  // Shipment 2 holds only the second item at 10,00 €. Without the completed charge, the invoice
  // would add A's delivery again and come to 14,90 €.
  auto second = app.call("create_document", {{"kind", "invoice"}, {"shipmentId", 2}});
  ASSERT_TRUE(second.ok) << second.value.dump();
  EXPECT_EQ(second.value["total"], "10.00") << "the 4,90 € stand on RE-2026-00001 already";
  const auto t = squeeze(probe_pdf(second.value["path"].get<std::string>()).text);
  EXPECT_EQ(t.find("Versandkosten"), std::string::npos) << t;

  // Starting again finds nothing more to complete and changes nothing.
  app.reopen_db();
  // Counts all rows, not just order A's: neither the second invoice nor another start may add one.
  EXPECT_EQ(count("SELECT count(*) FROM invoice_charges"), 1);
}

}  // namespace
