// How a stored document is read back, and the blocks that every document shares:
// the seller, the recipient, dates and footer.
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/documents/documents.hpp"
#include "commands/documents/detail.hpp"
#include "commands/documents/issued_tax.hpp"
#include "commands/money.hpp"
#include "db/columns.hpp"
#include "util/country_de.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

std::optional<std::string> opt_text(SQLite::Statement& q, int col) { return db::opt_text(q.getColumn(col)); }
std::optional<std::int64_t> opt_int(SQLite::Statement& q, int col) { return db::opt_i64(q.getColumn(col)); }

std::vector<std::string> stored_order_ids(const std::string& text) {
  std::vector<std::string> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& e : parsed) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool file_is_empty(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size == 0;
}

bool has_entry(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

// Unset and empty both count as missing.
std::optional<std::string> present(SQLite::Database& conn, std::string_view key) {
  auto v = stored_setting(conn, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

const char* const kDocumentColumns =
    "d.id, d.kind, d.number, d.buyer_id, d.session_id, d.shipment_id, d.order_ids, d.issued_on, d.total_cents, "
    "d.currency, d.path, d.created_at, "
    "(SELECT b.external_id FROM buyers b WHERE b.id = d.buyer_id), "
    "(SELECT b.full_name FROM buyers b WHERE b.id = d.buyer_id), "
    "(SELECT s.title FROM sessions s WHERE s.id = d.session_id), "
    "(SELECT r.number FROM documents r WHERE r.id = d.reference_id), "
    "(SELECT c.number FROM documents c WHERE c.reference_id = d.id AND c.kind = 'credit_note' "
    "ORDER BY c.id DESC LIMIT 1), "
    "d.note, "
    // The document's orders that eBay cancelled (or refunded in full) after it was issued.
    "(SELECT json_group_array(o.external_id) FROM json_each(CASE WHEN json_valid(d.order_ids) THEN d.order_ids "
    "ELSE '[]' END) j JOIN orders o ON o.external_id = j.value AND o.buyer_id = d.buyer_id "
    "WHERE o.payment_status = 'cancelled'), "
    // No stored tax treatment: issued before documents kept their content, or kept from
    // test data without one.
    "(d.content IS NULL OR json_extract(CASE WHEN json_valid(d.content) THEN d.content END, '$.tax_mode') IS NULL), "
    // Test data (the demo account, "Mock-Server", eBay's sandbox) with a number of the real
    // range: kept in the register when the test data goes, and marked.
    "(SELECT a.platform IN ('demo', 'archiv') OR a.display_name = 'Mock-Server' OR a.keychain_ref IN ('mock', "
    "'demo') OR (a.platform = 'ebay' AND a.display_name = 'Sandbox-Konto') "
    "FROM buyers b JOIN accounts a ON a.id = b.account_id WHERE b.id = d.buyer_id)";

DocumentView map_document(SQLite::Statement& q) {
  DocumentView v;
  v.id = q.getColumn(0).getInt64();
  v.kind = q.getColumn(1).getString();
  v.number = q.getColumn(2).getString();
  v.buyer_id = q.getColumn(3).getInt64();
  v.session_id = opt_int(q, 4);
  v.shipment_id = opt_int(q, 5);
  v.order_ids = stored_order_ids(q.getColumn(6).getString());
  v.issued_on = q.getColumn(7).getString();
  v.total = format_cents(q.getColumn(8).getInt64());
  v.currency = q.getColumn(9).getString();
  v.path = q.getColumn(10).getString();
  v.created_at = q.getColumn(11).getString();
  v.created = false;
  v.buyer_username = opt_text(q, 12);
  v.buyer_name = opt_text(q, 13);
  v.session_title = opt_text(q, 14);
  v.file_exists = has_entry(v.path);
  v.reference_number = opt_text(q, 15);
  v.cancelled_by = opt_text(q, 16);
  v.note = opt_text(q, 17);
  v.cancelled_orders = stored_order_ids(q.getColumn(18).getString());
  v.tax_not_stored = q.getColumn(19).getInt() == 1;
  v.test_data = q.getColumn(20).getInt() == 1;
  return v;
}

Result<std::optional<DocumentView>> read_document(SQLite::Database& conn, std::int64_t id) {
  return db::catching([&]() -> Result<std::optional<DocumentView>> {
    SQLite::Statement q(conn, text::cat("SELECT ", kDocumentColumns, " FROM documents d WHERE d.id = ?1"));
    q.bind(1, id);
    if (!q.executeStep()) return std::optional<DocumentView>{};
    return map_document(q);
  });
}

printing::documents::Seller seller_from(SQLite::Database& conn) {
  printing::documents::Seller s;
  auto company = present(conn, "sender_company");
  auto name = present(conn, "sender_name");
  s.name = company ? *company : name.value_or("");
  if (company && name) s.address_lines.push_back(*name);
  std::string street = present(conn, "sender_street").value_or("");
  if (auto house = present(conn, "sender_house_number")) street = text::cat(street, " ", *house);
  if (auto line = unicode::trim(street); !line.empty()) s.address_lines.emplace_back(line);
  std::string town =
      text::cat(present(conn, "sender_postal_code").value_or(""), " ", present(conn, "sender_city").value_or(""));
  if (auto line = unicode::trim(town); !line.empty()) s.address_lines.emplace_back(line);
  if (auto country = present(conn, "sender_country"); country && *country != "DE") s.address_lines.push_back(*country);
  s.email = present(conn, "sender_email");
  s.phone = present(conn, "sender_phone");
  s.tax_number = present(conn, "invoice_tax_number");
  s.vat_id = present(conn, "invoice_vat_id");
  return s;
}

Result<Recipient> recipient_lines(SQLite::Database& conn, std::int64_t buyer_id) {
  return db::catching([&]() -> Result<Recipient> {
    SQLite::Statement q(conn,
                        "SELECT external_id, full_name, company, street, street_extra, postal_code, city, "
                        "country_code FROM buyers WHERE id = ?1");
    q.bind(1, buyer_id);
    if (!q.executeStep()) return fail_message("Kunde existiert nicht (mehr).");
    auto value = [&](int col) { return opt_text(q, col).value_or(""); };
    Recipient r;
    r.username = value(0);
    auto add = [&](std::string line) {
      if (!line.empty()) r.lines.push_back(std::move(line));
    };
    add(value(2));
    auto full_name = value(1);
    add(full_name.empty() ? r.username : full_name);
    add(value(3));
    add(value(4));
    add(std::string(unicode::trim(text::cat(value(5), " ", value(6)))));
    // DIN 5008: a foreign country by its German name in capitals, on the last line.
    if (auto country = opt_text(q, 7); country && !country->empty() && !text::is_germany(*country))
      add(text::country_line_de(*country));
    return r;
  });
}

std::string display_date(std::string_view t) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2))
    return std::string(t);
  using namespace std::chrono;
  auto y = text::parse_i64(t.substr(0, 4)), m = text::parse_i64(t.substr(5, 2)), d = text::parse_i64(t.substr(8, 2));
  year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::string(t);
  return text::cat(t.substr(8, 2), ".", t.substr(5, 2), ".", t.substr(0, 4));
}

std::vector<std::string> footer_lines(std::string_view footer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= footer.size()) {
    auto end = footer.find('\n', start);
    if (end == std::string_view::npos) end = footer.size();
    if (auto line = unicode::trim(footer.substr(start, end - start)); !line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

Result<std::vector<DocumentView>> list_documents(db::Db& db, std::optional<std::int64_t> shipment_id,
                                                 std::optional<std::int64_t> buyer_id,
                                                 std::optional<std::int64_t> session_id,
                                                 std::optional<std::int64_t> limit, const DocumentQuery& query) {
  // The write connection: a document of an older version gets its tax treatment stored
  // when it is first listed.
  auto g = db.lock();
  return db::catching([&]() -> Result<std::vector<DocumentView>> {
    // A year holds thousands of documents: the search runs here over all of them (number,
    // buyer, name, order number, "#" and the shipment), a page at a time.
    std::optional<std::string> pattern;
    if (query.search) {
      const std::string text(unicode::trim(*query.search));
      if (!text.empty()) {
        std::string escaped;
        for (char c : text) {
          if (c == '%' || c == '_' || c == '\\') escaped.push_back('\\');
          escaped.push_back(c);
        }
        pattern = text::cat("%", escaped, "%");
      }
    }
    SQLite::Statement q(
        g.conn(),
        text::cat("SELECT ", kDocumentColumns,
                  " FROM documents d WHERE (?1 IS NULL OR d.shipment_id = ?1) "
                  "AND (?2 IS NULL OR d.buyer_id = ?2) AND (?3 IS NULL OR d.session_id = ?3) "
                  "AND (?5 IS NULL OR d.kind = ?5) "
                  "AND (?6 IS NULL OR d.number LIKE ?6 ESCAPE '\\' OR d.order_ids LIKE ?6 ESCAPE '\\' "
                  "OR ('#' || d.shipment_id) LIKE ?6 ESCAPE '\\' OR EXISTS (SELECT 1 FROM buyers b WHERE "
                  "b.id = d.buyer_id AND (b.external_id LIKE ?6 ESCAPE '\\' OR b.full_name LIKE ?6 ESCAPE '\\'))) "
                  "ORDER BY d.id DESC LIMIT ?4 OFFSET ?7"));
    db::bind_opt(q, 1, shipment_id);
    db::bind_opt(q, 2, buyer_id);
    db::bind_opt(q, 3, session_id);
    q.bind(4, limit.value_or(500));
    db::bind_opt(q, 5, query.kind);
    db::bind_opt(q, 6, pattern);
    q.bind(7, std::max<std::int64_t>(query.offset.value_or(0), 0));
    std::vector<DocumentView> out;
    while (q.executeStep()) out.push_back(map_document(q));
    q.reset();
    // An issued document is shown as issued: a lost or empty file is written again from
    // its stored content (one stored without content stays listed as missing).
    for (auto& view : out) {
      if (!view.file_exists || file_is_empty(view.path))
        view.file_exists = detail::ensure_file(g.conn(), view).has_value();
      // An older invoice's credit note reverses the tax it was issued with: read from its
      // file, or asked when the file cannot tell.
      if (view.kind == "invoice" && view.tax_not_stored && !view.cancelled_by)
        view.tax_choice_needed = !issued_tax::of_invoice(g.conn(), view.id, view.path);
    }
    return out;
  });
}

}  // namespace parvello::commands::documents
