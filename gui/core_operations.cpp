// The only place where the window is bound to the core library: one line per operation.
#include "operations.h"
#include "pdftools/convert.h"
#include "pdftools/crypt.h"
#include "pdftools/markdown.h"
#include "pdftools/merge.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace pdftools::gui {

Operations core_operations() {
  Operations ops;
  ops.execute_merger = pdftools::execute_merger;
  ops.split_pdf = pdftools::split_pdf;
  ops.split_pdf2 = pdftools::split_pdf2;
  ops.add_encrypt = pdftools::add_encrypt;
  ops.remove_pwd = pdftools::remove_pwd;
  ops.add_watermark = [](const std::string& in, const std::string& out, const std::string& content, double opacity,
                         const ColourPair& colour) {
    pdftools::add_watermark(in, out, content, opacity, ColorPair{colour.rgb[0], colour.rgb[1], colour.rgb[2], colour.hex});
  };
  ops.pdf2txt = pdftools::pdf2txt;
  ops.pdf2word = pdftools::pdf2word;
  ops.pdf_to_excel = pdftools::pdf_to_excel;
  ops.pdf2markdown = [](const std::string& in, const std::string& out) { pdftools::pdf2markdown(in, out); };
  ops.pdf_cv_html = pdftools::pdf_cv_html;
  ops.pdf2images = pdftools::pdf2images;
  ops.word2pdf = pdftools::word2pdf;
  ops.html2pdf = pdftools::html2pdf;
  ops.compress = [](const std::string& in, const std::string& out) { pdftools::compress(in, out); };
  return ops;
}

}  // namespace pdftools::gui
