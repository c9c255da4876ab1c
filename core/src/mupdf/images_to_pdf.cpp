// Images into a PDF: one page per image (one per frame of a multi-page TIFF), JPEG data embedded
// as stored, photos turned upright as their EXIF orientation asks, scans at the size they were
// scanned at.
#include <sys/stat.h>

// libjpeg's headers need size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/image_resolution.h"
#include "mupdf/context.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"

namespace pdftools::mu {

namespace {

// ---- A JPEG decoded once, to refuse damaged files before they are embedded ----

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool damaged;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fatal(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  errors->damaged = true;
  std::longjmp(errors->jump, 1);
}

// libjpeg reports missing or corrupt entropy data only as warnings and paints the rest grey; those
// are the damage we refuse. Other warnings (extra bytes between markers, odd APP segments) are
// harmless and common in camera files.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER && code != JWRN_MUST_RESYNC) return;
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (!errors->damaged) (*cinfo->err->format_message)(cinfo, errors->message);
  errors->damaged = true;
}

struct JpegFacts {
  bool damaged = false;
  bool adobe_cmyk = false;  // four components with Adobe's APP14 marker: inverted, as image viewers read it
  char message[JMSG_LENGTH_MAX] = {};
};

// Decodes the whole entropy-coded data at 1/8 scale (every coefficient is still read, the inverse
// transforms are cheap). Only trivially destructible locals: libjpeg's errors longjmp out.
void check_jpeg(const unsigned char* data, size_t size, JpegFacts* facts) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_fatal;
  errors.base.emit_message = jpeg_message;
  errors.damaged = false;
  errors.message[0] = '\0';
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    facts->damaged = true;
    std::snprintf(facts->message, sizeof facts->message, "%s", errors.message);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  facts->adobe_cmyk = cinfo.saw_Adobe_marker && cinfo.num_components == 4;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height && !errors.damaged) jpeg_read_scanlines(&cinfo, row, 1);
  if (!errors.damaged) jpeg_finish_decompress(&cinfo);
  facts->damaged = errors.damaged;
  std::snprintf(facts->message, sizeof facts->message, "%s", errors.message);
  jpeg_destroy_decompress(&cinfo);
}

// ---- Placement ----

// How the unit square of the stored image lands on the unit square of the upright page, for each
// EXIF orientation 1..8: X = xu·u + xv·v + x0, Y = yu·u + yv·v + y0 (u right, v up, v = 1 the
// stored first row). Orientations 5 to 8 turn the picture a quarter, so the page is as wide as the
// image is high.
struct Orientation {
  int xu, xv, x0, yu, yv, y0;
  bool quarter_turn;
};
constexpr Orientation kOrientations[9] = {
    {1, 0, 0, 0, 1, 0, false},    // 0: none given
    {1, 0, 0, 0, 1, 0, false},    // 1: as stored
    {-1, 0, 1, 0, 1, 0, false},   // 2: mirrored left to right
    {-1, 0, 1, 0, -1, 1, false},  // 3: turned half round
    {1, 0, 0, 0, -1, 1, false},   // 4: mirrored top to bottom
    {0, -1, 1, -1, 0, 1, true},   // 5: mirrored across the main diagonal
    {0, 1, 0, -1, 0, 1, true},    // 6: turned a quarter clockwise
    {0, 1, 0, 1, 0, 0, true},     // 7: mirrored across the other diagonal
    {0, -1, 1, 1, 0, 0, true},    // 8: turned a quarter anticlockwise
};

// MuPDF's orientation codes in EXIF's numbering.
int exif_orientation(int mupdf_code) {
  static constexpr int kExif[9] = {1, 1, 8, 3, 6, 2, 5, 4, 7};
  return mupdf_code >= 0 && mupdf_code <= 8 ? kExif[mupdf_code] : 1;
}

// ---- Sources ----

enum class SourceKind { Jpeg, TiffPages, Other };

// One image file, read and checked, with the number of pages it gives.
struct Source {
  std::string path;
  SourceKind kind = SourceKind::Other;
  BufferHandle data;
  ImageHandle image;  // all but TiffPages
  int pages = 1;
  bool invert_cmyk = false;
};

bool starts_with(const fz_buffer* buf, const char* magic, size_t n) {
  return buf->len >= n && std::char_traits<char>::compare(reinterpret_cast<const char*>(buf->data), magic, n) == 0;
}

// Reads the file and tells its kind; a TIFF's pages are counted.
Source read_source(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error(ErrorCode::InputMissing, "cannot open image " + path + ": file not found", path);
  if (S_ISDIR(st.st_mode)) throw Error(ErrorCode::NotPdf, "cannot open image " + path + ": it is a folder", path);
  if (!S_ISREG(st.st_mode)) throw Error(ErrorCode::NotPdf, "cannot open image " + path + ": not a regular file", path);
  Source src;
  src.path = path;
  const char* p = path.c_str();
  try {
    guarded([&](fz_context* c) { src.data.reset(fz_read_file(c, p)); });
  } catch (const Error& e) {
    throw Error(ErrorCode::InputMissing, "cannot read image " + path + ": " + e.what(), path);
  }
  fz_buffer* buf = src.data.get();
  if (starts_with(buf, "II*\0", 4) || starts_with(buf, "MM\0*", 4)) {
    int count = 0;
    try {
      guarded([&](fz_context* c) { count = fz_load_tiff_subimage_count(c, buf->data, buf->len); });
    } catch (const Error& e) {
      throw Error(ErrorCode::Damaged, "damaged TIFF image " + path + ": " + e.what(), path);
    }
    if (count < 1) throw Error(ErrorCode::Damaged, "damaged TIFF image " + path + ": it holds no page", path);
    src.kind = SourceKind::TiffPages;
    src.pages = count;
    return src;
  }
  if (starts_with(buf, "\xFF\xD8\xFF", 3)) src.kind = SourceKind::Jpeg;
  return src;
}

// Decodes every JPEG once, on all cores: the check costs about as much as reading the files.
std::vector<JpegFacts> check_jpegs(const std::vector<Source>& sources) {
  std::vector<JpegFacts> facts(sources.size());
  std::vector<size_t> jpegs;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].kind == SourceKind::Jpeg) jpegs.push_back(i);
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < jpegs.size(); k = next++) {
      const fz_buffer* buf = sources[jpegs[k]].data.get();
      check_jpeg(buf->data, buf->len, &facts[jpegs[k]]);
    }
  };
  const size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), jpegs.size());
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return facts;
}

// The image of a checked JPEG or of any other single-image file.
void open_image(Source* src, const JpegFacts& facts) {
  const std::string& path = src->path;
  if (facts.damaged) throw Error(ErrorCode::Damaged, "damaged JPEG image " + path + ": " + facts.message, path);
  src->invert_cmyk = facts.adobe_cmyk;
  fz_buffer* buf = src->data.get();
  try {
    guarded([&](fz_context* c) { src->image.reset(fz_new_image_from_buffer(c, buf)); });
  } catch (const Error& e) {
    throw Error(ErrorCode::NotPdf, "cannot open image " + path + ": " + e.what(), path);
  }
}

// Below this a page is not a page (PDF readers refuse under 3 points).
constexpr double kSmallestSide = 3;

// Points per stored pixel across and down: the image's own resolution when it states one that
// makes a page of paper size (a scan), else `fallback_dpi` (photos say 72 dpi and mean nothing).
std::pair<double, double> points_per_pixel(const std::optional<ImageResolution>& stated, int width, int height,
                                           double fallback_dpi) {
  if (stated) {
    const double w = width * 72.0 / stated->x, h = height * 72.0 / stated->y;
    if (std::min(w, h) >= kSmallestSide && paper_sized(w, h)) {
      return {72.0 / stated->x, 72.0 / stated->y};
    }
  }
  return {72.0 / fallback_dpi, 72.0 / fallback_dpi};
}

// Adds one page showing `im`, each stored pixel `scale` points (across, down), upright by the
// image's own orientation. `invert_cmyk` marks Adobe's inverted CMYK JPEG data, which PDF readers
// take as stored unless a /Decode array says so.
void add_image_page(pdf_document* doc, fz_image* im, std::pair<double, double> scale, bool invert_cmyk) {
  PdfObjHandle ref, resources, xobjects, page, decode;
  BufferHandle contents;
  guarded([&](fz_context* c) {
    const Orientation& o = kOrientations[exif_orientation(fz_image_orientation(c, im))];
    float iw = static_cast<float>(im->w * scale.first);
    float ih = static_cast<float>(im->h * scale.second);
    float w = o.quarter_turn ? ih : iw;
    float h = o.quarter_turn ? iw : ih;
    ref.reset(pdf_add_image(c, doc, im));
    if (invert_cmyk && !pdf_dict_get(c, ref.get(), PDF_NAME(Decode))) {
      decode.reset(pdf_new_array(c, doc, 8));
      for (int i = 0; i < 4; ++i) {
        pdf_array_push_int(c, decode.get(), 1);
        pdf_array_push_int(c, decode.get(), 0);
      }
      pdf_dict_put(c, ref.get(), PDF_NAME(Decode), decode.get());
    }
    resources.reset(pdf_new_dict(c, doc, 1));
    xobjects.reset(pdf_new_dict(c, doc, 1));
    pdf_dict_puts(c, xobjects.get(), "Im0", ref.get());
    pdf_dict_put(c, resources.get(), PDF_NAME(XObject), xobjects.get());
    contents.reset(fz_new_buffer(c, 96));
    // MuPDF formats numbers itself, whatever the process locale.
    fz_append_printf(c, contents.get(), "q %g %g %g %g %g %g cm /Im0 Do Q", w * o.xu, h * o.yu, w * o.xv, h * o.yv,
                     w * o.x0, h * o.y0);
    page.reset(pdf_add_page(c, doc, fz_make_rect(0, 0, w, h), 0, resources.get(), contents.get()));
    pdf_insert_page(c, doc, -1, page.get());
  });
}

}  // namespace

bool paper_sized(double width, double height) {
  // A3 (297 × 420 mm) in points, with room for a scanner's rounding.
  constexpr double kShortSide = 297 / 25.4 * 72 * 1.02, kLongSide = 420 / 25.4 * 72 * 1.02;
  return std::min(width, height) <= kShortSide && std::max(width, height) <= kLongSide;
}

void write_images_as_pdf(const std::vector<std::string>& image_paths, const std::string& output, double dpi,
                         const Progress& progress) {
  if (image_paths.empty()) throw Error(ErrorCode::InputMissing, "no image to put into the PDF");
  // Every file is read and checked before anything is written.
  std::vector<Source> sources;
  sources.reserve(image_paths.size());
  long long total = 0;
  for (const auto& path : image_paths) {
    progress.check();
    sources.push_back(read_source(path));
    total += sources.back().pages;
  }
  progress.check();
  const std::vector<JpegFacts> facts = check_jpegs(sources);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].kind != SourceKind::TiffPages) open_image(&sources[i], facts[i]);
  }

  PdfDocumentHandle pdf;
  guarded([&](fz_context* c) { pdf.reset(pdf_create_document(c)); });
  pdf_document* doc = pdf.get();
  long long done = 0;
  for (auto& src : sources) {
    fz_buffer* buf = src.data.get();
    if (src.kind != SourceKind::TiffPages) {
      fz_image* im = src.image.get();
      add_image_page(doc, im, points_per_pixel(stated_resolution(buf->data, buf->len), im->w, im->h, dpi),
                     src.invert_cmyk);
      progress.report(++done, total);
      continue;
    }
    for (int i = 0; i < src.pages; ++i) {
      ImageHandle image;
      try {
        guarded([&](fz_context* c) {
          fz_pixmap* pix = fz_load_tiff_subimage(c, buf->data, buf->len, i);
          fz_try(c) image.reset(fz_new_image_from_pixmap(c, pix, nullptr));
          fz_always(c) fz_drop_pixmap(c, pix);
          fz_catch(c) fz_rethrow(c);
        });
      } catch (const Error& e) {
        throw Error(ErrorCode::Damaged,
                    "damaged TIFF image " + src.path + " (page " + std::to_string(i + 1) + "): " + e.what(), src.path);
      }
      add_image_page(doc, image.get(),
                     points_per_pixel(stated_resolution(buf->data, buf->len, i), image.get()->w, image.get()->h, dpi), false);
      progress.report(++done, total);
    }
  }
  const char* out = output.c_str();
  guarded([&](fz_context* c) {
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    opts.do_garbage = 1;
    save_pdf(c, doc, out, &opts);
  });
}

}  // namespace pdftools::mu
