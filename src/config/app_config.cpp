#include "config/app_config.hpp"

#include "config/endpoints.hpp"

namespace parvello::config {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};
constexpr Rgba kGround{0x10, 0x15, 0x1b, 0xff};
constexpr Rgba kParcel{0xff, 0xb0, 0x2e, 0xff};
constexpr Rgba kTape{0x2b, 0x1f, 0x06, 0xff};
constexpr Rgba kClear{0, 0, 0, 0};

constexpr Rgba pixel(int x, int y) {
  // A square with corners rounded by 6 px.
  constexpr int r = 6;
  const int cx = x < r ? r : x > kIconSide - 1 - r ? kIconSide - 1 - r : x;
  const int cy = y < r ? r : y > kIconSide - 1 - r ? kIconSide - 1 - r : y;
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) return kClear;
  // The parcel: a box with a tape line down its middle and across its lid.
  const bool in_box = x >= 7 && x <= 24 && y >= 9 && y <= 24;
  if (!in_box) return kGround;
  if (x == 15 || x == 16 || y == 13) return kTape;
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
