#pragma once
// qpdf-based rewriting for the compressor, without qpdf types.
#include <string>

#include "pdftools/progress.h"

namespace pdftools::qp {

struct ImageSettings {
  int target_dpi = 150;
  double threshold_dpi = 225;
  int jpeg_quality = 75;
};

struct OptimizeResult {
  int pages = 0;
  int images_changed = 0;
  // Embedded font programs cut down to the glyphs the document shows.
  int fonts_subset = 0;
  // False when a first look found nothing worth rewriting (no image to change, and too few bytes
  // outside images that are stored as tightly as they can be): `output` is then not written.
  bool written = false;
  // Whether the input already is linearised.
  bool input_linearized = false;
};

// Opens `input` with `password` (a file without pages is refused: Damaged) and, unless a first look
// finds nothing worth doing, writes `output` with: images shown above the threshold
// resolution downsampled (with their soft masks), JPEG 2000 and photographic lossless images
// re-encoded as JPEG and other 1-bit images as CCITT G4 where that is smaller, Flate level 6, object
// streams, and unreferenced resources removed where pages share resource dictionaries. Encryption
// is kept. Embedded TrueType fonts are cut down to the glyphs shown (see FontSubsetter).
// Not linearised: qpdf recompresses every stream once per linearisation pass, so linearise
// the result with write_linearized instead. Reports pages looked at (twice when fonts are read),
// then images done.
OptimizeResult write_optimized(const std::string& input, const std::string& password, const std::string& output,
                               const ImageSettings& images, const Progress& progress = {});

// Writes `input` (opened with `password`) linearised with its streams and objects as they are,
// and its protection.
void write_linearized(const std::string& input, const std::string& password, const std::string& output);

}  // namespace pdftools::qp
