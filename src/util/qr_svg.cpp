/*
 * Encodes a text as a QR code and draws it as SVG: a white square first, then dark rectangles on
 * top in whole pixels. An exception on the way is turned into an error result for the caller.
 */
#include "util/qr_svg.hpp"

#include <qrcodegen/qrcodegen.hpp>
#include <stdexcept>

#include "util/text.hpp"

namespace parvello::util {

Result<std::string> qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    // encodeSegments with boostEcl off keeps level M (encodeText would raise it).
    const QrCode qr = QrCode::encodeSegments(QrSegment::makeSegments(std::string(text).c_str()), QrCode::Ecc::MEDIUM, 1,
                                             40, -1, false);
    constexpr int kQuiet = 4;
    constexpr int kMinPixels = 220;
    const int modules = qr.getSize() + 2 * kQuiet;
    // Rounds up to reach the minimum width. The smallest code has 21 modules, 29 with the quiet
    // zone: (220 + 28) / 29 = 8 pixels each, 232 in all.
    const int px = std::max(1, (kMinPixels + modules - 1) / modules);
    const int size = modules * px;
    const std::string s = text::num(size);
    std::string svg = text::cat(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")", s, R"(" height=")", s,
                                R"(" viewBox="0 0 )", s, " ", s, R"(" shape-rendering="crispEdges">)",
                                R"(<rect width=")", s, R"(" height=")", s, R"(" fill="#ffffff"/>)");
    // One rectangle per horizontal run of dark modules.
    for (int y = 0; y < qr.getSize(); ++y) {
      for (int x = 0; x < qr.getSize();) {
        if (!qr.getModule(x, y)) {
          ++x;
          continue;
        }
        int run = 1;
        while (x + run < qr.getSize() && qr.getModule(x + run, y)) ++run;
        svg += text::cat(R"(<rect x=")", (x + kQuiet) * px, R"(" y=")", (y + kQuiet) * px, R"(" width=")", run * px,
                         R"(" height=")", px, R"(" fill="#0b0d10"/>)");
        // The module after the run is light or beyond the row, so nothing dark is skipped.
        x += run;
      }
    }
    svg += "</svg>";
    return svg;
  } catch (const std::exception& e) {
    // Text too long for version 40 at level M makes the encoder throw and ends here.
    return fail_message(std::string("QR-Code: ") + e.what());
  }
}

}  // namespace parvello::util
