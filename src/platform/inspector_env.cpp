/*
 * Takes WebKit's remote inspector variables out of the process environment and hands back the
 * names that were set and removed.
 */
#include "platform/inspector_env.hpp"

#include <cstdlib>
#include <string_view>

namespace parvello::platform::inspector_env {
namespace {

constexpr std::string_view kVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                           "WEBKIT_INSPECTOR_PIPE"};

bool loopback_address(std::string_view value) { return value.starts_with("127.0.0.1:"); }

}  // namespace

std::vector<std::string> remove_inspector_variables(bool automation) {
  std::vector<std::string> removed;
  for (std::string_view name : kVariables) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) continue;
    if (automation && name == "WEBKIT_INSPECTOR_SERVER" && loopback_address(value)) continue;
    ::unsetenv(key.c_str());
    removed.push_back(key);
  }
  return removed;
}

}  // namespace parvello::platform::inspector_env
