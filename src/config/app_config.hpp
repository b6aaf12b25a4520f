#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The signed self-updater: one feed address with placeholders, one trusted key.
struct UpdaterConfig {
  std::string endpoint;  // base address + kUpdatePath
  std::string pubkey;    // Base64 of a minisign public-key file
};

inline constexpr int kIconSide = 32;
using Icon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, 8 bits per channel, rows top down

// The built-in commands of the shell the page may call; every other one is refused.
inline constexpr std::array<std::string_view, 4> kGrantedBuiltins = {"app.version", "updater.check",
                                                                     "updater.download_and_install", "process.restart"};

// Development builds load the page from a local development server instead of the
// embedded files, let that origin call commands and offer the web inspector.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  WindowConfig window;
  std::span<const std::uint8_t> icon;  // the default window icon, kIconSide × kIconSide RGBA
  std::vector<std::string> grants;
  UpdaterConfig updater;
  bool dev_build = false;
};

// The compiled-in window icon: an amber parcel on the dark ground of the page.
const Icon& window_icon();

// Builds the generated configuration.
AppConfig generate_context();

}  // namespace parvello::config
