/*
 * Routines on raw, interleaved 8-bit samples and JPEG bytes, used when an image is recoded. An
 * oversampled plain JPEG is first decoded at a fraction of its size, then averaged down to the
 * exact target if still too big, and encoded again. Both libjpeg users leave the library through
 * the same longjmp handler, but they report failure differently: encoding throws Error, while
 * decoding returns an empty result so that the caller can decode another way.
 */
#include "qpdf/optimize_images.h"

#include <algorithm>
#include <bitset>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "pdftools/error.h"

namespace pdftools::qp {
namespace {

// mgr must stay the first member: libjpeg only hands back a pointer to it, which on_jpeg_error
// casts to the whole struct.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. An error_exit handler must not
// return, hence the jump.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace

// Box average: each output pixel is the mean of the source block between neighbouring edges in xs
// and ys. With w = 5 and nw = 2 the edges are 0, 2, 5, so the columns average 2 and 3 source
// pixels. nw and nh must be at least 1, as they are divisors.
std::vector<unsigned char> downsample(const unsigned char* src, int w, int h, int comps, int nw, int nh) {
  std::vector<unsigned char> out(static_cast<size_t>(nw) * nh * comps);
  std::vector<int> xs(nw + 1), ys(nh + 1);
  for (int i = 0; i <= nw; ++i) xs[i] = static_cast<int>(static_cast<long long>(i) * w / nw);
  for (int i = 0; i <= nh; ++i) ys[i] = static_cast<int>(static_cast<long long>(i) * h / nh);
  std::vector<unsigned long> acc(static_cast<size_t>(nw) * comps);
  for (int oy = 0; oy < nh; ++oy) {
    std::fill(acc.begin(), acc.end(), 0);
    // A block covers at least one row even where two edges coincide, which happens when nh exceeds
    // h.
    int y0 = ys[oy], y1 = std::max(ys[oy + 1], y0 + 1);
    for (int y = y0; y < y1 && y < h; ++y) {
      const unsigned char* row = src + static_cast<size_t>(y) * w * comps;
      for (int ox = 0; ox < nw; ++ox) {
        int x0 = xs[ox], x1 = std::max(xs[ox + 1], x0 + 1);
        unsigned long* a = &acc[static_cast<size_t>(ox) * comps];
        for (int x = x0; x < x1 && x < w; ++x)
          for (int c = 0; c < comps; ++c) a[c] += row[static_cast<size_t>(x) * comps + c];
      }
    }
    for (int ox = 0; ox < nw; ++ox) {
      int x0 = xs[ox], x1 = std::max(xs[ox + 1], x0 + 1);
      unsigned long n = static_cast<unsigned long>(std::min(x1, w) - x0) * static_cast<unsigned long>(std::min(y1, h) - y0);
      for (int c = 0; c < comps; ++c) {
        size_t i = static_cast<size_t>(ox) * comps + c;
        // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
        out[static_cast<size_t>(oy) * nw * comps + i] = static_cast<unsigned char>((acc[i] + n / 2) / std::max(1ul, n));
      }
    }
  }
  return out;
}

std::string encode_jpeg_samples(int width, int height, int comps, const unsigned char* samples, int quality,
                                bool adobe_marker) {
  if (comps != 1 && comps != 3 && comps != 4) throw Error(ErrorCode::Internal, "JPEG needs grey, RGB or CMYK samples");
  jpeg_compress_struct cinfo{};
  JpegErrors err{};
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The handler and the jump target are set before the compressor is created, since creating it
  // can already fail.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    throw Error(ErrorCode::Internal, std::string("JPEG encoding failed: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = comps;
  cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on the input colour space and overwrite earlier settings, so this call
  // stays between the two.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;  // Huffman tables fitted to the image: some percent smaller for free
  // Progressive scans: about a tenth smaller again, at the same quality (readers since PDF 1.3).
  jpeg_simple_progression(&cinfo);
  // libjpeg marks every CMYK file as Adobe's; whether there is a marker must follow the original.
  if (comps == 4) cinfo.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * comps;
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPROW>(samples + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // buf and size are final only after jpeg_finish_compress. libjpeg allocated buf with malloc,
  // hence free.
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

ScaledJpeg decode_jpeg_scaled(const unsigned char* data, size_t size, int min_width, int min_height) {
  ScaledJpeg out;
  jpeg_decompress_struct cinfo{};
  JpegErrors err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return ScaledJpeg{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  int denom = 1;
  // Halves while both sides still reach the minimum. For 3000 x 2000 and a minimum of 700 x 460,
  // denom stops at 4 (750 x 500), as 375 would be too narrow.
  while (denom < 8 && static_cast<int>(cinfo.image_width) / (denom * 2) >= min_width &&
         static_cast<int>(cinfo.image_height) / (denom * 2) >= min_height)
    denom *= 2;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denom);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  // The scaled dimensions are read after jpeg_start_decompress, which settles them.
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.comps = cinfo.output_components;
  const size_t stride = static_cast<size_t>(out.width) * out.comps;
  // Filled in the longjmp-safe way: the vector is sized once, before any row is read.
  out.samples.resize(stride * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.samples.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

bool has_adobe_marker(const std::string& jpeg) {
  // Walk the marker segments up to the start of scan.
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
    // Extra 0xFF bytes may pad the space before a marker.
    if (marker == 0xFF) { ++i; continue; }
    if (marker == 0xDA || marker == 0xD9) return false;
    const size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker == 0xEE && length >= 7 && jpeg.compare(i + 4, 5, "Adobe") == 0) return true;
    // The length counts its own two bytes but not the marker's: a length of 14 moves on by 16.
    i += 2 + length;
  }
  return false;
}

// Counts distinct values of the first component only, over evenly spaced pixels: 1,000,000 pixels
// give a step of 15. Flat drawings use few levels, and fewer than 96 means no.
bool looks_photographic(const unsigned char* samples, size_t pixels, int comps) {
  std::bitset<256> levels;
  const size_t step = std::max<size_t>(1, pixels / 65536);
  for (size_t p = 0; p < pixels; p += step) levels.set(samples[p * comps]);
  return levels.count() >= 96;
}

}  // namespace pdftools::qp
