// Invoices and delivery notes from sold items: find or create, number, render, store.
#include <map>

#include "app/app_handle.hpp"
#include "commands/documents.hpp"
#include "commands/documents_detail.hpp"
#include "commands/money.hpp"
#include "db/columns.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

namespace pd = printing::documents;

// One sold item joined with its order, so the order's fields repeat on each of its items. Amounts
// stay in their stored text form until they are parsed to cents.
struct ItemRow {
  std::int64_t item_id = 0;
  std::int64_t order_id = 0;
  std::string order_external_id;
  // Belongs to the whole order, not to this item: shipping_cents takes it once per order, and
  // adding it up per row would count it several times.
  std::optional<std::string> order_total;
  std::string currency;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::string> unit_price;
  std::optional<std::string> sold_at;
};

// Whom and what the document is for.
struct Target {
  std::int64_t buyer_id = 0;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> shipment_id;
  std::optional<std::string> tracking_number;
};

using db::bind_opt;
std::optional<std::string> opt_text(SQLite::Statement& q, int col) { return db::opt_text(q.getColumn(col)); }

// A shipment decides alone: its buyer and session come from its own row, and the buyer_id and
// session_id arguments are then ignored. Without a shipment a buyer is required and the session is
// optional. The buyer is not looked up here; an unknown one ends in create_new, which finds no
// items for it.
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
    // An empty tracking number counts as none, so a document never carries a blank one.
    if (auto tracking = opt_text(q, 2); tracking && !tracking->empty()) t.tracking_number = tracking;
    return t;
  }
  if (!buyer_id) return fail_message("Sendung oder Kunde für den Beleg angeben.");
  t.buyer_id = *buyer_id;
  t.session_id = session_id;
  return t;
}

// The little that callers need of a match: create_document_in goes on with the id, related_invoice
// with the number.
struct StoredDocument {
  std::int64_t id = 0;
  std::string number;
  std::string path;
};

// The newest document of this kind for the buyer that no credit note cancels, for
// the same shipment, or without shipment for the same session (none matches none).
std::optional<StoredDocument> open_document(SQLite::Database& conn, DocumentKind kind, const Target& t) {
  // The comparisons use IS because `= NULL` is never true in SQL, and a missing shipment or
  // session has to match a missing one. With a shipment given, the session is not compared at all.
  // A document reversed by a credit note drops out, so a new one can be issued for the same
  // target.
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

// With a shipment, only the items packed in it; otherwise the buyer's items, narrowed to the
// session if there is one. A missing session means "no filter" here, while open_document takes it
// as "documents without a session".
std::vector<ItemRow> load_items(SQLite::Database& conn, const Target& t) {
  // IS NOT also keeps orders whose payment_status is NULL; `<>` would silently drop them.
  constexpr const char* kColumns =
      "SELECT oi.id, o.id, o.external_id, o.total_amount, COALESCE(o.currency, 'EUR'), oi.sequence_no, oi.title, "
      "oi.quantity, oi.unit_price, oi.sold_at FROM order_items oi JOIN orders o ON o.id = oi.order_id "
      "WHERE o.payment_status IS NOT 'cancelled' AND ";
  constexpr const char* kOrder = " ORDER BY oi.sequence_no ASC, oi.id ASC";
  SQLite::Statement q =
      t.shipment_id ? SQLite::Statement(conn, text::cat(kColumns, "oi.shipment_id = ?1", kOrder))
                    : SQLite::Statement(
                          conn, text::cat(kColumns, "o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2)", kOrder));
  // The two statements differ in their parameters: the shipment form has only ?1, so binding a
  // second value to it would throw.
  if (t.shipment_id) {
    q.bind(1, *t.shipment_id);
  } else {
    q.bind(1, t.buyer_id);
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
    items.push_back(std::move(r));
  }
  return items;
}

// What the order totals hold beyond the item prices, for orders wholly on the document.
Result<std::int64_t> shipping_cents(SQLite::Database& conn, const std::vector<ItemRow>& items) {
  // Gathered per order: how many of its items are on the document, what they cost together, and
  // the order's own total.
  struct OrderSum {
    std::int64_t on_document = 0;
    std::int64_t items_cents = 0;
    std::optional<std::string> total;
  };
  std::map<std::int64_t, OrderSum> orders;
  for (const auto& item : items) {
    auto [it, fresh] = orders.try_emplace(item.order_id);
    if (fresh) it->second.total = item.order_total;
    it->second.on_document++;
    std::int64_t line = 0;
    // A quantity of zero or below counts as one piece.
    const std::int64_t qty = item.quantity < 2 ? 1 : item.quantity;
    // An item without a price adds nothing, since line stays 0. Overflow ends the document with an
    // error instead of wrapping into a wrong amount.
    if (item.unit_price && __builtin_mul_overflow(parse_cents(*item.unit_price), qty, &line))
      return fail(detail::too_large().error());
    auto sum = detail::add_cents(it->second.items_cents, line);
    if (!sum) return fail(detail::too_large().error());
    it->second.items_cents = *sum;
  }
  std::int64_t shipping = 0;
  SQLite::Statement count(conn, "SELECT count(*) FROM order_items WHERE order_id = ?1");
  for (const auto& [order_id, sum] : orders) {
    // The statement is reused for every order, and SQLite refuses new bindings on one that has
    // been stepped and not reset.
    count.reset();
    count.bind(1, order_id);
    count.executeStep();
    // An order total cannot be split among its parts. If an order has three items and two are on
    // this document, the difference would include the price of the third, so the order adds no
    // shipping.
    if (count.getColumn(0).getInt64() != sum.on_document) continue;
    std::int64_t rest = 0;
    // In cents: a total of 2590 with two pieces at 1000 leaves 590 for shipping. A missing total
    // counts as 0.
    if (__builtin_sub_overflow(sum.total ? parse_cents(*sum.total) : 0, sum.items_cents, &rest))
      return fail(detail::too_large().error());
    // A total below the item sum, such as 1800 against 2000, is left out, so that it doesn't
    // reduce the shipping of the other orders.
    if (rest < 0) continue;
    auto total = detail::add_cents(shipping, rest);
    if (!total) return fail(detail::too_large().error());
    shipping = *total;
  }
  return shipping;
}

// Uses the same match as the search for an existing invoice, so a delivery note never quotes an
// invoice that a credit note has reversed.
std::optional<std::string> related_invoice(SQLite::Database& conn, const Target& t) {
  auto found = open_document(conn, DocumentKind::Invoice, t);
  if (!found) return std::nullopt;
  return found->number;
}

// The latest sale day among the items, or the issue date if none has one. The first ten characters
// are compared as text, which orders ISO dates correctly: of "2024-03-05" and "2024-03-07" the
// second wins and is returned as "07.03.2024". issue_date must already be in display form, because
// it is passed through unchanged.
std::string service_date(const std::vector<ItemRow>& items, const std::string& issue_date) {
  std::optional<std::string> latest;
  for (const auto& item : items) {
    if (!item.sold_at || item.sold_at->empty()) continue;
    std::string day = text::utf8_prefix(*item.sold_at, 10);
    if (!latest || day > *latest) latest = std::move(day);
  }
  return latest ? display_date(*latest) : issue_date;
}

// Builds the document in memory and hands it to store_document at the end. Settings, sender, items
// and recipient are checked before a number is requested, so the common failures end before
// numbering; only an error in add_line or in storing can come after it.
Result<DocumentView> create_new(const std::filesystem::path& data_dir, SQLite::Database& conn, DocumentKind kind,
                                const Target& target) {
  auto settings = load_settings(conn);
  if (!settings) return fail(settings.error());
  pd::Document doc;
  doc.kind = kind;
  if (kind == DocumentKind::Invoice) {
    // Only invoices need a tax mode. Without a valid one the invoice is refused rather than issued
    // under a default; delivery notes work without this setting.
    doc.tax_mode = pd::TaxMode::parse(settings->tax_mode);
    if (!doc.tax_mode)
      return fail_message(
          "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & Lieferschein "
          "(Kleinunternehmer, Differenzbesteuerung oder Regelbesteuerung).");
    doc.tax_rate_percent = settings->tax_rate_percent;
  }
  doc.seller = seller_from(conn);
  if (unicode::trim(doc.seller.name).empty() || doc.seller.address_lines.size() < 2)
    return fail_message("Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).");

  auto items = load_items(conn, target);
  if (items.empty()) return fail_message("Keine Positionen für den Beleg.");
  if (kind == DocumentKind::Invoice) {
    // Delivery notes skip this and keep the document's initial shipping amount.
    auto shipping = shipping_cents(conn, items);
    if (!shipping) return fail(shipping.error());
    doc.shipping_cents = *shipping;
  }
  const std::string currency = items.front().currency;
  auto recipient = recipient_lines(conn, target.buyer_id);
  if (!recipient) return fail(recipient.error());
  doc.recipient_lines = std::move(recipient->lines);
  doc.buyer_username = std::move(recipient->username);
  for (const auto& item : items)
    if (doc.order_numbers.empty() || doc.order_numbers.back() != item.order_external_id)
      doc.order_numbers.push_back(item.order_external_id);

  // Read once and used for the printed date, the year of the number and the stored date, so these
  // agree even if midnight passes while the document is being built.
  const auto today = detail::local_today();
  doc.issue_date = today.german;
  doc.service_date = service_date(items, today.german);
  auto number = next_number(conn, kind, prefix(conn, kind), today.year);
  if (!number) return fail(number.error());
  doc.number = std::move(*number);
  if (kind == DocumentKind::DeliveryNote) doc.reference_number = related_invoice(conn, target);
  doc.tracking_number = target.tracking_number;
  doc.footer_lines = footer_lines(settings->footer);

  // Starts with the shipping, then add_line takes each item into the same running total, which is
  // stored as total_cents below.
  std::int64_t total = doc.shipping_cents;
  for (const auto& item : items)
    if (auto ok = detail::add_line(doc, total, item.sequence_no, item.title, item.quantity, item.unit_price); !ok)
      return fail(ok.error());

  // The register's side of the document. Number and order numbers are copied from doc, so that the
  // row and the rendered document cannot differ.
  detail::NewDocument row{.kind = kind_text(kind),
                          .number = doc.number,
                          .buyer_id = target.buyer_id,
                          .session_id = target.session_id,
                          .shipment_id = target.shipment_id,
                          .order_numbers = doc.order_numbers,
                          .issued_on = today.iso,
                          .total_cents = total,
                          .currency = currency};
  for (const auto& item : items) row.item_ids.push_back(item.item_id);
  return detail::store_document(data_dir, conn, doc, row);
}

}  // namespace

// Asking twice for the same target gives the same document, as long as its file exists and no
// credit note reverses it. Otherwise create_new issues one. Credit notes are turned away before
// the database is touched, because they need an invoice to refer to.
Result<DocumentView> create_document_in(const std::filesystem::path& data_dir, SQLite::Database& conn,
                                        DocumentKind kind, std::optional<std::int64_t> shipment_id,
                                        std::optional<std::int64_t> buyer_id, std::optional<std::int64_t> session_id) {
  if (kind == DocumentKind::CreditNote)
    return fail_message(
        "Gutschriften entstehen aus einer Rechnung — in der Belegliste „Gutschrift“ bei der Rechnung wählen.");
  return db::catching([&]() -> Result<DocumentView> {
    auto target = resolve_target(conn, shipment_id, buyer_id, session_id);
    if (!target) return fail(target.error());
    if (auto existing = open_document(conn, kind, *target)) {
      auto view = read_document(conn, existing->id);
      if (!view) return fail(view.error());
      if (*view && (*view)->file_exists) return std::move(**view);
      // The file is gone: the row alone is no document any more.
      SQLite::Statement del(conn, "DELETE FROM documents WHERE id = ?1");
      del.bind(1, existing->id);
      del.exec();
    }
    return create_new(data_dir, conn, kind, *target);
  });
}

// Turns the caller's text into a document kind and supplies the data directory and connection; the
// work is done in create_document_in.
Result<DocumentView> create_document(app::AppHandle& app, const std::string& kind_name,
                                     std::optional<std::int64_t> shipment_id, std::optional<std::int64_t> buyer_id,
                                     std::optional<std::int64_t> session_id) {
  auto kind = kind_from_text(kind_name);
  if (!kind) return fail_message("Unbekannte Belegart.");
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  // Held until the function returns, so the search for an existing document, the numbering and the
  // storing run under one lock. Released in between, two calls could both find nothing and each
  // issue a document.
  auto g = app.db().lock();
  return create_document_in(data_dir, g.conn(), *kind, shipment_id, buyer_id, session_id);
}

}  // namespace parvello::commands::documents
