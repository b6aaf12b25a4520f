#pragma once
#include <cstdint>

// The application's icon, in the units of its 32 × 32 pixel window icon: an amber parcel
// with a tape line down its middle and across its lid, on the page's dark ground in a
// square with rounded corners. The window icon is drawn from it pixel by pixel; the
// desktop's larger icons are drawn from it at their size.
namespace parvello::config::icon_design {

struct Rgba {
  std::uint8_t r, g, b, a;
};
inline constexpr Rgba kGround{0x10, 0x15, 0x1b, 0xff};
inline constexpr Rgba kParcel{0xff, 0xb0, 0x2e, 0xff};
inline constexpr Rgba kTape{0x2b, 0x1f, 0x06, 0xff};
inline constexpr Rgba kClear{0, 0, 0, 0};

inline constexpr int kSide = 32;
inline constexpr int kCornerRadius = 6;
// The parcel's first and last pixel columns and rows.
inline constexpr int kBoxLeft = 7, kBoxRight = 24, kBoxTop = 9, kBoxBottom = 24;
// The vertical tape covers two columns from kTapeColumn, the lid's tape one row.
inline constexpr int kTapeColumn = 15, kTapeRow = 13;

}  // namespace parvello::config::icon_design
