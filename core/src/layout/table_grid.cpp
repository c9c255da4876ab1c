#include "layout/table_grid.h"

#include <algorithm>

#include "pdftools/error.h"

namespace pdftools::layout {

std::vector<double> calc_coordinates(const std::vector<Element*>& axes, const std::string& attr, bool reverse) {
  if (attr != "x0" && attr != "y0") throw Error("No such attr");
  std::vector<double> coor;
  coor.reserve(axes.size());
  for (const Element* e : axes) coor.push_back(attr == "x0" ? e->x0() : e->y0());
  std::sort(coor.begin(), coor.end());
  coor.erase(std::unique(coor.begin(), coor.end()), coor.end());
  if (reverse) std::reverse(coor.begin(), coor.end());
  return coor;
}

bool fill_vertical_range(double bottom, double top, const Element& obj) {
  return obj.y0() <= bottom + SEARCH_DISTANCE && top - SEARCH_DISTANCE <= obj.y1();
}

bool fill_horizontal_range(double left, double right, const Element& obj) {
  return obj.x0() <= left + SEARCH_DISTANCE && right - SEARCH_DISTANCE <= obj.x1();
}

bool line_exists(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double target,
                 double minimum, double maximum, const std::string& direction) {
  if (direction == "vertical") {
    for (const Element* r : verticals)
      if (r->x0() == target && fill_vertical_range(minimum, maximum, *r)) return true;
    return false;
  }
  if (direction == "horizontal") {
    for (const Element* r : horizontals)
      if (r->y0() == target && fill_horizontal_range(minimum, maximum, *r)) return true;
    return false;
  }
  throw Error("No such direction");
}

std::pair<double, int> find_exist_coor(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                       double minimum, double maximum, size_t start_idx,
                                       const std::vector<double>& line_coor, const std::string& direction) {
  int span = 1;
  while (start_idx + span < line_coor.size()) {
    double candidate = line_coor[start_idx + span];
    if (line_exists(verticals, horizontals, candidate, minimum, maximum, direction)) return {candidate, span};
    if (start_idx + span + 1 == line_coor.size()) return {candidate, span};  // the axis ends here
    ++span;
  }
  // Only reached for a start on the last coordinate, which no grid cell has.
  return {line_coor.empty() ? 0.0 : line_coor.back(), 1};
}

bool in_range(double left, double top, double right, double bottom, const Element& obj) {
  return left - SEARCH_DISTANCE <= obj.x0() && obj.x0() < obj.x1() && obj.x1() <= right + SEARCH_DISTANCE &&
         bottom - SEARCH_DISTANCE <= obj.y0() && obj.y0() < obj.y1() && obj.y1() <= top + SEARCH_DISTANCE;
}

std::vector<Element*> find_cell_texts(const std::vector<Element*>& texts, double left, double top, double right,
                                      double bottom) {
  std::vector<Element*> out;
  for (Element* t : texts)
    if (in_range(left, top, right, bottom, *t)) out.push_back(t);
  return out;
}

bool is_ignore_cell(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double left,
                    double top, double right, double bottom) {
  return !line_exists(verticals, horizontals, left, bottom, top, "vertical") ||
         !line_exists(verticals, horizontals, top, left, right, "horizontal");
}

TableGrid find_cells(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                     const std::vector<Element*>& texts) {
  auto cols = calc_coordinates(verticals, "x0", false);
  auto rows = calc_coordinates(horizontals, "y0", true);
  size_t n_rows = rows.size() < 2 ? 0 : rows.size() - 1;
  size_t n_cols = cols.size() < 2 ? 0 : cols.size() - 1;
  TableGrid grid(n_rows);
  for (size_t r = 0; r < n_rows; ++r) {
    for (size_t c = 0; c < n_cols; ++c) {
      double left = cols[c], right = cols[c + 1], top = rows[r], bottom = rows[r + 1];
      if (is_ignore_cell(verticals, horizontals, left, top, right, bottom)) continue;
      auto [new_right, colspan] = find_exist_coor(verticals, horizontals, bottom, top, c, cols, "vertical");
      auto [new_bottom, rowspan] = find_exist_coor(verticals, horizontals, left, new_right, r, rows, "horizontal");
      GridCell cell;
      cell.colspan = colspan;
      cell.rowspan = rowspan;
      cell.left = left;
      cell.top = top;
      cell.right = new_right;
      cell.bottom = new_bottom;
      cell.texts = find_cell_texts(texts, left, top, new_right, new_bottom);
      grid[r].push_back(std::move(cell));
    }
  }
  return grid;
}

}  // namespace pdftools::layout
