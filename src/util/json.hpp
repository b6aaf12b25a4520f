#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"

// Results and events keep their keys in declaration order.
using Json = nlohmann::ordered_json;

namespace nlohmann {
// Absent optional values are null (nlohmann 3.11.2 has no std::optional support of its own).
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& v) {
    if (v)
      j = *v;
    else
      j = nullptr;
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& v) {
    if (j.is_null())
      v.reset();
    else
      v = j.template get<T>();
  }
};
}  // namespace nlohmann

namespace parvello::json_detail {
// The key/value list of an ordered object. Records append their fields directly:
// ordered_json's operator[] searches the keys already written, which costs more
// than the rest of building a long list of records.
inline auto& fields(::nlohmann::ordered_json& j) {
  using Pair = std::pair<const std::string, ::nlohmann::ordered_json>;
  return static_cast<std::vector<Pair>&>(j.get_ref<::nlohmann::ordered_json::object_t&>());
}
}  // namespace parvello::json_detail

#define PARVELLO_RECORD_FIELD(field) parvello_fields.emplace_back(#field, nlohmann_json_t.field);
#define PARVELLO_RECORD_ONE(field) +1
#define PARVELLO_RECORD_WRITE(field) parvello_w.member(parvello_first, "\"" #field "\":", parvello_v.field);

// Defines to_json for a plain record (keys are the member names, in the order given) and
// write_json, which writes the same object straight to text.
#define PARVELLO_RECORD(Type, ...)                                                                            \
  inline void to_json(::nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) {              \
    nlohmann_json_j = ::nlohmann::ordered_json::object();                                                     \
    auto& parvello_fields = ::parvello::json_detail::fields(nlohmann_json_j);                                 \
    parvello_fields.reserve(0 NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PARVELLO_RECORD_ONE, __VA_ARGS__)));   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PARVELLO_RECORD_FIELD, __VA_ARGS__))                             \
  }                                                                                                           \
  inline void write_json(::parvello::json_text::Writer& parvello_w, const Type& parvello_v) {                \
    bool parvello_first = true;                                                                               \
    parvello_w.begin_object();                                                                                \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PARVELLO_RECORD_WRITE, __VA_ARGS__))                             \
    parvello_w.end_object();                                                                                  \
  }
