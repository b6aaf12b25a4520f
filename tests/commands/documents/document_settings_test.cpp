/*
 * Checks how the document settings are read, normalised, refused and stored, and how the next
 * document number is derived from the documents already in the database. Tests either go through
 * the app commands, as the user interface would, or write rows and settings directly to set up
 * states that the save command refuses. SettingsWorld gives each test a fresh app, one buyer and a
 * complete valid record, which a test changes in one place before saving it. What was stored is
 * then read back through the commands or counted in the tables.
 */
#include <gtest/gtest.h>

#include "commands/documents/documents.hpp"
#include "support/sales_rows.hpp"
#include "support/test_support.hpp"
#include "util/local_time.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;
namespace docs = parvello::commands::documents;

namespace {

// The members build on one another in the order they are declared: rows needs the database of app,
// and buyer needs rows. The year is the local one, since the expected numbers contain it.
struct SettingsWorld : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};
  std::string year = parvello::text::local_time("%Y");
  std::int64_t buyer = rows.buyer(rows.account(), {.username = "anna"});

  // Holds all eleven fields, the computed next numbers included, because a record with one of them
  // missing is refused even though their values are ignored.
  nlohmann::json valid() {
    return {{"tax_mode", "regular"},
            {"tax_rate_percent", 19},
            {"tax_number", ""},
            {"vat_id", ""},
            {"footer", ""},
            {"invoice_prefix", "RE"},
            {"delivery_note_prefix", "LS"},
            {"credit_note_prefix", "GS"},
            {"next_invoice_number", ""},
            {"next_delivery_note_number", ""},
            {"next_credit_note_number", ""}};
  }
  RecordingApp::Answer save(const nlohmann::json& settings) {
    return app.call("save_document_settings", {{"settings", settings}});
  }
  // Writes past save_document_settings and its checks, so a test can store values such as
  // "../../x" that the command would refuse. The lock is released on return, before the test calls
  // the app again.
  void set(const std::string& key, const std::string& value) {
    auto g = app.db().lock();
    ASSERT_TRUE(docs::put_setting(g.conn(), key, value));
  }
  // Adds a document row with a number of the test's choosing and no file behind it. The values are
  // pasted into the SQL text, so they must not contain a quote.
  void stored_document(const std::string& kind, const std::string& number) {
    rows.exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES ('" +
              kind + "', '" + number + "', " + std::to_string(buyer) + ", '[]', '2025-01-01', 0, '/nirgends')");
  }
  // Asks for a number without storing anything, so repeated calls give the same answer until a row
  // is added. A failure is reported and turns into an empty string, which matches no expected
  // number.
  std::string next(docs::DocumentKind kind, const std::string& prefix, int y) {
    auto g = app.db().lock();
    auto n = docs::next_number(g.conn(), kind, prefix, y);
    EXPECT_TRUE(n.has_value());
    return n.value_or("");
  }
};

TEST_F(SettingsWorld, EmptyDatabaseReadsDefaultsAndFirstNumbers) {
  auto a = app.call("get_document_settings");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["tax_mode"], "");
  EXPECT_EQ(a.value["tax_rate_percent"], 19.0);
  EXPECT_EQ(a.value["invoice_prefix"], "RE");
  EXPECT_EQ(a.value["next_invoice_number"], "RE-" + year + "-00001");
  EXPECT_EQ(a.value["next_delivery_note_number"], "LS-" + year + "-00001");
  EXPECT_EQ(a.value["next_credit_note_number"], "GS-" + year + "-00001");
  // The keys are collected in iteration order and compared as a list, so a field that is added,
  // dropped or moved fails the test, not just a wrong value.
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"tax_mode", "tax_rate_percent", "tax_number", "vat_id", "footer",
                                      "invoice_prefix", "delivery_note_prefix", "credit_note_prefix",
                                      "next_invoice_number", "next_delivery_note_number", "next_credit_note_number"}));
}

TEST_F(SettingsWorld, NextNumberFollowsTheHighestOfThePrefixAndYear) {
  stored_document("invoice", "RE-2025-00007");
  stored_document("invoice", "RE-2025-00012");
  stored_document("invoice", "RE-2024-00099");
  // The highest number counts, not the number of rows or the first gap: 7 and 12 give 13. The 99
  // belongs to 2024 and plays no part.
  EXPECT_EQ(next(docs::DocumentKind::Invoice, "RE", 2025), "RE-2025-00013");
  EXPECT_EQ(next(docs::DocumentKind::Invoice, "RE", 2026), "RE-2026-00001");  // a new year starts at 1
  EXPECT_EQ(next(docs::DocumentKind::Invoice, "RX", 2025), "RX-2025-00001");
}

TEST_F(SettingsWorld, NumbersNeverCollideAcrossKindsOrPastFiveDigits) {
  // A prefix the invoices used before is now the delivery notes' prefix.
  stored_document("invoice", "RE-2025-00003");
  // The only row with this prefix is an invoice, yet the delivery note gets 4. The search goes by
  // prefix and year across kinds, which keeps numbers and file names unique.
  EXPECT_EQ(next(docs::DocumentKind::DeliveryNote, "RE", 2025), "RE-2025-00004");
  stored_document("invoice", "RE-2025-99999");
  EXPECT_EQ(next(docs::DocumentKind::Invoice, "RE", 2025), "RE-2025-100000");
  stored_document("invoice", "RE-2025-100000");
  // Running numbers have to be compared as numbers. As text "100000" sorts before "99999", and the
  // answer would be the taken 100000 again.
  EXPECT_EQ(next(docs::DocumentKind::Invoice, "RE", 2025), "RE-2025-100001");
  // A running number that cannot be read starts at 1, but never at a taken one.
  stored_document("credit_note", "GS-2025-00001");
  stored_document("credit_note", "GS-2025-x");
  EXPECT_EQ(next(docs::DocumentKind::CreditNote, "GS", 2025), "GS-2025-00002");
}

TEST_F(SettingsWorld, StoredValuesReadWithTheirFallbacks) {
  struct Case {
    const char* key;
    const char* stored;
    const char* field;
    Json expected;
  };
  // Each case overwrites the stored value of its key, and only the field named in the case is
  // compared, so values left by earlier cases do not matter.
  const Case cases[] = {
      {"invoice_tax_rate", "abc", "tax_rate_percent", 19.0},
      {"invoice_tax_rate", "7.5", "tax_rate_percent", 7.5},
      {"invoice_tax_rate", "+16", "tax_rate_percent", 16.0},
      {"invoice_tax_rate", " 7", "tax_rate_percent", 19.0},  // read exactly as stored
      {"invoice_tax_rate", "-100", "tax_rate_percent", 19.0},  // would divide by zero
      {"invoice_tax_rate", "nan", "tax_rate_percent", 19.0},
      {"invoice_tax_rate", "250", "tax_rate_percent", 19.0},
      {"invoice_prefix", "   ", "invoice_prefix", "RE"},
      {"invoice_prefix", "../../x", "invoice_prefix", "RE"},  // would leave "belege"
      {"invoice_prefix", "R%", "invoice_prefix", "RE"},       // would widen the number search
      {"invoice_prefix", " ab1 ", "invoice_prefix", "AB1"},
      {"invoice_tax_mode", " regular", "tax_mode", " regular"},  // as stored
  };
  for (const auto& c : cases) {
    set(c.key, c.stored);
    auto a = app.call("get_document_settings");
    EXPECT_EQ(a.value[c.field], c.expected) << c.key << "=" << c.stored;
  }
}

TEST_F(SettingsWorld, SavingNormalisesAndReturnsWhatIsStored) {
  auto in = valid();
  in["invoice_prefix"] = " re ";
  // Upper case turns this one letter into "SS", so the length and character checks have to apply
  // to the converted prefix.
  in["credit_note_prefix"] = "ß";
  in["tax_rate_percent"] = 7.5;
  in["footer"] = "  Bank: Musterbank\nIBAN DE00 0000  \n";
  in["next_invoice_number"] = "XX-1";  // computed fields are ignored on input
  in["unknown_key"] = true;
  auto a = save(in);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["invoice_prefix"], "RE");
  EXPECT_EQ(a.value["credit_note_prefix"], "SS");
  EXPECT_EQ(a.value["next_invoice_number"], "RE-" + year + "-00001");
  EXPECT_EQ(a.value["footer"], "Bank: Musterbank\nIBAN DE00 0000");
  // The rate is stored as short text, "7.5" here and "19" further down, without trailing zeros or
  // a decimal point that is not needed.
  EXPECT_EQ(app.call("get_setting", {{"key", "invoice_tax_rate"}}).value, "7.5");
  in["tax_rate_percent"] = 19;
  save(in);
  EXPECT_EQ(app.call("get_setting", {{"key", "invoice_tax_rate"}}).value, "19");
}

TEST_F(SettingsWorld, InvalidSettingsAreRefusedAndNothingIsStored) {
  struct Case {
    const char* key;
    Json value;
    const char* message;
  };
  // Each case spoils one field of a valid record, so the message can come from that field alone.
  // In the last one "re" becomes "RE" and then equals the invoice prefix, which shows that
  // prefixes are compared after conversion.
  const Case cases[] = {
      {"tax_mode", "Regular", "Unbekannter Steuermodus."},
      {"tax_mode", " regular", "Unbekannter Steuermodus."},
      {"tax_rate_percent", -0.5, "Der Steuersatz muss zwischen 0 und 100 % liegen."},
      {"tax_rate_percent", 100.01, "Der Steuersatz muss zwischen 0 und 100 % liegen."},
      {"invoice_prefix", "R-E", "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"invoice_prefix", "RECHNUNG", "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"invoice_prefix", "", "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"delivery_note_prefix", "LÄ", "Lieferschein-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"credit_note_prefix", "G_S", "Gutschrift-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"delivery_note_prefix", "re", "Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe."},
  };
  for (const auto& c : cases) {
    auto in = valid();
    in[c.key] = c.value;
    auto a = save(in);
    EXPECT_FALSE(a.ok) << c.key;
    EXPECT_EQ(a.value, c.message) << c.key;
  }
  // Has to stand before the loop below, whose saves succeed and fill the table. Zero rows also
  // shows that a refused record is not stored in part.
  EXPECT_EQ(rows.count("SELECT count(*) FROM settings"), 0);
  // Both ends of the range are allowed, and so is an empty tax mode, which means that none has
  // been chosen yet.
  for (double rate : {0.0, 100.0}) {
    auto in = valid();
    in["tax_rate_percent"] = rate;
    in["tax_mode"] = "";
    EXPECT_TRUE(save(in).ok) << rate;
  }
  auto missing = valid();
  missing.erase("next_credit_note_number");
  EXPECT_FALSE(save(missing).ok);
}

}  // namespace

TEST_F(SettingsWorld, SettingsMayArriveAsAnArrayOfTheElevenValues) {
  // The values are matched by position, in the field order of valid(): the 7 is the tax rate, and
  // the last three are the computed numbers.
  nlohmann::json as_array = {"regular", 7, "12/345/67890", "", "", "RE", "LS", "GS", "", "", ""};
  auto a = save(as_array);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["tax_number"], "12/345/67890");
  EXPECT_EQ(app.call("get_setting", {{"key", "invoice_tax_rate"}}).value, "7");

  as_array.erase(as_array.size() - 1);
  EXPECT_FALSE(save(as_array).ok) << "ten values are not the record";
}
