/*
 * Finds the table row for a command name, decodes the page's payload against the argument list in
 * that row, and runs the handler either on the calling thread or as a runtime task. Control passes
 * from dispatch to run_command, which checks the database state, calls read_args and then the
 * handler, and hands the outcome to the responder. The decoded values reach the handler as Args,
 * whose getters check key and type again through entry. Unfit arguments and exceptions from a
 * handler end as a rejection text. For an unknown name the responder is not called, and the false
 * result leaves the answer to the caller.
 */
#include "commands/dispatcher.hpp"

#include <limits>
#include <memory>
#include <stdexcept>

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace parvello::commands {
namespace {

constexpr std::string_view kLog = "parvello_lib::commands::dispatcher";

// Words the received type for the rejection text. Signed and unsigned integers share one wording,
// as the difference is internal to the JSON library and means nothing to the page.
std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "Wahrheitswert";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "ganze Zahl";
    case nlohmann::json::value_t::number_float:
      return "Kommazahl";
    case nlohmann::json::value_t::string:
      return "Text";
    case nlohmann::json::value_t::array:
      return "Liste";
    case nlohmann::json::value_t::object:
      return "Objekt";
    default:
      return "unbekannter Wert";
  }
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return text::cat("Ungültige Argumente für den Befehl „", command, "“: Schlüssel „", key, "“: ", reason);
}

std::string mismatch(const nlohmann::json& v, std::string_view expected) {
  return text::cat("erwartet ", expected, ", erhalten ", json_kind(v));
}

// Reads one argument; an error text rejects the call.
std::expected<ArgValue, std::string> read_arg(const ArgSpec& spec, const nlohmann::json* v) {
  // An absent key and an explicit null count as the same thing. An optional argument then becomes
  // the empty variant, which the Args getters return as nullopt.
  const bool missing = v == nullptr || v->is_null();
  // The required types are listed by name, so a newly added ArgType counts as optional until it is
  // named here.
  const bool optional = spec.type != ArgType::Text && spec.type != ArgType::Integer && spec.type != ArgType::Boolean &&
                        spec.type != ArgType::Record;
  if (missing) {
    if (optional) return ArgValue{};
    return std::unexpected(std::string("fehlt"));
  }
  switch (spec.type) {
    case ArgType::Text:
    case ArgType::OptText:
      if (!v->is_string()) return std::unexpected(mismatch(*v, "Text"));
      return ArgValue{v->get<std::string>()};
    case ArgType::Integer:
    case ArgType::OptInteger:
      // The unsigned test must come first: the library stores parsed non-negative integers as
      // unsigned, and is_number_integer is true for them too. Without the limit,
      // 9223372036854775808 would turn negative in the cast. 5.0 is a float and is rejected.
      if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return std::unexpected(std::string("Zahl zu groß für eine 64-Bit-Ganzzahl"));
        return ArgValue{static_cast<std::int64_t>(v->get<std::uint64_t>())};
      }
      if (v->is_number_integer()) return ArgValue{v->get<std::int64_t>()};
      return std::unexpected(mismatch(*v, "ganze Zahl"));
    case ArgType::OptCount:
      // A parsed 7 arrives unsigned and is taken here. A signed value gets through the next branch
      // only from 0 up, so -1 is rejected and does not wrap to a huge count.
      if (v->is_number_unsigned()) return ArgValue{v->get<std::uint64_t>()};
      if (v->is_number_integer()) {
        if (v->get<std::int64_t>() < 0) return std::unexpected(std::string("negative Zahl, erwartet Anzahl ≥ 0"));
        return ArgValue{static_cast<std::uint64_t>(v->get<std::int64_t>())};
      }
      return std::unexpected(mismatch(*v, "Anzahl"));
    case ArgType::Boolean:
    case ArgType::OptBoolean:
      if (!v->is_boolean()) return std::unexpected(mismatch(*v, "Wahrheitswert"));
      return ArgValue{v->get<bool>()};
    case ArgType::OptNumber:
      // Integers pass as well, so 3 is delivered as 3.0.
      if (!v->is_number()) return std::unexpected(mismatch(*v, "Zahl"));
      return ArgValue{v->get<double>()};
    case ArgType::OptTextList: {
      if (!v->is_array()) return std::unexpected(mismatch(*v, "Liste von Texten"));
      std::vector<std::string> list;
      // One entry that is not a string rejects the whole list. An empty array gives an empty list,
      // which a handler can tell apart from an argument that was not sent.
      for (const auto& e : *v) {
        if (!e.is_string()) return std::unexpected(mismatch(e, "Text in der Liste"));
        list.push_back(e.get<std::string>());
      }
      return ArgValue{std::move(list)};
    }
    case ArgType::Record: {
      // Records come as an object, or as an array of their values in field order; the
      // record's reader words every other value itself.
      try {
        auto r = spec.read_record(*v);
        if (!r) return std::unexpected(r.error());
        return ArgValue{std::move(*r)};
      } catch (const nlohmann::json::exception& e) {
        // The library's own message goes to the log only; the page gets a fixed German sentence.
        logging::warn(kLog, text::cat("Argument „", spec.key, "“ nicht lesbar: ", e.what()));
        return std::unexpected(std::string("Wert hat nicht den erwarteten Aufbau"));
      }
    }
  }
  // Each case above returns, so this is reached only by a value outside the enumerators.
  return std::unexpected(std::string("unbekannter Typ"));
}

// Calls respond once on each path: missing state, unfit arguments, or the outcome of the handler.
// The state check comes before decoding, so a command without its database is rejected for that
// reason even when its arguments are wrong too.
void run_command(app::AppHandle& app, const Command& cmd, const Payload& payload, const Responder& respond) {
  Context ctx{app, nullptr};
  if (cmd.takes == Takes::Db) {
    ctx.db = app.db_state();
    if (ctx.db == nullptr) {
      respond(false, text::cat("Zustand nicht verwaltet: db::Db (Befehl „", cmd.name, "“)"));
      return;
    }
  }
  auto args = read_args(cmd, payload);
  if (!args) {
    respond(false, args.error());
    return;
  }
  // The try block covers the handler alone. respond is called after it, so an exception thrown by
  // respond cannot lead to a second answer.
  Result<Answer> result = [&]() -> Result<Answer> {
    try {
      return cmd.run(ctx, *args);
    } catch (const std::exception& e) {
      // A fault in a command must still answer the page, once.
      return fail_message(text::cat("Interner Fehler im Befehl „", cmd.name, "“: ", e.what()));
    }
  }();
  if (result)
    respond(true, result->take());
  else
    respond(false, result.error().text());
}

}  // namespace

// The type must equal the declared one exactly: reading an OptText key with text() throws even
// when a value was sent. Thrown inside a handler, the logic_error is caught in run_command and
// reaches the page as an internal error.
const ArgValue& Args::entry(std::string_view key, ArgType type) const {
  for (const auto& e : entries_)
    if (e.key == key) {
      if (e.type != type) throw std::logic_error(text::cat("Argument „", key, "“ mit anderem Typ gelesen"));
      return e.value;
    }
  throw std::logic_error(text::cat("Argument „", key, "“ ist in der Tabelle nicht angegeben"));
}

// Walks the row's declarations and not the payload, so undeclared keys are ignored, and the first
// argument that does not fit ends the call. A payload that is not an object counts as having no
// keys: required arguments are reported as "fehlt", optional ones stay empty. Raw bytes are
// rejected only when the row declares an argument.
std::expected<Args, std::string> read_args(const Command& cmd, const Payload& payload) {
  std::vector<Args::Entry> values;
  values.reserve(cmd.args.size());
  for (const auto& spec : cmd.args) {
    if (payload.raw_bytes) return std::unexpected(argument_error(cmd.name, spec.key, "Rohdaten statt JSON erhalten"));
    const nlohmann::json* v = nullptr;
    if (payload.value.is_object()) {
      auto it = payload.value.find(std::string(spec.key));
      if (it != payload.value.end()) v = &*it;
    }
    auto value = read_arg(spec, v);
    if (!value) return std::unexpected(argument_error(cmd.name, spec.key, value.error()));
    // The entry keeps a view of the key, so the text behind the row's key must outlive the Args.
    values.push_back({spec.key, spec.type, std::move(*value)});
  }
  return Args(std::move(values));
}

std::string not_found_text(std::string_view name) { return text::cat("Befehl „", name, "“ nicht gefunden"); }

// With duplicate names the first row wins. A true result means the command was taken on, not that
// it succeeded; for an asynchronous row the answer may still be to come.
bool dispatch(app::AppHandle& app, const std::vector<Command>& table, std::string_view name, Payload payload,
              Responder respond) {
  const Command* cmd = nullptr;
  for (const auto& row : table) {
    if (row.name.size() == name.size() && row.name == name) {
      cmd = &row;
      break;
    }
  }
  if (cmd == nullptr) return false;
  if (cmd->runs == Runs::Sync) {
    run_command(app, *cmd, payload, respond);
  } else {
    app.runtime().spawn(std::string(cmd->name),
                        [&app, cmd, payload = std::move(payload), respond = std::move(respond)] {
                          run_command(app, *cmd, payload, respond);
                        });
  }
  return true;
}

bool dispatch(app::AppHandle& app, std::string_view name, Payload payload, Responder respond) {
  return dispatch(app, command_table(), name, std::move(payload), std::move(respond));
}

}  // namespace parvello::commands
