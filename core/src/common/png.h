#pragma once
#include <string>

namespace pdftools {

// Writes 8-bit grey (1), grey+alpha (2), RGB (3) or RGBA (4) samples as a PNG file. Tuned for
// speed on rendered pages: the "Up" row filter and a fast deflate level, which keep most of the
// compression of the default settings at a fraction of the time.
void write_png(const std::string& path, int width, int height, int components, int stride,
               const unsigned char* samples);

}  // namespace pdftools
