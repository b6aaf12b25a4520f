#pragma once
#include <string>
#include <string_view>

#include "error/app_error.hpp"

// QR codes for the page: error-correction level M, a quiet zone of 4 modules, square
// modules of whole pixels making the picture at least 220 pixels wide. The SVG is
// built from rectangles only, so no text from outside ever lands in its markup.
namespace parvello::util {

Result<std::string> qr_svg(std::string_view text);

}  // namespace parvello::util
