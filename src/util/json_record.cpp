/*
 * Turns a record argument, given as a JSON object or a list, into values stored by field index.
 * read tests the values against the kinds in the caller's field table through fits, words its
 * errors with kind_of and expected_of, and copies what passes into a Record. The Record accessors
 * convert without testing the kind again, so index and accessor must agree with the table that
 * read was given.
 */
#include "util/json_record.hpp"

#include <limits>

#include "util/text.hpp"

namespace parvello::json_record {
namespace {

// The float test precedes is_number, which is true for floats as well: 1.5 is named "Kommazahl", 2
// "ganze Zahl".
std::string kind_of(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "Wahrheitswert";
  if (v.is_number_float()) return "Kommazahl";
  if (v.is_number()) return "ganze Zahl";
  if (v.is_string()) return "Text";
  if (v.is_array()) return "Liste";
  return "Objekt";
}

std::string_view expected_of(Kind k) {
  switch (k) {
    case Kind::Text:
      return "Text";
    case Kind::OptText:
      return "Text oder null";
    case Kind::Number:
      return "Zahl";
    case Kind::OptNumber:
      return "Zahl oder null";
    case Kind::Boolean:
      return "Wahrheitswert";
    case Kind::Count:
      return "ganze Zahl ≥ 0";
    case Kind::OptInteger:
      return "ganze Zahl oder null";
  }
  return "Wert";
}

bool fits(Kind k, const nlohmann::json& v) {
  switch (k) {
    case Kind::Text:
      return v.is_string();
    case Kind::OptText:
      return v.is_null() || v.is_string();
    case Kind::Number:
      return v.is_number();
    case Kind::OptNumber:
      return v.is_null() || v.is_number();
    case Kind::Boolean:
      return v.is_boolean();
    case Kind::Count:
      // is_number_integer covers signed storage too, so a 5 held as signed passes, while -1 and
      // 5.0 do not.
      return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    case Kind::OptInteger:
      // The bound keeps opt_integer from wrapping: 9223372036854775807 passes, 9223372036854775808
      // is held unsigned and refused.
      return v.is_null() || (v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()
                                                    : v.is_number_integer());
  }
  return false;
}

// Has to name the same kinds for which fits accepts null, since an absent field is left as null in
// the record.
bool optional(Kind k) { return k == Kind::OptText || k == Kind::OptNumber || k == Kind::OptInteger; }

}  // namespace

// The reference points into this Record and is valid only as long as it; an index beyond the
// fields makes at() throw.
const std::string& Record::text(std::size_t i) const { return values_.at(i).get_ref<const std::string&>(); }

std::optional<std::string> Record::opt_text(std::size_t i) const {
  const auto& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

double Record::number(std::size_t i) const { return values_.at(i).get<double>(); }

std::optional<double> Record::opt_number(std::size_t i) const {
  const auto& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<double>();
}

bool Record::boolean(std::size_t i) const { return values_.at(i).get<bool>(); }

std::uint64_t Record::count(std::size_t i) const {
  const auto& v = values_.at(i);
  // The cast loses nothing: fits lets a signed value through for Count only when it is at least 0.
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
}

std::optional<std::int64_t> Record::opt_integer(std::size_t i) const {
  const auto& v = values_.at(i);
  if (v.is_null()) return std::nullopt;
  return v.get<std::int64_t>();
}

std::expected<Record, std::string> read(const nlohmann::json& j, std::string_view name, std::span<const Field> fields) {
  if (!j.is_object() && !j.is_array())
    return std::unexpected(text::cat("erwartet ", name, " als Objekt oder Liste, erhalten ", kind_of(j)));
  // List values are matched by position alone, so an optional value can't be left out of a list;
  // it has to be sent as null.
  if (j.is_array() && j.size() != fields.size())
    return std::unexpected(text::cat("Liste mit ", j.size(), j.size() == 1 ? " Wert" : " Werten", ", erwartet ", name,
                                     " mit ", fields.size(), " Werten"));

  Record r;
  // resize fills the slots with null, which is what an absent optional field keeps.
  r.values_.resize(fields.size());
  std::optional<std::size_t> first_missing;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const nlohmann::json* v = nullptr;
    if (j.is_array()) {
      v = &j[i];
    } else if (auto it = j.find(std::string(fields[i].key)); it != j.end()) {
      v = &*it;
    }
    if (v == nullptr) {
      // Only noted here, so that a wrong type further on wins: with a required first field missing
      // and text in a numeric second one, the error names the second.
      if (!optional(fields[i].kind) && !first_missing) first_missing = i;
      continue;
    }
    // A null in a required field ends here as a wrong type, not as a missing field.
    if (!fits(fields[i].kind, *v))
      return std::unexpected(text::cat("Feld „", fields[i].key, "“: erhalten ", kind_of(*v), ", erwartet ",
                                       expected_of(fields[i].kind), " (", name, ")"));
    r.values_[i] = *v;
  }
  if (first_missing)
    return std::unexpected(text::cat("Feld „", fields[*first_missing].key, "“ fehlt (", name, ")"));
  return r;
}

}  // namespace parvello::json_record
