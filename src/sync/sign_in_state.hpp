#pragma once
#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "sync/time.hpp"

// The eBay sign-in as eBay last judged it: refused (the refresh token was declined with
// "invalid_grant"), and when the refresh token ends. A refused sign-in stops the sync
// from asking eBay again until the seller signs in anew.
namespace parvello::sync::sign_in {

inline constexpr std::string_view kRefusedKey = "ebay_sign_in_refused";                  // time of the refusal
inline constexpr std::string_view kRefreshExpiresKey = "ebay_refresh_token_expires_at";  // database time

// All on a locked connection; failures to write are reported as false.
bool refused(SQLite::Database& conn);
bool mark_refused(SQLite::Database& conn, TimePoint at);
// A new sign-in, a switch of the test server or a disconnect starts afresh.
bool clear_refused(SQLite::Database& conn);

std::optional<std::string> refresh_expires_at(SQLite::Database& conn);
bool store_refresh_expires_at(SQLite::Database& conn, const std::optional<TimePoint>& at);

}  // namespace parvello::sync::sign_in
