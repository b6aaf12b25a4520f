#pragma once
#include <filesystem>
#include <string>

#include "error/app_error.hpp"

// Opens URLs and files with the default application and reveals files in the file manager.
namespace parvello::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status reveal(const std::filesystem::path& path) = 0;
};

}  // namespace parvello::platform
