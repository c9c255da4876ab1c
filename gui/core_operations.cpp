// The only place where the window is bound to the core library: one line per operation.
#include "operations.h"
#include "pdftools/convert.h"
#include "pdftools/crypt.h"
#include "pdftools/markdown.h"
#include "pdftools/merge.h"
#include "pdftools/ocr.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace pdftools::gui {

Operations core_operations() {
  using S = const std::string&;
  using P = const Progress&;
  Operations ops;
  ops.execute_merger = [](S path, S new_path, S pwd, P progress) {
    return pdftools::execute_merger(path, new_path, pwd, progress);
  };
  ops.split_pdf = [](S source, S target, int page, P progress) { pdftools::split_pdf(source, target, page, progress); };
  ops.split_pdf2 = [](S source, S target, int pages, P progress) {
    pdftools::split_pdf2(source, target, pages, progress);
  };
  ops.add_encrypt = [](S in, S out, S password, P progress) { pdftools::add_encrypt(in, out, password, progress); };
  ops.remove_pwd = [](S in, S out, S password, P progress) { pdftools::remove_pwd(in, out, password, progress); };
  ops.add_watermark = [](S in, S out, S content, double opacity, const ColourPair& colour, P progress) {
    pdftools::add_watermark(in, out, content, opacity,
                            ColorPair{colour.rgb[0], colour.rgb[1], colour.rgb[2], colour.hex}, progress);
  };
  ops.pdf2txt = [](S in, S out, P progress) { pdftools::pdf2txt(in, out, progress); };
  ops.pdf2word = [](S in, S out, P progress) { pdftools::pdf2word(in, out, progress); };
  ops.pdf_to_excel = [](S in, S out, P progress) { pdftools::pdf_to_excel(in, out, progress); };
  ops.pdf2markdown = [](S in, S out, P progress) { pdftools::pdf2markdown(in, out, false, progress); };
  ops.pdf_cv_html = [](S in, S out, P progress) { pdftools::pdf_cv_html(in, out, progress); };
  ops.pdf2images = [](S in, S out, P progress) { pdftools::pdf2images(in, out, progress); };
  ops.word2pdf = [](S in, S out, P progress) { pdftools::word2pdf(in, out, progress); };
  ops.html2pdf = [](S in, S out, P progress) { return pdftools::html2pdf(in, out, progress); };
  ops.compress = [](S in, S out, P progress) { pdftools::compress(in, out, {}, progress); };
  // The window asks before a copy replaces its input, so the core may replace it.
  ops.ocr = [](S in, S out, S languages, P progress) {
    OcrOptions options;
    options.languages = languages;
    options.overwrite = true;
    pdftools::ocr_pdf(in, out, options, progress);
  };
  ops.ocr_languages = [] { return pdftools::ocr_languages(); };
  return ops;
}

}  // namespace pdftools::gui
