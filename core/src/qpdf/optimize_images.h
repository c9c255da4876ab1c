#pragma once
// Pixel work of the compressor, without qpdf types: resampling and JPEG encoding of grey, RGB and
// CMYK samples.
#include <string>
#include <vector>

namespace pdftools::qp {

// Area-average downsampling of 8-bit interleaved samples (`comps` per pixel) to nw × nh.
std::vector<unsigned char> downsample(const unsigned char* src, int w, int h, int comps, int nw, int nh);

// Baseline JPEG of 8-bit grey (1), RGB (3) or CMYK (4) samples. CMYK samples are stored as given;
// `adobe_marker` writes the Adobe APP14 segment that some producers use to flag inverted CMYK, so a
// re-encoding can carry the original's convention over unchanged.
std::string encode_jpeg_samples(int width, int height, int comps, const unsigned char* samples, int quality,
                                bool adobe_marker);

// A JPEG file decoded at a reduced size: libjpeg scales by 1/2, 1/4 or 1/8 inside the inverse DCT,
// several times faster than decoding whole and as good as averaging. The largest such reduction
// that stays at least `min_width` × `min_height` is taken. Samples come as stored (grey, RGB from
// YCbCr, or CMYK as stored). Empty samples when libjpeg cannot decode the data.
struct ScaledJpeg {
  int width = 0, height = 0, comps = 0;
  std::vector<unsigned char> samples;
};
ScaledJpeg decode_jpeg_scaled(const unsigned char* data, size_t size, int min_width, int min_height);

// Whether a JPEG file carries an Adobe APP14 segment before its image data.
bool has_adobe_marker(const std::string& jpeg);

// Whether 8-bit interleaved samples look photographic: many distinct levels in the first component.
// Drawings, screenshots and charts use few and compress better losslessly than as JPEG.
bool looks_photographic(const unsigned char* samples, size_t pixels, int comps);

}  // namespace pdftools::qp
