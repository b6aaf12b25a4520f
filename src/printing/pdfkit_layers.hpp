#pragma once
#include <string>
#include <vector>

#include "printing/pdfkit.hpp"

namespace parvello::printing::pdfkit {

// The PDF with one layer per page, named layers[i] for page i: visible, listed in the
// catalogue's optional content, holding all of the page's drawing. Failures carry the
// pdf_err text.
Result<std::string> add_page_layers(const std::string& pdf, const std::vector<std::string>& layers);

}  // namespace parvello::printing::pdfkit
