#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "printing/documents.hpp"

// The tax treatment an invoice was issued with, for invoices stored before their content
// was kept: read from the invoice's own file (its tax line is this program's fixed
// wording), kept once read, or named by the seller.
namespace parvello::commands::documents::issued_tax {

struct IssuedTax {
  printing::documents::TaxMode mode;
  double rate_percent = 0;  // only for Regelbesteuerung
  bool operator==(const IssuedTax&) const = default;
};

// From the text of an invoice this program wrote; none when it names no treatment.
std::optional<IssuedTax> from_invoice_text(std::string_view text);

// "kleinunternehmer", "differenz", "regular:19" as kept in documents.issued_tax.
std::string stored_text(const IssuedTax& tax);
std::optional<IssuedTax> from_stored(std::string_view text);

// The treatment of the invoice (kept, else read from its file and kept); none when
// neither says it.
std::optional<IssuedTax> of_invoice(SQLite::Database& conn, std::int64_t invoice_id, const std::filesystem::path& file);

}  // namespace parvello::commands::documents::issued_tax
