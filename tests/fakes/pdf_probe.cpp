/*
 * Runs poppler's tools, zbarimg and qpdf on a finished PDF and turns what they report into plain
 * values for tests to compare. The text readers go through tool_output, which records a test
 * failure but lets the caller go on, so parsing must cope with empty or partial text and then
 * leaves defaults. Layers come from the document's objects through qpdf, whose exceptions also
 * become test failures. Calls share no state, but decode_qr leaves an image beside the PDF.
 */
#include "fakes/pdf_probe.hpp"

#include <gtest/gtest.h>

// qpdf's own smart pointer is on its way out; only std::shared_ptr is used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <regex>
#include <sstream>

#include "platform/process.hpp"
#include "support/hang_bound.hpp"
#include "util/text.hpp"

namespace parvello::testing_support {

std::string tool_output(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv, kHangBound);
  if (!r) {
    ADD_FAILURE() << argv[0] << " cannot start: " << r.error();
    return {};
  }
  // ADD_FAILURE does not end the test, so the output printed before the failure is still returned.
  if (!r->success()) ADD_FAILURE() << argv[0] << " failed: " << r->err;
  return r->out;
}

PdfFacts probe_pdf(const std::filesystem::path& pdf) {
  PdfFacts f;
  std::istringstream info(tool_output({"pdfinfo", pdf.string()}));
  for (std::string line; std::getline(info, line);) {
    // Splits at the first colon only, so "Title: A: B" gives the title "A: B".
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value(text::trim(std::string_view(line).substr(colon + 1)));
    if (key == "Title") f.title = value;
    if (key == "Pages") f.pages = static_cast<int>(text::parse_i64(value).value_or(0));
    if (key == "Page size") {
      // "283.465 x 425.197 pts"
      std::istringstream s(value);
      // x only takes up the separator. The example gives 283.465 and 425.197, which is 100 by 150
      // mm; the unit stays unread.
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
    // A subset font carries six letters and a plus sign: in "ABCDEF+Barlow-Regular" the plus is at
    // index 6 and the name becomes "Barlow-Regular".
    auto plus = name.find('+');
    font.subset = plus == 6;
    font.name = plus == std::string::npos ? name : name.substr(plus + 1);
    // type words vary ("TrueType", "CID TrueType"); emb sub uni object ID are the last five columns
    if (cols.size() >= 5) {
      // Counted from the end: "CID TrueType Identity-H yes yes yes 12 0" has eight columns, so emb
      // is index 3 and sub index 4. With plain "TrueType" both move down by one.
      font.embedded = cols[cols.size() - 5] == "yes";
      // A font counts as a subset only if both its name and the sub column say so.
      font.subset = font.subset && cols[cols.size() - 4] == "yes";
    }
    f.fonts.push_back(font);
  }
  f.text = tool_output({"pdftotext", "-layout", pdf.string(), "-"});
  return f;
}

std::vector<PdfWord> words_of(const std::filesystem::path& pdf) {
  // An inch is 72 points or 25.4 mm.
  constexpr double kMmPerPt = 25.4 / 72.0;
  std::vector<PdfWord> words;
  const std::string html = tool_output({"pdftotext", "-bbox", pdf.string(), "-"});
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  // Starts at -1 so that the first page tag makes it 0.
  int page = -1;
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    // Takes at most one word per line, which is how pdftotext -bbox prints them. The text is kept
    // as printed, with character entities not decoded.
    if (!std::regex_search(line, m, word)) continue;
    PdfWord w;
    w.page = page;
    w.x_min = text::parse_f64(m[1].str()).value_or(0) * kMmPerPt;
    w.y_min = text::parse_f64(m[2].str()).value_or(0) * kMmPerPt;
    w.x_max = text::parse_f64(m[3].str()).value_or(0) * kMmPerPt;
    w.y_max = text::parse_f64(m[4].str()).value_or(0) * kMmPerPt;
    w.text = m[5].str();
    words.push_back(w);
  }
  return words;
}

PdfLayers layers_of(const std::filesystem::path& pdf) {
  PdfLayers out;
  try {
    QPDF q;
    q.processFile(pdf.c_str());
    out.version = q.getPDFVersion();
    auto names_of = [](QPDFObjectHandle list) {
      std::vector<std::string> names;
      // A missing list is not an array and gives no names.
      if (!list.isArray()) return names;
      for (auto& g : list.aitems()) names.push_back(g.getKey("/Name").getUTF8Value());
      return names;
    };
    auto oc = q.getRoot().getKey("/OCProperties");
    if (oc.isDictionary()) {
      out.listed = names_of(oc.getKey("/OCGs"));
      out.on = names_of(oc.getKey("/D").getKey("/ON"));
    }
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
      std::vector<std::string> used;
      // Resources may be inherited from a parent in the page tree, which getAttribute follows;
      // false leaves shared ones uncopied.
      auto props = page.getAttribute("/Resources", false).getKey("/Properties");
      if (props.isDictionary())
        for (auto& [key, group] : props.ditems())
          if (group.isDictionary() && group.getKey("/Type").isNameAndEquals("/OCG"))
            used.push_back(group.getKey("/Name").getUTF8Value());
      // Added even when empty, so that the index stays the page number.
      out.pages.push_back(used);
      std::string content;
      // The wrapping may open in the first stream and end in the last, so the streams are joined
      // before the check.
      for (auto& stream : page.getPageContents()) {
        // Decodes general filters such as Flate; the operators could not be found in compressed
        // data.
        auto data = stream.getStreamData(qpdf_dl_generalized);
        content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      }
      while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.pop_back();
      // "/OC /A BDC … EMC" passes, also with trailing newlines or spaces. One page that does not
      // match clears the flag for the whole document.
      if (!content.starts_with("/OC /") || content.find(" BDC") == std::string::npos || !content.ends_with("EMC"))
        out.content_wrapped = false;
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "qpdf cannot read " << pdf << ": " << e.what();
  }
  return out;
}

std::string decode_qr(const std::filesystem::path& pdf) {
  // "label.pdf" is rendered to "label_render.png" in the same folder. -singlefile keeps pdftoppm
  // from adding a page number, so the name is known for zbarimg.
  auto prefix = pdf.parent_path() / (pdf.stem().string() + "_render");
  tool_output({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix.string()});
  // Not through tool_output: zbarimg exits with an error status when it finds no code, and that
  // should give an empty result here, not a failed test.
  auto r = platform::run_process({"zbarimg", "-q", "--raw", prefix.string() + ".png"}, kHangBound);
  if (!r) {
    ADD_FAILURE() << "zbarimg cannot start: " << r.error();
    return {};
  }
  return r->out;
}

}  // namespace parvello::testing_support
