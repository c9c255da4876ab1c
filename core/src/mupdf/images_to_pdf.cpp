// Images into a PDF: one page per image file, JPEG data embedded as stored.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mupdf/context.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"

namespace pdftools::mu {

void write_images_as_pdf(const std::vector<std::string>& image_paths, const std::string& output, double dpi) {
  if (image_paths.empty()) throw Error("no image to put into the PDF");
  std::vector<ImageHandle> images;
  images.reserve(image_paths.size());
  for (const auto& path : image_paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error("cannot open image " + path + ": file not found");
    if (S_ISDIR(st.st_mode)) throw Error("cannot open image " + path + ": it is a folder");
    const char* p = path.c_str();
    ImageHandle img;
    try {
      guarded([&](fz_context* c) { img.reset(fz_new_image_from_file(c, p)); });
    } catch (const Error& e) {
      throw Error("cannot open image " + path + ": " + e.what());
    }
    images.push_back(std::move(img));
  }

  PdfDocumentHandle pdf;
  guarded([&](fz_context* c) { pdf.reset(pdf_create_document(c)); });
  for (auto& img : images) {
    fz_image* im = img.get();
    pdf_document* doc = pdf.get();
    PdfObjHandle ref, resources, xobjects, page;
    BufferHandle contents;
    guarded([&](fz_context* c) {
      float w = static_cast<float>(im->w * 72.0 / dpi);
      float h = static_cast<float>(im->h * 72.0 / dpi);
      ref.reset(pdf_add_image(c, doc, im));
      resources.reset(pdf_new_dict(c, doc, 1));
      xobjects.reset(pdf_new_dict(c, doc, 1));
      pdf_dict_puts(c, xobjects.get(), "Im0", ref.get());
      pdf_dict_put(c, resources.get(), PDF_NAME(XObject), xobjects.get());
      contents.reset(fz_new_buffer(c, 64));
      fz_append_printf(c, contents.get(), "q %g 0 0 %g 0 0 cm /Im0 Do Q", w, h);
      page.reset(pdf_add_page(c, doc, fz_make_rect(0, 0, w, h), 0, resources.get(), contents.get()));
      pdf_insert_page(c, doc, -1, page.get());
    });
  }
  pdf_document* doc = pdf.get();
  const char* out = output.c_str();
  guarded([&](fz_context* c) {
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    opts.do_garbage = 1;
    pdf_save_document(c, doc, out, &opts);
  });
}

}  // namespace pdftools::mu
