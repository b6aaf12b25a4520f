/*
 * Sorts an address into stay, open outside or refuse, testing the app's own addresses first.
 */
#include "platform/navigation.hpp"

#include <array>

#include "platform/asset_server.hpp"
#include "util/text.hpp"

namespace parvello::platform::navigation {

Decision decide(std::string_view uri) {
  if (assets::is_app_uri(uri)) return Decision::Stay;
  static constexpr std::array<std::string_view, 4> kOutside{"https://", "http://", "mailto:", "tel:"};
  const std::string lower = text::ascii_lower(uri.substr(0, 8));
  for (auto prefix : kOutside)
    if (lower.starts_with(prefix) && uri.size() > prefix.size()) return Decision::OpenOutside;
  return Decision::Refuse;
}

}  // namespace parvello::platform::navigation
