#pragma once
#include <string>

namespace pdftools {

// Writes 8-bit grey (1), grey+alpha (2), RGB (3) or RGBA (4) samples as a PNG file. Tuned for
// speed on rendered pages: the "Up" row filter and a fast deflate level, which keep most of the
// compression of the default settings at a fraction of the time. A `dpi` above 0 is stated in the
// file (pHYs), so that programs that place images by their resolution give them their size.
void write_png(const std::string& path, int width, int height, int components, int stride,
               const unsigned char* samples, int dpi = 0);

}  // namespace pdftools
