/*
 * Drives the opening of the database with files that are missing, old, newer, damaged or half
 * upgraded. An old file is made by running just the first migrations, filled through plain SQLite
 * connections that skip the upgrade, and then handed to db::open; the rows are read back to see
 * what the later migrations did. The version number stored in the file decides which of them still
 * run. Connections that prepare a file are closed before it is opened again. The remaining tests
 * cover the schema's references and the one-time correction of stored item prices.
 */
#include "db/migrations.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/endpoints.hpp"
#include "db/db.hpp"
#include "support/test_support.hpp"
#include "util/text.hpp"

using namespace parvello;
using testing_support::TempDir;

namespace {

std::int64_t version(SQLite::Database& c) { return db::scalar_i64(c, "PRAGMA user_version"); }

bool has_column(SQLite::Database& c, const std::string& table, const std::string& column) {
  SQLite::Statement q(c, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
  q.bind(1, table);
  q.bind(2, column);
  q.executeStep();
  return q.getColumn(0).getInt() == 1;
}

// A file brought to the given version by the first migrations only.
void make_file_at(const std::filesystem::path& file, int v) {
  // A plain connection, since db::open would run every migration at once.
  SQLite::Database c(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  auto all = db::migrations();
  // Version n is reached by the first n entries: for v = 4 these are the indexes 0 to 3. A failed
  // assertion here leaves this helper only; the calling test goes on.
  ASSERT_TRUE(db::migrate(c, all.subspan(0, static_cast<std::size_t>(v))));
  ASSERT_EQ(version(c), v);
}

}  // namespace

TEST(DbOpen, NewFolderGetsFileAndAllMigrations) {
  TempDir dir;
  // Two folder levels are missing, so opening has to create the parents too.
  auto file = dir.path() / "nested" / "deeper" / "parvello.db";
  auto conn = db::open(file);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(version(**conn), db::kSchemaVersion);
  // Foreign keys, busy timeout and synchronous belong to the connection and are not stored in the
  // file. They must be read on the connection that db::open returned; a second one would show its
  // own defaults.
  EXPECT_EQ(db::scalar_i64(**conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db::scalar_i64(**conn, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(db::scalar_i64(**conn, "PRAGMA synchronous"), 2);  // FULL, whatever SQLite was built with
  SQLite::Statement q(**conn, "PRAGMA journal_mode");
  q.executeStep();
  EXPECT_EQ(q.getColumn(0).getString(), "wal");
  for (const char* t : {"accounts", "sessions", "buyers", "orders", "shipments", "order_items", "print_jobs",
                        "package_sizes", "settings", "pickups", "documents", "document_items", "push_events"})
    EXPECT_TRUE((*conn)->tableExists(t)) << t;
  EXPECT_TRUE(has_column(**conn, "shipments", "pickup_id"));
  EXPECT_TRUE(has_column(**conn, "documents", "reference_id"));
  EXPECT_TRUE(has_column(**conn, "order_items", "deferred_at"));
}

TEST(DbOpen, FileAtVersionFourRunsOnlyTheLaterMigrations) {
  TempDir dir;
  auto file = dir.path() / "parvello.db";
  make_file_at(file, 4);
  {
    // A marker row that migrations 1 to 4 would not survive if they ran again.
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    c.exec("INSERT INTO settings (key, value) VALUES ('marker', 'kept')");
    // Proves that the file really lacks a later migration's table, so finding it after the upgrade
    // means something.
    EXPECT_FALSE(c.tableExists("pickups"));
  }
  auto conn = db::open(file);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(version(**conn), db::kSchemaVersion);
  EXPECT_TRUE((*conn)->tableExists("pickups"));
  EXPECT_EQ(db::scalar_i64(**conn, "SELECT COUNT(*) FROM settings WHERE key = 'marker'"), 1);
}

TEST(DbOpen, ShipmentsAnnouncedBeforeTheLabelReferencesKeepTheirFirstOne) {
  TempDir dir;
  auto file = dir.path() / "parvello.db";
  // Version 9 is the state before shipments had the columns label_reference and label_attempts,
  // which the query below reads.
  make_file_at(file, 9);
  {
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    // Three histories of a label: shipment 1 was bought and has a provider id, shipment 2 failed
    // with an error and has none, shipment 3 was never tried. The migration has to tell them apart
    // by these columns alone.
    c.exec(
        "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', "
        "'V', 'x');"
        "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'k');"
        "INSERT INTO shipments (id, buyer_id, status, provider_shipment_id) VALUES (1, 1, 'cancelled', 'sc-1');"
        "INSERT INTO shipments (id, buyer_id, status, label_error) VALUES (2, 1, 'draft', 'Sendcloud antwortet nicht');"
        "INSERT INTO shipments (id, buyer_id, status) VALUES (3, 1, 'draft');");
  }
  auto conn = db::open(file);
  ASSERT_TRUE(conn) << conn.error().text();
  // Joins both columns into one text, with "-" standing for a missing reference: "- 1" means no
  // reference but one attempt counted.
  auto row = [&](int id) {
    SQLite::Statement q(**conn, "SELECT coalesce(label_reference, '-'), label_attempts FROM shipments WHERE id = ?1");
    q.bind(1, id);
    q.executeStep();
    return q.getColumn(0).getString() + " " + q.getColumn(1).getString();
  };
  EXPECT_EQ(row(1), "- 1") << "LS-1 is spent: the next purchase gets LS-1-2";
  EXPECT_EQ(row(2), "LS-2 1") << "its failed purchase may have gone through: asked again under LS-2";
  EXPECT_EQ(row(3), "- 0");
}

// A newer program's file is refused before anything is written: an older program's
// syncs, documents and print jobs would damage what it does not know.
TEST(DbOpen, AFileOfANewerVersionIsRefusedNamingBothVersionsAndLeftUntouched) {
  TempDir dir;
  auto file = dir.path() / "parvello.db";
  {
    auto conn = db::open(file);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(db::scalar_i64(**conn, "SELECT count(*) FROM app_meta WHERE key = 'written_by'"), 1)
        << "a file this version migrated names it";
    (*conn)->exec("UPDATE app_meta SET value = '0.2.0' WHERE key = 'written_by'");
    (*conn)->exec("INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', 1)");
    (*conn)->exec(text::cat("PRAGMA user_version = ", db::kSchemaVersion + 1));
  }
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Read after the preparing connection has closed and its write-ahead log has been merged into
  // the file. A later write by the refused opening would therefore show up as a difference.
  const std::string before = bytes();
  auto conn = db::open(file);
  ASSERT_FALSE(conn);
  // The program's number in the message comes from the row in app_meta and the database version
  // from user_version, so both values planted above have to appear.
  EXPECT_EQ(conn.error().text(),
            text::cat("Diese Datenbank stammt von einer neueren Parvello-Version (Parvello 0.2.0, Datenbankversion ",
                      db::kSchemaVersion + 1, ") — diese Version ", config::kVersion,
                      " kennt nur Datenbankversionen bis ", db::kSchemaVersion,
                      ". Bitte die neuere Parvello-Version wieder installieren; die Datei bleibt unverändert."));
  EXPECT_EQ(bytes(), before);
  {
    SQLite::Database c(file.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db::scalar_i64(c, "SELECT count(*) FROM print_jobs"), 1) << "nothing of the file was changed";
  }

  // One that never recorded its program still says which schema it has.
  {
    // Without the row in app_meta there is no program to name, so the parenthesis holds the
    // database version alone.
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    c.exec("DELETE FROM app_meta");
    c.exec("PRAGMA user_version = 99");
  }
  auto again = db::open(file);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("(Datenbankversion 99)"), std::string::npos) << again.error().text();
}

TEST(DbOpen, FailingMigrationLeavesTheVersionUnchanged) {
  TempDir dir;
  auto file = dir.path() / "parvello.db";
  // Works on a copy so that the program's own list stays intact for the second opening below.
  std::vector<db::Migration> list(db::migrations().begin(), db::migrations().end());
  // Index 1 is the migration to version 2. Its first statement is valid and its second is not, so
  // the added column must vanish again with the rollback. Migration 1 has been committed by then,
  // which leaves the file at version 1.
  list[1].script = "ALTER TABLE print_jobs ADD COLUMN next_attempt_at TEXT;\nTHIS IS NOT SQL;";
  {
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    auto r = db::migrate(c, list);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("Datenbankfehler: ")) << r.error().text();
    EXPECT_EQ(version(c), 1);
    EXPECT_FALSE(has_column(c, "print_jobs", "next_attempt_at")) << "the half-run migration is rolled back";
  }
  // The next start retries from version 1 and succeeds.
  auto conn = db::open(file);
  ASSERT_TRUE(conn);
  EXPECT_EQ(version(**conn), db::kSchemaVersion);
}

TEST(DbOpen, CorruptFileIsADatabaseError) {
  TempDir dir;
  auto file = dir.path() / "parvello.db";
  // 8192 times 'x' is no SQLite header. The file exists and can be read, so the failure comes from
  // SQLite and counts as a database error.
  std::ofstream(file) << std::string(8192, 'x');
  auto conn = db::open(file);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), error::AppError::Kind::Database);
  EXPECT_TRUE(conn.error().text().starts_with("Datenbankfehler: "));
}

TEST(DbOpen, FolderThatCannotBeCreatedIsAFileError) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  // The parent of the database path is a regular file, so creating the folder fails before SQLite
  // is involved. That is why the kind is Io and not Database.
  auto conn = db::open(dir.path() / "blocker" / "parvello.db");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), error::AppError::Kind::Io);
}

TEST(DbMigrations, NinthRewritesOnlyTheEarlierDefaultRelayAddress) {
  const std::string legacy(config::kLegacyRelayUrl);
  const std::string current(config::kDefaultRelayUrl);
  // One trailing slash is accepted as the same address, two are not: the match is exact and not by
  // prefix. A user's own relay and an empty value stay as they were stored.
  struct Case {
    std::string stored, expected;
  } cases[] = {
      {legacy, current},
      {legacy + "/", current},
      {legacy + "//", legacy + "//"},
      {"https://mein-relay.example", "https://mein-relay.example"},
      {"", ""},
  };
  // Every case needs its own file, because the migration runs once per file.
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "parvello.db";
    // Stops just before the ninth migration, so the value inserted next is what that migration
    // finds.
    make_file_at(file, 8);
    {
      SQLite::Database conn(file.string(), SQLite::OPEN_READWRITE);
      SQLite::Statement q(conn, "INSERT INTO settings (key, value) VALUES ('relay_url', ?1)");
      q.bind(1, c.stored);
      q.exec();
    }
    auto conn = db::open(file);
    ASSERT_TRUE(conn);
    SQLite::Statement q(**conn, "SELECT value FROM settings WHERE key = 'relay_url'");
    // The row has to exist even for the empty value: an upgrade that deleted it would fail here.
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), c.expected) << "stored: " << c.stored;
  }
}

TEST(DbSchema, CascadesAndReferencesHoldOnTheAppConnection) {
  TempDir dir;
  auto conn = db::open(dir.path() / "parvello.db");
  ASSERT_TRUE(conn);
  auto& c = **conn;
  // Parents are inserted before their children because this connection enforces foreign keys. The
  // print job points to item 999, which doesn't exist, and is accepted all the same: ref_id is not
  // a checked reference.
  c.exec(
      "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'demo', 'EBAY_DE', "
      "'Demo-Konto', 'demo');"
      "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'käufer');"
      "INSERT INTO orders (id, account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) "
      "VALUES (1, 1, 1, 'O-1', '2026-01-01 10:00:00', 'paid', '{}');"
      "INSERT INTO order_items (id, order_id, external_id, title) VALUES (1, 1, 'L-1', 'Vase');"
      "INSERT INTO documents (id, kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES "
      "(1, 'invoice', 'RE-2026-00001', 1, '[]', '2026-01-01', 100, '/x.pdf');"
      "INSERT INTO document_items (document_id, order_item_id) VALUES (1, 1);"
      "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', 999);");

  EXPECT_THROW(c.exec("INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, "
                      "raw_json) VALUES (1, 1, 'O-1', 'x', 'paid', '{}')"),
               SQLite::Exception)
      << "one order per account and eBay id";
  // The kind differs from the stored invoice while the number is the same, so the uniqueness spans
  // all kinds of documents.
  EXPECT_THROW(c.exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) "
                      "VALUES ('credit_note', 'RE-2026-00001', 1, '[]', '2026-01-01', 1, '/y.pdf')"),
               SQLite::Exception)
      << "document numbers are unique";
  // Must run while the document still exists. Deleting an order would take its items along, but
  // the item on the document blocks that, and the whole statement fails.
  EXPECT_THROW(c.exec("DELETE FROM orders WHERE id = 1"), SQLite::Exception) << "an item is still on a document";
  EXPECT_THROW(c.exec("DELETE FROM buyers WHERE id = 1"), SQLite::Exception) << "the buyer still has orders";

  // The order of these deletions matters. Removing the document takes its document_items with it,
  // which releases the item; only then can the order go, and its items with it.
  c.exec("DELETE FROM documents WHERE id = 1");
  EXPECT_EQ(db::scalar_i64(c, "SELECT COUNT(*) FROM document_items"), 0);
  c.exec("DELETE FROM orders WHERE id = 1");
  EXPECT_EQ(db::scalar_i64(c, "SELECT COUNT(*) FROM order_items"), 0);
  // The print job is tied to none of these rows, so the cascades leave it alone.
  EXPECT_EQ(db::scalar_i64(c, "SELECT COUNT(*) FROM print_jobs WHERE ref_id = 999"), 1);
}

namespace {

// A file at version 9 holding items as they were stored before: eBay's line cost as
// the unit price.
struct StoredBeforeLineCosts {
  // Declared before the file path, whose initialiser uses it. The helpers below open a connection
  // of their own and close it on return, so nothing holds the file when the test hands it to
  // db::open.
  TempDir dir;
  std::filesystem::path file = dir.path() / "parvello.db";

  StoredBeforeLineCosts() {
    make_file_at(file, 9);
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    // Buyer ids equal their account ids, and order() relies on it by binding one value to both
    // columns. Account 2 counts as eBay by its platform despite its name; account 3 is the demo
    // account, whose items must not be corrected.
    c.exec(
        "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES "
        "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token'), "
        "(2, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock'), "
        "(3, 'demo', 'EBAY_DE', 'Demo-Konto', 'demo');"
        "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'anna'), (2, 2, 'bob'), (3, 3, 'cleo');"
        "INSERT INTO sessions (id, title, started_at) VALUES (1, 'Verkäufe 01.03.2026', '2026-03-01 18:00:00');");
  }
  // An order of the account whose raw JSON lists the given line items; returns its id.
  std::int64_t order(std::int64_t account, const std::string& line_items_json) {
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    // The external id is built from the number of orders so far, O-0, then O-1 and so on, which
    // keeps it unique per account as the schema demands.
    SQLite::Statement q(c,
                        "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
                        "payment_status, raw_json) VALUES (?1, 1, ?1, 'O-' || (SELECT count(*) FROM orders), "
                        "'2026-03-01 18:00:00', 'paid', ?2)");
    q.bind(1, account);
    q.bind(2, R"({"lineItems":)" + line_items_json + R"(,"orderId":"x"})");
    q.exec();
    return c.getLastInsertRowid();
  }
  // The price is stored as given, without a check, so a test can plant a line total, a real unit
  // price or a malformed text.
  std::int64_t item(std::int64_t order, const std::string& line_id, std::int64_t quantity, const std::string& price) {
    SQLite::Database c(file.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement q(c,
                        "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price) "
                        "VALUES (?1, 1, ?2, 'Artikel', ?3, ?4)");
    q.bind(1, order);
    q.bind(2, line_id);
    q.bind(3, quantity);
    q.bind(4, price);
    q.exec();
    return c.getLastInsertRowid();
  }
  // Quantity and cost are pasted in as raw JSON, so the caller decides on the type: a cost passed
  // with its quotes becomes a string, a bare 25 becomes a number.
  static std::string line(const std::string& id, const std::string& quantity, const std::string& cost) {
    return R"({"lineItemCost":{"currency":"EUR","value":)" + cost + R"(},"lineItemId":")" + id + R"(","quantity":)" +
           quantity + "}";
  }
  // Shows quantity and price as one text such as "2 × 12.50". Joining with a null would make the
  // whole text null in SQL, so a missing price is spelled out.
  static std::string stored(SQLite::Database& c, std::int64_t item) {
    SQLite::Statement q(c, "SELECT quantity || ' × ' || coalesce(unit_price, '<null>') FROM order_items WHERE id = ?1");
    q.bind(1, item);
    q.executeStep();
    return q.getColumn(0).getString();
  }
};

}  // namespace

// Until version 9 the price column held the cost of the whole line. The migration divides it by
// the quantity where that works out in cents: 2500 / 2 = 1250. With 1000 / 3 a cent would be left
// over, so the item becomes one unit at 10.00 and the total stays right. Items whose order data
// doesn't clearly confirm the stored price keep it.
TEST(DbMigrations, StoredEbayItemsGetOneUnitsPriceOnce) {
  StoredBeforeLineCosts f;
  const auto a = StoredBeforeLineCosts::line;
  struct Case {
    const char* what;
    std::int64_t account;
    std::string raw_lines;
    std::string line_id;
    std::int64_t quantity;
    std::string price;
    std::string expected;
    // Filled in once the item is inserted, and used to find its row after the upgrade.
    std::int64_t id = 0;
  };
  // A correction needs exactly one line with the item's id, the same quantity and a cost equal to
  // the stored price. "25.5" still matches "25.50", and 2550 / 3 gives 850. The cases without a
  // correction break one of these conditions each, have a single unit, or belong to the demo
  // account.
  std::vector<Case> cases = {
      {"two at 12.50", 1, "[" + a("L", "2", R"("25.00")") + "]", "L", 2, "25.00", "2 × 12.50"},
      {"the test server's account is eBay", 2, "[" + a("L", "4", R"("10.00")") + "]", "L", 4, "10.00", "4 × 2.50"},
      {"a cost with one decimal", 1, "[" + a("L", "3", R"("25.5")") + "]", "L", 3, "25.50", "3 × 8.50"},
      {"the right line of several", 1, "[" + a("K", "1", R"("3.00")") + "," + a("L", "2", R"("9.00")") + "]", "L", 2,
       "9.00", "2 × 4.50"},
      {"a remainder keeps the line's total as one unit", 1, "[" + a("L", "3", R"("10.00")") + "]", "L", 3, "10.00",
       "1 × 10.00"},
      {"one unit needs nothing", 1, "[" + a("L", "1", R"("25.00")") + "]", "L", 1, "25.00", "1 × 25.00"},
      {"demo data", 3, "[" + a("L", "2", R"("25.00")") + "]", "L", 2, "25.00", "2 × 25.00"},
      {"eBay names another quantity", 1, "[" + a("L", "3", R"("25.00")") + "]", "L", 2, "25.00", "2 × 25.00"},
      {"already a unit price", 1, "[" + a("L", "2", R"("25.00")") + "]", "L", 2, "12.50", "2 × 12.50"},
      {"no such line in the order", 1, "[" + a("K", "2", R"("25.00")") + "]", "L", 2, "25.00", "2 × 25.00"},
      {"a cost eBay never writes", 1, "[" + a("L", "2", R"("12,50")") + "]", "L", 2, "12,50", "2 × 12,50"},
      {"a cost that is a number", 1, "[" + a("L", "2", "25") + "]", "L", 2, "25.00", "2 × 25.00"},
      {"a line listed twice", 1, "[" + a("L", "2", R"("25.00")") + "," + a("L", "2", R"("25.00")") + "]", "L", 2,
       "25.00", "2 × 25.00"},
      {"line items that are no objects", 1, R"(["L", 2, null])", "L", 2, "25.00", "2 × 25.00"},
      {"no list of line items", 1, R"({"L":1})", "L", 2, "25.00", "2 × 25.00"},
  };
  // Every case gets an order of its own, so they can share the line id "L" without finding each
  // other's lines.
  for (auto& c : cases) c.id = f.item(f.order(c.account, c.raw_lines), c.line_id, c.quantity, c.price);
  // Raw JSON that is not JSON at all, and an item already on an invoice.
  const std::int64_t garbled = [&] {
    // order() wraps its argument in valid JSON, so the broken text has to be written over it
    // afterwards. The migration must step over this row without failing for the others.
    const std::int64_t o = f.order(1, "[]");
    SQLite::Database c(f.file.string(), SQLite::OPEN_READWRITE);
    c.exec("UPDATE orders SET raw_json = '{nicht json' WHERE id = " + std::to_string(o));
    return f.item(o, "L", 2, "25.00");
  }();
  // The same data as the first case, which is corrected to 12.50. The document line added below is
  // the sole reason it has to stay at 25.00.
  const std::int64_t invoiced = f.item(f.order(1, "[" + a("L", "2", R"("25.00")") + "]"), "L", 2, "25.00");
  {
    SQLite::Database c(f.file.string(), SQLite::OPEN_READWRITE);
    // The total of 5000 cents is 2 × 25.00, the amounts the invoice was issued with. Correcting
    // the item would make it disagree with its document.
    c.exec(
        "INSERT INTO documents (id, kind, number, buyer_id, order_ids, issued_on, total_cents, path) "
        "VALUES (1, 'invoice', 'RE-2026-0001', 1, '[]', '2026-03-02', 5000, '/belege/re.pdf');"
        "INSERT INTO document_items (document_id, order_item_id) VALUES (1, " +
        std::to_string(invoiced) + ")");
  }

  // One opening migrates all the rows together, so a row that made the migration fail would keep
  // the whole file from opening.
  auto conn = db::open(f.file);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(version(**conn), db::kSchemaVersion);
  for (const auto& c : cases) EXPECT_EQ(StoredBeforeLineCosts::stored(**conn, c.id), c.expected) << c.what;
  EXPECT_EQ(StoredBeforeLineCosts::stored(**conn, garbled), "2 × 25.00");
  EXPECT_EQ(StoredBeforeLineCosts::stored(**conn, invoiced), "2 × 25.00") << "the invoice keeps its amounts";
  EXPECT_EQ(db::scalar_i64(**conn, "SELECT total_cents FROM documents"), 5000);

  // Only once: an item that looks uncorrected again stays as it is at the next start.
  (*conn)->exec("UPDATE order_items SET unit_price = '25.00', quantity = 2 WHERE id = " + std::to_string(cases[0].id));
  // Closes the first connection so that the next opening behaves like a new start. The file
  // already has the current version, so the correction isn't run again and the price set back by
  // hand stays.
  conn->reset();
  auto again = db::open(f.file);
  ASSERT_TRUE(again);
  EXPECT_EQ(StoredBeforeLineCosts::stored(**again, cases[0].id), "2 × 25.00");
}
