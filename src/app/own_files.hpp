#pragma once
#include <filesystem>
#include <string>

#include "app/app_handle.hpp"
#include "error/app_error.hpp"

// Which files the page may have opened, printed or shown: only the program's own. A path
// from the page is resolved first (links included), so a link inside pointing out is
// refused too. Each refusal names its reason in German.
namespace parvello::app::own_files {

// A regular PDF file in the folders the program writes its PDFs to: documents ("belege"),
// packing lists ("packlisten") and labels ("labels") of the data folder.
Result<std::filesystem::path> own_pdf(app::AppHandle& app, const std::string& path);

// Any regular file in the data folder or the download folder (the A4 printer's input).
Result<std::filesystem::path> app_file(app::AppHandle& app, const std::string& path);

// A file or folder inside the data folder or the export target (the download folder).
Result<std::filesystem::path> revealable(app::AppHandle& app, const std::string& path);

}  // namespace parvello::app::own_files
