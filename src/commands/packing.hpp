#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

// Packing lists of a session or a buyer, and opening or printing the files.
namespace parvello::commands::packing {

// The file-name form of a title or user name: ASCII letters (lowered) and digits stay,
// every other character becomes one "-"; leading and trailing "-" are dropped.
std::string slug(std::string_view text);

Status open_pdf(app::AppHandle& app, const std::string& path);
Status open_url(app::AppHandle& app, const std::string& url);

}  // namespace parvello::commands::packing
