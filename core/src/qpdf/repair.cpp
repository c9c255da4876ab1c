#include "qpdf/repair.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdftools/error.h"
#include "qpdf/open.h"
#include "qpdf/qpdf_error.h"

namespace pdftools::qp {

std::string repair_to_memory(const std::string& path, const std::string& password) {
  // Opening rebuilds a page tree that gives no page; a document still without pages is no repair.
  auto pdf = open_file(path, password);
  pages_required(*pdf, path);
  try {
    QPDFWriter writer(*pdf);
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
