#pragma once
// qpdf-based rewriting for the compressor, without qpdf types.
#include <string>

namespace pdftools::qp {

struct ImageSettings {
  int target_dpi = 150;
  double threshold_dpi = 225;
  int jpeg_quality = 75;
};

struct OptimizeResult {
  int images_downsampled = 0;
};

// Opens `input` (no password; an encrypted file must open with the empty password), downsamples
// oversampled colour/grey images, and writes `output` with Flate level 9, object streams and
// unreferenced resources removed. Encryption is kept. Not linearised: qpdf recompresses every
// stream once per linearisation pass, so linearise the result with write_linearized instead.
OptimizeResult write_optimized(const std::string& input, const std::string& output, const ImageSettings& images);

// Writes `input` linearised with its streams and objects as they are.
void write_linearized(const std::string& input, const std::string& output);

// Writes both candidates of the compressor at once, in two threads: `optimized` (write_optimized
// then linearised; intermediate files go to `scratch_folder`) and `plain` (write_linearized).
void write_candidates(const std::string& input, const std::string& scratch_folder, const std::string& optimized,
                      const std::string& plain, const ImageSettings& images);

}  // namespace pdftools::qp
