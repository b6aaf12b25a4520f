/*
 * Writes a file so that a crash leaves either the old state or the complete new one under the
 * target name. The bytes go to a temporary file in the same folder, which is synced, closed and
 * then moved to the target, and finally the folder is synced to make the new name durable.
 * Failures before the move remove the temporary file.
 */
#include "util/durable_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/text.hpp"

namespace parvello::durable {
namespace {

namespace fs = std::filesystem;

error::AppError os_error(int err, const fs::path& path) { return error::AppError::from_errno(err, path.string()); }

// A name no other writer uses: the target's name behind a dot, with a random suffix.
fs::path temp_name(const fs::path& target) {
  unsigned int random = 0;
  // GRND_NONBLOCK avoids waiting for entropy early after boot. The fallback need not be
  // unpredictable, since O_EXCL detects a name already taken.
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random =
        static_cast<unsigned int>(::getpid()) ^ static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(&random));
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", random);
  return target.parent_path() / text::cat(".", target.filename().string(), suffix, ".tmp");
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno, folder));
  const int synced = ::fsync(fd);
  // Saved because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0 && err != EINVAL) return fail(os_error(err, folder));  // EINVAL: the file system cannot sync folders
  return {};
}

Status write_file(const fs::path& target, std::string_view bytes, Replace replace) {
  fs::path temp;
  int fd = -1;
  // A taken name leads to a new one, up to eight times; other open errors return at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temp_name(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(os_error(errno, target));
  }
  if (fd < 0) return fail(os_error(EEXIST, temp));

  auto discard = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error(err, target));
  };
  if (auto w = write_all(fd, bytes, target); !w) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(w.error());
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return discard(err);
  }
  // Some file systems report a write error at close, so it counts as a failure too.
  if (::close(fd) != 0) return discard(errno);

  int renamed = 0;
  if (replace == Replace::Allowed) {
    renamed = ::rename(temp.c_str(), target.c_str());
  } else {
    // Refuses an existing target within the call itself, leaving no gap between a check and the
    // move.
    renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // A file system without that flag: a hard link fails just the same on an existing name.
    if (renamed != 0 && errno == EINVAL && (renamed = ::link(temp.c_str(), target.c_str())) == 0)
      ::unlink(temp.c_str());
  }
  if (renamed != 0) return discard(errno);
  // An error from here means the target is already in place but its name may not survive a crash.
  return sync_folder(target.parent_path());
}

}  // namespace parvello::durable
