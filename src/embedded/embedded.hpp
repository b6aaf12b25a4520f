#pragma once
#include <cstddef>
#include <span>
#include <string_view>

// Files compiled into the executable by tools/embed_files.
namespace parvello::embedded {

struct File {
  std::string_view path;              // relative, with "/" separators, e.g. "assets/index-abc.js"
  const unsigned char* data;          // stored bytes (Brotli-compressed for the web UI)
  std::size_t stored_size;
  std::size_t original_size;
};

// The built web UI; every file Brotli-compressed.
std::span<const File> web_assets();
// The fonts of labels and documents, stored as they are (.ttf).
std::span<const File> fonts();

}  // namespace parvello::embedded
