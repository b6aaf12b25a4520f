/*
 * Recovers the tax treatment of an invoice from the fixed phrases in its PDF text and converts it
 * to and from a short stored form. A lookup tries the stored value first, then reads the file, and
 * writes a finding back so the file need not be read again. Text is reduced to single spaces
 * before matching, because the phrases are compared literally.
 */
#include "commands/documents/issued_tax.hpp"

#include <SQLiteCpp/Statement.h>

#include <regex>

#include "printing/pdf_text.hpp"
#include "util/text.hpp"

namespace parvello::commands::documents::issued_tax {
namespace {

using printing::documents::TaxMode;

// Blanks of every kind (a PDF's text may break a line or use a no-break space) as one.
std::string one_spaced(std::string_view text) {
  // A blank is only remembered and is written before the next other character, so runs shrink to
  // one space and leading or trailing blanks vanish.
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // C2 A0 is the UTF-8 form of the no-break space; both bytes are consumed together.
    const bool nbsp = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || nbsp) {
      if (nbsp) ++i;
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Accepts the German decimal comma: "7,5" becomes 7.5. A value above 100 gives none.
std::optional<double> rate(std::string digits) {
  for (char& c : digits)
    if (c == ',') c = '.';
  auto parsed = text::parse_f64(digits);
  if (!parsed || *parsed < 0 || *parsed > 100) return std::nullopt;
  return parsed;
}

}  // namespace

// The two paragraph references are tested before the rate and carry rate 0. "enthaltene
// Umsatzsteuer 19 %" gives Regelbesteuerung with 19.
std::optional<IssuedTax> from_invoice_text(std::string_view raw) {
  const std::string text = one_spaced(raw);
  if (text.find("§ 19 UStG") != std::string::npos) return IssuedTax{TaxMode{TaxMode::Kleinunternehmer}, 0};
  if (text.find("§ 25a UStG") != std::string::npos) return IssuedTax{TaxMode{TaxMode::Differenzbesteuerung}, 0};
  static const std::regex kRate("enthaltene Umsatzsteuer ([0-9]{1,3}(,[0-9]{1,2})?) %");
  std::smatch m;
  if (std::regex_search(text, m, kRate))
    if (auto r = rate(m[1].str())) return IssuedTax{TaxMode{TaxMode::Regelbesteuerung}, *r};
  return std::nullopt;
}

std::string stored_text(const IssuedTax& tax) {
  if (tax.mode.value == TaxMode::Regelbesteuerung)
    return text::cat(tax.mode.stored_text(), ":", text::num(tax.rate_percent));
  return std::string(tax.mode.stored_text());
}

std::optional<IssuedTax> from_stored(std::string_view stored) {
  const auto colon = stored.find(':');
  auto mode = TaxMode::parse(stored.substr(0, colon));
  if (!mode) return std::nullopt;
  // Only Regelbesteuerung carries a rate: "differenz:5" is refused here, and "regular" without a
  // rate just below.
  if (mode->value != TaxMode::Regelbesteuerung) return colon == std::string_view::npos ? std::optional(IssuedTax{*mode, 0}) : std::nullopt;
  if (colon == std::string_view::npos) return std::nullopt;
  auto r = text::parse_f64(stored.substr(colon + 1));
  if (!r || *r < 0 || *r > 100) return std::nullopt;
  return IssuedTax{*mode, *r};
}

std::optional<IssuedTax> of_invoice(SQLite::Database& conn, std::int64_t invoice_id, const std::filesystem::path& file) {
  SQLite::Statement q(conn, "SELECT issued_tax FROM documents WHERE id = ?1");
  q.bind(1, invoice_id);
  // A stored value that cannot be parsed falls through to the file.
  if (q.executeStep() && !q.getColumn(0).isNull())
    if (auto kept = from_stored(q.getColumn(0).getString())) return kept;
  q.reset();
  auto content = printing::pdf_text::read(file);
  if (!content) return std::nullopt;
  auto found = from_invoice_text(*content);
  if (!found) return std::nullopt;
  // The IS NULL condition keeps a value that is already stored from being overwritten.
  SQLite::Statement keep(conn, "UPDATE documents SET issued_tax = ?1 WHERE id = ?2 AND issued_tax IS NULL");
  keep.bind(1, stored_text(*found));
  keep.bind(2, invoice_id);
  keep.exec();
  return found;
}

}  // namespace parvello::commands::documents::issued_tax
