/*
 * Joins the text of all pages into one UTF-8 string, each page ended by a newline.
 */
#include "printing/pdf_text.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

namespace parvello::printing::pdf_text {

std::optional<std::string> read(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc || doc->is_locked()) return std::nullopt;
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page that cannot be created is skipped; the others still count.
    if (!page) continue;
    const auto bytes = page->text().to_utf8();
    text.append(bytes.begin(), bytes.end());
    text.push_back('\n');
  }
  // Pages without text still add newlines, so testing for an empty string would not be enough.
  if (text.find_first_not_of(" \n") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace parvello::printing::pdf_text
