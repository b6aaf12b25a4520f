#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

// One secret text per key name in the system keychain, service "de.quorvex.parvello".
namespace parvello::secrets {

Status set_secret(std::string_view key, std::string_view value);
// A missing entry reads as none.
Result<std::optional<std::string>> get_secret(std::string_view key);
// A missing entry is no error.
Status delete_secret(std::string_view key);

}  // namespace parvello::secrets
