#pragma once
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// A tiny file system of its own (tmpfs) mounted at a folder, to run a write into a full
// disk. Mounting needs root; elsewhere the test is skipped with the reason.
namespace parvello::testing_support {

class SmallDisk {
 public:
  // Mounts `kib` KiB at `at` (created when missing); `ready()` says whether it worked.
  SmallDisk(std::filesystem::path at, std::size_t kib) : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    if (::geteuid() != 0)
      why_not_ = "ein kleines Dateisystem einzuhängen braucht root";
    else if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      why_not_ = std::string("mount tmpfs: ") + std::strerror(errno);
    else
      mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }

  // Fills the disk until fewer than `leave` bytes are free.
  void fill(std::size_t leave = 0) {
    std::ofstream out(at_ / ".fuellung", std::ios::binary);
    const std::string block(1024, 'f');
    while (free_bytes() > leave + block.size() && out.write(block.data(), block.size())) out.flush();
  }
  void free_space() { std::filesystem::remove(at_ / ".fuellung"); }
  std::size_t free_bytes() const { return std::filesystem::space(at_).available; }

  // What lies in the folder besides the filling.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(at_))
      if (e.path().filename() != ".fuellung") out.push_back(std::filesystem::relative(e.path(), at_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace parvello::testing_support
