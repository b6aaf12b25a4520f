#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>

// Reading nullable columns of a result row.
namespace parvello::db {

inline std::optional<std::string> opt_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}

inline std::optional<std::int64_t> opt_i64(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

// Binds an optional value: absent becomes NULL.
template <class Statement, class T>
void bind_opt(Statement& q, int index, const std::optional<T>& v) {
  if (v)
    q.bind(index, *v);
  else
    q.bind(index);
}

}  // namespace parvello::db
