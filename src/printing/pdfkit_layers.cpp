// Layers (optional content groups) for cairo's PDF output, added with qpdf in memory:
// cairo cannot write them, and the bytes reach a file only after this step.
#include "printing/pdfkit_layers.hpp"

// qpdf's own smart pointer is on its way out; only std::shared_ptr is used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "util/text.hpp"

namespace parvello::printing::pdfkit {

Result<std::string> add_page_layers(const std::string& pdf, const std::vector<std::string>& layers) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("PDF", pdf.data(), pdf.size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (pages.size() != layers.size())
      return fail(pdf_err(text::cat("Ebenen für ", layers.size(), " Seiten, aber ", pages.size(), " Seiten")));

    auto groups = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      auto group = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
      group.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(layers[i]));
      groups.appendItem(group);

      // All drawing of the page inside the layer's marked content.
      QPDFPageObjectHelper& page = pages[i];
      page.coalesceContentStreams();
      auto contents = page.getObjectHandle().getKey("/Contents");
      const auto data = contents.getStreamData(qpdf_dl_generalized);
      const std::string tag = text::cat("/L", i + 1);
      std::string wrapped = "/OC " + tag + " BDC\n";
      wrapped.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      wrapped.append("\nEMC\n");
      page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&q, wrapped));

      // Resources may be shared between pages: each page gets its own copy that names its layer.
      auto resources = page.getAttribute("/Resources", true);
      resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      page.getObjectHandle().replaceKey("/Resources", resources);
      auto properties = resources.getKey("/Properties");
      properties = properties.isDictionary() ? properties.shallowCopy() : QPDFObjectHandle::newDictionary();
      resources.replaceKey("/Properties", properties);
      properties.replaceKey(tag, group);
    }

    auto config = QPDFObjectHandle::newDictionary();
    config.replaceKey("/Order", groups.shallowCopy());
    config.replaceKey("/ON", groups.shallowCopy());
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", groups);
    properties.replaceKey("/D", config);
    q.getRoot().replaceKey("/OCProperties", properties);

    QPDFWriter w(q);
    w.setOutputMemory();
    // Optional content needs 1.5, which is also what cairo writes.
    w.setMinimumPDFVersion("1.5");
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(pdf_err(e.what()));
  }
}

}  // namespace parvello::printing::pdfkit
