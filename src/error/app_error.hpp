#pragma once
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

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
  // A database or file error because the disk (or the user's quota) is full: a restart or
  // the diagnostics export would fail the same way, so its text asks to free space.
  static AppError disk_full(Kind kind, std::string cause) { return {kind, std::move(cause), true}; }

  // Conversions from the errors of the database, the file system and the keychain layer.
  static AppError from(const SQLite::Exception& e);
  static AppError from(const std::error_code& ec);
  static AppError from(const std::filesystem::filesystem_error& e);
  // A failed system call on `path` (errno), worded as a file error.
  static AppError from_errno(int err, const std::string& path);

  Kind kind() const { return kind_; }
  bool disk_full() const { return disk_full_; }
  // The wrapped cause (for Message: the finished text).
  const std::string& cause() const { return cause_; }
  // The German text shown to the user.
  std::string text() const;

 private:
  AppError(Kind kind, std::string cause, bool disk_full = false)
      : kind_(kind), cause_(std::move(cause)), disk_full_(disk_full) {}
  Kind kind_;
  std::string cause_;
  bool disk_full_ = false;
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
