#pragma once
#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

// Files that a row or an answer points to must survive a power cut whole: they are written
// under a temporary name in their folder, synced, renamed into place and the folder synced.
// A failed write (a full disk, say) removes its partial file and leaves an existing file
// of the target name as it was.
namespace parvello::durable {

enum class Replace { Allowed, Never };

// Writes `bytes` to `target`; with Replace::Never an existing file of that name is an error
// and stays untouched.
Status write_file(const std::filesystem::path& target, std::string_view bytes, Replace replace = Replace::Allowed);

// Makes a rename or removal inside `folder` durable.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace parvello::durable
