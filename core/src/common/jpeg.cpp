/*
 * Encodes grey or RGB rows with libjpeg into memory, and optionally hands the finished bytes to a
 * file writer. libjpeg reports fatal errors through a callback that must not return, so the
 * callback jumps back into encode_jpeg, which cleans up and throws from there.
 */
#include "common/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "common/files.h"
#include "pdftools/error.h"

namespace pdftools {
namespace {

// mgr must stay the first member: libjpeg keeps only a pointer to it, and on_error casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // Jumps past libjpeg's C frames and compress() without running destructors, so compress() must
  // not hold locals that need one.
  std::longjmp(err->jump, 1);
}

}  // namespace

namespace {

// Compresses into `dest` (set up by the caller). Throws on libjpeg errors.
void compress(jpeg_compress_struct& cinfo, ErrorManager& err, int width, int height, int components,
              int stride, const unsigned char* samples, int quality, int dpi) {
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its settings from in_color_space, which must be set first. It also resets quality
  // tables and density, so those are set afterwards.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The density field has 16 bits; a larger dpi is left unstated rather than cut short.
  if (dpi > 0 && dpi <= 65535) {
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg only reads the row, but its row type is not const. stride is in bytes and may exceed
    // width × components.
    auto* row = const_cast<JSAMPROW>(samples + static_cast<size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  (void)err;
}

}  // namespace

std::string encode_jpeg(int width, int height, int components, int stride, const unsigned char* samples,
                        int quality, int dpi) {
  if (components != 1 && components != 3) throw Error(ErrorCode::Internal, "JPEG needs grey or RGB pixels");
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // jpeg_std_error fills in the whole manager, so our error_exit goes in after it. Both come
  // before jpeg_create_compress, which can already fail.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    throw Error(ErrorCode::Internal, std::string("cannot encode JPEG: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  compress(cinfo, err, width, height, components, stride, samples, quality, dpi);
  jpeg_destroy_compress(&cinfo);
  // libjpeg allocates the memory behind buf, and destroying the compressor does not release it: it
  // is copied, then freed here.
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

void write_jpeg(const std::string& path, int width, int height, int components, int stride,
                const unsigned char* samples, int quality, int dpi) {
  std::string data = encode_jpeg(width, height, components, stride, samples, quality, dpi);
  write_bytes(path, data.data(), data.size());
}

}  // namespace pdftools
