/*
 * Writes a PDF of one page from a ready-made content stream. The stream can name two resources:
 * font F1, which is the caller's font or, when no font data is given, Helvetica, and graphics
 * state GS1, which holds the fill opacity. All MuPDF calls run inside one guarded callback, from
 * the empty document to the save.
 */
#include <string>

#include "mupdf/context.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"

namespace pdftools::mu {

void write_single_page(const SinglePage& request, const std::string& output) {
  using FontHandle = Handle<fz_font, fz_drop_font>;
  // MuPDF raises errors by longjmp, which runs no destructors, so the owners live outside the
  // callback. The document is declared first and so released last, after the objects made in it.
  PdfDocumentHandle doc;
  BufferHandle font_buffer, contents;
  FontHandle font;
  PdfObjHandle font_ref, resources, page;
  const auto* font_data = reinterpret_cast<const unsigned char*>(request.font_data.data());
  const size_t font_size = request.font_data.size();
  const auto* content = reinterpret_cast<const unsigned char*>(request.content.data());
  const size_t content_size = request.content.size();
  const fz_rect box = fz_make_rect(0, 0, static_cast<float>(request.width), static_cast<float>(request.height));
  const double opacity = request.fill_opacity;
  const char* out = output.c_str();
  guarded([&](fz_context* c) {
    doc.reset(pdf_create_document(c));
    if (font_size > 0) {
      font_buffer.reset(fz_new_buffer_from_copied_data(c, font_data, font_size));
      font.reset(fz_new_font_from_buffer(c, nullptr, font_buffer.get(), 0, 0));
      // Text in this font is written as two-byte glyph numbers, in the Helvetica branch as single
      // WinAnsi bytes; the content stream has to match.
      font_ref.reset(pdf_add_cid_font(c, doc.get(), font.get()));
    } else {
      font_ref.reset(pdf_add_new_dict(c, doc.get(), 4));
      pdf_dict_put(c, font_ref.get(), PDF_NAME(Type), PDF_NAME(Font));
      pdf_dict_put(c, font_ref.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
      pdf_dict_put_name(c, font_ref.get(), PDF_NAME(BaseFont), "Helvetica");
      pdf_dict_put(c, font_ref.get(), PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    }
    resources.reset(pdf_new_dict(c, doc.get(), 2));
    pdf_obj* fonts = pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1);
    pdf_dict_puts(c, fonts, "F1", font_ref.get());
    pdf_obj* states = pdf_dict_put_dict(c, resources.get(), PDF_NAME(ExtGState), 1);
    pdf_obj* gs = pdf_dict_puts_dict(c, states, "GS1", 2);
    pdf_dict_put(c, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
    pdf_dict_put_real(c, gs, PDF_NAME(ca), opacity);
    contents.reset(fz_new_buffer_from_copied_data(c, content, content_size));
    page.reset(pdf_add_page(c, doc.get(), box, 0, resources.get(), contents.get()));
    // pdf_add_page only creates the page object; this links it into the page tree, -1 meaning at
    // the end.
    pdf_insert_page(c, doc.get(), -1, page.get());
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    opts.do_compress_fonts = 1;
    save_pdf(c, doc.get(), out, &opts);
  });
}

}  // namespace pdftools::mu
