// Images of PDF pages as PNG files: the decoder behind the Markdown converter's images and the
// page image exporter.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/limits.h"
#include "mupdf/context.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"

namespace pdftools {
namespace mu {

std::string image_to_png(fz_image* image) {
  mu::PixmapHandle pix, conv;
  mu::BufferHandle png;
  // The stored size is known before decoding: a few compressed bytes may claim gigabytes. Such an
  // image is decoded at a fraction of its size (MuPDF halves it while reading, as often as asked),
  // so what it shows is still there, smaller.
  const int components = image->n + 1;  // room for an alpha channel or a conversion
  int want_w = image->w, want_h = image->h;
  if (image_too_large(image->w, image->h, components)) {
    // Halving stops at or above the size asked for: up to four times its pixels come back.
    const double fit = double(kMaxDecodedImageBytes) / components / 4;
    const double scale = std::sqrt(fit / (double(image->w) * double(image->h)));
    want_w = std::max(1, static_cast<int>(image->w * scale));
    want_h = std::max(1, static_cast<int>(image->h * scale));
  }
  int* ask_w = &want_w;
  int* ask_h = &want_h;
  fz_irect whole{0, 0, image->w, image->h};  // MuPDF halves while reading only with an area named
  fz_matrix ctm = fz_scale(static_cast<float>(want_w), static_cast<float>(want_h));
  guarded([&](fz_context* c) {
    pix.reset(fz_get_pixmap_from_image(c, image, &whole, &ctm, ask_w, ask_h));
    fz_pixmap* p = pix.get();
    if (static_cast<double>(fz_pixmap_width(c, p)) * fz_pixmap_height(c, p) * components >
        static_cast<double>(kMaxDecodedImageBytes)) {
      fz_throw(c, FZ_ERROR_GENERIC, "image of %d x %d pixels is too large to decode", image->w, image->h);
    }
    fz_colorspace* cs = fz_pixmap_colorspace(c, p);
    if (!cs) {
      // A stencil mask: painted samples become black on white.
      int w = fz_pixmap_width(c, p), h = fz_pixmap_height(c, p);
      conv.reset(fz_new_pixmap(c, fz_device_gray(c), w, h, nullptr, 0));
      unsigned char* src = fz_pixmap_samples(c, p);
      unsigned char* dst = fz_pixmap_samples(c, conv.get());
      ptrdiff_t ss = fz_pixmap_stride(c, p), ds = fz_pixmap_stride(c, conv.get());
      int n = fz_pixmap_components(c, p);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * ds + x] = static_cast<unsigned char>(255 - src[y * ss + x * n + n - 1]);
      p = conv.get();
    } else if (!fz_colorspace_is_gray(c, cs) && !fz_colorspace_is_rgb(c, cs)) {
      conv.reset(fz_convert_pixmap(c, p, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params, 1));
      p = conv.get();
    }
    png.reset(fz_new_buffer_from_pixmap_as_png(c, p, fz_default_color_params));
  });
  return mu::buffer_to_string(png.get());
}

}  // namespace mu

namespace {

// Image XObjects of a resource dictionary, forms' resources included, each once.
void collect_images(fz_context* c, pdf_obj* res, std::vector<int>* out, pdf_cycle_list* up) {
  pdf_obj* xobjs = pdf_dict_get(c, res, PDF_NAME(XObject));
  int n = pdf_dict_len(c, xobjs);
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = pdf_dict_get_val(c, xobjs, i);
    if (pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Image))) {
      int num = pdf_to_num(c, x);
      bool seen = false;
      for (int k : *out) seen = seen || k == num;
      // Within the reserved capacity, so that no allocation (and no C++ exception) happens here.
      if (num > 0 && !seen && out->size() < out->capacity()) out->push_back(num);
    } else if (pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Form))) {
      pdf_cycle_list cycle;
      if (pdf_cycle(c, &cycle, up, x)) continue;
      pdf_obj* inner = pdf_dict_get(c, x, PDF_NAME(Resources));
      if (inner) collect_images(c, inner, out, &cycle);
    }
  }
}

}  // namespace

void save_pics(const std::string& pdf_path, const std::string& folder) {
  mu::DocumentHandle doc;
  pdf_document* pdf = nullptr;
  const char* p = pdf_path.c_str();
  try {
    mu::guarded([&](fz_context* c) {
      doc.reset(fz_open_document(c, p));
      pdf = pdf_document_from_fz_document(c, doc.get());
    });
  } catch (const Error& e) {
    throw Error(e.code(), "cannot open " + pdf_path + ": " + e.what(), pdf_path);
  }
  if (!pdf) throw Error(ErrorCode::NotPdf, "not a PDF document: " + pdf_path, pdf_path);
  make_output_folder(folder);
  int pages = 0;
  mu::guarded([&](fz_context* c) { pages = pdf_count_pages(c, pdf); });
  int counter = 0;
  std::vector<int> nums;
  for (int i = 0; i < pages; ++i) {
    nums.clear();
    nums.reserve(4096);
    mu::guarded([&](fz_context* c) {
      pdf_obj* page = pdf_lookup_page_obj(c, pdf, i);
      collect_images(c, pdf_dict_get_inheritable(c, page, PDF_NAME(Resources)), &nums, nullptr);
    });
    for (int num : nums) {
      mu::ImageHandle image;
      mu::guarded([&](fz_context* c) {
        pdf_obj* ref = pdf_new_indirect(c, pdf, num, 0);
        fz_try(c) image.reset(pdf_load_image(c, pdf, ref));
        fz_always(c) pdf_drop_obj(c, ref);
        fz_catch(c) fz_rethrow(c);
      });
      write_file_atomically(join_path(folder, std::to_string(++counter) + ".png"), mu::image_to_png(image.get()));
    }
  }
}

}  // namespace pdftools
