// Document settings and the numbering of documents.
#include <cmath>
#include <set>

#include "commands/documents/documents.hpp"
#include "commands/documents/detail.hpp"
#include "db/settings.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::commands::documents {
namespace {

constexpr double kDefaultTaxRate = 19;
// Valid prefixes are plain ASCII, so bytes and characters count the same; the message in
// save_document_settings names this limit too.
constexpr std::size_t kMaxPrefixBytes = 6;

std::string_view prefix_key(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "invoice_prefix";
    case DocumentKind::DeliveryNote:
      return "delivery_note_prefix";
    case DocumentKind::CreditNote:
      return "credit_note_prefix";
  }
  // Reached only by a value outside the enum; the other switches over the kind end with a fallback
  // in the same way.
  return "invoice_prefix";
}

std::string_view prefix_label(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "Rechnungs-Präfix";
    case DocumentKind::DeliveryNote:
      return "Lieferschein-Präfix";
    case DocumentKind::CreditNote:
      return "Gutschrift-Präfix";
  }
  return "Präfix";
}

// Outside 0–100 (or not a number) a stored rate would give a wrong or undefined tax split.
bool usable_rate(double rate) { return std::isfinite(rate) && rate >= 0 && rate <= 100; }

// A missing, unparsable or out-of-range setting gives the default rate, so callers receive a
// finite value from 0 to 100.
double tax_rate(SQLite::Database& conn) {
  auto stored = stored_setting(conn, "invoice_tax_rate");
  if (!stored) return kDefaultTaxRate;
  // A decimal number as stored, an explicit "+" included; no blanks around it.
  std::string_view digits = *stored;
  // "+19" is read as 19. A sign followed by "-" is left in place, so "+-5" is not turned into -5.
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  auto parsed = text::parse_f64(digits);
  if (!parsed || !usable_rate(*parsed)) return kDefaultTaxRate;
  return *parsed;
}

// The running number after the last "-": digits with an optional "+", as an unsigned 32-bit value.
std::optional<std::uint64_t> running_number(std::string_view number) {
  auto dash = number.rfind('-');
  std::string_view tail = dash == std::string_view::npos ? number : number.substr(dash + 1);
  if (tail.starts_with('+')) tail.remove_prefix(1);
  // Ten digits are enough for the largest 32-bit value and keep the 64-bit sum below from
  // overflowing.
  if (tail.empty() || tail.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return value;
}

// Pads on the left and never shortens: 42 at width 5 gives "00042", 123456 stays as it is.
std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = text::num(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Looks for the exact text over all kinds, as next_number needs.
bool number_taken(SQLite::Database& conn, const std::string& number) {
  SQLite::Statement q(conn, "SELECT 1 FROM documents WHERE number = ?1");
  q.bind(1, number);
  return q.executeStep();
}

}  // namespace

std::string_view kind_text(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "invoice";
    case DocumentKind::DeliveryNote:
      return "delivery_note";
    case DocumentKind::CreditNote:
      return "credit_note";
  }
  return "invoice";
}

// The inverse of kind_text; matching is exact, so other spellings give none.
std::optional<DocumentKind> kind_from_text(std::string_view text) {
  if (text == "invoice") return DocumentKind::Invoice;
  if (text == "delivery_note") return DocumentKind::DeliveryNote;
  if (text == "credit_note") return DocumentKind::CreditNote;
  return std::nullopt;
}

// The three defaults differ from each other, as save_document_settings demands of the prefixes it
// stores.
std::string_view default_prefix(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "RE";
    case DocumentKind::DeliveryNote:
      return "LS";
    case DocumentKind::CreditNote:
      return "GS";
  }
  return "RE";
}

// Drops the error of a failed read, so callers fall back to their default instead of failing.
std::optional<std::string> stored_setting(SQLite::Database& conn, std::string_view key) {
  auto value = db::settings::read(conn, key);
  if (!value) return std::nullopt;
  return *value;
}

Status put_setting(SQLite::Database& conn, std::string_view key, std::string_view value) {
  return db::settings::write(conn, key, value);
}

// Trimming and upper-casing happen before validation, so " re " is accepted as "RE".
std::string normalize_prefix(std::string_view raw) { return unicode::upper_ascii_folding(unicode::trim(raw)); }

bool valid_prefix(std::string_view p) {
  if (p.empty() || p.size() > kMaxPrefixBytes) return false;
  // Excluding "-" keeps the prefix apart from the year and the running number in
  // PREFIX-YYYY-NNNNN.
  for (char c : p)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The prefix ends up in a file name and a number search, so only a prefix that the
// settings page would accept is used; anything else stored falls back to the default.
std::string prefix(SQLite::Database& conn, DocumentKind kind) {
  auto stored = stored_setting(conn, prefix_key(kind));
  if (stored) {
    std::string normalized = normalize_prefix(*stored);
    if (valid_prefix(normalized)) return normalized;
  }
  return std::string(default_prefix(kind));
}

// Finds the highest running number under this prefix and year and goes one above it, so gaps left
// by removed rows lower down are not filled. Nothing is reserved: a second call returns the same
// number until a document with it is stored, so the caller should hold the connection from drawing
// to inserting.
Result<std::string> next_number(SQLite::Database& conn, DocumentKind /*kind*/, std::string_view prefix, int year) {
  return db::catching([&]() -> Result<std::string> {
    // Numbers are unique over all kinds, so every kind's numbers count: a prefix once
    // used by another kind must not hand out a number that already exists.
    const std::string head = text::cat(prefix, "-", padded(static_cast<std::uint64_t>(year < 0 ? 0 : year), 4), "-");
    std::string after = head;
    // "." follows "-" in ASCII, so the range for "RE-2025-" runs up to but not including
    // "RE-2025.". A range comparison also needs no escaping, unlike a LIKE pattern.
    after.back() = '-' + 1;  // every number starting with head sorts below this
    SQLite::Statement q(conn, "SELECT number FROM documents WHERE number >= ?1 AND number < ?2");
    q.bind(1, head);
    q.bind(2, after);
    std::uint64_t highest = 0;
    while (q.executeStep()) {
      // The maximum is taken over parsed values, because as text "100000" sorts before "99999".
      // Numbers whose tail cannot be read are skipped.
      if (auto n = running_number(q.getColumn(0).getString())) highest = std::max(highest, *n);
    }
    // Past 99,999 the number simply grows a digit; the check below keeps it unused.
    std::uint64_t next = highest + 1;
    // With 41 as the highest this gives "RE-2025-00042"; with no match it gives "RE-2025-00001".
    std::string candidate = head + padded(next, 5);
    while (number_taken(conn, candidate)) candidate = head + padded(++next, 5);
    return candidate;
  });
}

// Works on the caller's connection without locking, so save_document_settings can call it while
// still holding its own lock. Unset texts come back empty, while prefixes and the tax rate come
// back as the values actually in effect.
Result<DocumentSettings> load_settings(SQLite::Database& conn, const std::filesystem::path& data_dir) {
  // Read once, so the three upcoming numbers share one year even around New Year.
  const int year = detail::local_today().year;
  DocumentSettings s;
  s.invoice_prefix = prefix(conn, DocumentKind::Invoice);
  s.delivery_note_prefix = prefix(conn, DocumentKind::DeliveryNote);
  s.credit_note_prefix = prefix(conn, DocumentKind::CreditNote);
  s.tax_mode = stored_setting(conn, "invoice_tax_mode").value_or("");
  s.tax_number = stored_setting(conn, "invoice_tax_number").value_or("");
  s.vat_id = stored_setting(conn, "invoice_vat_id").value_or("");
  s.footer = stored_setting(conn, "invoice_footer").value_or("");
  s.tax_rate_percent = tax_rate(conn);
  // The number shown is the one the next document gets: one whose file is still in the
  // folder (its row removed) is passed over there too.
  auto upcoming = [&](DocumentKind kind, const std::string& prefix) {
    // Without a folder only the database can be asked.
    return data_dir.empty() ? next_number(conn, kind, prefix, year)
                            : detail::draw_number(data_dir, conn, kind, prefix, year);
  };
  auto inv = upcoming(DocumentKind::Invoice, s.invoice_prefix);
  if (!inv) return fail(inv.error());
  auto ls = upcoming(DocumentKind::DeliveryNote, s.delivery_note_prefix);
  if (!ls) return fail(ls.error());
  auto gs = upcoming(DocumentKind::CreditNote, s.credit_note_prefix);
  if (!gs) return fail(gs.error());
  s.next_invoice_number = std::move(*inv);
  s.next_delivery_note_number = std::move(*ls);
  s.next_credit_note_number = std::move(*gs);
  return s;
}

// Fields are fetched by their position in kFields, so the table and the indexes below must be
// changed together: index 1 is the rate and has to stay the Number entry.
std::expected<DocumentSettings, std::string> read_document_settings(const nlohmann::json& input) {
  using json_record::Kind;
  static constexpr json_record::Field kFields[] = {
      {"tax_mode", Kind::Text},
      {"tax_rate_percent", Kind::Number},
      {"tax_number", Kind::Text},
      {"vat_id", Kind::Text},
      {"footer", Kind::Text},
      {"invoice_prefix", Kind::Text},
      {"delivery_note_prefix", Kind::Text},
      {"credit_note_prefix", Kind::Text},
      {"next_invoice_number", Kind::Text},
      {"next_delivery_note_number", Kind::Text},
      {"next_credit_note_number", Kind::Text},
  };
  auto r = json_record::read(input, "Beleg-Einstellungen", kFields);
  // No partly filled settings are returned; the reader's error text is passed on.
  if (!r) return std::unexpected(r.error());
  DocumentSettings s;
  s.tax_mode = r->text(0);
  s.tax_rate_percent = r->number(1);
  s.tax_number = r->text(2);
  s.vat_id = r->text(3);
  s.footer = r->text(4);
  s.invoice_prefix = r->text(5);
  s.delivery_note_prefix = r->text(6);
  s.credit_note_prefix = r->text(7);
  s.next_invoice_number = r->text(8);
  s.next_delivery_note_number = r->text(9);
  s.next_credit_note_number = r->text(10);
  return s;
}

Result<DocumentSettings> get_document_settings(db::Db& db, const std::filesystem::path& data_dir) {
  // The guard lives until the return, so all settings and numbers are read under one lock.
  auto g = db.lock();
  return load_settings(g.conn(), data_dir);
}

// Checks the whole input before taking the lock, so a refused value changes no setting. The three
// next numbers in the input are not used; the returned record holds freshly computed ones.
Result<DocumentSettings> save_document_settings(db::Db& db, const DocumentSettings& in,
                                                const std::filesystem::path& data_dir) {
  // An empty mode is allowed and means that none has been chosen yet.
  if (!(in.tax_mode.empty() || printing::documents::TaxMode::parse(in.tax_mode)))
    return fail_message("Unbekannter Steuermodus.");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(in.tax_rate_percent >= 0 && in.tax_rate_percent <= 100))
    return fail_message("Der Steuersatz muss zwischen 0 und 100 % liegen.");
  // This order fixes the positions in prefixes that the writes below rely on: 0 invoice, 1
  // delivery note, 2 credit note.
  const std::pair<DocumentKind, const std::string*> raw[] = {{DocumentKind::Invoice, &in.invoice_prefix},
                                                             {DocumentKind::DeliveryNote, &in.delivery_note_prefix},
                                                             {DocumentKind::CreditNote, &in.credit_note_prefix}};
  std::vector<std::string> prefixes;
  for (auto [kind, value] : raw) {
    prefixes.push_back(normalize_prefix(*value));
    if (!valid_prefix(prefixes.back()))
      return fail_message(text::cat(prefix_label(kind), ": 1–6 Buchstaben/Ziffern, z. B. RE."));
  }
  // Compared after normalizing, so "re" and "RE" count as the same: "RE", "RE", "GS" leave two
  // entries in the set against three prefixes.
  if (std::set<std::string>(prefixes.begin(), prefixes.end()).size() != prefixes.size())
    return fail_message("Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe.");

  // Held until the return, so the settings loaded at the end are the ones just written.
  auto g = db.lock();
  auto& conn = g.conn();
  const std::pair<std::string_view, std::string> writes[] = {
      {"invoice_tax_mode", std::string(unicode::trim(in.tax_mode))},
      {"invoice_tax_rate", text::num(in.tax_rate_percent == 0 ? 0.0 : in.tax_rate_percent)},  // never "-0"
      {"invoice_tax_number", std::string(unicode::trim(in.tax_number))},
      {"invoice_vat_id", std::string(unicode::trim(in.vat_id))},
      {"invoice_footer", std::string(unicode::trim(in.footer))},
      {"invoice_prefix", prefixes[0]},
      {"delivery_note_prefix", prefixes[1]},
      {"credit_note_prefix", prefixes[2]},
  };
  // The first failing write ends the loop and its error is returned instead of the settings.
  for (const auto& [key, value] : writes)
    if (auto ok = put_setting(conn, key, value); !ok) return fail(ok.error());
  return load_settings(conn, data_dir);
}

}  // namespace parvello::commands::documents
