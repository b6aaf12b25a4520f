#include "platform/navigation.hpp"

#include <array>

#include "platform/asset_server.hpp"

namespace parvello::platform::navigation {
namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Decision decide(std::string_view uri) {
  if (assets::is_app_uri(uri)) return Decision::Stay;
  static constexpr std::array<std::string_view, 4> kOutside{"https://", "http://", "mailto:", "tel:"};
  for (auto prefix : kOutside)
    if (starts_with_ci(uri, prefix) && uri.size() > prefix.size()) return Decision::OpenOutside;
  return Decision::Refuse;
}

}  // namespace parvello::platform::navigation
