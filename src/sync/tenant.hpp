#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace parvello::app {
class AppHandle;
}

// This installation at the relay: the relay's base address, the registration that
// gives the tenant token, and the binding of the eBay account to the tenant.
namespace parvello::sync::tenant {

// The relay base address without trailing "/": the setting "relay_url", or the
// product's default when it is unset or empty.
std::string relay_url(app::AppHandle& app);

// Writes one setting; a database error is ignored.
void put(app::AppHandle& app, std::string_view key, std::string_view value);

// The stored tenant token, or a new one from registering. Only one registration
// runs at a time.
Result<std::string> ensure_registered(app::AppHandle& app);

// Registers anew after the relay no longer knew the stored tenant token: the old token
// stays until a new one is stored; the new tenant starts unbound and the eBay account is
// bound to it again (a failed binding is only logged). Returns the new token.
Result<std::string> register_anew(app::AppHandle& app);

// Ties the connected eBay account to this installation; none when there is nothing
// to bind (no account, mock mode, no access token).
Result<std::optional<std::string>> bind_ebay(app::AppHandle& app);

// Binds with a given eBay access token and environment text ("sandbox"/"production").
Result<std::string> bind_access_token(app::AppHandle& app, const std::string& access_token, const std::string& env);

// The start-up task: after 3 s register, retried with a growing wait (5 s doubling up to
// 5 min) while it fails; 20 s after it succeeded, bind. A sleep that returns false (the
// application ends) ends it.
void run_startup(app::AppHandle& app, const std::function<bool(std::chrono::seconds)>& sleep,
                 const std::function<Result<std::optional<std::string>>(app::AppHandle&)>& bind);

// Starts the registration task, detached on the async runtime.
void spawn(app::AppHandle& app);

}  // namespace parvello::sync::tenant
