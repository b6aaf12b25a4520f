#pragma once
#include <string>

// pdftotext spreads a line over several blanks where the layout leaves space; tests
// compare with single blanks.
namespace parvello::testing_support {

inline std::string squeeze_blanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace parvello::testing_support
