#pragma once
// Limits that keep hostile documents from exhausting the machine's memory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pdftools {

// An image is decoded whole only up to this many bytes of samples: 256 MiB holds an A3 page scanned
// at 600 dpi in colour, while a few kilobytes of compressed zeros can claim 30,000 × 30,000 pixels.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t(256) << 20;

// Whether an image of `width` × `height` pixels with `components` bytes per pixel is too large to
// decode whole (non-positive sizes count as too large: nothing sane can be decoded from them).
inline bool image_too_large(long long width, long long height, int components) {
  if (width <= 0 || height <= 0 || components <= 0) return true;
  const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height), n = std::uint64_t(components);
  return w > kMaxDecodedImageBytes / n || h > kMaxDecodedImageBytes / (w * n);
}

// The message for such an image.
inline std::string image_too_large_message(long long width, long long height) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is too large to decode (more than " + std::to_string(kMaxDecodedImageBytes >> 20) + " MiB)";
}

}  // namespace pdftools

namespace pdftools {

// A rendered page (page images, text recognition, thumbnails) holds at most this many pixels: an A0
// sheet at 300 dpi has 140 million; 250 million RGB pixels are 750 MB already, while a 628-byte
// file can describe a page of 14,400 × 14,400 points.
inline constexpr double kMaxPagePixels = 250e6;

}  // namespace pdftools
