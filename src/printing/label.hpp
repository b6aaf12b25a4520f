#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "printing/pdfkit.hpp"
#include "sync/time.hpp"

// The item label: one sold item's data as ZPL II text for a thermal printer or as a
// one-page PDF of the label's exact size. Its QR code carries the eight-digit item number
// that the packing scan looks up.
namespace parvello::printing::label {

struct ItemLabel {
  std::optional<std::int64_t> sequence_no;
  std::int64_t item_id = 0;
  std::string buyer_username;
  std::optional<std::string> buyer_name;  // carried, never printed
  std::string title;
  std::int64_t quantity = 1;
  std::optional<std::string> unit_price;  // decimal text with "."
  std::string currency = "EUR";
  std::optional<std::string> sold_format;
  std::optional<sync::TimePoint> sold_at;
  std::optional<std::string> session_title;

  // "14.12.26  18:05" in the computer's time zone; empty without a sale time.
  std::string sold_at_text() const;
  // "87,50 €", "2× 12,50 €"; empty without a price.
  std::string price_text() const;
  // "AUKTION", "SOFORTKAUF" or empty.
  std::string format_text() const;
  // The item id with at least eight digits: "00000047".
  std::string item_number() const;
  // "#47", or "#---" without a sequence number.
  std::string sequence_text() const;

  // The label of a test print.
  static ItemLabel sample();
};

// Both sides at least 25 mm; a narrow roll (smaller side under 34) needs a long side of 50.
Status validate_label_size(float width_mm, float height_mm);

// The label's texts NFC-normalised and free of control characters (both outputs use it).
ItemLabel printable(const ItemLabel& label);

// "\", "^" and "~" would start ZPL commands; they become blanks.
std::string sanitize_zpl(std::string_view text);
// The label as one ZPL II text laid out for width × height mm at the printhead's dots per
// mm (8 for 203 dpi, 12 for 300 dpi), in the layouts of the PDF label.
std::string render_zpl(const ItemLabel& label, float width_mm, float height_mm, int dots_per_mm = 8);

// The label as a one-page PDF of width × height mm written to file (created or replaced);
// nothing is written when drawing fails.
Status render_pdf(const ItemLabel& label, const std::filesystem::path& file, float width_mm, float height_mm);
// The same, as bytes.
Result<std::string> render_pdf_bytes(const ItemLabel& label, float width_mm, float height_mm);

// Drawing steps of the PDF label (millimetres, y up).
// The narrow layout for a label of length l along the text and height h across it.
Status draw_layout_narrow(pdfkit::Document& doc, const pdfkit::Fonts& fonts, const ItemLabel& label, double l,
                          double h);
// The sequence text at size z with its "#" at half size.
void draw_sequence(pdfkit::Document& doc, const pdfkit::Fonts& fonts, std::string_view sequence, double z, double x,
                   double y);
// The QR code (level M, smallest version) with a two-module quiet zone inside the side s.
Status draw_qr(pdfkit::Document& doc, const std::string& text, double x, double y, double s);

}  // namespace parvello::printing::label
