#pragma once
// The resolution an image file states for itself (a scanner writes it; a camera writes 72 dpi,
// which says nothing): PNG's pHYs chunk, JPEG's JFIF density or its EXIF tags, TIFF's tags.
#include <cstddef>
#include <optional>

namespace pdftools {

// Dots per inch across (x) and down (y) the stored pixels.
struct ImageResolution {
  double x = 0, y = 0;
};

// The resolution `data` (a PNG, JPEG or TIFF file; for TIFF the page `page` from 0) states in real
// units; none when the file states none, only an aspect ratio, or something that is not positive.
std::optional<ImageResolution> stated_resolution(const unsigned char* data, std::size_t size, int page = 0);

}  // namespace pdftools
