#pragma once
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Writes values straight to JSON text, without building a tree first. The text is
// byte for byte what nlohmann's dump(-1, ' ', true, replace) gives for the same value:
// ASCII only, "\u" escapes in lower-case hex, broken UTF-8 replaced by U+FFFD, floats
// in their shortest round-trip form, NaN and infinities as null.
namespace parvello::json_text {

class Writer {
 public:
  void null() { out_.append("null"); }
  void boolean(bool v) { out_.append(v ? "true" : "false"); }
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view s);
  // Any JSON tree (values whose type only has a to_json).
  void tree(const nlohmann::ordered_json& j);
  void tree(const nlohmann::json& j);

  void begin_object() { out_.push_back('{'); }
  void end_object() { out_.push_back('}'); }
  // One member of an object; quoted_key holds the key already written, with its colon.
  template <class T>
  void member(bool& first, std::string_view quoted_key, const T& v) {
    if (!first) out_.push_back(',');
    first = false;
    out_.append(quoted_key);
    value(v);
  }

  template <class T>
  void value(const T& v);

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
void Writer::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (requires { write_json(*this, v); }) {
    write_json(*this, v);  // a record (PARVELLO_RECORD)
  } else if constexpr (std::is_same_v<U, bool>) {
    boolean(v);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    null();
  } else if constexpr (std::is_same_v<U, nlohmann::ordered_json> || std::is_same_v<U, nlohmann::json>) {
    tree(v);  // before the text test: a tree converts to anything
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    integer(v);
  } else if constexpr (std::is_integral_v<U>) {
    unsigned_integer(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (detail::is_optional<U>::value) {
    if (v)
      value(*v);
    else
      null();
  } else if constexpr (detail::is_vector<U>::value) {
    out_.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out_.push_back(',');
      first = false;
      value(e);
    }
    out_.push_back(']');
  } else {
    tree(nlohmann::ordered_json(v));
  }
}

// The JSON text of a value.
template <class T>
std::string write(const T& v) {
  Writer w;
  w.value(v);
  return w.take();
}

}  // namespace parvello::json_text
