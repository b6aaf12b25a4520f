#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

namespace parvello::db {
class Db;
}

// The one handler for every command the page calls: match the name against the
// table, decode the arguments, hand over state, run, answer exactly once.
namespace parvello::commands {

enum class Takes { None, Db, App };
enum class Runs { Sync, Async };
enum class ArgType {
  Text,
  OptText,
  Integer,
  OptInteger,
  OptCount,
  Boolean,
  OptBoolean,
  OptNumber,
  OptTextList,
  Record
};

// Reads a record argument; an error text means the value does not fit the record.
using RecordReader = std::function<std::expected<std::any, std::string>(const nlohmann::json&)>;

struct ArgSpec {
  std::string_view key;
  ArgType type;
  RecordReader read_record = {};
};

inline ArgSpec text_arg(std::string_view k) { return {k, ArgType::Text}; }
inline ArgSpec opt_text_arg(std::string_view k) { return {k, ArgType::OptText}; }
inline ArgSpec integer_arg(std::string_view k) { return {k, ArgType::Integer}; }
inline ArgSpec opt_integer_arg(std::string_view k) { return {k, ArgType::OptInteger}; }
inline ArgSpec opt_count_arg(std::string_view k) { return {k, ArgType::OptCount}; }
inline ArgSpec boolean_arg(std::string_view k) { return {k, ArgType::Boolean}; }
inline ArgSpec opt_boolean_arg(std::string_view k) { return {k, ArgType::OptBoolean}; }
inline ArgSpec opt_number_arg(std::string_view k) { return {k, ArgType::OptNumber}; }
inline ArgSpec opt_text_list_arg(std::string_view k) { return {k, ArgType::OptTextList}; }

// A record argument of type T, read with `from_json(const nlohmann::json&) -> Result-like expected<T, std::string>`.
template <class T, class Reader>
ArgSpec record_arg(std::string_view k, Reader reader) {
  return {k, ArgType::Record, [reader](const nlohmann::json& j) -> std::expected<std::any, std::string> {
            auto r = reader(j);
            if (!r) return std::unexpected(r.error());
            return std::any(std::move(*r));
          }};
}

using ArgValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, double,
                              std::vector<std::string>, std::any>;

// Decoded arguments, looked up by the key the page sent them under. A key the row does
// not declare, or asked for as another type, is a fault in the row and throws.
class Args {
 public:
  struct Entry {
    std::string_view key;
    ArgType type;
    ArgValue value;
  };
  explicit Args(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  const std::string& text(std::string_view key) const { return get<std::string>(key, ArgType::Text); }
  std::optional<std::string> opt_text(std::string_view key) const { return opt<std::string>(key, ArgType::OptText); }
  std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key, ArgType::Integer); }
  std::optional<std::int64_t> opt_integer(std::string_view key) const {
    return opt<std::int64_t>(key, ArgType::OptInteger);
  }
  std::optional<std::uint64_t> opt_count(std::string_view key) const {
    return opt<std::uint64_t>(key, ArgType::OptCount);
  }
  bool boolean(std::string_view key) const { return get<bool>(key, ArgType::Boolean); }
  std::optional<bool> opt_boolean(std::string_view key) const { return opt<bool>(key, ArgType::OptBoolean); }
  std::optional<double> opt_number(std::string_view key) const { return opt<double>(key, ArgType::OptNumber); }
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const {
    return opt<std::vector<std::string>>(key, ArgType::OptTextList);
  }
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(get<std::any>(key, ArgType::Record));
  }

 private:
  const ArgValue& entry(std::string_view key, ArgType type) const;
  template <class T>
  const T& get(std::string_view key, ArgType type) const {
    return std::get<T>(entry(key, type));
  }
  template <class T>
  std::optional<T> opt(std::string_view key, ArgType type) const {
    const auto& v = entry(key, type);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }
  std::vector<Entry> entries_;
};

struct Context {
  app::AppHandle& app;
  db::Db* db;  // set for rows that take the database
};

// A command's answer as the page receives it: one JSON text, ASCII only ("null" for none).
class Answer {
 public:
  // From a tree, for rows that build one; the same text as writing the value directly.
  Answer(const Json& tree) : json_(json_text::write(tree)) {}  // NOLINT(google-explicit-constructor)
  static Answer of_text(std::string json) {
    Answer a;
    a.json_ = std::move(json);
    return a;
  }
  const std::string& json() const { return json_; }
  std::string take() { return std::move(json_); }

 private:
  Answer() = default;
  std::string json_;
};

using Handler = std::function<Result<Answer>(Context&, const Args&)>;

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Takes takes;
  Runs runs;
  Handler run;
};

// What the page sent: a JSON value, or raw bytes instead of JSON.
struct Payload {
  nlohmann::json value = nlohmann::json::object();
  bool raw_bytes = false;
};

// Exactly one call per command: ok with the answer's JSON text, or not ok with the
// rejection's plain text. May be called from a worker thread for asynchronous rows.
using Responder = std::function<void(bool ok, std::string text)>;

const std::vector<Command>& command_table();

// False when no row has that name (nothing runs; the caller rejects it as not found).
bool dispatch(app::AppHandle& app, std::string_view name, Payload payload, Responder respond);
bool dispatch(app::AppHandle& app, const std::vector<Command>& table, std::string_view name, Payload payload,
              Responder respond);
// The row's arguments from the page's payload; the German rejection when they do not fit.
std::expected<Args, std::string> read_args(const Command& cmd, const Payload& payload);

// The shell's rejection text for a name that no row has.
std::string not_found_text(std::string_view name);

// Turns a command's typed result into the page's answer, written straight to text.
template <class T>
Result<Answer> reply(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if constexpr (std::is_void_v<T>) {
    return Answer::of_text("null");
  } else {
    return Answer::of_text(json_text::write(*r));
  }
}
// For functions that cannot fail.
template <class T>
Result<Answer> reply_value(const T& value) {
  return Answer::of_text(json_text::write(value));
}

}  // namespace parvello::commands
