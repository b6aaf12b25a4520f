#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

// eBay's refusals in the seller's words: eBay's own message at most, quoted inside a German
// sentence; the answer's body itself goes only to the log.
namespace parvello::platforms::ebay::errors {

// The "message" of the first error eBay lists ({"errors": [{"message": …}]}), else a
// top-level "message" or "error_description"; one line of at most 200 characters. None
// for any other body.
std::optional<std::string> message_of(std::string_view body);

// " eBay meldet: „…“." with eBay's message, to follow a refusal's sentence; empty where the
// answer has none. The body's start is logged under `what`.
std::string said(const net::Response& response, std::string_view what);

}  // namespace parvello::platforms::ebay::errors
