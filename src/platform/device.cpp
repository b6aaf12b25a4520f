/*
 * Turns the host name into trimmed, valid UTF-8, or a fixed fallback when that fails or leaves
 * nothing.
 */
#include "platform/device.hpp"

#include <unistd.h>
#include <utf8.h>

#include <climits>

#include "util/text.hpp"

namespace parvello::platform {

std::string device_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so even a truncated name is terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unbekanntes-geraet";
  const std::string_view raw(buf);
  if (!utf8::is_valid(raw.begin(), raw.end())) return "unbekanntes-geraet";
  const auto name = text::trim(raw);
  return name.empty() ? std::string("unbekanntes-geraet") : std::string(name);
}

}  // namespace parvello::platform
