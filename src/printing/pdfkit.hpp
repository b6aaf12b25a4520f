#pragma once
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

// What every PDF of the application shares: the four built-in fonts, the one German
// failure text, German money formatting, a character-counting word wrap and a small
// page writer on cairo with millimetre coordinates.
//
// Coordinates are millimetres from the bottom-left corner of the page; a text is placed
// by the left end of its baseline; font sizes are points.
namespace parvello::printing::pdfkit {

inline constexpr double kPointsPerMm = 2.834646;
inline constexpr double kMmPerPoint = 0.3528;
inline constexpr double kA4WidthMm = 210.0;
inline constexpr double kA4HeightMm = 297.0;

// "PDF konnte nicht erzeugt werden (<cause>). Bitte Speicherplatz prüfen."
error::AppError pdf_err(std::string_view cause);

// 123456 -> "1.234,56 €"; -5 -> "-0,05 €". Defined for every 64-bit value.
std::string euro_de(std::int64_t cents);
// A stored decimal text ("87.50") as a German amount with the given symbol ("87,50 €",
// "12,50 USD"); an unreadable text is shown as it is with "." turned into ",".
std::string amount_de(std::string_view amount, std::string_view symbol);
// Word wrap by characters (not bytes) into at most max_lines lines of at most width
// characters; a text that does not fit ends its last line in "…". max_lines 0 gives none.
std::vector<std::string> wrap(std::string_view text, std::size_t width, std::size_t max_lines);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);
// The layout's width estimate of a text: size × characters × factor × 0.3528 mm.
double estimated_width_mm(std::string_view text, double size_pt, double factor = 0.6);

class Document;

// A handle of one of the four built-in fonts, usable in the document it was loaded for.
using FontFace = cairo_font_face_t*;

// The four fonts of a document.
struct Fonts {
  FontFace condensed_bold = nullptr;  // Barlow Condensed Bold
  FontFace regular = nullptr;         // Barlow Regular
  FontFace semibold = nullptr;        // Barlow SemiBold
  FontFace mono = nullptr;            // IBM Plex Mono Medium

  // Makes the fonts available to the document; failures carry the pdf_err text.
  static Result<Fonts> load(Document& doc);
};

// A PDF being drawn. Pages are kept until the end, so any page can still be drawn on
// (a footer with "Seite n / N" after all pages exist); nothing reaches a file before
// write_file, so a failed drawing leaves no file behind.
class Document {
 public:
  // A document whose first page is width × height mm; the title goes into the metadata.
  // Every page gets a layer of its own with the given name that holds all its drawing.
  static Result<Document> create(std::string title, double width_mm, double height_mm, std::string layer);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Adds a page after the last one and makes it the current page; returns its index (0-based).
  std::size_t add_page(double width_mm, double height_mm);
  // Makes an existing page current (index from add_page; the first page is 0).
  void use_page(std::size_t index);
  std::size_t page_count() const;
  std::size_t current_page() const;
  double page_width_mm() const;
  double page_height_mm() const;

  // Colours (components 0..1) and the line width of outlines; they apply to every page.
  void set_fill_rgb(double r, double g, double b);
  void set_stroke_rgb(double r, double g, double b);
  void set_line_width_pt(double pt);

  // Text with its baseline starting at (x, y).
  void text(FontFace font, double size_pt, double x_mm, double y_mm, std::string_view utf8);
  // Text ending at right_x by the width estimate (never measured from the font).
  void text_right(FontFace font, double size_pt, double right_x_mm, double y_mm, std::string_view utf8,
                  double factor = 0.6);
  // The drawn width of a text, measured from the fonts' advances (fallback fonts too).
  double text_width_mm(FontFace font, double size_pt, std::string_view utf8);
  // Text ending exactly at right_x, by its measured width.
  void text_right_measured(FontFace font, double size_pt, double right_x_mm, double y_mm, std::string_view utf8);
  // Lines of at most width_mm each, by measured widths: words move to the next line, a
  // word too long for a line is broken, and text beyond max_lines ends the last line in "…".
  std::vector<std::string> wrap_to_width(FontFace font, double size_pt, std::string_view utf8, double width_mm,
                                         std::size_t max_lines);

  // Filled rectangle between two corners.
  void fill_rect(double x0_mm, double y0_mm, double x1_mm, double y1_mm);
  // Outlined rectangle between two corners.
  void stroke_rect(double x0_mm, double y0_mm, double x1_mm, double y1_mm);
  // Stroked line.
  void line(double x0_mm, double y0_mm, double x1_mm, double y1_mm);

  // Graphics state of the current page ("q" / "Q" in PDF terms).
  void save();
  void restore();
  // Concatenates a PDF transformation matrix [a b c d e f], translation in points.
  void transform_pt(double a, double b, double c, double d, double e, double f);

  // The finished PDF bytes. The document cannot be drawn on afterwards.
  Result<std::string> finish();
  // finish() and then create or replace the file. Failures carry the pdf_err text.
  Status write_file(const std::filesystem::path& path);

  // The current page's cairo context in the page's millimetre space (y up), for drawing
  // the kit has no helper for. Text drawn here directly appears upside down.
  cairo_t* cairo();

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes bytes to a file (create or replace) through an 8 KiB buffer; failures carry the
// pdf_err text.
Status write_pdf_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace parvello::printing::pdfkit
