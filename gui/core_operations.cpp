// The only place where the window is bound to the core library: one line per operation.
#include "operations.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"

namespace pdftools::gui {
namespace {

// Stands in for an operation this build does not carry yet: a clear failure, never a silent no-op.
template <typename Result = void>
auto missing(const char* name) {
  return [name](const auto&...) -> Result { throw Error(std::string(name) + "：此功能尚未提供"); };
}

}  // namespace

Operations core_operations() {
  Operations ops;
  ops.execute_merger = missing<std::optional<std::string>>("execute_merger");
  ops.split_pdf = missing("split_pdf");
  ops.split_pdf2 = missing("split_pdf2");
  ops.add_encrypt = missing("add_encrypt");
  ops.remove_pwd = missing("remove_pwd");
  ops.add_watermark = missing("add_watermark");
  ops.pdf2txt = pdftools::pdf2txt;
  ops.pdf2word = missing("pdf2word");
  ops.pdf_to_excel = missing("pdf_to_excel");
  ops.pdf2markdown = missing("pdf2markdown");
  ops.pdf_cv_html = pdftools::pdf_cv_html;
  ops.pdf2images = pdftools::pdf2images;
  ops.word2pdf = pdftools::word2pdf;
  ops.html2pdf = pdftools::html2pdf;
  ops.compress = [](const std::string& in, const std::string& out) { pdftools::compress(in, out); };
  return ops;
}

}  // namespace pdftools::gui
