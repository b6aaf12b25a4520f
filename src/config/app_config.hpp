#pragma once
#include <string>

// The application context handed unchanged to the window shell.
namespace parvello::config {

struct WindowConfig {
  std::string label = "main";
  int width = 1280;
  int height = 820;
  int min_width = 1024;
  int min_height = 700;
  std::string title = "Parvello";
  std::string page = "index.html";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
};

// Builds the generated configuration (identity, version, window).
AppConfig generate_context();

}  // namespace parvello::config
