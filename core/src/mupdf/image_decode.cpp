// Image codecs MuPDF has and the rest of the library lacks: JPEG 2000 decoding and CCITT G4
// encoding, for the compressor.
#include <cstring>
#include <string>
#include <vector>

#include "common/limits.h"
#include "mupdf/context.h"
#include "mupdf/mu.h"
#include "pdftools/error.h"

namespace pdftools::mu {

DecodedImage decode_jpx(const std::string& data) {
  PixmapHandle pix;
  guarded([&](fz_context* c) {
    pix.reset(fz_load_jpx(c, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr));
  });
  DecodedImage out;
  // Past the guarded decode only plain getters are called, so the C++ throws below are allowed.
  fz_context* c = ctx();
  fz_pixmap* p = pix.get();
  fz_colorspace* cs = fz_pixmap_colorspace(c, p);
  out.width = fz_pixmap_width(c, p);
  out.height = fz_pixmap_height(c, p);
  out.alpha = fz_pixmap_alpha(c, p) != 0;
  // Counts colour channels only, while the samples keep alpha interleaved: an RGBA image has
  // components 3 but 4 bytes per pixel, and readers of the samples must add the alpha byte.
  out.components = fz_pixmap_components(c, p) - (out.alpha ? 1 : 0);
  if (!cs) throw Error(ErrorCode::Unsupported, "JPEG 2000 image without colours");
  switch (fz_colorspace_type(c, cs)) {
    case FZ_COLORSPACE_GRAY: out.space = ColourSpace::Grey; break;
    case FZ_COLORSPACE_RGB: out.space = ColourSpace::Rgb; break;
    case FZ_COLORSPACE_CMYK: out.space = ColourSpace::Cmyk; break;
    default: throw Error(ErrorCode::Unsupported, "JPEG 2000 image in an unusual colour space");
  }
  const int n = fz_pixmap_components(c, p);
  // Checked before the resize, so an oversized image is not copied a second time.
  if (image_too_large(out.width, out.height, n)) throw Error(ErrorCode::Unsupported, image_too_large_message(out.width, out.height));
  const size_t row = static_cast<size_t>(out.width) * n;
  const ptrdiff_t stride = fz_pixmap_stride(c, p);
  const unsigned char* src = fz_pixmap_samples(c, p);
  out.samples.resize(row * out.height);
  // Source rows are stepped by stride and packed without gaps: 100 RGBA pixels take 400 bytes per
  // row.
  for (int y = 0; y < out.height; ++y) std::memcpy(&out.samples[row * y], src + stride * y, row);
  return out;
}

// No stride is passed, so rows must follow one another at one bit per pixel, each padded to a
// whole byte: 10 columns take 2 bytes.
std::string encode_ccitt_g4(const unsigned char* rows, int columns, int height) {
  BufferHandle buf;
  guarded([&](fz_context* c) { buf.reset(fz_compress_ccitt_fax_g4(c, rows, columns, height)); });
  return buffer_to_string(buf.get());
}

}  // namespace pdftools::mu
