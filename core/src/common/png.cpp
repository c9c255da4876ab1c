/*
 * Builds a complete PNG in memory and writes it in one go. Rows are filtered and deflated one at a
 * time into a single buffer, then the signature, header, optional resolution, pixel data and end
 * marker are put together. Failures while encoding throw before the output path is touched.
 */
#include "common/png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "pdftools/error.h"

namespace pdftools {
namespace {

constexpr int kDeflateLevel = 2;

// Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  // Taken after the length is written, because the CRC covers the type and data but not the
  // length. The length itself counts the data alone.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put_u32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

void write_png(const std::string& path, int width, int height, int components, int stride,
               const unsigned char* samples, int dpi) {
  // Indexed by component count: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA. Entry 0 is a filler that
  // the check below keeps out of reach.
  static const unsigned char kColourType[5] = {0, 0, 4, 2, 6};
  if (components < 1 || components > 4 || width <= 0 || height <= 0) throw Error(ErrorCode::Internal, "cannot encode PNG " + path);
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(components);

  z_stream z{};
  if (deflateInit(&z, kDeflateLevel) != Z_OK) throw Error(ErrorCode::Internal, "cannot encode PNG " + path);
  // Sized for the worst case of the whole image, with one filter byte per row, so the loop never
  // has to empty or grow the output.
  std::vector<unsigned char> idat(deflateBound(&z, static_cast<uLong>((row_bytes + 1) * height)));
  z.next_out = idat.data();
  z.avail_out = static_cast<uInt>(idat.size());
  std::vector<unsigned char> row(row_bytes + 1);
  for (int y = 0; y < height; ++y) {
    const unsigned char* cur = samples + static_cast<size_t>(y) * stride;
    const unsigned char* prev = y ? cur - stride : nullptr;
    row[0] = 2;  // "Up": difference to the row above
    // The difference wraps modulo 256: 10 below 250 is stored as 16, and a reader gets 250 + 16 =
    // 266, again 10. The first row is taken against zeros.
    for (size_t i = 0; i < row_bytes; ++i) row[i + 1] = static_cast<unsigned char>(cur[i] - (prev ? prev[i] : 0));
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream; earlier ones let zlib hold data back and match across
    // rows.
    if (deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
      deflateEnd(&z);
      throw Error(ErrorCode::Internal, "cannot encode PNG " + path);
    }
  }
  const size_t compressed = z.total_out;
  deflateEnd(&z);

  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> ihdr;
  put_u32(ihdr, static_cast<uint32_t>(width));
  put_u32(ihdr, static_cast<uint32_t>(height));
  // 8 bits per sample, the colour type, then the standard compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, kColourType[components], 0, 0, 0});
  chunk(out, "IHDR", ihdr.data(), ihdr.size());
  // Adding 0.5 rounds to the nearest whole number: 72 dpi is 2834.65 per metre and is stored as
  // 2835. The chunk has to come before IDAT, where readers such as png_resolution stop looking.
  if (dpi > 0) {
    // Pixels per metre on both axes, then the unit (1: the metre).
    const auto per_metre = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
    std::vector<unsigned char> phys;
    put_u32(phys, per_metre);
    put_u32(phys, per_metre);
    phys.push_back(1);
    chunk(out, "pHYs", phys.data(), phys.size());
  }
  // Only the bytes deflate produced are written; the buffer is usually longer.
  chunk(out, "IDAT", idat.data(), compressed);
  chunk(out, "IEND", nullptr, 0);

  write_bytes(path, out.data(), out.size());
}

}  // namespace pdftools
