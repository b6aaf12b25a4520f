#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace SQLite {
class Exception;
}

namespace parvello::error {

// The one error type of the application; the page only ever sees text().
class AppError {
 public:
  enum class Kind { Database, Io, Keychain, Message };

  static AppError database(std::string cause) { return {Kind::Database, std::move(cause)}; }
  static AppError io(std::string cause) { return {Kind::Io, std::move(cause)}; }
  static AppError keychain(std::string cause) { return {Kind::Keychain, std::move(cause)}; }
  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }

  // Conversions from the errors of the database, the file system and the keychain layer.
  static AppError from(const SQLite::Exception& e);
  static AppError from(const std::error_code& ec);
  static AppError from(const std::filesystem::filesystem_error& e);

  Kind kind() const { return kind_; }
  // The wrapped cause (for Message: the finished text).
  const std::string& cause() const { return cause_; }
  // The German text shown to the user.
  std::string text() const;

 private:
  AppError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::string cause_;
};

// An AppError reaches the page as one JSON string holding its text.
void to_json(nlohmann::ordered_json& j, const AppError& e);
void to_json(nlohmann::json& j, const AppError& e);

}  // namespace parvello::error

namespace parvello {
template <class T>
using Result = std::expected<T, error::AppError>;
using Status = Result<void>;

inline std::unexpected<error::AppError> fail(error::AppError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<error::AppError> fail_message(std::string text) {
  return std::unexpected(error::AppError::message(std::move(text)));
}
}  // namespace parvello
