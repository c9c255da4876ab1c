#pragma once
// Recognised symbols moved onto their own ink. Tesseract's line recogniser reads the text well but
// only estimates where each symbol lies: in Chinese lines its boxes drift by up to a character, so a
// text layer set on them highlights the neighbouring character. The ink of the line, cut into runs
// of inked columns, is matched to the symbols in order (full-width symbols about an em wide,
// others about half), and each matched symbol takes the box of its own ink.
#include <vector>

#include "ocr/engine.h"
#include "ocr/rules.h"

namespace pdftools::ocr {

// Fits the symbols of `lines` to the ink of `image` (what they were read from: pixels darker than
// Otsu's threshold between paper and print), leaving out the pixels of `rules`. A symbol that finds no ink of its own keeps a box between its neighbours' and stays
// `inked` false; such a symbol that only a ruling line can have produced ("|", "丨", "l" or "1" beside
// a vertical rule, a dash on a horizontal one) is dropped, as are words and lines left empty.
void fit_to_ink(std::vector<Line>& lines, const GreyImage& image, const std::vector<Rule>& rules);

// Whether `c` is written a full em wide (CJK ideographs, kana, hangul, full-width forms).
bool is_full_width(char32_t c);

}  // namespace pdftools::ocr
