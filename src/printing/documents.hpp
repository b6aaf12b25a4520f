#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "printing/document_kind.hpp"

// Lays out invoices, delivery notes and credit notes as A4 PDF files. Reads no
// database and no settings: everything shown arrives in one Document.
namespace parvello::printing::documents {

// How the seller is taxed; decides the legal lines under the total.
struct TaxMode {
  enum Value { Kleinunternehmer, Differenzbesteuerung, Regelbesteuerung };
  Value value;

  // Exactly the stored text ("kleinunternehmer", "differenz", "regular"); case and blanks matter.
  static std::optional<TaxMode> parse(std::string_view text);
  std::string_view stored_text() const;
  bool operator==(const TaxMode&) const = default;
};

struct DocLine {
  std::optional<std::int64_t> sequence_no;
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::int64_t> unit_cents;
  std::int64_t total_cents = 0;
};

// A price reduction shown as its own row under the goods value (positive cents).
struct Discount {
  std::string label;
  std::int64_t cents = 0;
};

struct Seller {
  std::string name;
  std::vector<std::string> address_lines;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> tax_number;
  std::optional<std::string> vat_id;
};

// Amounts are positive cents; a credit note's minus sign is added by the layout.
struct Document {
  DocumentKind kind = DocumentKind::Invoice;
  std::string number;
  std::string issue_date;
  std::string service_date;
  Seller seller;
  std::vector<std::string> recipient_lines;
  std::string buyer_username;
  std::vector<std::string> order_numbers;
  std::vector<DocLine> lines;
  std::vector<std::string> footer_lines;
  std::optional<std::string> reference_number;
  std::optional<std::string> tracking_number;
  std::optional<std::string> note;
  std::int64_t shipping_cents = 0;
  std::optional<TaxMode> tax_mode;
  double tax_rate_percent = 0;
  std::vector<Discount> discounts;
  // A document of test data: marked on every page as no valid invoice.
  bool test_mark = false;
};

// The amount the document bills: rows less discounts plus shipping (positive cents,
// saturating).
std::int64_t gross_cents(const Document& document);

inline constexpr std::string_view kTestMark = "Testbeleg — keine gültige Rechnung";

// Net and contained tax of a gross amount at a rate in percent. None when the rate
// is not a number in 0–100 or the amounts do not fit, so no division by zero or overflow.
struct TaxSplit {
  std::int64_t net_cents;
  std::int64_t tax_cents;
};
std::optional<TaxSplit> split_gross(std::int64_t gross_cents, double rate_percent);

// The rate in shortest decimal form with a decimal comma ("19", "7,5").
std::string rate_text(double rate_percent);

// Writes the document to path (created or replaced) and returns the number of pages.
Result<std::size_t> render_document(const Document& document, const std::filesystem::path& path);

}  // namespace parvello::printing::documents
