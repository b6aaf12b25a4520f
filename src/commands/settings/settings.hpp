#pragma once
#include <optional>
#include <string>

#include "db/db.hpp"
#include "error/app_error.hpp"

namespace parvello::commands::settings {

Result<std::optional<std::string>> get_setting(db::Db& db, const std::string& key);
Status set_setting(db::Db& db, const std::string& key, const std::string& value);

// The relay receives the seller's eBay tokens: only an https:// address (http:// to this
// computer alone, for tests) or the empty text (the product's own relay) may be stored.
Status check_relay_url(std::string_view url);

Status validate_secret_key(const std::string& key);
Status save_secret(const std::string& key, const std::string& value);
Result<bool> secret_exists(const std::string& key);
Status remove_secret(const std::string& key);

}  // namespace parvello::commands::settings
