#pragma once
#include <SQLiteCpp/Database.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "util/json.hpp"

// Where and how the application prints, one settings key per field, read fresh every time.
namespace parvello::printing {

// The printing module's settings reader: no row, an empty value or any database error is none.
std::optional<std::string> get(SQLite::Database& conn, std::string_view key);
// The settings upsert.
Status put(SQLite::Database& conn, std::string_view key, std::string_view value);

inline constexpr float kDefaultLabelWidthMm = 101.6f;
inline constexpr float kDefaultLabelHeightMm = 152.4f;

struct PrintSettings {
  std::string printer_item_label;      // empty = the system's default printer
  std::string printer_shipping_label;  // empty = PDF labels on the A4 printer, ZPL on the default
  std::string printer_packing_list;    // A4 documents; empty = the system's default printer
  std::string label_mode = "pdf";      // "pdf" or "zpl"
  bool auto_print_labels = true;
  float label_width_mm = kDefaultLabelWidthMm;
  float label_height_mm = kDefaultLabelHeightMm;
  std::string delivery_note_auto = "off";  // "off", "create" or "print"
  // The ZPL label printer's printhead: 203 or 300 dpi. 0 only in settings read from a page
  // that does not offer it: saving them keeps the stored resolution.
  int zpl_dpi = 203;

  // Dots per mm of ZPL for the label printer: 8 at 203 dpi, 12 at 300 dpi.
  int zpl_dots_per_mm() const;

  // Never fails: every unreadable key takes its default. The caller holds the Db lock.
  static PrintSettings load(SQLite::Database& conn);
  // Writes the nine keys in field order, normalised; stops at the first failing write.
  Status save(SQLite::Database& conn) const;
};

// A label side that is not a finite number counts as unset.
float label_side_or_default(float mm, float fallback);

void to_json(Json& j, const PrintSettings& s);
// Reads the page's JSON form: an object with all eight keys (others ignored) and, from
// pages that offer it, "zpl_dpi"; or an array of the eight values in field order. The
// error names the key.
std::expected<PrintSettings, std::string> print_settings_from_json(const nlohmann::json& j);

}  // namespace parvello::printing
