// Credit notes: the one way to take back an invoice.
#include "app/app_handle.hpp"
#include "commands/documents/documents.hpp"
#include "commands/documents/detail.hpp"
#include "commands/documents/issued_tax.hpp"
#include "commands/money.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

namespace pd = printing::documents;

// What a reversal needs of an order item: the id links the credit note to the item, and the other
// fields print its line when the invoice has to be rebuilt.
struct InvoiceItem {
  std::int64_t item_id = 0;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::string> unit_price;
};

// Goes by the items linked to the invoice and not by its shipment or session, so items added there
// later stay out. Titles, quantities and prices are those order_items holds now. Links whose item
// is gone drop out in the join, so the list can be empty.
std::vector<InvoiceItem> invoice_items(SQLite::Database& conn, std::int64_t invoice_id) {
  SQLite::Statement q(conn,
                      "SELECT oi.id, oi.sequence_no, oi.title, oi.quantity, oi.unit_price FROM document_items di "
                      "JOIN order_items oi ON oi.id = di.order_item_id WHERE di.document_id = ?1 "
                      "ORDER BY oi.sequence_no, oi.id");
  q.bind(1, invoice_id);
  std::vector<InvoiceItem> items;
  while (q.executeStep()) {
    InvoiceItem it;
    it.item_id = q.getColumn(0).getInt64();
    if (!q.getColumn(1).isNull()) it.sequence_no = q.getColumn(1).getInt64();
    it.title = q.getColumn(2).getString();
    it.quantity = q.getColumn(3).getInt64();
    if (!q.getColumn(4).isNull()) it.unit_price = q.getColumn(4).getString();
    items.push_back(std::move(it));
  }
  return items;
}

// Unset for an invoice without shipment, a shipment that is gone, and a NULL or empty number. The
// credit note is written in each of these cases.
std::optional<std::string> shipment_tracking(SQLite::Database& conn, std::optional<std::int64_t> shipment_id) {
  if (!shipment_id) return std::nullopt;
  try {
    SQLite::Statement q(conn, "SELECT tracking_number FROM shipments WHERE id = ?1");
    q.bind(1, *shipment_id);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    auto number = q.getColumn(0).getString();
    if (number.empty()) return std::nullopt;
    return number;
  } catch (const SQLite::Exception&) {
    return std::nullopt;  // the tracking number is a courtesy on the document
  }
}

// The service date an invoice stored without its content showed: the latest sale day of
// its items as that version read it (the UTC date of the sale), else its issue date.
std::string legacy_service_date(SQLite::Database& conn, const DocumentView& invoice) {
  // Taking max over text finds the latest day because the dates are written year first. An
  // aggregate returns one row even when nothing matches, with NULL in it, so the NULL test decides
  // whether the issue date is used.
  SQLite::Statement q(conn,
                      "SELECT max(substr(oi.sold_at, 1, 10)) FROM document_items di "
                      "JOIN order_items oi ON oi.id = di.order_item_id "
                      "WHERE di.document_id = ?1 AND oi.sold_at IS NOT NULL AND oi.sold_at != ''");
  q.bind(1, invoice.id);
  if (q.executeStep() && !q.getColumn(0).isNull()) return display_date(q.getColumn(0).getString());
  return display_date(invoice.issued_on);
}

// Unset when the invoice was stored without content; create_credit_note then rebuilds the invoice
// through legacy_invoice.
std::optional<pd::Document> stored_content(SQLite::Database& conn, std::int64_t id) {
  SQLite::Statement q(conn, "SELECT content FROM documents WHERE id = ?1");
  q.bind(1, id);
  if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
  return detail::content_from_json(q.getColumn(0).getString());
}

}  // namespace

// Rebuilds an invoice from its linked items and its stored total. The tax mode stays unset when
// issued_tax finds none, so a caller must check it before use. Seller, recipient and footer are
// not filled here.
Result<printing::documents::Document> legacy_invoice(SQLite::Database& conn, const DocumentView& invoice) {
  auto items = invoice_items(conn, invoice.id);
  if (items.empty())
    return fail_message("Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).");
  printing::documents::Document doc;
  doc.kind = DocumentKind::Invoice;
  doc.number = invoice.number;
  doc.issue_date = display_date(invoice.issued_on);
  doc.order_numbers = invoice.order_ids;
  doc.tax_rate_percent = 0;
  // That version billed the items at their price and the rest of the total as shipping.
  std::int64_t lines_sum = 0;
  for (const auto& item : items)
    if (auto ok = detail::add_line(doc, lines_sum, item.sequence_no, item.title, item.quantity, item.unit_price); !ok)
      return fail(ok.error());
  // A stored total of 2490 with lines of 2000 gives 490 cents of shipping. A total of 1800 would
  // give -200, which is taken as 0.
  std::int64_t shipping = 0;
  if (__builtin_sub_overflow(parse_cents(invoice.total), lines_sum, &shipping)) return fail(detail::too_large().error());
  doc.shipping_cents = shipping < 0 ? 0 : shipping;
  // The sum must fit in 64 bits and must also have a negative counterpart, because the credit note
  // stores its total negated. INT64_MIN has none, so it is refused.
  if (auto sum = detail::add_cents(doc.shipping_cents, lines_sum); !sum || *sum == INT64_MIN)
    return fail(detail::too_large().error());
  doc.service_date = legacy_service_date(conn, invoice);
  doc.test_mark = invoice.number.starts_with("TEST-");
  if (auto tax = issued_tax::of_invoice(conn, invoice.id, invoice.path)) {
    doc.tax_mode = tax->mode;
    doc.tax_rate_percent = tax->rate_percent;
  }
  return doc;
}

// Reverses one invoice that exists and is not cancelled yet. named_tax is used only when neither
// the stored content nor issued_tax tells how the invoice was taxed. The database lock is held
// from the first read to the store, so no other holder of it can cancel the same invoice in
// between.
Result<DocumentView> create_credit_note(app::AppHandle& app, std::int64_t invoice_id,
                                        const std::optional<std::string>& note,
                                        const std::optional<std::string>& named_tax) {
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<DocumentView> {
    auto found = read_document(conn, invoice_id);
    if (!found) return fail(found.error());
    if (!*found) return fail_message("Rechnung existiert nicht (mehr).");
    // This reference points into found, which therefore must stay alive and unmoved to the end of
    // the lambda.
    const DocumentView& invoice = **found;
    if (invoice.kind != "invoice") return fail_message("Nur Rechnungen können per Gutschrift storniert werden.");
    if (invoice.cancelled_by)
      return fail_message(
          text::cat("Rechnung ", invoice.number, " ist bereits durch ", *invoice.cancelled_by, " storniert."));

    auto settings = load_settings(conn);
    if (!settings) return fail(settings.error());
    pd::Document doc;
    doc.kind = DocumentKind::CreditNote;
    doc.seller = seller_from(conn);

    // Loaded even when the stored content supplies the printed lines, because the item ids go into
    // the new row at the end.
    auto items = invoice_items(conn, invoice.id);
    std::optional<pd::Document> billed = stored_content(conn, invoice.id);
    if (!billed) {
      auto rebuilt = legacy_invoice(conn, invoice);
      if (!rebuilt) return fail(rebuilt.error());
      billed = std::move(*rebuilt);
    }
    if (!billed->tax_mode) {
      // An invoice of an older version: the tax treatment it was issued with, never
      // today's settings.
      auto tax = issued_tax::of_invoice(conn, invoice.id, invoice.path);
      if (!tax && named_tax) {
        tax = issued_tax::from_stored(*named_tax);
        if (!tax) return fail_message("Unbekannte Steuerbehandlung für die Gutschrift.");
      }
      if (!tax)
        return fail_message(text::cat("Wie ", invoice.number,
                                      " versteuert wurde, steht in keiner lesbaren Datei — bitte im "
                                      "Gutschrift-Dialog die Steuerbehandlung der Rechnung wählen."));
      billed->tax_mode = tax->mode;
      // The rate is taken over only for Regelbesteuerung; with another mode the rate already in
      // billed stays.
      if (tax->mode.value == pd::TaxMode::Regelbesteuerung) billed->tax_rate_percent = tax->rate_percent;
    }
    // The reversal of what the invoice billed: its rows, discounts and shipping at the tax
    // mode and rate it was written with, for its service date.
    doc.tax_mode = billed->tax_mode;
    doc.tax_rate_percent = billed->tax_rate_percent;
    // Lines and discounts are moved out of billed, so from here on they must be read from doc.
    doc.lines = std::move(billed->lines);
    doc.discounts = std::move(billed->discounts);
    doc.shipping_cents = billed->shipping_cents;
    doc.service_date = billed->service_date;
    doc.test_mark = billed->test_mark;
    const std::int64_t total = pd::gross_cents(doc);
    // Checked before a number is drawn, so a credit note without lines does not reach the number
    // range.
    if (doc.lines.empty()) return fail_message("Die Positionen der Rechnung sind nicht mehr vorhanden.");

    // Recipient and seller are read as they stand now, unlike the lines, amounts and tax, which
    // come from the invoice.
    auto recipient = recipient_lines(conn, invoice.buyer_id);
    if (!recipient) return fail(recipient.error());
    doc.recipient_lines = std::move(recipient->lines);
    doc.buyer_username = std::move(recipient->username);
    doc.tracking_number = shipment_tracking(conn, invoice.shipment_id);

    const auto today = detail::local_today();
    const std::string own = prefix(conn, DocumentKind::CreditNote);
    // The test mark was copied from the invoice, so the credit note of a test invoice draws from
    // the test range too, whatever the buyer's account says now.
    auto number = detail::draw_number(data_dir, conn, DocumentKind::CreditNote,
                                      doc.test_mark ? text::cat("TEST-", own) : own, today.year);
    if (!number) return fail(number.error());
    doc.number = std::move(*number);
    doc.issue_date = today.german;
    doc.order_numbers = invoice.order_ids;
    doc.footer_lines = footer_lines(settings->footer);
    doc.reference_number = invoice.number;
    std::optional<std::string> reason;
    // A note made only of blanks counts as no note, on the document and in the stored row alike.
    if (note) {
      if (auto trimmed = unicode::trim(*note); !trimmed.empty()) reason = std::string(trimmed);
    }
    doc.note = reason;

    // The document keeps the invoice's sign and only the stored total is turned round: 2190 cents
    // become -2190. reference_id ties the row to its invoice; the queries in create.cpp treat an
    // invoice as cancelled when a credit note refers to it, which frees its items for a new one.
    detail::NewDocument row{.kind = kind_text(DocumentKind::CreditNote),
                            .number = doc.number,
                            .buyer_id = invoice.buyer_id,
                            .session_id = invoice.session_id,
                            .shipment_id = invoice.shipment_id,
                            .order_numbers = invoice.order_ids,
                            .issued_on = today.iso,
                            .total_cents = -total,
                            .currency = invoice.currency,
                            .reference_id = invoice.id,
                            .note = reason,
                            .content = detail::content_json(doc)};
    for (const auto& item : items) row.item_ids.push_back(item.item_id);
    return detail::store_document(data_dir, conn, doc, row);
  });
}

}  // namespace parvello::commands::documents
