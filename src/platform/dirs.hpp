#pragma once
#include <filesystem>
#include <optional>

#include "error/app_error.hpp"

namespace parvello::platform::dirs {

// $XDG_DATA_HOME/de.quorvex.parvello (or ~/.local/share/...), created with mode 0700.
Result<std::filesystem::path> app_data_dir();
// The user's download folder (XDG), if the system names one that exists.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace parvello::platform::dirs
