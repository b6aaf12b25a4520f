#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "printing/pdfkit.hpp"

// Internal to the PDF kit: which embedded font draws which part of a text.
namespace parvello::printing::pdfkit::detail {

struct Run {
  FontFace font;
  std::string text;
};

// The text (valid, NFC-normalised UTF-8) cut into runs: each character in the page font
// when that font has it, else in the first fallback font that has it (DejaVu Sans, then
// Symbola); a character no font has becomes U+FFFD. Variation selectors and joiners,
// which draw nothing, are left out.
std::vector<Run> font_runs(FontFace primary, std::string_view text);

}  // namespace parvello::printing::pdfkit::detail
