#include <gtest/gtest.h>

#include "support/sales_rows.hpp"
#include "support/test_support.hpp"

using parvello::testing_support::RecordingApp;
using parvello::testing_support::SalesRows;

namespace {

struct DemoData : ::testing::Test {
  RecordingApp app;
  SalesRows rows{app.db()};

  Json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = app.call(name, args);
    EXPECT_TRUE(a.handled && a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  std::int64_t demo_session() { return rows.count("SELECT id FROM sessions WHERE title = 'Demo-Stream'"); }
  std::string snapshot() {
    std::string out;
    for (const char* t : {"accounts", "sessions", "buyers", "orders", "order_items", "shipments", "print_jobs",
                          "documents", "document_items"})
      out += std::string(t) + "=" + std::to_string(rows.count(std::string("SELECT COUNT(*) FROM ") + t)) + " ";
    return out;
  }
};

TEST_F(DemoData, SeedWritesTheDemoStreamOnce) {
  auto first = call("seed_demo_data");
  EXPECT_EQ(first.dump(), R"({"created":true,"message":"Testdaten angelegt: 1 Session, 4 Käufer, 12 Verkäufe."})");

  auto sessions = call("list_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["title"], "Demo-Stream");
  EXPECT_EQ(sessions[0]["order_count"], 12);
  EXPECT_EQ(sessions[0]["item_count"], 12);
  EXPECT_EQ(sessions[0]["buyer_count"], 4);
  EXPECT_EQ(sessions[0]["revenue"], "945.00");
  EXPECT_TRUE(sessions[0]["ended_at"].is_null());
  EXPECT_EQ(rows.count("SELECT sequence_counter FROM sessions"), 12);

  // Buyers in insertion order: five, three, two and two orders.
  auto groups = call("list_customer_groups", {{"sessionId", demo_session()}});
  std::map<std::string, std::int64_t> orders_by_city;
  for (const auto& g : groups) orders_by_city[g["city"].get<std::string>()] = g["order_count"].get<std::int64_t>();
  EXPECT_EQ(orders_by_city, (std::map<std::string, std::int64_t>{{"Köln", 5}, {"München", 3}, {"Hamburg", 2}, {"Leipzig", 2}}));

  // Sale k carries number k, ids DEMO-000k, and sales are eight minutes apart, oldest first.
  auto orders = call("list_orders", {{"sessionId", demo_session()}});
  ASSERT_EQ(orders.size(), 12u);
  EXPECT_EQ(orders[11]["external_id"], "DEMO-0001");
  EXPECT_EQ(orders[11]["items"][0]["sequence_no"], 1);
  EXPECT_EQ(orders[11]["items"][0]["unit_price"], "87.50");
  EXPECT_EQ(orders[0]["external_id"], "DEMO-0012");
  EXPECT_EQ(orders[0]["items"][0]["sold_format"], "AUCTION");
  EXPECT_EQ(rows.count("SELECT CAST(ROUND((julianday(MAX(created_at_remote)) - julianday(MIN(created_at_remote))) "
                       "* 1440) AS INTEGER) FROM orders"),
            88);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM order_items WHERE external_id = 'DEMO-ITEM-0003' AND sequence_no = 3"), 1);

  const auto before = snapshot();
  auto second = call("seed_demo_data");
  EXPECT_EQ(second.dump(), R"({"created":false,"message":"Testdaten sind bereits angelegt."})");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DemoData, SeedAfterTheGeneratorMadeTheDemoAccountWritesNothing) {
  rows.exec("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
            "VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')");
  auto r = call("seed_demo_data");
  EXPECT_EQ(r["created"], false);
  EXPECT_EQ(r["message"], "Testdaten sind bereits angelegt.");
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(DemoData, RemovalAfterAFinishedDemoBuyerLeavesRealDataUntouched) {
  // Real data: an eBay account with a session, a buyer, an order, a shipment, a label job and
  // a session without orders that was never demo data.
  const auto real = rows.account();
  const auto real_session = rows.session("Verkäufe 01.03.2026");
  const auto real_buyer = rows.buyer(real, {.username = "echt"});
  const auto real_order = rows.order(real, {.session_id = real_session, .buyer_id = real_buyer, .total = "5.00"});
  const auto real_item = rows.item(real_order, {.sequence_no = 1});
  rows.exec("INSERT INTO shipments (buyer_id, session_id) VALUES (" + std::to_string(real_buyer) + ", " +
            std::to_string(real_session) + ")");
  rows.exec("INSERT INTO print_jobs (kind, ref_id) VALUES ('shipping_label', last_insert_rowid())");
  rows.exec("INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', " + std::to_string(real_item) + ")");
  rows.session("Leere Session");

  call("seed_demo_data");
  const auto demo = demo_session();
  // A real sale ingested into the open demo session keeps that session alive.
  const auto late_order = rows.order(real, {.session_id = demo, .buyer_id = real_buyer, .total = "7.00"});
  rows.item(late_order, {.sequence_no = 13});

  // The first demo buyer is finished: a shipment with a bought label, its items packed into it,
  // a delivery note over them, and item-label jobs for the demo items.
  rows.exec("INSERT INTO shipments (buyer_id, session_id, status, label_path) SELECT b.id, " + std::to_string(demo) +
            ", 'purchased', '/tmp/x.pdf' FROM buyers b WHERE b.external_id = 'schuhfan_koeln'");
  rows.exec("UPDATE order_items SET shipment_id = (SELECT MAX(id) FROM shipments), packed_at = datetime('now') "
            "WHERE external_id LIKE 'DEMO-ITEM-%' AND order_id IN (SELECT o.id FROM orders o JOIN buyers b ON "
            "b.id = o.buyer_id WHERE b.external_id = 'schuhfan_koeln')");
  rows.exec("INSERT INTO print_jobs (kind, ref_id) SELECT 'shipping_label', MAX(id) FROM shipments");
  rows.exec("INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, "
            "total_cents, path) SELECT 'delivery_note', 'LS-2026-0001', buyer_id, session_id, id, '[]', "
            "'2026-03-01', 0, '/tmp/ls.pdf' FROM shipments WHERE id = (SELECT MAX(id) FROM shipments)");
  rows.exec("INSERT INTO document_items (document_id, order_item_id) SELECT (SELECT MAX(id) FROM documents), id "
            "FROM order_items WHERE shipment_id = (SELECT MAX(id) FROM shipments)");
  rows.exec("INSERT INTO print_jobs (kind, ref_id) SELECT 'item_label', id FROM order_items WHERE external_id LIKE "
            "'DEMO-ITEM-%'");
  rows.exec("INSERT INTO print_jobs (kind, ref_id) SELECT 'delivery_note', MAX(id) FROM documents");
  // A mock-server account's data goes as well.
  const auto mock = rows.account("ebay", "Mock-Server");
  const auto mock_buyer = rows.buyer(mock, {.username = "mock"});
  rows.item(rows.order(mock, {.session_id = std::nullopt, .buyer_id = mock_buyer}), {});

  auto r = call("remove_demo_data");
  EXPECT_EQ(r.dump(), R"({"created":false,"message":"Testdaten entfernt (Demo und Mock-Server)."})");

  // The delivery note's number is of the real range: it stays in the register, its buyer
  // in the inactive archive account, without its items.
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM accounts WHERE active = 1"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM accounts WHERE platform = 'archiv' AND active = 0"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM buyers b JOIN accounts a ON a.id = b.account_id WHERE a.platform != 'archiv'"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM orders"), 2);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM order_items"), 2);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM shipments"), 1);
  // Its session lives on with the real sale in it.
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM documents WHERE number = 'LS-2026-0001' AND shipment_id IS NULL "
                       "AND session_id = " + std::to_string(demo)), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM documents"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM document_items"), 0);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM print_jobs WHERE kind = 'shipping_label'"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM print_jobs WHERE kind = 'item_label'"), 1);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM print_jobs WHERE kind = 'delivery_note'"), 1);  // not touched
  // Both sessions with a remaining order stay; the empty one is gone.
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(rows.count("SELECT COUNT(*) FROM sessions WHERE id = " + std::to_string(demo)), 1);

  auto again = call("remove_demo_data");
  EXPECT_EQ(again["message"], "Testdaten entfernt (Demo und Mock-Server).");
}

TEST_F(DemoData, AFailedRemovalRemovesNothing) {
  call("seed_demo_data");
  // A real document that points at a demo item makes the delete of the demo orders fail.
  const auto real = rows.account();
  const auto real_buyer = rows.buyer(real, {.username = "echt"});
  rows.exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES "
            "('invoice', 'RE-1', " + std::to_string(real_buyer) + ", '[]', '2026-03-01', 0, '/tmp/re.pdf')");
  rows.exec("INSERT INTO document_items (document_id, order_item_id) SELECT MAX(d.id), MIN(i.id) FROM documents d, "
            "order_items i");
  const auto before = snapshot();
  auto a = app.call("remove_demo_data");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("Datenbankfehler"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
