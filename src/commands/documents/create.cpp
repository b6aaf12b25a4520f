// Invoices and delivery notes from sold items: find or create, number, render, store.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "commands/documents/documents.hpp"
#include "commands/documents/detail.hpp"
#include "commands/money.hpp"
#include "db/columns.hpp"
#include "printing/pdfkit.hpp"
#include "sync/stored_amounts.hpp"
#include "sync/time.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

namespace pd = printing::documents;

// One sold item joined with its order. The order's columns repeat on each of its items, so order
// amounts must be taken once per order_id, as order_amounts does. Amounts stay text here until
// parse_cents turns them into cents.
struct ItemRow {
  std::int64_t item_id = 0;
  std::int64_t order_id = 0;
  std::string order_external_id;
  std::optional<std::string> order_total;
  std::string currency;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::string> unit_price;
  std::optional<std::string> sold_at;
  std::optional<std::string> line_discount;   // the whole line's discount
  std::optional<std::string> order_shipping;  // the order's delivery cost less its discount
  std::optional<std::string> order_discount;  // the order's discounts beyond its lines
};

// Whom and what the document is for.
struct Target {
  std::int64_t buyer_id = 0;
  std::optional<std::int64_t> session_id;
  // Set only when the document was asked for by shipment. Its presence decides which query
  // load_items runs and how open_document matches.
  std::optional<std::int64_t> shipment_id;
  std::optional<std::string> tracking_number;
};

using db::bind_opt;
std::optional<std::string> opt_text(SQLite::Statement& q, int col) { return db::opt_text(q.getColumn(col)); }

// A shipment id wins over the other two arguments: buyer and session are then read from the
// shipment's row and the ones passed in are ignored. Without it the buyer id is required, while
// the session may stay unset, which load_items takes as no limit on sessions.
Result<Target> resolve_target(SQLite::Database& conn, std::optional<std::int64_t> shipment_id,
                              std::optional<std::int64_t> buyer_id, std::optional<std::int64_t> session_id) {
  Target t;
  if (shipment_id) {
    SQLite::Statement q(conn, "SELECT buyer_id, session_id, tracking_number FROM shipments WHERE id = ?1");
    q.bind(1, *shipment_id);
    if (!q.executeStep()) return fail_message("Sendung existiert nicht (mehr).");
    t.buyer_id = q.getColumn(0).getInt64();
    if (!q.getColumn(1).isNull()) t.session_id = q.getColumn(1).getInt64();
    t.shipment_id = shipment_id;
    // An empty tracking number counts as none, so the field is either unset or holds text.
    if (auto tracking = opt_text(q, 2); tracking && !tracking->empty()) t.tracking_number = tracking;
    return t;
  }
  if (!buyer_id) return fail_message("Sendung oder Kunde für den Beleg angeben.");
  t.buyer_id = *buyer_id;
  t.session_id = session_id;
  return t;
}

struct StoredDocument {
  std::int64_t id = 0;
  std::string number;
  std::string path;
};

// The newest document of this kind for the buyer that no credit note cancels, for
// the same shipment, or without shipment for the same session (none matches none).
std::optional<StoredDocument> open_document(SQLite::Database& conn, DocumentKind kind, const Target& t) {
  // IS is used instead of = because = with NULL is never true in SQL. With a shipment bound to ?3
  // the session is not compared at all; without one, the stored shipment must be NULL and the
  // session must equal ?4, NULL included.
  SQLite::Statement q(
      conn,
      "SELECT d.id, d.number, d.path FROM documents d WHERE d.kind = ?1 AND d.buyer_id = ?2 "
      "AND d.shipment_id IS ?3 AND (?3 IS NOT NULL OR d.session_id IS ?4) "
      "AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id) "
      "ORDER BY d.id DESC LIMIT 1");
  q.bind(1, std::string(kind_text(kind)));
  q.bind(2, t.buyer_id);
  bind_opt(q, 3, t.shipment_id);
  bind_opt(q, 4, t.session_id);
  if (!q.executeStep()) return std::nullopt;
  return StoredDocument{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString()};
}

// Finds the items by shipment or, without one, by buyer and optional session. Rows come by
// sequence number, those without a number first as SQLite sorts NULL, and the item id breaks ties,
// so the same target gives the same line order each time.
std::vector<ItemRow> load_items(SQLite::Database& conn, const Target& t) {
  // The column positions here are the ones the loop below reads by index, so both must change
  // together. IS NOT 'cancelled' also keeps orders whose payment_status is NULL, which != would
  // drop. An order without a currency counts as EUR.
  constexpr const char* kColumns =
      "SELECT oi.id, o.id, o.external_id, o.total_amount, COALESCE(o.currency, 'EUR'), oi.sequence_no, oi.title, "
      "oi.quantity, oi.unit_price, oi.sold_at, oi.discount_amount, o.shipping_amount, o.discount_amount "
      "FROM order_items oi JOIN orders o ON o.id = oi.order_id "
      "WHERE o.payment_status IS NOT 'cancelled' AND ";
  constexpr const char* kOrder = " ORDER BY oi.sequence_no ASC, oi.id ASC";
  SQLite::Statement q =
      t.shipment_id ? SQLite::Statement(conn, text::cat(kColumns, "oi.shipment_id = ?1", kOrder))
                    : SQLite::Statement(
                          conn, text::cat(kColumns, "o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2)", kOrder));
  if (t.shipment_id) {
    q.bind(1, *t.shipment_id);
  } else {
    q.bind(1, t.buyer_id);
    // With NULL bound here, the second condition holds for every row and the document covers the
    // buyer's items from all sessions.
    bind_opt(q, 2, t.session_id);
  }
  std::vector<ItemRow> items;
  while (q.executeStep()) {
    ItemRow r;
    r.item_id = q.getColumn(0).getInt64();
    r.order_id = q.getColumn(1).getInt64();
    r.order_external_id = q.getColumn(2).getString();
    r.order_total = opt_text(q, 3);
    r.currency = q.getColumn(4).getString();
    if (!q.getColumn(5).isNull()) r.sequence_no = q.getColumn(5).getInt64();
    r.title = q.getColumn(6).getString();
    r.quantity = q.getColumn(7).getInt64();
    r.unit_price = opt_text(q, 8);
    r.sold_at = opt_text(q, 9);
    r.line_discount = opt_text(q, 10);
    r.order_shipping = opt_text(q, 11);
    r.order_discount = opt_text(q, 12);
    items.push_back(std::move(r));
  }
  return items;
}

// Whether an invoice that no credit note cancelled carries the order's shipping and
// order discount already (one stored before invoices named them: whether it holds
// any of the order's items).
bool order_charged_elsewhere(SQLite::Database& conn, std::int64_t order_id) {
  // The first half finds invoices that name the order in invoice_charges, the second finds those
  // with NULL content through their items. One row from either half settles it, hence LIMIT 1 over
  // the union. Cancelled invoices count in neither, so after a credit note the next invoice can
  // carry the order's shipping again.
  SQLite::Statement q(
      conn,
      "SELECT 1 FROM invoice_charges ic JOIN documents d ON d.id = ic.document_id WHERE ic.order_id = ?1 "
      "AND d.kind = 'invoice' AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND "
      "c.reference_id = d.id) "
      "UNION ALL SELECT 1 FROM order_items oi JOIN document_items di ON di.order_item_id = oi.id "
      "JOIN documents d ON d.id = di.document_id WHERE oi.order_id = ?1 AND d.kind = 'invoice' "
      "AND d.content IS NULL AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND "
      "c.reference_id = d.id) LIMIT 1");
  q.bind(1, order_id);
  return q.executeStep();
}

// An order stored before its shipping was kept: what its total holds beyond all its
// items, never below 0.
Result<std::int64_t> legacy_shipping(SQLite::Database& conn, std::int64_t order_id,
                                     const std::optional<std::string>& total) {
  // Reads the whole order's items, not just those on this invoice, because the total covers the
  // whole order. With a total of 2500 cents and two pieces at 1000, the rest is 500 and becomes
  // the shipping; with a total of 1900 the rest is -100 and 0 is returned.
  SQLite::Statement q(conn, "SELECT unit_price, quantity FROM order_items WHERE order_id = ?1");
  q.bind(1, order_id);
  std::int64_t items = 0;
  while (q.executeStep()) {
    if (q.getColumn(0).isNull()) continue;
    // A stored quantity below 1 counts as one piece, here as in check_paid, so both reach the same
    // line amount.
    const std::int64_t qty = std::max<std::int64_t>(q.getColumn(1).getInt64(), 1);
    std::int64_t line = 0;
    // The builtin returns true when the product does not fit in 64 bits. The order is then refused
    // instead of being billed with a wrapped amount.
    if (__builtin_mul_overflow(parse_cents(q.getColumn(0).getString()), qty, &line))
      return fail(detail::too_large().error());
    auto sum = detail::add_cents(items, line);
    if (!sum) return fail(detail::too_large().error());
    items = *sum;
  }
  std::int64_t rest = 0;
  // A missing total counts as 0: items worth 2000 then leave -2000, and the shipping becomes 0.
  if (__builtin_sub_overflow(total ? parse_cents(*total) : 0, items, &rest)) return fail(detail::too_large().error());
  return rest < 0 ? 0 : rest;
}

// One order's part of an invoice: its discounts (its lines' and, where charged here, its
// own) and its shipping.
struct OrderPart {
  std::int64_t order_id = 0;
  std::string number;
  // True when no open invoice carried the order's shipping and order discount before this one.
  // check_paid compares only such orders with the amount paid.
  bool charged_here = false;
  // Discount and shipping are cents and not below 0, since negative stored amounts are raised to 0
  // before they are added. The discount is held as a positive number and subtracted in check_paid.
  std::int64_t discount = 0;
  std::int64_t shipping = 0;
};

// The invoice's shipping and discount rows. Each item brings its line's discount; an
// order's shipping and its order discount go on the first invoice holding any of its
// items, so they stand on exactly one.
Result<std::vector<OrderPart>> order_amounts(SQLite::Database& conn, const std::vector<ItemRow>& items,
                                             pd::Document& doc, std::vector<std::int64_t>& charged) {
  std::vector<OrderPart> orders;  // in item order
  // The first item of an order opens its part and settles shipping and order discount once; later
  // items of that order only add their line discounts. An order of three items with 490 cents of
  // shipping therefore brings 490 and not 1470.
  for (const auto& item : items) {
    auto it = std::find_if(orders.begin(), orders.end(), [&](const auto& o) { return o.order_id == item.order_id; });
    if (it == orders.end()) {
      OrderPart part{item.order_id, item.order_external_id, false, 0, 0};
      // The order's id goes into charged, which create_new hands on with the new document as
      // charged_orders. An order charged before keeps shipping and order discount at 0 here and
      // contributes only its line discounts.
      if (!order_charged_elsewhere(conn, item.order_id)) {
        charged.push_back(item.order_id);
        part.charged_here = true;
        // A stored shipping amount is used even when it is 0, which means free delivery and not an
        // unknown cost. Only an unset one is worked out from the order total.
        if (item.order_shipping) {
          part.shipping = std::max<std::int64_t>(parse_cents(*item.order_shipping), 0);
        } else {
          auto legacy = legacy_shipping(conn, item.order_id, item.order_total);
          if (!legacy) return fail(legacy.error());
          part.shipping = *legacy;
        }
        if (item.order_discount) part.discount = std::max<std::int64_t>(parse_cents(*item.order_discount), 0);
      }
      orders.push_back(std::move(part));
      it = std::prev(orders.end());
    }
    if (item.line_discount) {
      // A negative line discount counts as 0, so it cannot raise the bill. An order discount of
      // 200 with line discounts of 150 and 50 ends as one row of 400 cents.
      auto sum = detail::add_cents(it->discount, std::max<std::int64_t>(parse_cents(*item.line_discount), 0));
      if (!sum) return fail(detail::too_large().error());
      it->discount = *sum;
    }
  }
  // Shipping of the orders runs together into the document's one amount, while discounts keep a
  // row per order. The row names its order number when the invoice covers more than one order; an
  // order without discount gets no row.
  for (const auto& part : orders) {
    auto shipping = detail::add_cents(doc.shipping_cents, part.shipping);
    if (!shipping) return fail(detail::too_large().error());
    doc.shipping_cents = *shipping;
    if (part.discount > 0)
      doc.discounts.push_back(
          {orders.size() == 1 ? std::string("Rabatt") : text::cat("Rabatt ", part.number), part.discount});
  }
  return orders;
}

// An eBay order billed whole on this invoice must come to what its buyer paid (the
// stored total, which never holds the taxes eBay remits itself): an invoice that bills
// more or less than that is not issued.
Status check_paid(SQLite::Database& conn, const std::vector<ItemRow>& items, const std::vector<OrderPart>& parts) {
  // The subquery counts the items the order has in total, to be held against those on this
  // invoice. The first column is 1 for an account on eBay. One prepared statement serves every
  // order in the loop.
  SQLite::Statement q(conn,
                      "SELECT a.platform = 'ebay', (SELECT count(*) FROM order_items WHERE order_id = o.id) "
                      "FROM orders o JOIN accounts a ON a.id = o.account_id WHERE o.id = ?1");
  for (const auto& part : parts) {
    // Without the order's shipping and order discount, the sum built here need not match the
    // stored total, so such an order is not compared.
    if (!part.charged_here) continue;
    std::int64_t lines = 0;
    std::int64_t count = 0;
    std::optional<std::string> total;
    for (const auto& item : items) {
      if (item.order_id != part.order_id) continue;
      // Items without a price are counted too, as the subquery counts them. Counting only priced
      // ones would make a whole order look partial and skip the comparison.
      ++count;
      total = item.order_total;
      if (!item.unit_price) continue;
      std::int64_t line = 0;
      if (__builtin_mul_overflow(parse_cents(*item.unit_price), std::max<std::int64_t>(item.quantity, 1), &line))
        return fail(detail::too_large().error());
      auto sum = detail::add_cents(lines, line);
      if (!sum) return fail(detail::too_large().error());
      lines = *sum;
    }
    // SQLite refuses to bind a statement that has been stepped and not reset. This reset also
    // covers a previous lookup that found no row and left the loop body early.
    q.reset();
    q.bind(1, part.order_id);
    if (!total || !q.executeStep()) continue;
    const bool ebay = q.getColumn(0).getInt() == 1;
    const bool whole = q.getColumn(1).getInt64() == count;
    q.reset();
    if (!ebay || !whole) continue;
    // Lines of 2000, a discount of 300 and shipping of 490 bill 2190 cents. The stored total must
    // be exactly that; a difference of one cent stops the invoice.
    const std::int64_t billed = lines - part.discount + part.shipping;
    const std::int64_t paid = parse_cents(*total);
    if (billed != paid)
      return fail_message(text::cat("Bestellung ", part.number, ": Die Rechnung käme auf ", printing::pdfkit::euro_de(billed),
                                    ", bezahlt wurden laut eBay ", printing::pdfkit::euro_de(paid),
                                    " — die Rechnung wird so nicht erstellt. Bitte die Bestellung bei eBay prüfen "
                                    "und neu abgleichen."));
  }
  return {};
}

// eBay orders stored before their shipping and discounts were kept are mapped once
// more from their order JSON, whatever documents they already stand on.
void complete_stored_amounts(SQLite::Database& conn, const std::vector<ItemRow>& items) {
  // The list gets one id per item, so an order with several items appears more than once. The work
  // happens in the database and the rows passed in keep their old amounts, so the caller has to
  // load them again.
  std::vector<std::int64_t> orders;
  for (const auto& item : items) orders.push_back(item.order_id);
  sync::stored_amounts::complete(conn, orders);
}

// The documents of test data (the demo account, "Mock-Server", generated sales, eBay's
// sandbox, which holds test data only) draw from a number range of their own and are
// marked: the real register never sees them.
bool is_test_buyer(SQLite::Database& conn, std::int64_t buyer_id) {
  // A NULL name or keychain_ref makes its comparison NULL, but NULL OR true is still true in SQL.
  // If nothing is true, the result is 0 or NULL, and both read as 0. A buyer who is not found also
  // counts as not being a test buyer.
  SQLite::Statement q(
      conn,
      text::cat("SELECT a.platform = 'demo' OR a.display_name = 'Mock-Server' OR a.keychain_ref IN "
                "('mock', 'demo') OR ",
                detail::kSandboxAccountSql, " FROM buyers b JOIN accounts a ON a.id = b.account_id WHERE b.id = ?1"));
  q.bind(1, buyer_id);
  return q.executeStep() && q.getColumn(0).getInt() == 1;
}

// The open invoices (no credit note cancelled them) that hold any of the items, each
// with how many of them.
struct Holder {
  std::int64_t id = 0;
  std::string number;
  std::size_t items = 0;
};
std::vector<Holder> open_invoices_holding(SQLite::Database& conn, const std::vector<ItemRow>& items) {
  SQLite::Statement q(
      conn,
      "SELECT d.id, d.number FROM document_items di JOIN documents d ON d.id = di.document_id "
      "WHERE di.order_item_id = ?1 AND d.kind = 'invoice' "
      "AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)");
  std::vector<Holder> holders;
  for (const auto& item : items) {
    q.reset();
    q.bind(1, item.item_id);
    while (q.executeStep()) {
      const std::int64_t id = q.getColumn(0).getInt64();
      auto it = std::find_if(holders.begin(), holders.end(), [&](const Holder& h) { return h.id == id; });
      if (it == holders.end()) {
        holders.push_back({id, q.getColumn(1).getString(), 0});
        it = std::prev(holders.end());
      }
      // The tally lets the caller tell an invoice that holds every wanted item from one that holds
      // a part. If three items are wanted and the invoice holds two of them, the count is 2
      // against 3.
      it->items++;
    }
  }
  return holders;
}

// Gives a delivery note the invoice number it refers to. The match goes by shipment or session and
// not by items, so only an open invoice stored for the same target is named; without one the
// reference stays unset.
std::optional<std::string> related_invoice(SQLite::Database& conn, const Target& t) {
  auto found = open_document(conn, DocumentKind::Invoice, t);
  if (!found) return std::nullopt;
  return found->number;
}

// The latest sale's local date: a sale at 00:25 on 1 January is dated that day.
std::string service_date(const std::vector<ItemRow>& items, const std::string& issue_date) {
  // Days are compared as text, which gives the latest one only while they are written year first,
  // as in 2024-12-31 before 2025-01-01. They must not be turned into display form before the
  // comparison.
  std::optional<std::string> latest;
  for (const auto& item : items) {
    if (!item.sold_at || item.sold_at->empty()) continue;
    const auto when = sync::from_db_time(*item.sold_at);
    // A timestamp that cannot be read as a time still gives its first ten characters as the day,
    // without conversion to local time.
    std::string day = when ? text::date_text(text::local_date(*when)) : text::utf8_prefix(*item.sold_at, 10);
    if (!latest || day > *latest) latest = std::move(day);
  }
  // The issue date is passed in ready for display, so it is returned as it is; a day taken from
  // the items still has to be converted.
  return latest ? display_date(*latest) : issue_date;
}

// Fills the document step by step and returns at the first failure. Settings, tax mode, seller,
// items, paid amounts and recipient are checked before draw_number, so a refusal for one of these
// does not reach the number range.
Result<DocumentView> create_new(const std::filesystem::path& data_dir, SQLite::Database& conn, DocumentKind kind,
                                const Target& target, std::vector<ItemRow> items) {
  auto settings = load_settings(conn);
  if (!settings) return fail(settings.error());
  pd::Document doc;
  doc.kind = kind;
  if (kind == DocumentKind::Invoice) {
    // An invoice cannot go on without a tax mode. A delivery note skips both mode and rate, so a
    // seller who has not chosen a mode yet can still print one.
    doc.tax_mode = pd::TaxMode::parse(settings->tax_mode);
    if (!doc.tax_mode)
      return fail_message(
          "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & Lieferschein "
          "(Kleinunternehmer, Differenzbesteuerung oder Regelbesteuerung).");
    doc.tax_rate_percent = settings->tax_rate_percent;
  }
  doc.seller = seller_from(conn);
  // A name made of blanks counts as missing, and the address needs at least two lines.
  if (unicode::trim(doc.seller.name).empty() || doc.seller.address_lines.size() < 2)
    return fail_message("Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).");

  if (items.empty()) return fail_message("Keine Positionen für den Beleg.");
  std::vector<std::int64_t> charged;
  if (kind == DocumentKind::Invoice) {
    // This call fills the document's discounts and shipping as well as the charged list, and
    // check_paid needs the parts it returns, so the two must run in this order. Delivery notes
    // skip both and carry neither discount rows nor shipping.
    auto parts = order_amounts(conn, items, doc, charged);
    if (!parts) return fail(parts.error());
    if (auto ok = check_paid(conn, items, *parts); !ok) return fail(ok.error());
  }
  const std::string currency = items.front().currency;
  auto recipient = recipient_lines(conn, target.buyer_id);
  if (!recipient) return fail(recipient.error());
  doc.recipient_lines = std::move(recipient->lines);
  doc.buyer_username = std::move(recipient->username);
  for (const auto& item : items)
    if (doc.order_numbers.empty() || doc.order_numbers.back() != item.order_external_id)
      doc.order_numbers.push_back(item.order_external_id);

  const auto today = detail::local_today();
  doc.issue_date = today.german;
  doc.service_date = service_date(items, today.german);
  doc.test_mark = is_test_buyer(conn, target.buyer_id);
  // With a prefix of "AB-" a test document draws its number under "TEST-AB-". The credit note code
  // recognises older test invoices by the same "TEST-" at the start, so both places must change
  // together.
  const std::string number_prefix = doc.test_mark ? text::cat("TEST-", prefix(conn, kind)) : prefix(conn, kind);
  auto number = detail::draw_number(data_dir, conn, kind, number_prefix, today.year);
  if (!number) return fail(number.error());
  doc.number = std::move(*number);
  if (kind == DocumentKind::DeliveryNote) doc.reference_number = related_invoice(conn, target);
  doc.tracking_number = target.tracking_number;
  doc.footer_lines = footer_lines(settings->footer);

  // add_line keeps a running sum of the lines in this variable. It is not read afterwards, because
  // the document's total is taken from gross_cents.
  std::int64_t rows = 0;
  for (const auto& item : items)
    if (auto ok = detail::add_line(doc, rows, item.sequence_no, item.title, item.quantity, item.unit_price); !ok)
      return fail(ok.error());
  const std::int64_t total = pd::gross_cents(doc);
  // A total of exactly 0 can still be issued; only one below 0 is refused.
  if (total < 0)
    return fail_message("Die Rabatte sind höher als der Warenwert — bitte die Bestellung bei eBay prüfen.");
  // Above 250 € an invoice must name the seller's Steuernummer or USt-IdNr.
  if (kind == DocumentKind::Invoice && total > 25000 && !doc.seller.tax_number && !doc.seller.vat_id)
    return fail_message(
        "Rechnungen über 250 € brauchen die Steuernummer oder die USt-IdNr. des Verkäufers: Einstellungen → "
        "Rechnung & Lieferschein.");

  // The content is the document as JSON, from which a later credit note takes its lines, amounts
  // and tax. The document must therefore be complete before this row is built.
  detail::NewDocument row{.kind = kind_text(kind),
                          .number = doc.number,
                          .buyer_id = target.buyer_id,
                          .session_id = target.session_id,
                          .shipment_id = target.shipment_id,
                          .order_numbers = doc.order_numbers,
                          .issued_on = today.iso,
                          .total_cents = total,
                          .currency = currency,
                          .charged_orders = charged,
                          .content = detail::content_json(doc, charged)};
  for (const auto& item : items) row.item_ids.push_back(item.item_id);
  return detail::store_document(data_dir, conn, doc, row);
}

}  // namespace

// Decides whether a stored document is handed back or a new one is made. The connection is the
// caller's, and create_document holds the database lock around the call. Credit notes are turned
// away at once because they need an invoice to reverse, which create_credit_note takes.
Result<DocumentView> create_document_in(const std::filesystem::path& data_dir, SQLite::Database& conn,
                                        DocumentKind kind, std::optional<std::int64_t> shipment_id,
                                        std::optional<std::int64_t> buyer_id, std::optional<std::int64_t> session_id) {
  if (kind == DocumentKind::CreditNote)
    return fail_message(
        "Gutschriften entstehen aus einer Rechnung — in der Belegliste „Gutschrift“ bei der Rechnung wählen.");
  return db::catching([&]() -> Result<DocumentView> {
    auto target = resolve_target(conn, shipment_id, buyer_id, session_id);
    if (!target) return fail(target.error());
    // Hands back a stored document in place of a second one. The read can fail, or succeed without
    // finding a row, so both are checked before the view is used.
    auto reuse = [&](std::int64_t id) -> Result<DocumentView> {
      auto view = read_document(conn, id);
      if (!view) return fail(view.error());
      if (!*view) return fail_message("Der Beleg ist nicht mehr lesbar.");
      // An issued document stays: a lost file is written again as it was issued.
      if (auto ok = detail::ensure_file(conn, **view); !ok) return fail(ok.error());
      (*view)->file_exists = true;
      return std::move(**view);
    };
    auto items = load_items(conn, *target);
    if (kind == DocumentKind::Invoice) {
      // Missing shipping and discounts are filled in inside the database, so the items are loaded
      // a second time to bring them into the rows used below.
      complete_stored_amounts(conn, items);
      items = load_items(conn, *target);
    }
    if (kind == DocumentKind::Invoice) {
      // One sale, one invoice: items an open invoice holds are never invoiced again.
      const auto holders = open_invoices_holding(conn, items);
      // Take three wanted items. If one open invoice holds all three, it is returned; if it holds
      // two, or two invoices share them, the request is refused and their numbers are named. If
      // none holds any, a new invoice follows. An empty item list also gets that far and is
      // refused in create_new.
      if (holders.size() == 1 && holders.front().items == items.size()) return reuse(holders.front().id);
      if (!holders.empty()) {
        std::string numbers;
        for (const auto& h : holders) numbers += (numbers.empty() ? "" : ", ") + h.number;
        return fail_message(text::cat(
            "Ein Teil dieser Artikel steht schon auf Rechnung ", numbers,
            " — sie bleibt gültig. Für eine neue Rechnung über alle Artikel die bisherige erst per Gutschrift "
            "stornieren."));
      }
    } else if (auto existing = open_document(conn, kind, *target)) {
      // A delivery note stored before documents kept their content, whose file is gone,
      // is followed by a new one; it stays listed.
      if (auto view = reuse(existing->id)) return view;
    }
    return create_new(data_dir, conn, kind, *target, std::move(items));
  });
}

// The kind and the data directory are checked before the lock is taken. The guard g must live
// until create_document_in returns, because the connection is used through it.
Result<DocumentView> create_document(app::AppHandle& app, const std::string& kind_name,
                                     std::optional<std::int64_t> shipment_id, std::optional<std::int64_t> buyer_id,
                                     std::optional<std::int64_t> session_id) {
  auto kind = kind_from_text(kind_name);
  if (!kind) return fail_message("Unbekannte Belegart.");
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  auto g = app.db().lock();
  return create_document_in(data_dir, g.conn(), *kind, shipment_id, buyer_id, session_id);
}

}  // namespace parvello::commands::documents
