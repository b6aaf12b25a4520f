#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Reads back a rendered PDF with poppler-utils and zbar, as a viewer or scanner would.
namespace parvello::testing_support {

struct PdfFont {
  std::string name;  // without the subset prefix, e.g. "Barlow-Regular"
  bool subset = false;
  bool embedded = false;
};

struct PdfFacts {
  std::string title;
  int pages = 0;
  double width_pt = 0;  // first page
  double height_pt = 0;
  std::vector<PdfFont> fonts;
  std::string text;  // pdftotext -layout
};

// Fails the current test (and returns empty facts) when a tool cannot run.
PdfFacts probe_pdf(const std::filesystem::path& pdf);

// One word as pdftotext -bbox places it, in mm: x from the page's left edge, y from its top.
struct PdfWord {
  int page = 0;  // from 0
  std::string text;
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};
std::vector<PdfWord> words_of(const std::filesystem::path& pdf);

// The optional content as a viewer sees it, read back with qpdf.
struct PdfLayers {
  std::string version;                          // "1.5"
  std::vector<std::vector<std::string>> pages;  // per page: names of the layers its content uses
  std::vector<std::string> listed;              // names of the catalogue's /OCGs
  std::vector<std::string> on;                  // names in the default configuration's /ON
  bool content_wrapped = true;                  // every page's content starts "/OC … BDC" and ends "EMC"
};
PdfLayers layers_of(const std::filesystem::path& pdf);
// The QR codes zbarimg reads from a 300 dpi render of the first page, one per line.
std::string decode_qr(const std::filesystem::path& pdf);
// Runs a program and returns its standard output; fails the test on a non-zero status.
std::string tool_output(const std::vector<std::string>& argv);

}  // namespace parvello::testing_support
