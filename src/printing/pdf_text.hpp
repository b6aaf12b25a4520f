#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The text of a PDF file as a reader would copy it, page after page.
namespace parvello::printing::pdf_text {

// None when the file is missing, not a PDF, locked or empty.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace parvello::printing::pdf_text
