#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "net/http_client.hpp"
#include "sync/push.hpp"
#include "sync/push_link.hpp"

// One request to the relay with the chosen relay token as Bearer token.
namespace parvello::sync::relay {

// Fails before sending when the base address may not carry the token, and with
// "Relay nicht erreichbar (…)" when the request cannot be sent; any status is an answer.
// With `link`, an answer tells it the network is there (which ends the waits of whoever
// backs off after a network failure).
Result<net::Response> send_with_token(const push::PushConfig& access, std::string_view method, std::string_view path,
                                      std::chrono::seconds timeout, PushLink* link = nullptr);

}  // namespace parvello::sync::relay
