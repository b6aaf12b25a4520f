// Credit notes: the one way to take back an invoice.
#include "app/app_handle.hpp"
#include "commands/documents.hpp"
#include "commands/documents_detail.hpp"
#include "commands/money.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

namespace pd = printing::documents;

// One order item billed on the invoice. The optional fields mirror nullable columns, so an item
// without a price stays distinct from one priced at zero; the price stays text until
// detail::add_line parses it.
struct InvoiceItem {
  std::int64_t item_id = 0;
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::string> unit_price;
};

// The inner join drops an item whose order_items row is gone, so the list can be shorter than what
// was billed, or empty. That is no error here: create_credit_note decides whether it matters.
// SQLite sorts NULL sequence numbers first, and the id settles ties so the order is stable.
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

// No shipment, no row, a NULL, an empty text and a failed query all give nullopt, so nothing about
// the shipment can stop a credit note.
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

// A missing row or NULL content gives nullopt, which sends create_credit_note down its rebuilding
// path.
std::optional<pd::Document> stored_content(SQLite::Database& conn, std::int64_t id) {
  SQLite::Statement q(conn, "SELECT content FROM documents WHERE id = ?1");
  q.bind(1, id);
  if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
  return detail::content_from_json(q.getColumn(0).getString());
}

}  // namespace

// The database lock is held until the return, so the check for an earlier cancellation, the
// drawing of the number and the storing happen under one hold. Exceptions from the SQLite helpers
// above end in db::catching and come back as a failed Result.
Result<DocumentView> create_credit_note(app::AppHandle& app, std::int64_t invoice_id,
                                        const std::optional<std::string>& note) {
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: kein Pfad bekannt");
  auto g = app.db().lock();
  auto& conn = g.conn();
  return db::catching([&]() -> Result<DocumentView> {
    auto found = read_document(conn, invoice_id);
    // Two levels to unwrap: an error means the read failed, an empty optional means there is no
    // such document.
    if (!found) return fail(found.error());
    if (!*found) return fail_message("Rechnung existiert nicht (mehr).");
    // Refers into found, which therefore has to stay alive and unmoved until the end of the
    // lambda.
    const DocumentView& invoice = **found;
    if (invoice.kind != "invoice") return fail_message("Nur Rechnungen können per Gutschrift storniert werden.");
    if (invoice.cancelled_by)
      return fail_message(
          text::cat("Rechnung ", invoice.number, " ist bereits durch ", *invoice.cancelled_by, " storniert."));

    // Needed on both paths: the footer comes from today's settings even when tax mode and rate are
    // taken from the stored invoice.
    auto settings = load_settings(conn);
    if (!settings) return fail(settings.error());
    pd::Document doc;
    doc.kind = DocumentKind::CreditNote;
    doc.seller = seller_from(conn);

    // Read on both paths because the ids are linked to the credit note at the end. Only the
    // rebuilding path insists that the list is not empty.
    auto items = invoice_items(conn, invoice.id);
    std::int64_t total = 0;
    if (auto issued = stored_content(conn, invoice.id)) {
      // The reversal of what the invoice billed: its rows, discounts and shipping at the
      // tax mode and rate it was written with, for its service date.
      doc.tax_mode = issued->tax_mode;
      doc.tax_rate_percent = issued->tax_rate_percent;
      doc.lines = std::move(issued->lines);
      doc.discounts = std::move(issued->discounts);
      doc.shipping_cents = issued->shipping_cents;
      doc.service_date = issued->service_date;
      doc.test_mark = issued->test_mark;
      // Computed from the copied lines, discounts and shipping, so it has to follow all the
      // assignments above.
      total = pd::gross_cents(doc);
    } else {
      // An invoice stored before its content was kept: rebuilt from its items and total.
      doc.tax_mode = pd::TaxMode::parse(settings->tax_mode);
      if (!doc.tax_mode) return fail_message("Steuermodus fehlt: Einstellungen → Rechnung & Lieferschein.");
      doc.tax_rate_percent = settings->tax_rate_percent;
      if (items.empty())
        return fail_message("Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).");
      std::int64_t lines_sum = 0;
      for (const auto& item : items)
        if (auto ok = detail::add_line(doc, lines_sum, item.sequence_no, item.title, item.quantity, item.unit_price);
            !ok)
          return fail(ok.error());
      std::int64_t shipping = 0;
      // Shipping is not known separately here, so it is what the invoice total leaves over: a
      // total of 2590 cents with lines of 2000 gives 590. The subtraction is checked because both
      // amounts come from stored data.
      if (__builtin_sub_overflow(parse_cents(invoice.total), lines_sum, &shipping))
        return fail(detail::too_large().error());
      // A negative remainder counts as no shipping, and the total is then formed again from the
      // parts the document shows.
      doc.shipping_cents = shipping < 0 ? 0 : shipping;
      auto sum = detail::add_cents(doc.shipping_cents, lines_sum);
      // INT64_MIN is refused because the total is negated for the row below, and its positive
      // counterpart does not fit in 64 bits.
      if (!sum || *sum == INT64_MIN) return fail(detail::too_large().error());
      total = *sum;
      // Without stored content no service date is at hand, so the invoice's issue date stands in
      // for it.
      doc.service_date = display_date(invoice.issued_on);
      doc.test_mark = invoice.number.starts_with("TEST-");
    }
    // Guards the stored path too, where the content may hold no lines.
    if (doc.lines.empty()) return fail_message("Die Positionen der Rechnung sind nicht mehr vorhanden.");

    auto recipient = recipient_lines(conn, invoice.buyer_id);
    if (!recipient) return fail(recipient.error());
    doc.recipient_lines = std::move(recipient->lines);
    doc.buyer_username = std::move(recipient->username);
    doc.tracking_number = shipment_tracking(conn, invoice.shipment_id);

    // Taken once, so that the year in the number, the printed date and the stored date agree even
    // around midnight.
    const auto today = detail::local_today();
    const std::string own = prefix(conn, DocumentKind::CreditNote);
    // Drawn after the checks that can refuse the credit note, so a refusal does not reach this
    // step. A test invoice gets a test credit note: a prefix of GS- becomes TEST-GS-.
    auto number = detail::draw_number(data_dir, conn, DocumentKind::CreditNote,
                                      doc.test_mark ? text::cat("TEST-", own) : own, today.year);
    if (!number) return fail(number.error());
    doc.number = std::move(*number);
    doc.issue_date = today.german;
    doc.order_numbers = invoice.order_ids;
    doc.footer_lines = footer_lines(settings->footer);
    doc.reference_number = invoice.number;
    std::optional<std::string> reason;
    if (note) {
      // A note of nothing but whitespace counts as no note, both on the document and in the row.
      if (auto trimmed = unicode::trim(*note); !trimmed.empty()) reason = std::string(trimmed);
    }
    doc.note = reason;

    // The document carries positive amounts while the row carries the negated total: a reversed
    // 2590 is stored as -2590 and cancels the invoice in a sum.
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
