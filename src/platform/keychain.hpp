#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

// The system keychain: one password per (service, account). On Linux the Secret
// Service through libsecret; never a plain file.
namespace parvello::platform::keychain {

Status store(std::string_view service, std::string_view account, std::string_view password);
Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account);
// A missing entry is no error.
Status remove(std::string_view service, std::string_view account);

}  // namespace parvello::platform::keychain
