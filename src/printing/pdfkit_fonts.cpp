// The built-in fonts, opened once from the bytes compiled into the executable.
// cairo embeds the glyphs a document uses as a TrueType subset with a text mapping.
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <utf8.h>

#include <array>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "embedded/embedded.hpp"
#include "printing/pdfkit.hpp"
#include "printing/pdfkit_fallback.hpp"
#include "util/text.hpp"

namespace parvello::printing::pdfkit {
namespace {

// The page fonts, then the fallbacks for what they lack: DejaVu Sans (Greek, Cyrillic,
// most symbols) and Symbola (emoji), both from Debian's font packages.
constexpr std::array<std::string_view, 6> kFontFiles = {
    "BarlowCondensed-Bold.ttf", "Barlow-Regular.ttf", "Barlow-SemiBold.ttf",
    "IBMPlexMono-Medium.ttf",   "DejaVuSans.ttf",     "Symbola_hint.ttf",
};
constexpr std::size_t kPageFonts = 4;

struct Face {
  FontFace cairo = nullptr;
  FT_Face coverage = nullptr;  // a face of its own for glyph look-ups, never handed to cairo
};
using FaceSet = std::array<Face, kFontFiles.size()>;

// Opens the faces. They live as long as the process: the font bytes are static, and
// cairo serialises its own use of each face, so documents on several threads can share them.
Result<FaceSet> open_faces() {
  FT_Library library = nullptr;
  if (FT_Error e = FT_Init_FreeType(&library); e != 0)
    return fail(pdf_err(text::cat("FreeType nicht verfügbar, Fehler ", static_cast<int>(e))));
  FaceSet set{};
  for (std::size_t i = 0; i < kFontFiles.size(); ++i) {
    const embedded::File* file = nullptr;
    for (const auto& f : embedded::fonts())
      if (f.path == kFontFiles[i]) file = &f;
    if (file == nullptr || file->data == nullptr)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], " fehlt im Programm")));
    FT_Face face = nullptr;
    FT_Face lookup = nullptr;
    const auto size = static_cast<FT_Long>(file->stored_size);
    if (FT_Error e = FT_New_Memory_Face(library, file->data, size, 0, &face); e != 0)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], " nicht lesbar, Fehler ", static_cast<int>(e))));
    if (FT_Error e = FT_New_Memory_Face(library, file->data, size, 0, &lookup); e != 0)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], " nicht lesbar, Fehler ", static_cast<int>(e))));
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_status_t st = cairo_font_face_status(cf); st != CAIRO_STATUS_SUCCESS)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], ": ", cairo_status_to_string(st))));
    set[i] = {cf, lookup};
  }
  return set;
}

const Result<FaceSet>& faces() {
  static const Result<FaceSet> set = open_faces();
  return set;
}

// Code points that draw nothing and have no glyph of their own in any font here.
bool draws_nothing(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// Which face draws a character, remembered per page font: the look-up faces are
// shared, so look-ups are serialised.
std::size_t face_for(std::size_t primary, char32_t c) {
  static std::mutex mutex;
  static std::array<std::unordered_map<char32_t, std::size_t>, kPageFonts> cache;
  std::lock_guard lock(mutex);
  auto& known = cache[primary];
  if (auto it = known.find(c); it != known.end()) return it->second;
  const auto& set = *faces();
  std::size_t chosen = kFontFiles.size();  // none
  if (FT_Get_Char_Index(set[primary].coverage, c) != 0) {
    chosen = primary;
  } else {
    for (std::size_t i = kPageFonts; i < kFontFiles.size(); ++i)
      if (FT_Get_Char_Index(set[i].coverage, c) != 0) {
        chosen = i;
        break;
      }
  }
  known.emplace(c, chosen);
  return chosen;
}

}  // namespace

Result<Fonts> Fonts::load(Document&) {
  const auto& set = faces();
  if (!set) return fail(set.error());
  return Fonts{(*set)[0].cairo, (*set)[1].cairo, (*set)[2].cairo, (*set)[3].cairo};
}

namespace detail {

std::vector<Run> font_runs(FontFace primary, std::string_view text) {
  const auto& set = faces();
  std::vector<Run> runs;
  if (!set) return {{primary, std::string(text)}};
  std::size_t page = kPageFonts;
  for (std::size_t i = 0; i < kPageFonts; ++i)
    if ((*set)[i].cairo == primary) page = i;
  if (page == kPageFonts) return {{primary, std::string(text)}};

  const std::size_t fallback_for_missing = kPageFonts;  // DejaVu Sans has U+FFFD
  auto it = text.begin();
  while (it != text.end()) {
    char32_t c = utf8::unchecked::next(it);
    if (draws_nothing(c)) continue;
    std::size_t chosen = c < 0x80 ? page : face_for(page, c);
    if (chosen == kFontFiles.size()) {
      c = 0xFFFD;
      chosen = fallback_for_missing;
    }
    FontFace font = (*set)[chosen].cairo;
    if (runs.empty() || runs.back().font != font) runs.push_back({font, {}});
    utf8::unchecked::append(c, std::back_inserter(runs.back().text));
  }
  return runs;
}

}  // namespace detail
}  // namespace parvello::printing::pdfkit
