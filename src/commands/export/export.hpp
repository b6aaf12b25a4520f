#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// The CSV export of a session for spreadsheets with German settings. ("export" is a
// C++ keyword, hence the namespace name.)
namespace parvello::commands::csv_export {

struct ExportResult {
  std::string path;
  std::int64_t rows = 0;  // item rows, header not counted
};
PARVELLO_RECORD(ExportResult, path, rows)

// One cell: quoted with inner quotes doubled when it holds ";", a quote or a line break.
std::string csv_cell(std::string_view text);

// A text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a
// tab or a carriage return) gets a leading "'", so it is shown, never evaluated: buyers
// choose their own names.
std::string inert_text(std::string_view text);

// Writes every item of the session (all sessions when absent) to the Downloads folder
// (or "exports" in the data folder) and reveals the file.
Result<ExportResult> export_session_csv(app::AppHandle& app, std::optional<std::int64_t> session_id);

}  // namespace parvello::commands::csv_export
