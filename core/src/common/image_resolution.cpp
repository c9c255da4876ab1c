/*
 * Reads the physical resolution that an image's own header states and gives it in dots per inch,
 * without decoding a pixel. The entry point picks a parser by the leading signature bytes: a chunk
 * walk for PNG, a marker walk for JPEG, and otherwise the TIFF directory reader, which also serves
 * EXIF blocks inside JPEG. Each parser checks a length or offset against the buffer before reading
 * through it, and gives nullopt for what it cannot use. Values found go through one shared check,
 * so a caller gets two positive, finite numbers or nothing.
 */
#include "common/image_resolution.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pdftools {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr double kCentimetresPerInch = 2.54;

// Written as !(x > 0) rather than x <= 0 so that NaN is refused too. A tag that was absent or
// unreadable arrives here as 0 and is refused the same way.
std::optional<ImageResolution> checked(double x, double y) {
  if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return ImageResolution{x, y};
}

// The bytes are widened to uint32_t before shifting: a plain byte promotes to int, and one of 0x80
// or more shifted by 24 would not fit in it.
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }

// ---- TIFF structure (TIFF files and EXIF blocks) ----

class TiffReader {
 public:
  TiffReader(const unsigned char* data, size_t size) : d_(data), n_(size) {}

  // The resolution tags of image file directory `page`.
  std::optional<ImageResolution> resolution(int page) {
    if (n_ < 8) return std::nullopt;
    if (std::memcmp(d_, "II*\0", 4) == 0) {
      little_ = true;
    } else if (std::memcmp(d_, "MM\0*", 4) == 0) {
      little_ = false;
    } else {
      return std::nullopt;
    }
    // Bytes 4 to 7 hold the offset of the first directory. Offsets count from the start of d_, so
    // an EXIF block must be passed in from its byte-order mark.
    uint32_t ifd = u32(4);
    // Directories may point back at each other in damaged files: stop after any sane page count.
    for (int i = 0; i < page; ++i) {
      if (ifd == 0 || !fits(ifd, 2) || i > 65535) return std::nullopt;
      const uint32_t entries = u16(ifd);
      // A directory is a 2-byte count, 12 bytes per entry, then a 4-byte offset of the next one.
      // With 10 entries the link sits at ifd + 122, so 124 bytes must fit after the count.
      if (!fits(ifd + 2, uint64_t(entries) * 12 + 4)) return std::nullopt;
      ifd = u32(ifd + 2 + entries * 12);
    }
    if (ifd == 0 || !fits(ifd, 2)) return std::nullopt;
    const uint32_t entries = u16(ifd);
    // No room for the link is asked for here, since the wanted directory's successor is not read.
    if (!fits(ifd + 2, uint64_t(entries) * 12)) return std::nullopt;
    double x = 0, y = 0;
    unsigned unit = 2;  // inches unless said otherwise
    for (uint32_t e = 0; e < entries; ++e) {
      const uint32_t at = ifd + 2 + e * 12;
      const uint32_t tag = u16(at);
      if (tag == 282) x = number(at);
      if (tag == 283) y = number(at);
      if (tag == 296) unit = static_cast<unsigned>(number(at));
    }
    if (unit == 3) return checked(x * kCentimetresPerInch, y * kCentimetresPerInch);
    if (unit == 2) return checked(x, y);
    return std::nullopt;  // 1: no absolute unit
  }

 private:
  // Compares by subtraction so that a huge length cannot wrap the sum. With n_ = 100, at = 96 and
  // len = 8, only 4 bytes remain and the answer is false.
  bool fits(uint64_t at, uint64_t len) const { return at <= n_ && len <= n_ - at; }
  uint32_t u16(uint32_t at) const { return little_ ? uint32_t(d_[at]) | uint32_t(d_[at + 1]) << 8 : be16(d_ + at); }
  uint32_t u32(uint32_t at) const {
    return little_ ? uint32_t(d_[at]) | uint32_t(d_[at + 1]) << 8 | uint32_t(d_[at + 2]) << 16 | uint32_t(d_[at + 3]) << 24
                   : be32(d_ + at);
  }
  // The first value of the entry at `at`: SHORT, LONG or (S)RATIONAL; 0 for anything else.
  double number(uint32_t at) const {
    const uint32_t type = u16(at + 2);
    // A SHORT sits in the first two bytes of the 4-byte value field in either byte order, so the
    // offset is the same for both.
    if (type == 3) return u16(at + 8);
    if (type == 4) return u32(at + 8);
    if (type == 5 || type == 10) {
      // A rational takes 8 bytes, too many for the value field, which holds its offset instead:
      // 300/1 is stored elsewhere as two 32-bit numbers.
      const uint32_t off = u32(at + 8);
      if (!fits(off, 8)) return 0;
      const double num = type == 5 ? double(u32(off)) : double(int32_t(u32(off)));
      const double den = type == 5 ? double(u32(off + 4)) : double(int32_t(u32(off + 4)));
      return den != 0 ? num / den : 0;
    }
    return 0;
  }

  const unsigned char* d_;
  size_t n_;
  bool little_ = true;
};

// ---- PNG ----

std::optional<ImageResolution> png_resolution(const unsigned char* d, size_t n) {
  // Starts after the 8-byte signature, which the caller has matched. 12 is the chunk's overhead:
  // length, type and CRC. The loop condition also keeps n - at - 12 below from wrapping.
  for (size_t at = 8; at + 12 <= n;) {
    const uint32_t len = be32(d + at);
    const unsigned char* type = d + at + 4;
    if (len > n - at - 12) return std::nullopt;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
    if (std::memcmp(type, "pHYs", 4) == 0 && len == 9) {
      const unsigned char* p = d + at + 8;
      if (p[8] != 1) return std::nullopt;  // 0: an aspect ratio only
      // 11811 pixels per metre × 0.0254 gives 299.9994, so callers should not expect whole
      // numbers.
      return checked(be32(p) * kMetresPerInch, be32(p + 4) * kMetresPerInch);
    }
    at += 12 + size_t(len);
  }
  return std::nullopt;
}

// ---- JPEG: JFIF density first (what scanners set), else EXIF ----

std::optional<ImageResolution> jpeg_resolution(const unsigned char* d, size_t n) {
  std::optional<ImageResolution> exif;
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return exif;
    const unsigned marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone, with no length field after them.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return exif;  // the image data: no header follows
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the step
    // of 2 + len at the end of the loop.
    const size_t len = be16(d + at + 2);
    if (len < 2 || len > n - at - 2) return exif;
    const unsigned char* p = d + at + 4;
    const size_t plen = len - 2;
    if (marker == 0xE0 && plen >= 12 && std::memcmp(p, "JFIF\0", 5) == 0) {
      // After the 5-byte name come two version bytes, the unit, then both densities. Unit 0 is
      // only an aspect ratio, so the walk goes on and EXIF may still answer.
      const unsigned units = p[7];
      const double x = be16(p + 8), y = be16(p + 10);
      if (units == 1) return checked(x, y);
      if (units == 2) return checked(x * kCentimetresPerInch, y * kCentimetresPerInch);
    }
    if (marker == 0xE1 && !exif && plen > 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
      exif = TiffReader(p + 6, plen - 6).resolution(0);
    }
    at += 2 + len;
  }
  return exif;
}

}  // namespace

std::optional<ImageResolution> stated_resolution(const unsigned char* data, size_t size, int page) {
  if (!data || page < 0) return std::nullopt;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return png_resolution(data, size);
  if (size >= 3 && std::memcmp(data, "\xFF\xD8\xFF", 3) == 0) return jpeg_resolution(data, size);
  // The reader checks the byte-order mark itself, so data of an unknown kind ends as nullopt here.
  return TiffReader(data, size).resolution(page);
}

}  // namespace pdftools
