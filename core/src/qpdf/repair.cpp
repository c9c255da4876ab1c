#include "qpdf/repair.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdftools/error.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {

std::string repair_to_memory(const std::string& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    // Reading the page tree is where a damaged file shows; a document without pages is no repair.
    if (QPDFPageDocumentHelper(pdf).getAllPages().empty()) {
      throw Error(ErrorCode::Damaged, "no page could be read", path);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setPreserveEncryption(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    throw read_error(e, path);
  }
}

}  // namespace pdftools::qp
