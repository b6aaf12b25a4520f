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
// The QR codes zbarimg reads from a 300 dpi render of the first page, one per line.
std::string decode_qr(const std::filesystem::path& pdf);
// Runs a program and returns its standard output; fails the test on a non-zero status.
std::string tool_output(const std::vector<std::string>& argv);

}  // namespace parvello::testing_support
