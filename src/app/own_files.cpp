/*
 * Decides whether a path given as text may be used, by resolving it and comparing it with a list
 * of allowed folders. The three entry points all begin with resolved() and return its canonical
 * path, so callers should go on with that result and not with their own text. They differ in the
 * folders they allow and in whether a regular file or a PDF is required.
 */
#include "app/own_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <vector>

#include "util/text.hpp"

namespace parvello::app::own_files {
namespace {

namespace fs = std::filesystem;

// Whether `p` (resolved) lies below the folder `root`, also resolved.
bool inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  const auto base = fs::canonical(root, ec);
  // A root that doesn't exist can't be resolved and admits nothing; the other roots still count.
  if (ec) return false;
  // Compares whole path components, not characters: with base /d/app, /d/app/x.pdf has x.pdf left
  // over and passes, while /d/application/x.pdf differs at the third component and fails. The
  // second condition refuses the root itself.
  auto [end, at] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return end == base.end() && at != p.end();
}

Result<fs::path> resolved(const std::string& path) {
  const fs::path p(path);
  if (path.empty() || !p.is_absolute()) return fail_message("kein absoluter Pfad");
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  if (ec) return fail_message("Datei nicht gefunden");
  return real;
}

bool inside_any(const fs::path& real, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return inside(real, root); });
}

std::vector<fs::path> data_and_downloads(app::AppHandle& app) {
  std::vector<fs::path> roots;
  if (!app.data_dir().empty()) roots.push_back(app.data_dir());
  if (auto downloads = app.downloads_dir()) roots.push_back(*downloads);
  return roots;
}

bool starts_as_pdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 5> head{};
  // A file shorter than five bytes fails the read and counts as no PDF.
  return in.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == "%PDF-";
}

}  // namespace

Result<fs::path> own_pdf(app::AppHandle& app, const std::string& path) {
  auto real = resolved(path);
  if (!real) return real;
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return fail_message("keine reguläre Datei");
  if (text::ascii_lower(real->extension().string()) != ".pdf") return fail_message("keine PDF-Datei");
  std::vector<fs::path> roots;
  // Without a data folder the list stays empty and every file is refused; joining the names to an
  // empty path would give folders relative to the working directory.
  if (!app.data_dir().empty())
    for (const char* folder : {"belege", "packlisten", "labels"}) roots.push_back(app.data_dir() / folder);
  if (!inside_any(*real, roots)) return fail_message("Datei ist kein Beleg, keine Packliste und kein Label der App");
  // The desktop picks the viewer by the content too: a PDF in name only is refused.
  if (!starts_as_pdf(*real)) return fail_message("Datei ist kein PDF");
  return real;
}

Result<fs::path> app_file(app::AppHandle& app, const std::string& path) {
  auto real = resolved(path);
  if (!real) return real;
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return fail_message("keine reguläre Datei");
  if (!inside_any(*real, data_and_downloads(app))) return fail_message("Datei liegt nicht im Datenordner der App");
  return real;
}

Result<fs::path> revealable(app::AppHandle& app, const std::string& path) {
  auto real = resolved(path);
  if (!real) return real;
  if (!inside_any(*real, data_and_downloads(app)))
    return fail_message("liegt nicht im Datenordner der App und nicht im Download-Ordner");
  return real;
}

}  // namespace parvello::app::own_files
