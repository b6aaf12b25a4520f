#include "db/migrations.hpp"

#include <sqlite3.h>

#include <vector>

#include "config/endpoints.hpp"
#include "util/text.hpp"

namespace parvello::db {
namespace {

const char* kV1 = R"SQL(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  platform TEXT NOT NULL,
  marketplace TEXT NOT NULL,
  display_name TEXT NOT NULL,
  keychain_ref TEXT NOT NULL,
  token_expires_at TEXT,
  last_sync_at TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (platform, marketplace, display_name)
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  sequence_counter INTEGER NOT NULL DEFAULT 0,
  note TEXT
);
CREATE TABLE buyers (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  external_id TEXT NOT NULL,
  full_name TEXT,
  company TEXT,
  street TEXT,
  street_extra TEXT,
  postal_code TEXT,
  city TEXT,
  state_province TEXT,
  country_code TEXT,
  email TEXT,
  phone TEXT,
  note TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (account_id, external_id)
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  session_id INTEGER REFERENCES sessions(id),
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  external_id TEXT NOT NULL,
  created_at_remote TEXT NOT NULL,
  modified_at_remote TEXT,
  payment_status TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  total_amount TEXT,
  currency TEXT DEFAULT 'EUR',
  raw_json TEXT NOT NULL,
  first_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (account_id, external_id)
);
CREATE TABLE shipments (
  id INTEGER PRIMARY KEY,
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  session_id INTEGER REFERENCES sessions(id),
  weight_kg REAL,
  length_cm REAL,
  width_cm REAL,
  height_cm REAL,
  package_type TEXT DEFAULT 'parcel',
  carrier TEXT,
  service TEXT,
  shipcloud_id TEXT,
  tracking_number TEXT,
  label_path TEXT,
  label_format TEXT,
  cost TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  tracking_reported INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE order_items (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  shipment_id INTEGER REFERENCES shipments(id),
  sequence_no INTEGER,
  external_id TEXT NOT NULL,
  item_id TEXT,
  sku TEXT,
  title TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1,
  unit_price TEXT,
  sold_format TEXT,
  sold_at TEXT,
  storage_slot TEXT,
  printed_at TEXT,
  packed_at TEXT,
  UNIQUE (order_id, external_id)
);
CREATE TABLE print_jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  ref_id INTEGER NOT NULL,
  printer TEXT,
  payload_path TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  completed_at TEXT
);
CREATE TABLE package_sizes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  length_cm REAL NOT NULL,
  width_cm REAL NOT NULL,
  height_cm REAL NOT NULL,
  max_weight_kg REAL NOT NULL,
  carrier TEXT,
  service TEXT,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX idx_orders_session ON orders(session_id);
CREATE INDEX idx_orders_buyer ON orders(buyer_id);
CREATE INDEX idx_items_order ON order_items(order_id);
CREATE INDEX idx_items_sequence ON order_items(sequence_no);
CREATE INDEX idx_items_shipment ON order_items(shipment_id);
CREATE INDEX idx_jobs_status ON print_jobs(status);
)SQL";

const char* kV2 = R"SQL(
ALTER TABLE print_jobs ADD COLUMN next_attempt_at TEXT;
CREATE INDEX idx_jobs_ref ON print_jobs(kind, ref_id);
)SQL";

const char* kV3 = R"SQL(
ALTER TABLE order_items ADD COLUMN deferred_at TEXT;
)SQL";

const char* kV4 = R"SQL(
ALTER TABLE shipments ADD COLUMN provider TEXT;
ALTER TABLE shipments ADD COLUMN provider_shipment_id TEXT;
ALTER TABLE shipments ADD COLUMN parcel_id TEXT;
ALTER TABLE shipments ADD COLUMN shipping_option_code TEXT;
ALTER TABLE shipments ADD COLUMN tracking_url TEXT;
ALTER TABLE shipments ADD COLUMN label_error TEXT;
ALTER TABLE shipments ADD COLUMN shipped_at TEXT;
CREATE INDEX idx_shipments_session ON shipments(session_id);
CREATE INDEX idx_shipments_status ON shipments(status);
)SQL";

const char* kV5 = R"SQL(
CREATE TABLE pickups (
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  provider_pickup_id TEXT,
  carrier_code TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'requested',
  provider_status TEXT,
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  parcel_count INTEGER NOT NULL,
  total_weight_kg REAL NOT NULL,
  reference TEXT,
  tracking_number TEXT,
  error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
ALTER TABLE shipments ADD COLUMN pickup_id INTEGER REFERENCES pickups(id);
CREATE INDEX idx_shipments_pickup ON shipments(pickup_id);
)SQL";

const char* kV6 = R"SQL(
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  number TEXT NOT NULL UNIQUE,
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  session_id INTEGER REFERENCES sessions(id),
  shipment_id INTEGER REFERENCES shipments(id),
  order_ids TEXT NOT NULL,
  issued_on TEXT NOT NULL,
  total_cents INTEGER NOT NULL,
  currency TEXT NOT NULL DEFAULT 'EUR',
  path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_documents_shipment ON documents(shipment_id);
CREATE INDEX idx_documents_buyer ON documents(buyer_id, session_id);
CREATE TABLE document_items (
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  order_item_id INTEGER NOT NULL REFERENCES order_items(id),
  PRIMARY KEY (document_id, order_item_id)
);
)SQL";

const char* kV7 = R"SQL(
ALTER TABLE documents ADD COLUMN reference_id INTEGER REFERENCES documents(id);
ALTER TABLE documents ADD COLUMN note TEXT;
CREATE INDEX idx_documents_reference ON documents(reference_id);
)SQL";

const char* kV8 = R"SQL(
CREATE TABLE push_events (
  id INTEGER PRIMARY KEY,
  topic TEXT,
  kennung TEXT,
  relay_received_at TEXT,
  app_received_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_push_events_kennung ON push_events(kennung);
)SQL";

std::string v9() {
  const std::string legacy(config::kLegacyRelayUrl);
  const std::string current(config::kDefaultRelayUrl);
  return "UPDATE settings SET value = '" + current + "' WHERE key = 'relay_url' AND value IN ('" + legacy + "', '" +
         legacy + "/');";
}

// eBay's "lineItemCost" is the line's total, but it was stored as the unit price, so
// every list, label and document multiplied it by the quantity once more. Items from
// eBay get one unit's price, by the rule of the order mapping: the cost divided by the
// quantity when it divides into whole cents, otherwise one unit at the whole cost. Only
// items whose stored price is still the normalised cost of their line in the order's
// raw JSON, with the same quantity, are touched; items on a document keep their price,
// since credit notes recompute from the items of the invoice they cancel.
const char* kV10 = R"SQL(
WITH candidates AS (
  SELECT i.id AS item_id, i.external_id AS line_id, i.quantity AS quantity, i.unit_price AS stored,
         CASE WHEN li.type = 'object' THEN li.value END AS line
  FROM order_items i
  JOIN orders o ON o.id = i.order_id
  JOIN accounts a ON a.id = o.account_id
  JOIN json_each(coalesce(CASE WHEN json_valid(o.raw_json) THEN
                            CASE WHEN json_type(o.raw_json, '$.lineItems') = 'array' THEN o.raw_json END END,
                          '{"lineItems":[]}'), '$.lineItems') li
  WHERE a.platform = 'ebay' AND i.quantity >= 2
    AND NOT EXISTS (SELECT 1 FROM document_items d WHERE d.order_item_id = i.id)
),
lines AS (
  SELECT item_id, quantity, stored, json_extract(line, '$.lineItemCost.value') AS cost
  FROM candidates
  WHERE json_type(line, '$.lineItemId') = 'text' AND json_extract(line, '$.lineItemId') = line_id
    AND json_type(line, '$.quantity') = 'integer' AND json_extract(line, '$.quantity') = quantity
    AND json_type(line, '$.lineItemCost.value') = 'text'
),
plain AS (
  SELECT item_id, quantity, stored, cost, instr(cost, '.') AS dot
  FROM lines
  WHERE cost GLOB '[0-9]*' AND cost NOT GLOB '*[^0-9.]*' AND cost NOT GLOB '*.*.*'
    AND (instr(cost, '.') = 0 OR length(cost) - instr(cost, '.') IN (1, 2))
    AND (CASE WHEN instr(cost, '.') = 0 THEN length(cost) ELSE instr(cost, '.') - 1 END) <= 12
),
costs AS (
  SELECT item_id, quantity, stored,
         CAST(CASE WHEN dot = 0 THEN cost ELSE substr(cost, 1, dot - 1) END AS INTEGER) * 100 +
         CASE WHEN dot = 0 THEN 0 ELSE CAST(substr(substr(cost, dot + 1) || '0', 1, 2) AS INTEGER) END AS cents
  FROM plain
),
split AS (
  SELECT item_id, quantity, cents FROM costs
  GROUP BY item_id
  HAVING count(*) = 1 AND stored = printf('%d.%02d', cents / 100, cents % 100)
)
UPDATE order_items
SET unit_price = CASE WHEN split.cents % split.quantity = 0
                      THEN printf('%d.%02d', split.cents / split.quantity / 100, split.cents / split.quantity % 100)
                      ELSE order_items.unit_price END,
    quantity = CASE WHEN split.cents % split.quantity = 0 THEN order_items.quantity ELSE 1 END
FROM split
WHERE order_items.id = split.item_id;
)SQL";

// The provider reference of each label purchase attempt. A shipment announced before
// has used "LS-<id>"; a draft whose last purchase failed may have been announced under
// it, so its next attempt asks with that reference again.
const char* kV11 = R"SQL(
ALTER TABLE shipments ADD COLUMN label_reference TEXT;
ALTER TABLE shipments ADD COLUMN label_attempts INTEGER NOT NULL DEFAULT 0;
UPDATE shipments SET label_attempts = 1 WHERE provider_shipment_id IS NOT NULL;
UPDATE shipments SET label_attempts = 1, label_reference = 'LS-' || id
  WHERE provider_shipment_id IS NULL AND label_error IS NOT NULL AND status = 'draft';
)SQL";

// What the buyer paid: an order's shipping (delivery cost less its discount) and its
// discounts, each line's own discount; and for every document what it was issued with
// (the rendered content, so a lost file is written again as issued and a credit note
// reverses its invoice's amounts, tax mode, rate and service date).
const char* kV12 = R"SQL(
ALTER TABLE orders ADD COLUMN shipping_amount TEXT;
ALTER TABLE orders ADD COLUMN discount_amount TEXT;
ALTER TABLE order_items ADD COLUMN discount_amount TEXT;
ALTER TABLE documents ADD COLUMN content TEXT;
)SQL";

// A print job is followed at CUPS until it is completed: "sending" while lp runs,
// "printing" once CUPS has it (its job id), with CUPS's reason while it waits.
const char* kV13 = R"SQL(
ALTER TABLE print_jobs ADD COLUMN cups_job TEXT;
ALTER TABLE print_jobs ADD COLUMN cups_state TEXT;
ALTER TABLE print_jobs ADD COLUMN sent_at TEXT;
)SQL";

// Whether an order's amounts are those its order JSON maps to (NULL: stored before they
// were all kept, or by an update that left its items' discounts out; mapped again when
// first needed). An invoice stored without content keeps the tax treatment read from
// its own file once, so a credit note reverses it at that treatment.
// The program version that last migrated the file, for an older program that meets it.
const char* kV14 = R"SQL(
ALTER TABLE orders ADD COLUMN amounts_mapped INTEGER;
ALTER TABLE documents ADD COLUMN issued_tax TEXT;
CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

// Whether a CUPS job already belongs to a print job is asked by its id, over a season's jobs.
const char* kV15 = R"SQL(
CREATE INDEX idx_jobs_cups_job ON print_jobs(cups_job) WHERE cups_job IS NOT NULL;
)SQL";

// A year of data stays quick: per-session figures and buyer loyalty read from covering
// indexes (an order row carries its whole order JSON), orders found by their eBay id and
// the newest by when they arrived, documents by their items, shipments by their buyer; the orders whose shipping and
// discounts an invoice charges in a table of their own (filled from the stored
// contents); and when a shipment's label was bought, so a pickup takes only the day's
// parcels.
const char* kV16 = R"SQL(
CREATE INDEX idx_orders_session_figures ON orders(session_id, payment_status, buyer_id, total_amount);
CREATE INDEX idx_orders_buyer_sessions ON orders(buyer_id, payment_status, session_id);
CREATE INDEX idx_orders_external ON orders(external_id);
CREATE INDEX idx_orders_first_seen ON orders(first_seen_at);
CREATE INDEX idx_document_items_item ON document_items(order_item_id);
CREATE INDEX idx_shipments_buyer ON shipments(buyer_id);
CREATE TABLE invoice_charges (
  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  PRIMARY KEY (order_id, document_id)
) WITHOUT ROWID;
CREATE INDEX idx_invoice_charges_document ON invoice_charges(document_id);
INSERT OR IGNORE INTO invoice_charges (order_id, document_id)
  SELECT j.value, d.id FROM documents d,
    json_each(CASE WHEN json_valid(d.content) AND json_type(d.content, '$.charged_orders') = 'array'
              THEN d.content ELSE '{"charged_orders":[]}' END, '$.charged_orders') j
  WHERE d.kind = 'invoice' AND j.type = 'integer' AND EXISTS (SELECT 1 FROM orders o WHERE o.id = j.value);
ALTER TABLE shipments ADD COLUMN label_bought_at TEXT;
)SQL";

// Each ended session's figures as the session list last counted them, so a reload does not
// walk a year of orders. Any change to a session's orders or items drops its row; the
// next list counts that session again. The few items without a label found without
// reading every item.
const char* kV17 = R"SQL(
CREATE INDEX idx_items_unprinted ON order_items(order_id) WHERE printed_at IS NULL;
CREATE TABLE session_figures (
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  orders INTEGER NOT NULL,
  items INTEGER NOT NULL,
  buyers INTEGER NOT NULL,
  revenue_cents INTEGER NOT NULL
);
CREATE TRIGGER session_figures_order_added AFTER INSERT ON orders WHEN NEW.session_id IS NOT NULL
BEGIN DELETE FROM session_figures WHERE session_id = NEW.session_id; END;
CREATE TRIGGER session_figures_order_removed AFTER DELETE ON orders WHEN OLD.session_id IS NOT NULL
BEGIN DELETE FROM session_figures WHERE session_id = OLD.session_id; END;
CREATE TRIGGER session_figures_order_changed
AFTER UPDATE OF session_id, buyer_id, payment_status, total_amount ON orders
BEGIN DELETE FROM session_figures WHERE session_id IN (OLD.session_id, NEW.session_id); END;
CREATE TRIGGER session_figures_item_added AFTER INSERT ON order_items
BEGIN DELETE FROM session_figures WHERE session_id = (SELECT session_id FROM orders WHERE id = NEW.order_id); END;
CREATE TRIGGER session_figures_item_removed AFTER DELETE ON order_items
BEGIN DELETE FROM session_figures WHERE session_id = (SELECT session_id FROM orders WHERE id = OLD.order_id); END;
CREATE TRIGGER session_figures_item_moved AFTER UPDATE OF order_id ON order_items
BEGIN
  DELETE FROM session_figures WHERE session_id IN
    ((SELECT session_id FROM orders WHERE id = OLD.order_id), (SELECT session_id FROM orders WHERE id = NEW.order_id));
END;
)SQL";

// What a label purchase was asked for, kept from its claim until its label is stored: a
// purchase cut off by a restart is taken up at the next start with the same request.
const char* kV18 = R"SQL(
ALTER TABLE shipments ADD COLUMN label_attempt_option TEXT;
ALTER TABLE shipments ADD COLUMN label_attempt_price TEXT;
ALTER TABLE shipments ADD COLUMN label_attempt_format TEXT;
)SQL";

std::vector<Migration> build() {
  return {{1, kV1},   {2, kV2},   {3, kV3},   {4, kV4},   {5, kV5},   {6, kV6},   {7, kV7},   {8, kV8},   {9, v9()},
          {10, kV10}, {11, kV11}, {12, kV12}, {13, kV13}, {14, kV14}, {15, kV15}, {16, kV16}, {17, kV17}, {18, kV18}};
}

}  // namespace

std::span<const Migration> migrations() {
  static const std::vector<Migration> list = build();
  return list;
}

Status migrate(SQLite::Database& conn) { return migrate(conn, migrations()); }

Status migrate(SQLite::Database& conn, std::span<const Migration> list, const std::function<void(int)>& before) {
  try {
    std::int64_t version = 0;
    {
      SQLite::Statement q(conn, "PRAGMA user_version");
      if (q.executeStep()) version = q.getColumn(0).getInt64();
    }
    for (const auto& m : list) {
      if (m.version <= version) continue;
      if (before) before(m.version);
      // On failure the transaction stays open and dies with the connection, so the
      // file keeps the previous version and the next start retries from there.
      conn.exec(text::cat("BEGIN;\n", m.script, "\nPRAGMA user_version = ", m.version, ";\nCOMMIT;"));
    }
  } catch (const SQLite::Exception& e) {
    auto err = error::AppError::from(e);
    if (sqlite3_get_autocommit(conn.getHandle()) == 0) {
      try {
        conn.exec("ROLLBACK");
      } catch (const SQLite::Exception&) {
      }
    }
    return fail(std::move(err));
  }
  return {};
}

}  // namespace parvello::db
