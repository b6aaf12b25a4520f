#pragma once
#include <optional>

#include <nlohmann/json.hpp>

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

// Defines to_json for a plain record: keys are the member names, in the order given.
#define PARVELLO_RECORD(Type, ...)                                                      \
  inline void to_json(::nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) { \
    nlohmann_json_j = ::nlohmann::ordered_json::object();                              \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))           \
  }
