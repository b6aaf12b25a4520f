#pragma once
#include <filesystem>
#include <optional>

#include "error/app_error.hpp"

// One running copy per data folder: an exclusive lock on a file in the folder, held
// for the life of the process (the system drops it when the process ends, however it
// ends), and a local socket beside it through which a second start asks the first
// copy to bring its window to the front.
namespace parvello::platform::instance {

inline constexpr const char* kLockFile = "parvello.lock";
inline constexpr const char* kPresentSocket = "parvello.sock";
inline constexpr const char* kAlreadyRunningText = "Parvello läuft bereits.";

// The lock of this process on `data_dir`.
class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  friend Result<std::optional<Lock>> acquire(const std::filesystem::path& data_dir);
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock, or none when another process holds it. Touches nothing else in the folder.
Result<std::optional<Lock>> acquire(const std::filesystem::path& data_dir);

// Asks the copy that holds the folder to bring its window to the front; false when it
// cannot be reached.
bool ask_to_present(const std::filesystem::path& data_dir);

}  // namespace parvello::platform::instance
