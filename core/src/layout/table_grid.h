#pragma once
// Grid reconstruction of a ruled table: from vertical rules, horizontal rules and text lines to
// rows of cells with column and row spans. Independent of Markdown, so the spreadsheet and Word
// exporters can share it.
//
// Contract: rules are thin rectangles (vertical: narrower than 1.0, horizontal: lower than 1.0)
// whose nearly aligned members were snapped onto one coordinate (see Pile::parse_layout), so
// coordinates compare exactly. Grid lines come from the `x0` of vertical rules and the `y0` of
// horizontal rules. A grid cell is skipped when its left or top side is not drawn by one rule
// (a merged cell to its left or above covers it); otherwise it reaches right to the first grid line
// drawn along its first row's whole height and down to the first grid line drawn along its whole
// width. Pieces of rule on one coordinate that overlap or abut count as one rule. When no grid line
// further on is drawn, the cell spans one grid step; a merged cell never covers grid cells that
// have their own left and top sides. Every tolerance is SEARCH_DISTANCE.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"

namespace pdftools::layout {


constexpr double SEARCH_DISTANCE = 1.0;

// Which rules a test looks at: vertical rules (compared by x0, covering a band of y) or horizontal
// rules (compared by y0, covering a span of x).
enum class Direction { vertical, horizontal };
// The coordinate a rule stands on: x0 for vertical rules, y0 for horizontal ones.
enum class Axis { x0, y0 };

struct GridCell {
  std::vector<Element*> texts;  // text lines inside the cell, in input order
  int colspan = 1;
  int rowspan = 1;
  double left = 0, top = 0, right = 0, bottom = 0;  // the merged cell's box
};

// One list per grid row, top to bottom; each holds the row's emitted cells from left to right.
using TableGrid = std::vector<std::vector<GridCell>>;

// Each text line lands in at most one cell: the first that holds it whole, else the one holding
// the centre of its ink (see ink_centre). Lines in no cell go to `unplaced` when it is given.
TableGrid find_cells(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                     const std::vector<Element*>& texts, std::vector<Element*>* unplaced = nullptr);

// The borders a table shows without drawing them: where its two outer vertical rules (of three
// columns' rules or more) both run on past the highest (lowest) horizontal rule, which runs from
// one of them to the other, to one height, by 5 pt or more, around text lines that lie wholly there
// (a table continued from the page before, whose first row Word leaves without a top border), a
// rule across the table at that height (0.5 thick). At most one at the top and one at the bottom.
std::vector<Box> implied_borders(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                 const std::vector<Element*>& texts);

// Text lines cut at the cell borders they cross, by their characters (see AnalyseOptions::
// keep_glyphs and keep_characters): a line whose words (characters parted by word gaps) fall into
// several cells of `grid`, each by the centre of its ink, becomes one piece per cell, left to right
// (words in no cell go with those before them), each a text line of its own with its characters
// (kept as the line keeps them), a blank where the gap between two characters is a word gap. A
// word is never cut: text that runs over a border without a gap stays in one piece. Other lines
// (inside one cell, touching one cell only, or without characters) stay as they are. Returns the
// lines with the pieces in the place of the line they come from; the pieces are owned by `owner`.
// `origin`, when given, receives for each returned line the line it comes from (itself for a line
// kept whole).
std::vector<Element*> cut_at_borders(const TableGrid& grid, const std::vector<Element*>& texts,
                                     std::vector<std::shared_ptr<Element>>& owner,
                                     std::vector<Element*>* origin = nullptr);

// The steps, exposed for tests and finer-grained callers.
// Distinct values of `x0` ("x0") or `y0` ("y0") of the rules, ascending or, with `reverse`, descending.
std::vector<double> calc_coordinates(const std::vector<Element*>& axes, Axis axis, bool reverse);
// The same with the axis named "x0" or "y0" (any other fails with "No such attr").
std::vector<double> calc_coordinates(const std::vector<Element*>& axes, const std::string& attr, bool reverse);
// A vertical rule covers the band when y0 ≤ bottom + 1 and top − 1 ≤ y1.
bool fill_vertical_range(double bottom, double top, const Element& obj);
// A horizontal rule covers the span when x0 ≤ left + 1 and right − 1 ≤ x1.
bool fill_horizontal_range(double left, double right, const Element& obj);
// Whether the rules at exactly `target` (pieces that overlap or abut joined) cover minimum..maximum; direction "vertical" or "horizontal"
// (any other fails with "No such direction").
bool line_exists(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double target,
                 double minimum, double maximum, Direction direction);
bool line_exists(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double target,
                 double minimum, double maximum, const std::string& direction);
// From grid index `start_idx`, the first coordinate further on whose grid line is drawn across
// minimum..maximum, with the number of grid steps to it; the next coordinate (one step) when none is.
std::pair<double, int> find_exist_coor(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                       double minimum, double maximum, size_t start_idx,
                                       const std::vector<double>& line_coor, Direction direction);
std::pair<double, int> find_exist_coor(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                       double minimum, double maximum, size_t start_idx,
                                       const std::vector<double>& line_coor, const std::string& direction);
// The whole line inside the cell, within 1.0, and of positive width and height.
bool in_range(double left, double top, double right, double bottom, const Element& obj);
// The centre of a text line's box without the blanks at its ends (their share of the width).
std::pair<double, double> ink_centre(const Element& line);
// The text lines inside the cell, in their order.
std::vector<Element*> find_cell_texts(const std::vector<Element*>& texts, double left, double top, double right,
                                      double bottom);
// True when no one rule draws the grid cell's left side or its top side (a merged cell covers it).
bool is_ignore_cell(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double left,
                    double top, double right, double bottom);

}  // namespace pdftools::layout
