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
  ops.execute_merger = [](const std::string& path, const std::string& new_path, const std::string& pwd) {
    return pdftools::execute_merger(path, new_path, pwd);
  };
  ops.split_pdf = [](const std::string& source, const std::string& target, int page) {
    pdftools::split_pdf(source, target, page);
  };
  ops.split_pdf2 = [](const std::string& source, const std::string& target, int pages) {
    pdftools::split_pdf2(source, target, pages);
  };
  ops.add_encrypt = [](const std::string& in, const std::string& out, const std::string& password) {
    pdftools::add_encrypt(in, out, password);
  };
  ops.remove_pwd = [](const std::string& in, const std::string& out, const std::string& password) {
    pdftools::remove_pwd(in, out, password);
  };
  ops.add_watermark = [](const std::string& in, const std::string& out, const std::string& content, double opacity,
                         const ColourPair& colour) {
    pdftools::add_watermark(in, out, content, opacity, ColorPair{colour.rgb[0], colour.rgb[1], colour.rgb[2], colour.hex});
  };
  ops.pdf2txt = [](const std::string& in, const std::string& out) { pdftools::pdf2txt(in, out); };
  ops.pdf2word = [](const std::string& in, const std::string& out) { pdftools::pdf2word(in, out); };
  ops.pdf_to_excel = [](const std::string& in, const std::string& out) { pdftools::pdf_to_excel(in, out); };
  ops.pdf2markdown = [](const std::string& in, const std::string& out) { pdftools::pdf2markdown(in, out); };
  ops.pdf_cv_html = [](const std::string& in, const std::string& out) { pdftools::pdf_cv_html(in, out); };
  ops.pdf2images = [](const std::string& in, const std::string& out) { pdftools::pdf2images(in, out); };
  ops.word2pdf = [](const std::string& in, const std::string& out) { pdftools::word2pdf(in, out); };
  ops.html2pdf = [](const std::string& in, const std::string& out) { return pdftools::html2pdf(in, out); };
  ops.compress = [](const std::string& in, const std::string& out) { pdftools::compress(in, out); };
  return ops;
}

}  // namespace pdftools::gui
