#pragma once
#include <string>

namespace pdftools {

// Encodes 8-bit grey (1 component) or RGB (3 components) samples as a baseline JPEG file.
// A `dpi` above 0 is stated in the JFIF header.
void write_jpeg(const std::string& path, int width, int height, int components, int stride,
                const unsigned char* samples, int quality, int dpi = 0);

}  // namespace pdftools

namespace pdftools {

// The same, into memory.
std::string encode_jpeg(int width, int height, int components, int stride, const unsigned char* samples,
                        int quality, int dpi = 0);

}  // namespace pdftools
