// The page writer of the PDF kit: every page is recorded first and written out as PDF
// at the end, so earlier pages stay drawable and a failed drawing writes nothing.
#include "printing/pdfkit.hpp"

#include <cairo-pdf.h>
#include <malloc.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include "printing/pdfkit_fallback.hpp"
#include "printing/pdfkit_layers.hpp"
#include "util/durable_file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace parvello::printing::pdfkit {
namespace {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct Page {
  double width_mm;
  double height_mm;
  cairo_surface_t* surface;  // recording surface in points
  cairo_t* cr;               // in millimetres, y up
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// cairo refuses invalid UTF-8 and would stop drawing the page; show U+FFFD instead.
std::string valid_utf8(std::string_view s) {
  if (utf8::is_valid(s.begin(), s.end())) return std::string(s);
  std::string out;
  utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(out));
  return out;
}

// Glyphs advance by the font's exact widths: hinted metrics would round every advance to
// whole points, spacing letters unevenly and moving right-aligned texts off their edge.
void use_exact_metrics(cairo_t* c) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(c, options);
  cairo_font_options_destroy(options);
}

// cairo and qpdf open a zlib stream for each PDF object they compress, with some 256 KiB
// of buffers each. By default glibc gives the top of the heap back to the kernel as soon
// as 128 KiB of it are free, so a stream's end could shrink the heap (a TLB flush on every
// CPU the process runs on) and the next stream faulted zeroed pages in again: up to half
// of a document's time. The heap keeps a few MiB instead. Setting the trim threshold
// fixes glibc's otherwise adaptive mmap threshold, so that is raised as well, or every
// buffer above 128 KiB would be mapped and unmapped afresh. Process-wide, set once.
void keep_heap_for_compression() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}

}  // namespace

struct Document::Impl {
  std::string title;
  std::string layer;
  std::vector<Page> pages;
  std::size_t current = 0;
  Rgb fill;
  Rgb stroke;
  double line_width_pt = 1.0;
  bool finished = false;

  ~Impl() {
    for (auto& p : pages) {
      cairo_destroy(p.cr);
      cairo_surface_destroy(p.surface);
    }
  }

  cairo_t* cr() { return pages.at(current).cr; }

  void add(double w, double h) {
    cairo_rectangle_t extents{0, 0, w * kPointsPerMm, h * kPointsPerMm};
    cairo_surface_t* s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* c = cairo_create(s);
    use_exact_metrics(c);
    cairo_translate(c, 0, h * kPointsPerMm);
    cairo_scale(c, kPointsPerMm, -kPointsPerMm);
    pages.push_back({w, h, s, c});
    current = pages.size() - 1;
  }

  void use_fill() { cairo_set_source_rgb(cr(), fill.r, fill.g, fill.b); }
  void use_stroke() {
    cairo_set_source_rgb(cr(), stroke.r, stroke.g, stroke.b);
    cairo_set_line_width(cr(), line_width_pt / kPointsPerMm);
  }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::create(std::string title, double width_mm, double height_mm, std::string layer) {
  auto impl = std::make_unique<Impl>();
  impl->title = std::move(title);
  impl->layer = std::move(layer);
  impl->add(width_mm, height_mm);
  if (cairo_status_t st = cairo_status(impl->cr()); st != CAIRO_STATUS_SUCCESS)
    return fail(pdf_err(cairo_status_to_string(st)));
  return Document(std::move(impl));
}

std::size_t Document::add_page(double width_mm, double height_mm) {
  impl_->add(width_mm, height_mm);
  return impl_->current;
}

void Document::use_page(std::size_t index) {
  if (index < impl_->pages.size()) impl_->current = index;
}

std::size_t Document::page_count() const { return impl_->pages.size(); }
std::size_t Document::current_page() const { return impl_->current; }
double Document::page_width_mm() const { return impl_->pages.at(impl_->current).width_mm; }
double Document::page_height_mm() const { return impl_->pages.at(impl_->current).height_mm; }

void Document::set_fill_rgb(double r, double g, double b) { impl_->fill = {r, g, b}; }
void Document::set_stroke_rgb(double r, double g, double b) { impl_->stroke = {r, g, b}; }
void Document::set_line_width_pt(double pt) { impl_->line_width_pt = pt; }

void Document::text(FontFace font, double size_pt, double x_mm, double y_mm, std::string_view utf8) {
  if (utf8.empty() || font == nullptr) return;
  cairo_t* c = impl_->cr();
  impl_->use_fill();
  cairo_set_font_face(c, font);
  const double size_mm = size_pt / kPointsPerMm;
  cairo_matrix_t m;
  // The page space has y up; the font's y axis is flipped back so glyphs stand upright.
  cairo_matrix_init(&m, size_mm, 0, 0, -size_mm, 0, 0);
  cairo_set_font_matrix(c, &m);
  cairo_move_to(c, x_mm, y_mm);
  const bool ascii =
      std::all_of(utf8.begin(), utf8.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    cairo_show_text(c, std::string(utf8).c_str());
  } else {
    // Each run in the font that has its letters; cairo moves the point on after each.
    for (const auto& run : detail::font_runs(font, unicode::nfc(valid_utf8(utf8)))) {
      cairo_set_font_face(c, run.font);
      cairo_set_font_matrix(c, &m);
      cairo_show_text(c, run.text.c_str());
    }
  }
  cairo_new_path(c);
}

void Document::text_right(FontFace font, double size_pt, double right_x_mm, double y_mm, std::string_view utf8,
                          double factor) {
  text(font, size_pt, right_x_mm - estimated_width_mm(utf8, size_pt, factor), y_mm, utf8);
}

double Document::text_width_mm(FontFace font, double size_pt, std::string_view utf8) {
  if (utf8.empty() || font == nullptr) return 0;
  cairo_t* c = impl_->cr();
  cairo_save(c);
  const double size_mm = size_pt / kPointsPerMm;
  cairo_matrix_t m;
  cairo_matrix_init(&m, size_mm, 0, 0, -size_mm, 0, 0);
  double width = 0;
  for (const auto& run : detail::font_runs(font, unicode::nfc(valid_utf8(utf8)))) {
    cairo_set_font_face(c, run.font);
    cairo_set_font_matrix(c, &m);
    cairo_text_extents_t extents;
    cairo_text_extents(c, run.text.c_str(), &extents);
    width += extents.x_advance;
  }
  cairo_restore(c);
  return width;
}

void Document::text_right_measured(FontFace font, double size_pt, double right_x_mm, double y_mm,
                                   std::string_view utf8) {
  text(font, size_pt, right_x_mm - text_width_mm(font, size_pt, utf8), y_mm, utf8);
}

std::vector<std::string> Document::wrap_to_width(FontFace font, double size_pt, std::string_view utf8, double width_mm,
                                                 std::size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0) return lines;
  auto fits = [&](const std::string& s) { return text_width_mm(font, size_pt, s) <= width_mm; };
  // Words at blanks; code points kept whole.
  std::vector<std::string> words;
  for (const auto& w : wrap(utf8, static_cast<std::size_t>(-1) / 2, static_cast<std::size_t>(-1) / 2)) {
    std::size_t start = 0;
    while (start <= w.size()) {
      const auto blank = w.find(' ', start);
      if (blank == std::string::npos) {
        words.push_back(w.substr(start));
        break;
      }
      words.push_back(w.substr(start, blank - start));
      start = blank + 1;
    }
  }
  std::string current;
  bool overflow = false;
  for (std::size_t i = 0; i < words.size() && !overflow; ++i) {
    std::string word = words[i];
    while (!word.empty()) {
      if (lines.size() == max_lines) {
        overflow = true;
        break;
      }
      const std::string candidate = current.empty() ? word : current + " " + word;
      if (fits(candidate)) {
        current = candidate;
        word.clear();
        break;
      }
      if (!current.empty()) {
        lines.push_back(std::move(current));
        current.clear();
        if (lines.size() == max_lines) {
          overflow = true;
          break;
        }
        continue;
      }
      // A word too long for a whole line: as many of its characters as fit.
      auto it = word.begin();
      std::string head;
      while (it != word.end()) {
        auto next = it;
        utf8::unchecked::next(next);
        std::string longer = head + std::string(it, next);
        if (!head.empty() && !fits(longer)) break;
        head = std::move(longer);
        it = next;
      }
      lines.push_back(head);
      word.erase(0, static_cast<std::size_t>(it - word.begin()));
    }
  }
  if (!overflow && !current.empty()) {
    if (lines.size() < max_lines)
      lines.push_back(std::move(current));
    else
      overflow = true;
  }
  if (overflow && !lines.empty()) {
    std::string& last = lines.back();
    while (!last.empty() && !fits(last + "\u2026")) {
      auto prev = last.end();
      utf8::unchecked::prior(prev);
      last.erase(static_cast<std::size_t>(prev - last.begin()));
    }
    while (!last.empty() && last.back() == ' ') last.pop_back();
    last += "\u2026";
  }
  return lines;
}

void Document::fill_rect(double x0, double y0, double x1, double y1) {
  cairo_t* c = impl_->cr();
  impl_->use_fill();
  cairo_rectangle(c, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(c);
}

void Document::stroke_rect(double x0, double y0, double x1, double y1) {
  cairo_t* c = impl_->cr();
  impl_->use_stroke();
  cairo_rectangle(c, x0, y0, x1 - x0, y1 - y0);
  cairo_stroke(c);
}

void Document::line(double x0, double y0, double x1, double y1) {
  cairo_t* c = impl_->cr();
  impl_->use_stroke();
  cairo_move_to(c, x0, y0);
  cairo_line_to(c, x1, y1);
  cairo_stroke(c);
}

void Document::save() { cairo_save(impl_->cr()); }
void Document::restore() { cairo_restore(impl_->cr()); }

void Document::transform_pt(double a, double b, double c, double d, double e, double f) {
  // The page space is millimetres: the same matrix with its translation in millimetres.
  cairo_matrix_t m;
  cairo_matrix_init(&m, a, b, c, d, e / kPointsPerMm, f / kPointsPerMm);
  cairo_transform(impl_->cr(), &m);
}

cairo_t* Document::cairo() { return impl_->cr(); }

Result<std::string> Document::finish() {
  if (impl_->finished) return fail(pdf_err("Dokument bereits abgeschlossen"));
  impl_->finished = true;
  keep_heap_for_compression();
  for (auto& p : impl_->pages)
    if (cairo_status_t st = cairo_status(p.cr); st != CAIRO_STATUS_SUCCESS)
      return fail(pdf_err(cairo_status_to_string(st)));

  std::string bytes;
  const Page& first = impl_->pages.front();
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(append_to_string, &bytes, first.width_mm * kPointsPerMm,
                                                             first.height_mm * kPointsPerMm);
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, impl_->title.c_str());
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR, "Parvello");
  cairo_t* cr = cairo_create(pdf);
  use_exact_metrics(cr);
  for (const auto& p : impl_->pages) {
    cairo_pdf_surface_set_size(pdf, p.width_mm * kPointsPerMm, p.height_mm * kPointsPerMm);
    cairo_set_source_surface(cr, p.surface, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(pdf);
  cairo_surface_destroy(pdf);
  if (st != CAIRO_STATUS_SUCCESS) return fail(pdf_err(cairo_status_to_string(st)));
  return add_page_layers(bytes, std::vector<std::string>(impl_->pages.size(), impl_->layer));
}

Status Document::write_file(const std::filesystem::path& path) {
  auto bytes = finish();
  if (!bytes) return fail(bytes.error());
  return write_pdf_bytes(path, *bytes);
}

Status write_pdf_bytes(const std::filesystem::path& path, std::string_view bytes) {
  auto written = durable::write_file(path, bytes);
  // A full disk keeps its own text, which says what to do.
  if (!written && !written.error().disk_full()) return fail(pdf_err(written.error().cause()));
  return written;
}

}  // namespace parvello::printing::pdfkit
