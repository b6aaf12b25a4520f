#include "config/app_config.hpp"

#include "config/endpoints.hpp"

namespace parvello::config {

AppConfig generate_context() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kBundleId);
  c.window = WindowConfig{};
  return c;
}

}  // namespace parvello::config
