#pragma once
#include <string>
#include <string_view>

// ZPL made for a 203-dpi printhead printed on another resolution.
namespace parvello::printing::zpl_resolution {

// 8 dots per mm for 203 dpi, 12 for 300 dpi.
int dots_per_mm(int dpi);

// Sendcloud's ZPL is laid out at 203 dpi whatever is asked. For a 300-dpi printer every
// format gets "^MUd,200,300" right after its "^XA", so the printer scales positions, fonts
// and bar codes to the label's true size; at 203 dpi the text is returned unchanged.
// Bitmaps (^GF) are not scaled by the printer: a logo prints smaller, the bar codes do not.
std::string for_printer(std::string_view zpl, int printer_dpi);

}  // namespace parvello::printing::zpl_resolution
