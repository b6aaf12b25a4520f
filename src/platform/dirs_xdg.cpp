/*
 * Works out the app's data folder and the user's download folder from environment variables and
 * the XDG user-dirs file. Paths that are not absolute once $HOME is expanded count as unset, so a
 * lookup moves on to its next source. Nothing is cached: a call reads the environment and the disk
 * again.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/endpoints.hpp"
#include "platform/dirs.hpp"

namespace parvello::platform::dirs {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home() { return env_path("HOME"); }

std::optional<std::filesystem::path> config_home() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, e.g. XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::filesystem::path> user_dirs_download() {
  auto cfg = config_home();
  if (!cfg) return std::nullopt;
  std::ifstream in(*cfg / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    // The size check keeps a lone quote, which is both front and back, from making size() - 2 wrap
    // around.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      // 5 is the length of $HOME: with HOME=/home/u, $HOME/Downloads becomes /home/u/Downloads.
      v = h->string() + v.substr(5);
    }
    if (v.empty() || v[0] != '/') return std::nullopt;
    // A download folder equal to HOME means "not configured".
    if (auto h = home(); h && std::filesystem::path(v) == *h) return std::nullopt;
    return std::filesystem::path(v);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  if (auto p = env_path("XDG_DATA_HOME"))
    base = *p;
  else if (auto h = home())
    base = *h / ".local" / "share";
  else
    return fail_message("weder XDG_DATA_HOME noch HOME ist gesetzt");
  auto dir = base / std::string(config::kBundleId);
  std::error_code ec;
  // An existing folder is no error but makes the return value false, so only ec tells a failure.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(error::AppError::from(ec));
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::optional<std::filesystem::path> downloads_dir() {
  auto dir = user_dirs_download();
  if (!dir) {
    if (auto h = home(); h && std::filesystem::is_directory(*h / "Downloads")) dir = *h / "Downloads";
  }
  std::error_code ec;
  // A configured folder that does not exist ends in nullopt; $HOME/Downloads is tried only when no
  // usable entry was found.
  if (dir && std::filesystem::is_directory(*dir, ec)) return dir;
  return std::nullopt;
}

}  // namespace parvello::platform::dirs
