/*
 * Pulls eBay's own message out of an error answer, reduces it to one short line and wraps it as a
 * sentence that can follow a refusal. The answer is logged before the message is looked for, so it
 * reaches the log even when nothing can be quoted.
 */
#include "platforms/ebay/ebay_errors.hpp"

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::platforms::ebay::errors {
namespace {

constexpr std::string_view kLog = "parvello_lib::platforms::ebay";
constexpr std::size_t kMostCharacters = 200;

// A member that is missing, not a string or blank after trimming counts as absent, so message_of
// moves on to the next list entry or key.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  const auto t = unicode::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> message_of(std::string_view body) {
  auto j = net::parse_json_body(body);
  if (!j || !j->is_object()) return std::nullopt;
  std::optional<std::string> message;
  if (auto list = j->find("errors"); list != j->end() && list->is_array())
    for (const auto& e : *list)
      if ((message = text_member(e, "message"))) break;
  if (!message) message = text_member(*j, "message");
  if (!message) message = text_member(*j, "error_description");
  if (!message) return std::nullopt;
  std::string line = text::one_line(*message);
  // Counts characters, not bytes, so an umlaut is not cut in half: 250 characters become the first
  // 199 plus "…", 200 in all.
  if (text::utf8_length(line) > kMostCharacters) line = text::utf8_prefix(line, kMostCharacters - 1) + "…";
  return line;
}

std::string said(const net::Response& response, std::string_view what) {
  net::log_answer(kLog, what, response);
  auto message = message_of(response.body);
  if (!message) return {};
  return text::cat(" eBay meldet: „", *message, "“.");
}

}  // namespace parvello::platforms::ebay::errors
