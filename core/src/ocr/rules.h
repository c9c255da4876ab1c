#pragma once
// Ruling lines of a scanned page (table borders, underlines), found in the image so that the table
// grid of the converters can see them as it sees drawn rules.
#include <array>
#include <string>
#include <vector>

#include "ocr/engine.h"

namespace pdftools::ocr {

// A straight rule: its centre line from (x0, y0) to (x1, y1) and its thickness, in pixels.
struct Rule {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width = 0;
};

// Horizontal and vertical rules of `image` (rendered at `dpi`): dark runs far longer than any
// stroke of text (at least a third of an inch upright, half an inch across) and at most 2 points thick.
std::vector<Rule> find_rules(const GreyImage& image, int dpi);

// The cells of the tables the rules draw: the areas they close in all round (rules that nearly meet
// counted as meeting), top to bottom and left to right; none larger than a quarter of the page
// (a frame round the page is no table) or too small to hold a line of text at `dpi`.
std::vector<Box> find_cells(const std::vector<Rule>& rules, int width, int height, int dpi);

// The rules as stroked paths in the page's user space (`to_user` as in build_text_layer), for a
// graphics state that makes them invisible: "w x y m x y l S" each.
std::string rule_paths(const std::vector<Rule>& rules, const std::array<double, 6>& to_user);

}  // namespace pdftools::ocr
