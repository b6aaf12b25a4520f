#include "fakes/pdf_probe.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace parvello::testing_support {

std::string tool_output(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv, std::chrono::seconds(60));
  if (!r) {
    ADD_FAILURE() << argv[0] << " cannot start: " << r.error();
    return {};
  }
  if (!r->success()) ADD_FAILURE() << argv[0] << " failed: " << r->err;
  return r->out;
}

PdfFacts probe_pdf(const std::filesystem::path& pdf) {
  PdfFacts f;
  std::istringstream info(tool_output({"pdfinfo", pdf.string()}));
  for (std::string line; std::getline(info, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value(text::trim(std::string_view(line).substr(colon + 1)));
    if (key == "Title") f.title = value;
    if (key == "Pages") f.pages = static_cast<int>(text::parse_i64(value).value_or(0));
    if (key == "Page size") {
      // "283.465 x 425.197 pts"
      std::istringstream s(value);
      std::string w, x, h;
      s >> w >> x >> h;
      f.width_pt = text::parse_f64(w).value_or(0);
      f.height_pt = text::parse_f64(h).value_or(0);
    }
  }
  std::istringstream fonts(tool_output({"pdffonts", pdf.string()}));
  std::string line;
  std::getline(fonts, line);  // header
  std::getline(fonts, line);  // rule
  while (std::getline(fonts, line)) {
    std::istringstream s(line);
    std::string name;
    s >> name;
    std::vector<std::string> cols;
    for (std::string c; s >> c;) cols.push_back(c);
    PdfFont font;
    auto plus = name.find('+');
    font.subset = plus == 6;
    font.name = plus == std::string::npos ? name : name.substr(plus + 1);
    // type words vary ("TrueType", "CID TrueType"); emb sub uni object ID are the last five columns
    if (cols.size() >= 5) {
      font.embedded = cols[cols.size() - 5] == "yes";
      font.subset = font.subset && cols[cols.size() - 4] == "yes";
    }
    f.fonts.push_back(font);
  }
  f.text = tool_output({"pdftotext", "-layout", pdf.string(), "-"});
  return f;
}

std::string decode_qr(const std::filesystem::path& pdf) {
  auto prefix = pdf.parent_path() / (pdf.stem().string() + "_render");
  tool_output({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix.string()});
  auto r = platform::run_process({"zbarimg", "-q", "--raw", prefix.string() + ".png"}, std::chrono::seconds(60));
  if (!r) {
    ADD_FAILURE() << "zbarimg cannot start: " << r.error();
    return {};
  }
  return r->out;
}

}  // namespace parvello::testing_support
