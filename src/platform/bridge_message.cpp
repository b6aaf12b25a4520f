#include "platform/bridge_message.hpp"

#include <memory>

#include "util/json_safe.hpp"

namespace parvello::platform::bridge {
namespace {

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
struct UnrefDeleter {
  void operator()(JSCValue* v) const { g_object_unref(v); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;
using ValueRef = std::unique_ptr<JSCValue, UnrefDeleter>;

constexpr std::string_view kBadMessage = "Ungültiger Aufruf von der Seite: ";

std::string dump(const nlohmann::ordered_json& j) {
  // ASCII only, so the text is safe inside a script; broken UTF-8 is replaced, not thrown.
  return j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::expected<Call, std::string> read_call(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_object(message))
    return std::unexpected(std::string(kBadMessage) + "kein Objekt");
  ValueRef cmd(jsc_value_object_get_property(message, "cmd"));
  if (!cmd || !jsc_value_is_string(cmd.get())) return std::unexpected(std::string(kBadMessage) + "„cmd“ ist kein Text");
  Call call;
  GText name(jsc_value_to_string(cmd.get()));
  call.name = name ? name.get() : "";

  ValueRef args(jsc_value_object_get_property(message, "args"));
  if (!args || jsc_value_is_undefined(args.get())) return call;
  if (jsc_value_is_array_buffer(args.get()) || jsc_value_is_typed_array(args.get())) {
    call.payload.raw_bytes = true;
    call.payload.value = nullptr;
    return call;
  }
  GText text(jsc_value_to_json(args.get(), 0));
  if (!text) {
    // Functions, symbols and the like have no JSON form; BigInt even throws.
    jsc_context_clear_exception(jsc_value_get_context(args.get()));
    call.payload.value = nullptr;
    return call;
  }
  // The arguments are outside data too: the same depth limit as for answers from eBay.
  auto parsed = json_safe::parse(text.get());
  if (!parsed) return std::unexpected(std::string(kBadMessage) + parsed.error());
  call.payload.value = std::move(*parsed);
  return call;
}

std::string event_script(std::string_view event, const Json& payload) {
  const std::string name = dump(Json(std::string(event)));
  // Before the page has set up its listener the event is dropped, as the page expects.
  return "window.__parvelloEvent&&window.__parvelloEvent(" + name + "," + dump(payload) + ");";
}

}  // namespace parvello::platform::bridge
