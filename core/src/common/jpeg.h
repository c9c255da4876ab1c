#pragma once
#include <string>

namespace pdftools {

// Encodes 8-bit grey (1 component) or RGB (3 components) samples as a baseline JPEG file.
void write_jpeg(const std::string& path, int width, int height, int components, int stride,
                const unsigned char* samples, int quality);

}  // namespace pdftools

namespace pdftools {

// The same, into memory.
std::string encode_jpeg(int width, int height, int components, int stride, const unsigned char* samples,
                        int quality);

}  // namespace pdftools
