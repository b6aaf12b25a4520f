/*
 * Tests dispatch(), which finds a command by name, decodes the arguments its row declares, runs
 * its function and answers through a callback. The probe table offers small commands for the
 * different argument kinds, needed state and ways of running, and their functions note in a Probe
 * what they were given. call() sends one payload through the dispatcher, waits for the answer and
 * returns it as an Outcome, so a test can compare what the page would get with what the function
 * saw. The last test looks at the app's real table instead.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/test_support.hpp"

using namespace parvello;
using namespace parvello::commands;

namespace {

// A table of probe commands that record what the function received.
struct Probe {
  // Atomic because an asynchronous row may run on another thread. The plain field below is read
  // only after call() has received the answer.
  std::atomic<int> calls{0};
  Json seen;
};

// The rows keep a reference to the probe, so it must outlive the table. The tests declare it first
// for that reason.
std::vector<Command> probe_table(Probe& p) {
  auto record = [&p](Json seen) -> Result<Json> {
    p.calls++;
    p.seen = std::move(seen);
    return Json("ok");
  };
  return {
      {"pack_scan",
       {opt_integer_arg("sessionId"), opt_integer_arg("buyerId"), text_arg("code")},
       Takes::Db,
       Runs::Sync,
       [record](Context&, const Args& a) {
         // Optional arguments that are missing or null are recorded as null, so the test can tell
         // them from a real value.
         return record(Json{
             {"session", a.opt_integer("sessionId")}, {"buyer", a.opt_integer("buyerId")}, {"code", a.text("code")}});
       }},
      {"pack_progress",
       {opt_integer_arg("sessionId"), integer_arg("buyerId")},
       Takes::Db,
       Runs::Sync,
       [record](Context&, const Args& a) {
         return record(Json{{"buyer", a.integer("buyerId")}});
       }},
      {"pack_finish",
       {opt_integer_arg("sessionId"), integer_arg("buyerId"), opt_number_arg("weightKg")},
       Takes::App,
       Runs::Sync,
       [record](Context&, const Args& a) {
         return record(Json{{"weight", a.opt_number("weightKg")}});
       }},
      {"recent_log",
       {opt_count_arg("lines")},
       Takes::None,
       Runs::Sync,
       [record](Context&, const Args& a) {
         // The default of 80 is applied by the function itself. The decoder only reports that the
         // argument was not given.
         return record(Json{{"lines", a.opt_count("lines").value_or(80)}});
       }},
      {"save_flag",
       {boolean_arg("enabled"), opt_boolean_arg("other")},
       Takes::None,
       Runs::Sync,
       [record](Context&, const Args& a) {
         return record(Json{{"enabled", a.boolean("enabled")}});
       }},
      {"create_pickups",
       {text_arg("date"), opt_text_list_arg("carriers")},
       Takes::App,
       Runs::Async,
       [record](Context&, const Args& a) {
         return record(Json{{"carriers", a.opt_texts("carriers")}});
       }},
      {"list_sessions", {}, Takes::Db, Runs::Sync, [record](Context&, const Args&) { return record(Json("none")); }},
      {"save_pair",
       {record_arg<std::pair<std::string, std::int64_t>>(
           "settings",
           [](const nlohmann::json& j) -> std::expected<std::pair<std::string, std::int64_t>, std::string> {
             // A missing element, a missing key or a wrong type makes at() or get() throw instead
             // of returning the error side of the result. The dispatcher has to turn that into a
             // refusal too, which the save_pair cases rely on.
             if (j.is_array()) return std::pair{j.at(0).get<std::string>(), j.at(1).get<std::int64_t>()};
             return std::pair{j.at("name").get<std::string>(), j.at("count").get<std::int64_t>()};
           })},
       Takes::None,
       Runs::Sync,
       [record](Context&, const Args& a) {
         const auto& pair = a.record<std::pair<std::string, std::int64_t>>("settings");
         return record(Json{{"name", pair.first}, {"count", pair.second}});
       }},
      {"misread",
       {opt_integer_arg("sessionId")},
       Takes::None,
       Runs::Sync,
       [record](Context&, const Args& a) { return record(Json{{"buyer", a.opt_integer("buyerId")}}); }},
      {"failing",
       {},
       Takes::None,
       Runs::Sync,
       [](Context&, const Args&) -> Result<Json> { return fail_message("Nicht möglich."); }},
  };
}

// Holds the number of answers rather than a flag, so tests can require exactly one, or none for a
// name that is not in the table.
struct Outcome {
  bool handled;
  int answers;
  bool ok;
  Json answer;
};

Outcome call(testing_support::RecordingApp& app, const std::vector<Command>& table, std::string_view name,
             Payload payload) {
  // Shared between this function and the callback, so the callback still has valid state if an
  // answer arrives after the wait below has given up.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int answers = 0;
    bool ok = false;
    Json answer;
  };
  auto st = std::make_shared<State>();
  bool handled = dispatch(app, table, name, std::move(payload), [st](bool ok, std::string text) {
    std::lock_guard l(st->m);
    st->answers++;
    st->ok = ok;
    // A successful answer is JSON text and is parsed, while an error is plain text and is wrapped
    // as a JSON string. Parsing the latter would throw.
    st->answer = ok ? Json::parse(text) : Json(text);
    st->cv.notify_all();
  });
  std::unique_lock l(st->m);
  // The wait has an upper bound, so a command that never answers shows up as zero answers instead
  // of blocking the test run. Without a handler there is nothing to wait for.
  if (handled) st->cv.wait_for(l, testing_support::kHangBound, [&] { return st->answers > 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(handled ? 5 : 0));
  return {handled, st->answers, st->ok, st->answer};
}

Payload json_payload(const char* text) {
  Payload p;
  p.value = nlohmann::json::parse(text);
  return p;
}

}  // namespace

TEST(Dispatcher, DecodesArgumentsByTheirDeclaredTypes) {
  // Integers must fit into 64 signed bits: 9223372036854775807 is accepted, one more is refused. A
  // whole number is fine where a decimal is declared, but 3.5 is no integer and 1 is no boolean.
  // Undeclared keys such as "extra" are ignored. A payload that is not an object counts as having
  // no keys, so it passes only if nothing required is missing.
  struct Case {
    const char* command;
    const char* args;
    bool accepted;
    const char* seen;  // what the function received, when accepted
  } cases[] = {
      {"pack_scan", R"({"code":"#5"})", true, R"({"session":null,"buyer":null,"code":"#5"})"},
      {"pack_scan", R"({"code":"5","sessionId":null,"buyerId":7,"extra":[1]})", true,
       R"({"session":null,"buyer":7,"code":"5"})"},
      {"pack_scan", R"({"code":5})", false, nullptr},
      {"pack_scan", R"({"sessionId":"3","code":"5"})", false, nullptr},
      {"pack_scan", R"({"sessionId":3.5,"code":"5"})", false, nullptr},
      {"pack_scan", R"({"sessionId":9223372036854775807,"code":"5"})", true,
       R"({"session":9223372036854775807,"buyer":null,"code":"5"})"},
      {"pack_scan", R"({"sessionId":9223372036854775808,"code":"5"})", false, nullptr},
      {"pack_scan", R"({"sessionId":-9223372036854775808,"code":"5"})", true,
       R"({"session":-9223372036854775808,"buyer":null,"code":"5"})"},
      {"pack_progress", R"({"sessionId":1})", false, nullptr},
      {"pack_progress", R"({"buyerId":null})", false, nullptr},
      {"pack_finish", R"({"buyerId":2,"weightKg":2})", true, R"({"weight":2.0})"},
      {"pack_finish", R"({"buyerId":2,"weightKg":"2"})", false, nullptr},
      {"recent_log", R"({})", true, R"({"lines":80})"},
      {"recent_log", R"({"lines":3})", true, R"({"lines":3})"},
      {"recent_log", R"({"lines":-1})", false, nullptr},
      {"recent_log", R"([1,2])", true, R"({"lines":80})"},
      {"save_flag", R"({"enabled":true})", true, R"({"enabled":true})"},
      {"save_flag", R"({"enabled":1})", false, nullptr},
      {"save_flag", R"({"enabled":false,"other":"yes"})", false, nullptr},
      {"save_flag", R"("not an object")", false, nullptr},
      {"list_sessions", R"("anything")", true, R"("none")"},
      {"save_pair", R"({"settings":{"name":"a","count":2,"other":1}})", true, R"({"name":"a","count":2})"},
      {"save_pair", R"({"settings":["a",2]})", true, R"({"name":"a","count":2})"},
      {"save_pair", R"({"settings":{"name":"a"}})", false, nullptr},
      {"save_pair", R"({"settings":["a"]})", false, nullptr},
      {"save_pair", R"({"settings":"a"})", false, nullptr},
      {"save_pair", R"({})", false, nullptr},
  };
  testing_support::RecordingApp app;
  for (const auto& c : cases) {
    // A new probe for each case keeps the call count at 0 or 1 and leaves nothing recorded by the
    // case before.
    Probe probe;
    auto table = probe_table(probe);
    auto out = call(app, table, c.command, json_payload(c.args));
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ASSERT_TRUE(out.handled);
    EXPECT_EQ(out.answers, 1);
    EXPECT_EQ(out.ok, c.accepted) << out.answer.dump();
    // A refused payload must be stopped before the function runs, even if the bad argument is one
    // the function never reads, such as "other" in save_flag.
    EXPECT_EQ(probe.calls.load(), c.accepted ? 1 : 0);
    if (c.accepted) {
      // Compares the text because nlohmann treats 2 and 2.0 as equal, and the weight case has to
      // show that the integer became a decimal.
      EXPECT_EQ(probe.seen.dump(), Json::parse(c.seen).dump());
    } else {
      ASSERT_TRUE(out.answer.is_string());
      EXPECT_NE(out.answer.get<std::string>().find(c.command), std::string::npos) << "names the command";
    }
  }
}

TEST(Dispatcher, RawBytesAreRejectedAtTheFirstArgumentOptionalOrNot) {
  testing_support::RecordingApp app;
  Probe probe;
  auto table = probe_table(probe);
  Payload raw;
  // Marks the payload as bytes that were not parsed as JSON. Even the optional "lines" is then
  // refused instead of being taken as absent.
  raw.raw_bytes = true;
  auto out = call(app, table, "recent_log", raw);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.answer.get<std::string>().find("lines"), std::string::npos);
  out = call(app, table, "list_sessions", raw);
  EXPECT_TRUE(out.ok) << "a command without arguments accepts any payload";
  // The single call is the one of list_sessions; recent_log was refused before its function ran.
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndNothingRuns) {
  testing_support::RecordingApp app;
  Probe probe;
  auto table = probe_table(probe);
  // Names are compared exactly: other case, a missing letter, a trailing blank and an empty name
  // all find no row. The callback must then stay silent, which leaves the caller free to answer.
  for (const char* name : {"LIST_SESSIONS", "list_session", "list_sessions ", ""}) {
    auto out = call(app, table, name, json_payload("{}"));
    EXPECT_FALSE(out.handled) << name;
    EXPECT_EQ(out.answers, 0);
  }
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST(Dispatcher, ErrorsReachThePageAsTheirTextAndMissingStateIsRefused) {
  testing_support::RecordingApp app;
  Probe probe;
  auto table = probe_table(probe);
  auto out = call(app, table, "failing", json_payload("{}"));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.answer, Json("Nicht möglich."));

  // list_sessions declares that it needs the database. Once that is gone, the dispatcher has to
  // refuse the command before calling its function.
  app.drop_db();
  out = call(app, table, "list_sessions", json_payload("{}"));
  EXPECT_FALSE(out.ok);
  // Still zero after both calls, because "failing" returns its error without recording anything.
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST(Dispatcher, ARowReadingAKeyItDoesNotDeclareAnswersOnceWithAnInternalError) {
  testing_support::RecordingApp app;
  Probe probe;
  auto table = probe_table(probe);
  // The payload does contain buyerId, so the error comes from the row declaring only sessionId and
  // not from missing data.
  auto out = call(app, table, "misread", json_payload(R"({"sessionId":4,"buyerId":5})"));
  EXPECT_EQ(out.answers, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.answer.get<std::string>().starts_with("Interner Fehler im Befehl „misread“")) << out.answer;
  // Reading the undeclared key ends the function before it can record, yet the page still gets its
  // one answer.
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST(Dispatcher, AsynchronousRowsDecodeInsideTheirTask) {
  testing_support::RecordingApp app;
  Probe probe;
  auto table = probe_table(probe);
  auto out = call(app, table, "create_pickups", json_payload(R"({"date":"2026-12-16","carriers":["dhl","dpd"]})"));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(probe.seen.dump(), R"({"carriers":["dhl","dpd"]})");
  // This payload lacks the required date and has a number among the carriers. A refusal inside the
  // task must reach the page through the same callback as a success.
  out = call(app, table, "create_pickups", json_payload(R"({"carriers":["dhl",3]})"));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.answers, 1);
  // Only the first payload got as far as the function.
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST(CommandTable, NamesAreUniqueAndSnakeCase) {
  std::set<std::string_view> names;
  for (const auto& row : command_table()) {
    // insert() reports false in its second member if the name was already in the set, which
    // exposes a duplicate row.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // npos means that no character outside the allowed set was found.
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
  }
}
