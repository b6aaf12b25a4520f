/*
 * Copies ZPL text one character at a time and, for 300 dpi alone, inserts a scaling command behind
 * each format start it finds.
 */
#include "printing/zpl_resolution.hpp"

namespace parvello::printing::zpl_resolution {

int dots_per_mm(int dpi) { return dpi == 300 ? 12 : 8; }

std::string for_printer(std::string_view zpl, int printer_dpi) {
  if (printer_dpi != 300) return std::string(zpl);
  std::string out;
  out.reserve(zpl.size() + 64);
  for (std::size_t i = 0; i < zpl.size(); ++i) {
    out += zpl[i];
    // ZPL commands are case-insensitive: "^XA" and "^xa" both start a format.
    if (zpl[i] == '^' && i + 2 < zpl.size() && (zpl[i + 1] == 'X' || zpl[i + 1] == 'x') &&
        (zpl[i + 2] == 'A' || zpl[i + 2] == 'a')) {
      out += zpl.substr(i + 1, 2);
      out += "^MUd,200,300";
      // Skips the two letters already copied: "^XA^FO" becomes "^XA^MUd,200,300^FO".
      i += 2;
    }
  }
  return out;
}

}  // namespace parvello::printing::zpl_resolution
