/*
 * Runs small scripts in a JavaScriptCore context to check both directions between the page and the
 * shell. A message object built by a script goes through read_call, which gives a command name
 * with its arguments or a German error text. The other way round, answers and events become script
 * text, which is evaluated and read back as JSON for comparison. A page listener has to be
 * installed before the event script runs.
 */
#include "platform/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace bridge = parvello::platform::bridge;
using nlohmann::json;

// A JavaScriptCore context of our own; the shell's messages are values of one like it.
class Js {
 public:
  // A bare context has no window object, so the global object gets that name; scripts can then set
  // and find window.__parvelloEvent.
  Js() : context_(jsc_context_new()) { run("var window = globalThis;"); }
  ~Js() { g_object_unref(context_); }
  JSCValue* run(const std::string& script) {
    JSCValue* v = jsc_context_evaluate(context_, script.c_str(), -1);
    values_.push_back(v);
    return v;
  }
  std::string json_of(const std::string& script) {
    // The text belongs to the caller and is null for a value JSON cannot express, such as
    // undefined; g_free accepts null.
    char* text = jsc_value_to_json(run(script), 0);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // A copy would release the same context twice.
  Js(const Js&) = delete;

 private:
  JSCContext* context_;
  std::vector<JSCValue*> values_;
};

TEST(BridgeMessage, ReadsNameAndArgumentsAsThePageSendsThem) {
  struct Case {
    std::string message;
    std::string name;
    json value;
    bool raw;
  };
  // Missing args become an empty object, while an explicit null stays null. An undefined member is
  // dropped, and a function or a BigInt, which JSON cannot hold, leaves null for the whole value.
  // 9007199254740991 is 2^53 - 1, the top of the range in which a JavaScript number holds every
  // integer exactly.
  const std::vector<Case> cases{
      {"({cmd: 'pack_scan', args: {code: '#007', sessionId: 3}})",
       "pack_scan",
       {{"code", "#007"}, {"sessionId", 3}},
       false},
      {"({cmd: 'list_sessions'})", "list_sessions", json::object(), false},
      {"({cmd: 'pack_finish', args: {weightKg: 1.25, buyerId: 9007199254740991}})",
       "pack_finish",
       {{"weightKg", 1.25}, {"buyerId", 9007199254740991LL}},
       false},
      {"({cmd: 'list_orders', args: null})", "list_orders", nullptr, false},
      {"({cmd: 'list_orders', args: [1, 2]})", "list_orders", json::array({1, 2}), false},
      {"({cmd: 'list_orders', args: {sessionId: undefined}})", "list_orders", json::object(), false},
      {"({cmd: 'save_secret', args: new Uint8Array([1, 2])})", "save_secret", nullptr, true},
      {"({cmd: 'save_secret', args: new ArrayBuffer(4)})", "save_secret", nullptr, true},
      {"({cmd: 'x', args: () => 1})", "x", nullptr, false},
      {"({cmd: 'x', args: {big: 10n}})", "x", nullptr, false},
      {"({cmd: 'set_setting', args: {value: 'Grüße „x“ €'}})", "set_setting", {{"value", "Grüße „x“ €"}}, false},
  };
  for (const auto& c : cases) {
    Js js;
    auto call = bridge::read_call(js.run(c.message));
    ASSERT_TRUE(call) << c.message << ": " << call.error();
    EXPECT_EQ(call->name, c.name) << c.message;
    EXPECT_EQ(call->payload.raw_bytes, c.raw) << c.message;
    EXPECT_EQ(call->payload.value, c.value) << c.message;
  }
}

TEST(BridgeMessage, AMessageWithoutACommandNameIsRefused) {
  for (const char* message : {"'recent_log'", "42", "null", "({})", "({cmd: 7})", "({command: 'recent_log'})"}) {
    Js js;
    auto call = bridge::read_call(js.run(message));
    ASSERT_FALSE(call) << message;
    EXPECT_EQ(call.error().rfind("Ungültiger Aufruf von der Seite: ", 0), 0u) << call.error();
  }
}

TEST(BridgeMessage, ArgumentsNestedBeyondTheLimitAreRefused) {
  Js js;
  // The message object, the args object and 254 arrays make 256 levels, just at the limit; 300
  // arrays make 302.
  auto ok = bridge::read_call(js.run("({cmd: 'x', args: {a: " + std::string(254, '[') + std::string(254, ']') + "}})"));
  EXPECT_TRUE(ok) << ok.error();
  auto deep =
      bridge::read_call(js.run("({cmd: 'x', args: {a: " + std::string(300, '[') + std::string(300, ']') + "}})"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "Ungültiger Aufruf von der Seite: kein gültiges JSON, mehr als 256 Ebenen verschachtelt");
}

TEST(BridgeMessage, AnswersKeepTheirJsonThroughTheAsciiText) {
  Js js;
  ::Json record = ::Json::object();
  record["onboarding_done"] = false;
  record["name"] = "Müller & Söhne </script>";
  record["amount"] = nullptr;
  // Without the parentheses the leading brace would open a block instead of an object.
  EXPECT_EQ(js.json_of("(" + parvello::json_text::write(record) + ")"),
            "{\"onboarding_done\":false,\"name\":\"Müller & Söhne </script>\",\"amount\":null}");
}

TEST(BridgeMessage, EventsReachThePageListenerWithNameAndPayload) {
  Js js;
  js.run("var got = []; window.__parvelloEvent = (name, payload) => got.push({name, payload});");
  ::Json payload = ::Json::object();
  // The quote, bracket and semicolon could end a string literal early, and U+2028 is a line
  // separator, so this text shows whether the escaping holds.
  payload["text"] = "Zeile\u2028„zwei“\"');</script>";
  payload["count"] = 3;
  js.run(bridge::event_script("print-status", payload));
  js.run(bridge::event_script("orders-updated", nullptr));
  EXPECT_EQ(js.json_of("got"),
            "[{\"name\":\"print-status\",\"payload\":{\"text\":\"Zeile\u2028„zwei“\\\"');</script>\",\"count\":3}},"
            "{\"name\":\"orders-updated\",\"payload\":null}]");
}

TEST(BridgeMessage, AnEventBeforeThePageListensIsDropped) {
  Js js;
  JSCValue* result = js.run(bridge::event_script("sync-status", ::Json::object()));
  EXPECT_NE(result, nullptr);
  // Calling a listener that is not there would throw and leave its exception in the context.
  EXPECT_EQ(jsc_context_get_exception(jsc_value_get_context(result)), nullptr);
}

}  // namespace
