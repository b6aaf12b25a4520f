/*
 * Keeps one copy per data folder through a non-blocking lock on a file there, and lets a later
 * start reach the holder through a socket in the same folder.
 */
#include "platform/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace parvello::platform::instance {

// The source gives up its descriptor, otherwise its destructor would close it and drop the lock
// the new object now holds.
Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<Lock>> acquire(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error::AppError::from(std::error_code(errno, std::generic_category())));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close() may overwrite errno, so the reason flock failed is saved first.
    const int err = errno;
    ::close(fd);
    // A lock held elsewhere is an expected answer, not an error: the result succeeds with an empty
    // optional.
    if (err == EWOULDBLOCK) return std::optional<Lock>{};
    return fail(error::AppError::from(std::error_code(err, std::generic_category())));
  }
  return std::optional<Lock>(Lock(fd));
}

bool ask_to_present(const std::filesystem::path& data_dir) {
  const std::string path = (data_dir / kPresentSocket).string();
  sockaddr_un addr{};
  // The path needs room for its terminating zero, which the memcpy below copies too.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // The running copy answers the connection itself and may close it before the word
  // arrives (a busy machine), so only the connection tells whether it was reached.
  if (ok) (void)::send(fd, "present\n", 8, MSG_NOSIGNAL);
  ::close(fd);
  return ok;
}

}  // namespace parvello::platform::instance
