// The only place where the window is bound to the core library: one line per operation.
#include "operations.h"
#include "pdftools/convert.h"
#include "pdftools/crypt.h"
#include "pdftools/doc_tools.h"
#include "pdftools/markdown.h"
#include "pdftools/merge.h"
#include "pdftools/ocr.h"
#include "pdftools/split.h"
#include "pdftools/watermark.h"

namespace pdftools::gui {

// Binds the window's table of operations to the core library: each lambda turns the window's plain
// arguments into a core call, building the option object where one is needed. The lambdas capture
// nothing, and the core's exceptions pass straight through them to the worker that called. The
// table then goes through with_core_batch, which adds the batch runner and the input expansion
// where they are empty. MainWindow's constructor calls that function too, so a table put together
// by hand is completed in the same way.
Operations core_operations() {
  using S = const std::string&;
  using P = const Progress&;
  Operations ops;
  // The window tells a failure by its code: the merge throws rather than return its text.
  ops.execute_merger = [](S path, S new_path, S pwd, P progress) {
    pdftools::merge_folder(path, new_path, pwd, progress);
    // The empty optional means "no error text": the merge action then goes on to report its
    // outputs, while a text that is not empty would be thrown as ReturnedText.
    return std::optional<std::string>();
  };
  ops.split_pdf = [](S source, S target, int page, S password, P progress) {
    pdftools::split_pdf(source, target, page, password, progress);
  };
  ops.split_pdf2 = [](S source, S target, int pages, S password, P progress) {
    pdftools::split_pdf2(source, target, pages, password, progress);
  };
  ops.add_encrypt = [](S in, S out, S password, const EncryptOptions& options, P progress) {
    pdftools::add_encrypt(in, out, password, options, progress);
  };
  ops.remove_pwd = [](S in, S out, S password, P progress) { pdftools::remove_pwd(in, out, password, progress); };
  ops.add_watermark = [](S in, S out, S content, double opacity, const ColourPair& colour, S password, P progress) {
    // The window and the core have separate colour types, so the three components and the
    // hexadecimal text are copied over one by one. The scale stays 0 to 255.
    pdftools::add_watermark(in, out, content, opacity,
                            ColorPair{colour.rgb[0], colour.rgb[1], colour.rgb[2], colour.hex}, password, progress);
  };
  ops.pdf2txt = [](S in, S out, S password, P progress) { pdftools::pdf2txt(in, out, ConvertOptions{password}, progress); };
  ops.pdf2word = [](S in, S out, S password, P progress) { pdftools::pdf2word(in, out, ConvertOptions{password}, progress); };
  ops.pdf_to_excel = [](S in, S out, S password, P progress) {
    pdftools::pdf_to_excel(in, out, ConvertOptions{password}, progress);
  };
  ops.pdf2markdown = [](S in, S out, S password, P progress) {
    MarkdownOptions options;
    options.password = password;
    pdftools::pdf2markdown(in, out, options, progress);
  };
  ops.pdf_cv_html = [](S in, S out, S password, P progress) {
    pdftools::pdf_cv_html(in, out, ConvertOptions{password}, progress);
  };
  ops.pdf2images = [](S in, S out, S password, P progress) {
    // The returned folder matters: the conversion action reports it as the place the images went
    // to.
    return pdftools::pdf2images(in, out, ConvertOptions{password}, progress);
  };
  // The unnamed third parameter is the password. It is not used, but it gives this member the same
  // shape as the other conversions, so that execute_trans can pick any of them into one variable.
  ops.word2pdf = [](S in, S out, S, P progress) { pdftools::word2pdf(in, out, progress); };
  ops.html2pdf = [](S in, S out, P progress) { return pdftools::html2pdf(in, out, progress); };
  ops.compress = [](S in, S out, S password, P progress) {
    CompressOptions options;
    options.password = password;
    pdftools::compress(in, out, options, progress);
  };
  // The window asks before a copy replaces its input, so the core may replace it.
  ops.ocr = [](S in, S out, S password, S languages, P progress) {
    OcrOptions options;
    options.languages = languages;
    options.overwrite = true;
    options.password = password;
    pdftools::ocr_pdf(in, out, options, progress);
  };
  ops.open_pages = [](S path, S password, int parallel) { return PageRenderer::open(path, password, parallel); };
  ops.assemble_pages = [](const PagePlan& plan, S output, P progress) {
    pdftools::assemble_pages(plan, output, {}, progress);
  };
  ops.images_to_pdf = [](const std::vector<std::string>& images, S output, P progress) {
    pdftools::make_pdf_from_image_files(images, output, progress);
  };
  ops.ocr_languages = [] { return pdftools::ocr_languages(); };
  return with_core_batch(std::move(ops));
}

// Fills just the two empty members, so an injected batch runner or input lister is kept, and
// calling it twice on the same table changes nothing more.
Operations with_core_batch(Operations ops) {
  if (!ops.run_batch) {
    ops.run_batch = [](const std::vector<std::string>& inputs, const FileTask& task, const BatchOptions& options,
                       const Progress& progress) { return pdftools::run_batch(inputs, task, options, progress); };
  }
  if (!ops.expand_inputs) ops.expand_inputs = pdftools::expand_inputs;
  return ops;
}

}  // namespace pdftools::gui
