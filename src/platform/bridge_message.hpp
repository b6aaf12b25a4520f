#pragma once
#include <jsc/jsc.h>

#include <expected>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "util/json.hpp"

// The page side of the command bridge (web/src/bridge.ts speaks the same contract):
//   call:    await window.webkit.messageHandlers.parvello.postMessage({cmd, args})
//   success: the promise resolves with the command's JSON answer as one JSON text (ASCII,
//            "null" for none) that the page parses with JSON.parse;
//   failure: the promise rejects with the German error text as it is (a reply error);
//   events:  the shell runs window.__parvelloEvent("event-name", <JSON value>).
namespace parvello::platform::bridge {

inline constexpr const char* kHandlerName = "parvello";

struct Call {
  std::string name;
  commands::Payload payload;
};

// Reads {cmd, args} from the page's message. args may be any JSON value (missing
// means an empty object); an ArrayBuffer or typed array arrives as raw bytes.
std::expected<Call, std::string> read_call(JSCValue* message);

// The script that hands one event to the page.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace parvello::platform::bridge
