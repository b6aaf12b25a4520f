/*
 * Draws the window icon at compile time and gathers the compiled-in constants into the
 * configuration. draw_icon asks pixel for the colour at each position and stores it as four bytes
 * in the order of Icon. The finished array has static lifetime, and both window_icon and the
 * configuration's icon span refer to it.
 */
#include "config/app_config.hpp"

#include "config/endpoints.hpp"
#include "config/icon_design.hpp"

namespace parvello::config {
namespace {

using namespace icon_design;

constexpr Rgba pixel(int x, int y) {
  static_assert(kIconSide == icon_design::kSide);
  constexpr int r = kCornerRadius;
  // Moves the point to the nearest corner centre; along the straight edges one difference is 0, so
  // only corners can be cut. Pixel (1, 1) gives 25 + 25 = 50 > 36 and is clear, (2, 2) gives 32
  // and stays.
  const int cx = x < r ? r : x > kIconSide - 1 - r ? kIconSide - 1 - r : x;
  const int cy = y < r ? r : y > kIconSide - 1 - r ? kIconSide - 1 - r : y;
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) return kClear;
  const bool in_box = x >= kBoxLeft && x <= kBoxRight && y >= kBoxTop && y <= kBoxBottom;
  if (!in_box) return kGround;
  if (x == kTapeColumn || x == kTapeColumn + 1 || y == kTapeRow) return kTape;
  return kParcel;
}

constexpr Icon draw_icon() {
  Icon icon{};
  for (int y = 0; y < kIconSide; ++y)
    for (int x = 0; x < kIconSide; ++x) {
      const Rgba p = pixel(x, y);
      const auto at = static_cast<std::size_t>((y * kIconSide + x) * 4);
      icon[at] = p.r;
      icon[at + 1] = p.g;
      icon[at + 2] = p.b;
      icon[at + 3] = p.a;
    }
  return icon;
}

constexpr Icon kIcon = draw_icon();

}  // namespace

const Icon& window_icon() { return kIcon; }

AppConfig generate_context() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kBundleId);
  c.package_name = std::string(kPackageName);
  c.description = std::string(kDescription);
  c.window = WindowConfig{};
  // Only a view: it stays valid in copies of the configuration because kIcon lives as long as the
  // program.
  c.icon = kIcon;
  c.grants.assign(kGrantedBuiltins.begin(), kGrantedBuiltins.end());
  c.updater.endpoint = std::string(kDefaultRelayUrl) + std::string(kUpdatePath);
  c.updater.pubkey = std::string(kUpdaterPublicKey);
#ifdef PARVELLO_DEV_BUILD
  c.dev_build = true;
#endif
  return c;
}

}  // namespace parvello::config
