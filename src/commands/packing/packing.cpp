/*
 * Builds the packing list PDF for a session, a buyer or everything. create_packing_list lets
 * read_selection gather the title and one block per buyer under the database lock, then sorts the
 * blocks, prepares the folder and has the list rendered without holding that lock. Amounts are
 * summed in whole cents with saturating arithmetic. slug supplies the parts of the file name that
 * come from stored text.
 */
#include "commands/packing/packing.hpp"

#include <utf8.h>

#include <algorithm>
#include <filesystem>

#include "commands/money.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "printing/packing_list.hpp"
#include "sync/stored_amounts.hpp"
#include "util/country_de.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace parvello::commands::packing {
namespace {

using printing::packing_list::PackingCustomer;
using printing::packing_list::PackingItem;
using printing::packing_list::quantity_sum;

// A null parameter switches its filter off. Sorting by b.id first keeps a buyer's rows together,
// and read_selection depends on that to form its blocks. The columns are read by position, so a
// change to this list must be carried into address_lines and read_selection.
constexpr const char* kRowsSql = R"(
SELECT b.id, b.external_id, b.full_name, b.company, b.street, b.street_extra, b.postal_code, b.city,
       b.country_code, i.sequence_no, i.title, i.quantity, i.unit_price, i.storage_slot, i.discount_amount
FROM order_items i
JOIN orders o ON o.id = i.order_id
JOIN buyers b ON b.id = o.buyer_id
WHERE (?1 IS NULL OR o.session_id = ?1) AND (?2 IS NULL OR o.buyer_id = ?2) AND o.payment_status != 'cancelled'
ORDER BY b.id ASC, i.sequence_no ASC, i.id ASC)";

// Null and empty text both count as absent, so neither leaves a blank address line.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

std::vector<std::string> address_lines(const SQLite::Statement& q) {
  std::vector<std::string> lines;
  for (int col : {3, 4, 5})
    if (auto v = db::opt_text(q.getColumn(col)); present(v)) lines.push_back(*v);
  // Trimming removes the joining space when one half is missing: no postal code and "Berlin" gives
  // "Berlin". With both missing no line is added.
  const std::string place = db::opt_text(q.getColumn(6)).value_or("") + " " + db::opt_text(q.getColumn(7)).value_or("");
  if (auto trimmed = text::trim(place); !trimmed.empty()) lines.emplace_back(trimmed);
  // DIN 5008: a foreign country by its German name in capitals, on the last line.
  if (auto country = db::opt_text(q.getColumn(8)); present(country) && !text::is_germany(*country))
    lines.push_back(text::country_line_de(*country));
  return lines;
}

struct Selection {
  std::string title;
  std::vector<PackingCustomer> customers;
};

Result<Selection> read_selection(db::Db& db, std::optional<std::int64_t> session_id,
                                 std::optional<std::int64_t> buyer_id) {
  auto g = db.lock();
  SQLite::Database& conn = g.conn();
  return db::catching([&]() -> Result<Selection> {
    Selection sel{"Alle Sessions", {}};
    // Totals less discounts: orders stored before those were kept get them first.
    sync::stored_amounts::complete(conn, sync::stored_amounts::unmapped_orders(conn, session_id, buyer_id));
    if (session_id) {
      SQLite::Statement t(conn, "SELECT title FROM sessions WHERE id = ?1");
      t.bind(1, *session_id);
      // An id without a session row still gives a list, under the title "Session".
      sel.title = t.executeStep() ? t.getColumn(0).getString() : "Session";
    }
    SQLite::Statement q(conn, kRowsSql);
    db::bind_opt(q, 1, session_id);
    db::bind_opt(q, 2, buyer_id);
    std::optional<std::int64_t> current;
    while (q.executeStep()) {
      const std::int64_t id = q.getColumn(0).getInt64();
      // current starts empty, so the first row opens a block, and later rows do so when the buyer
      // id changes. That is why back() below has an element to return.
      if (current != id) {
        current = id;
        PackingCustomer c;
        c.username = q.getColumn(1).getString();
        c.full_name = db::opt_text(q.getColumn(2));
        c.address_lines = address_lines(q);
        sel.customers.push_back(std::move(c));
      }
      PackingCustomer& c = sel.customers.back();
      PackingItem it;
      it.sequence_no = db::opt_i64(q.getColumn(9));
      it.title = q.getColumn(10).getString();
      it.quantity = q.getColumn(11).getInt64();
      it.unit_price = db::opt_text(q.getColumn(12));
      it.storage_slot = db::opt_text(q.getColumn(13));
      // Quantity 0 still counts once: the item is on the shelf.
      // The value is what the buyer paid for the item: its line's discount comes off.
      if (it.unit_price) {
        // Two pieces at 350 cents with 100 off give 700 - 100 = 600. Quantity 0 gives 350 - 100 =
        // 250, and a discount above the line value gives 0 rather than reducing the other items'
        // total. An item without a unit price is listed but adds nothing.
        const std::int64_t line =
            saturating_mul_cents(parse_cents(*it.unit_price), std::max<std::int64_t>(it.quantity, 1));
        const std::int64_t off = q.getColumn(14).isNull() ? 0 : parse_cents(q.getColumn(14).getString());
        c.total_cents = saturating_add_cents(c.total_cents, std::max<std::int64_t>(line - off, 0));
      }
      c.items.push_back(std::move(it));
    }
    return sel;
  });
}

}  // namespace

Result<PackingListResult> create_packing_list(app::AppHandle& app, std::optional<std::int64_t> session_id,
                                              std::optional<std::int64_t> buyer_id) {
  auto sel = read_selection(app.db(), session_id, buyer_id);
  if (!sel) return fail(sel.error());

  // Most items first; equal counts by user name, byte by byte.
  std::stable_sort(sel->customers.begin(), sel->customers.end(),
                   [](const PackingCustomer& a, const PackingCustomer& b) {
                     // Buyers equal in both keys keep the query's order by id, because the sort is
                     // stable.
                     const auto qa = quantity_sum(a), qb = quantity_sum(b);
                     if (qa != qb) return qa > qb;
                     return a.username < b.username;
                   });

  // Checked before the folder is joined on, since an empty base would make "packlisten" relative
  // to the working directory.
  if (app.data_dir().empty()) return fail_message("App-Datenverzeichnis nicht ermittelbar: unbekannt");
  const auto folder = app.data_dir() / "packlisten";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(error::AppError::from(ec));

  // With a buyer id the query yields at most one block, so front() is that buyer. If nothing
  // matched, the name falls back to "alle-kunden".
  const std::string buyer_part =
      buyer_id && !sel->customers.empty() ? slug(sel->customers.front().username) : std::string("alle-kunden");
  // The session title "Verkäufe Mai" without a buyer starts the name with
  // "packliste_verkaeufe-mai_alle-kunden_", followed by the local time.
  const auto path =
      folder / ("packliste_" + slug(sel->title) + "_" + buyer_part + "_" + text::local_time("%Y%m%d-%H%M%S") + ".pdf");
  auto pages = printing::packing_list::render_packing_list(sel->title, sel->customers, path);
  if (!pages) return fail(pages.error());
  return PackingListResult{path.string(), *pages, sel->customers.size()};
}

std::string slug(std::string_view text) {
  std::string out;
  auto put = [&out](std::uint32_t cp) {
    if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z'))
      out.push_back(static_cast<char>(cp));
    else if (cp >= 'A' && cp <= 'Z')
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    // German letters are written out, so "Verkäufe" stays readable as "verkaeufe".
    else if (cp == 0xE4 || cp == 0xC4)
      out += "ae";
    else if (cp == 0xF6 || cp == 0xD6)
      out += "oe";
    else if (cp == 0xFC || cp == 0xDC)
      out += "ue";
    else if (cp == 0xDF || cp == 0x1E9E)
      out += "ss";
    else
      out.push_back('-');
  };
  // In the fallback a byte's value is taken as a code point, so a lone 0xE4 byte also becomes
  // "ae". The loop variable must be unsigned for this, as a negative char would turn into a huge
  // number.
  if (utf8::is_valid(text.begin(), text.end())) {
    for (auto it = text.begin(); it != text.end();) put(utf8::next(it, text.end()));
  } else {
    // Broken UTF-8: every byte counts as one character.
    for (unsigned char c : text) put(c);
  }
  // Only outer dashes go: "Größe Ä!" becomes "groesse-ae-" and then "groesse-ae".
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

}  // namespace parvello::commands::packing
