#pragma once
#include <SQLiteCpp/Database.h>

#include "error/app_error.hpp"

// An older program may still open a file this version migrated (one from before the
// newer-file check says nothing) and write to it by its own rules. What it leaves out of
// this version's own tables is completed at every start, before any document is made.
namespace parvello::app::older_versions {

struct Completed {
  int invoice_charges = 0;    // orders whose shipping an invoice carries, from its stored content
  int issued_taxes = 0;       // invoices without content whose treatment their file names
  int released_accounts = 0;  // eBay rows that shared one token with another active row
  bool written_by = false;    // the file's app_meta did not name a program
};

// Looks only at rows not covered yet (invoices without their charges, invoices beyond the
// last one checked), so a start after this version alone costs a few index lookups.
Result<Completed> complete(SQLite::Database& conn);

}  // namespace parvello::app::older_versions
