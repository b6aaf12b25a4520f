#pragma once
#include <filesystem>
#include <memory>

#include "db/db.hpp"
#include "error/app_error.hpp"

namespace parvello::app {

// The data folder's database as this version starts on it: opened and upgraded
// ("parvello.db" in `data_dir`), then completed where an older program left out this
// version's own tables. Runs before any command is served or background task started.
Result<std::unique_ptr<db::Db>> open_data(const std::filesystem::path& data_dir, const db::OpenHooks& hooks = {});

}  // namespace parvello::app
