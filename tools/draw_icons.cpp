// Writes the desktop's application icons as PNG files: the 32 × 32 window icon as it is
// compiled into the program, and larger sizes drawn from the same design with smooth edges.
// Usage: draw_icons OUTPUT_DIR SIDE...   (writes OUTPUT_DIR/SIDExSIDE.png)
#include <cairo.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/icon_design.hpp"

namespace {

using namespace parvello::config;
using namespace parvello::config::icon_design;

constexpr double kPi = std::numbers::pi;

void set_colour(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

// The window icon's pixels, exactly (cairo keeps premultiplied native-endian ARGB).
cairo_surface_t* window_icon_surface() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
  // Cairo asks for a flush before the pixels are touched directly, and for the dirty mark
  // afterwards, so that it doesn't work with stale contents.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // A row may be longer in memory than its pixels, so rows are stepped by the stride and not by
  // four times the width.
  const int stride = cairo_image_surface_get_stride(s);
  const Icon& icon = window_icon();
  for (int y = 0; y < kIconSide; ++y)
    for (int x = 0; x < kIconSide; ++x) {
      // The source is packed row by row as red, green, blue, alpha, one byte each.
      const std::size_t at = static_cast<std::size_t>((y * kIconSide + x) * 4);
      const unsigned a = icon[at + 3];
      // Multiplies by alpha and rounds to the nearest: 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. At alpha 255 the value stays as it is, at 0 it becomes 0.
      const auto pre = [a](unsigned v) { return (v * a + 127) / 255; };
      const std::uint32_t argb = (a << 24) | (pre(icon[at]) << 16) | (pre(icon[at + 1]) << 8) | pre(icon[at + 2]);
      std::memcpy(data + y * stride + x * 4, &argb, 4);
    }
  cairo_surface_mark_dirty(s);
  return s;
}

// The design at any size: the window icon's grid scaled, its pixel edges as lines.
cairo_surface_t* drawn_surface(int side) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(s);
  // From here on coordinates are in cells of the design grid, whatever the side in pixels.
  cairo_scale(cr, side / double(kSide), side / double(kSide));
  const double r = kCornerRadius + 0.5;
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, as y points down. Cairo joins each arc to
  // the end of the one before, which draws the straight edges.
  cairo_arc(cr, kSide - r, r, r, -kPi / 2, 0);
  cairo_arc(cr, kSide - r, kSide - r, r, 0, kPi / 2);
  cairo_arc(cr, r, kSide - r, r, kPi / 2, kPi);
  cairo_arc(cr, r, r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  set_colour(cr, kGround);
  cairo_fill(cr);
  // The right and bottom bounds name the last cell inside the box, so the width needs one more:
  // cells 5 to 10 are 6 wide.
  const double box_w = kBoxRight + 1 - kBoxLeft, box_h = kBoxBottom + 1 - kBoxTop;
  cairo_rectangle(cr, kBoxLeft, kBoxTop, box_w, box_h);
  set_colour(cr, kParcel);
  cairo_fill(cr);
  // Both strips go into one path and are filled together, so their crossing is painted once, even
  // with a translucent colour.
  cairo_rectangle(cr, kTapeColumn, kBoxTop, 2, box_h);
  cairo_rectangle(cr, kBoxLeft, kTapeRow, box_w, 1);
  set_colour(cr, kTape);
  cairo_fill(cr);
  cairo_destroy(cr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: draw_icons OUTPUT_DIR SIDE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int side = 0;
    // The whole argument must be a number: 64px stops short of the end, and a value too large for
    // an int sets the error. Sizes before a bad one have already been written.
    if (auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), side);
        ec != std::errc() || p != arg.data() + arg.size() || side < kIconSide) {
      std::fprintf(stderr, "draw_icons: invalid size %s\n", argv[i]);
      return 2;
    }
    cairo_surface_t* s = side == kIconSide ? window_icon_surface() : drawn_surface(side);
    const std::string path = std::string(argv[1]) + "/" + std::string(arg) + "x" + std::string(arg) + ".png";
    const cairo_status_t status = cairo_surface_write_to_png(s, path.c_str());
    // Both functions hand over a new surface that belongs to this loop. It is released before the
    // status is looked at, so the error path frees it too.
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "draw_icons: %s: %s\n", path.c_str(), cairo_status_to_string(status));
      return 1;
    }
  }
  return 0;
}
