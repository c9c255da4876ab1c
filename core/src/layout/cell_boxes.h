#pragma once
// Tables drawn as boxes rather than rules: each cell its own stroked rectangle (as iText, browsers
// and some office suites draw them, touching or a few points apart), or a grid of shaded cells told
// apart by the white gaps between their fills. Both become ordinary thin rules along the grid the
// boxes draw, so every table finder (Markdown, Word, Excel) and the text grouping see that grid.
#include <cstddef>
#include <vector>

#include "layout/layout.h"

namespace pdftools::layout {

// Thicker than this, a rectangle is an area (a box, a fill); thinner, a rule.
constexpr double MAX_RULE_WIDTH = 2.5;

// A shape that does not show on paper: filled white (or nearly), not stroked.
bool invisible(const Element& rect);

struct BoxRule {
  Box box;               // a rule 0.5 thick, centred on the grid line
  bool stroked = false;  // from stroked cell boxes; false: from the gaps between filled cells
};

struct BoxRules {
  std::vector<BoxRule> rules;
  // Indices (into the given list) of the stroked boxes that the rules replace: their sides are the
  // rules now. Fills are kept: they are still the cells' shading.
  std::vector<size_t> replaced;
};

// The rules drawn by the cell boxes among `rects` (rectangles of one page or one form, in any
// order). Stroked boxes count when at least two of them lie side by side or one above the other,
// touching or up to 4 pt apart; a lone box is a frame and stays as it is. Visibly shaded fills count
// when they form a grid of at least two rows and two columns whose sides line up, as table cells do
// and the bars of a chart do not. A grid line between two boxes a gap apart runs along the middle
// of the gap.
BoxRules rules_from_boxes(const std::vector<const Element*>& rects);

}  // namespace pdftools::layout
