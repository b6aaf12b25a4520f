// The four built-in fonts, opened once from the bytes compiled into the executable.
// cairo embeds the glyphs a document uses as a TrueType subset with a text mapping.
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <mutex>

#include "embedded/embedded.hpp"
#include "printing/pdfkit.hpp"
#include "util/text.hpp"

namespace parvello::printing::pdfkit {
namespace {

constexpr std::array<std::string_view, 4> kFontFiles = {
    "BarlowCondensed-Bold.ttf",
    "Barlow-Regular.ttf",
    "Barlow-SemiBold.ttf",
    "IBMPlexMono-Medium.ttf",
};

using FaceSet = std::array<FontFace, 4>;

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
    if (FT_Error e = FT_New_Memory_Face(library, file->data, static_cast<FT_Long>(file->stored_size), 0, &face); e != 0)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], " nicht lesbar, Fehler ", static_cast<int>(e))));
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_status_t st = cairo_font_face_status(cf); st != CAIRO_STATUS_SUCCESS)
      return fail(pdf_err(text::cat("Schrift ", kFontFiles[i], ": ", cairo_status_to_string(st))));
    set[i] = cf;
  }
  return set;
}

const Result<FaceSet>& faces() {
  static const Result<FaceSet> set = open_faces();
  return set;
}

}  // namespace

Result<Fonts> Fonts::load(Document&) {
  const auto& set = faces();
  if (!set) return fail(set.error());
  return Fonts{(*set)[0], (*set)[1], (*set)[2], (*set)[3]};
}

}  // namespace parvello::printing::pdfkit
