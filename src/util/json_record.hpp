#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads a record argument the page sends either as an object (keys matched exactly,
// other keys ignored) or as an array of its values in field order. Every field is
// type-checked before a missing one is reported; texts are German and name the record
// as the seller knows it ("Absenderadresse"), so they can be shown as they are.
namespace parvello::json_record {

enum class Kind {
  Text,
  OptText,    // missing or null = none
  Number,     // any JSON number
  OptNumber,  // missing or null = none
  Boolean,
  Count,       // an integer ≥ 0
  OptInteger,  // a signed 64-bit integer; missing or null = none
};

struct Field {
  std::string_view key;
  Kind kind;
};

// The checked values of one record, by field index.
class Record {
 public:
  const std::string& text(std::size_t i) const;
  std::optional<std::string> opt_text(std::size_t i) const;
  double number(std::size_t i) const;
  std::optional<double> opt_number(std::size_t i) const;
  bool boolean(std::size_t i) const;
  std::uint64_t count(std::size_t i) const;
  std::optional<std::int64_t> opt_integer(std::size_t i) const;

 private:
  friend std::expected<Record, std::string> read(const nlohmann::json&, std::string_view, std::span<const Field>);
  std::vector<nlohmann::json> values_;  // null for an absent optional field
};

// `name` is the record's German name ("Absenderadresse"); `fields` in field order.
std::expected<Record, std::string> read(const nlohmann::json& j, std::string_view name, std::span<const Field> fields);

}  // namespace parvello::json_record
