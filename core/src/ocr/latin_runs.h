#pragma once
// Latin text on a page read by a CJK model: where it lies, to be read again by the Latin languages
// (see split_cjk_first and LatinReader), and the better reading kept.
#include <vector>

#include "ocr/engine.h"
#include "ocr/rules.h"

namespace pdftools::ocr {

// A run of a line's words without CJK characters but with a Latin letter or digit.
struct LatinRun {
  size_t line = 0;
  size_t first_word = 0, end_word = 0;  // [first, end)
  Box box;                              // its ink and the line's height, a little wider, on the image
};

// The runs of `lines` (their symbols fitted to their ink), cut where a vertical rule stands between
// two words, their boxes kept off the neighbouring words' ink and within `width` × `height`.
std::vector<LatinRun> latin_runs(const std::vector<Line>& lines, const std::vector<Rule>& rules, int width, int height);

// Puts each run's new reading (`reread[i]` for `runs[i]`) in place of its words when it reads at
// least about as well (mean word confidence; the Latin model is trusted with Latin text). Returns the
// indices of the lines changed, in order.
std::vector<size_t> take_rereads(std::vector<Line>& lines, const std::vector<LatinRun>& runs, std::vector<Line> reread);

}  // namespace pdftools::ocr
