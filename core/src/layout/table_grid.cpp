#include "layout/table_grid.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "pdftools/error.h"

namespace pdftools::layout {

namespace {

// The stretches that the rules standing on one coordinate draw: pieces that overlap or abut
// (gaps up to SEARCH_DISTANCE) form one run. Word draws a table's borders cell by cell, so a side
// of a merged cell is often drawn by several pieces that only together cover it.
struct Runs {
  std::map<double, std::vector<std::pair<double, double>>> by_coord;

  // `dots`: the vertical rules, whose tiny squares (less than SEARCH_DISTANCE high) join the
  // horizontal runs of their height: office suites draw a border's corners as small squares,
  // which the intake counts as vertical rules (narrower than 1.0), leaving the horizontal border a
  // little short of the corner otherwise.
  Runs(const std::vector<Element*>& rules, bool vertical, const std::vector<Element*>* dots = nullptr) {
    for (const Element* r : rules) {
      if (vertical)
        by_coord[r->x0()].emplace_back(r->y0(), r->y1());
      else
        by_coord[r->y0()].emplace_back(r->x0(), r->x1());
    }
    if (dots && !by_coord.empty()) {
      for (const Element* d : *dots) {
        if (d->height() >= SEARCH_DISTANCE) continue;
        auto it = by_coord.lower_bound(d->y0() - SEARCH_DISTANCE);
        auto best = by_coord.end();
        for (; it != by_coord.end() && it->first <= d->y0() + SEARCH_DISTANCE; ++it)
          if (std::fabs(it->first - d->y0()) < SEARCH_DISTANCE &&
              (best == by_coord.end() || std::fabs(it->first - d->y0()) < std::fabs(best->first - d->y0())))
            best = it;
        if (best != by_coord.end()) best->second.emplace_back(d->x0(), d->x1());
      }
    }
    for (auto& [coord, pieces] : by_coord) {
      std::sort(pieces.begin(), pieces.end());
      std::vector<std::pair<double, double>> runs;
      for (const auto& p : pieces) {
        if (!runs.empty() && p.first <= runs.back().second + SEARCH_DISTANCE)
          runs.back().second = std::max(runs.back().second, p.second);
        else
          runs.push_back(p);
      }
      pieces = std::move(runs);
    }
  }

  // Whether a run at exactly `coord` reaches from `lo` to `hi` (each within SEARCH_DISTANCE).
  bool covers(double coord, double lo, double hi) const {
    auto it = by_coord.find(coord);
    if (it == by_coord.end()) return false;
    for (const auto& run : it->second)
      if (run.first <= lo + SEARCH_DISTANCE && hi - SEARCH_DISTANCE <= run.second) return true;
    return false;
  }
};

bool is_space_at(const std::string& s, size_t i, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    *len = 1;
    return true;
  }
  if (s.compare(i, 3, "\xE3\x80\x80") == 0 || s.compare(i, 3, "\xC2\xA0") == 0) {  // U+3000, U+00A0
    *len = s.compare(i, 3, "\xE3\x80\x80") == 0 ? 3 : 2;
    return true;
  }
  return false;
}

}  // namespace

static Direction direction_named(const std::string& direction) {
  if (direction == "vertical") return Direction::vertical;
  if (direction == "horizontal") return Direction::horizontal;
  throw Error(ErrorCode::Internal, "No such direction");
}

std::vector<double> calc_coordinates(const std::vector<Element*>& axes, const std::string& attr, bool reverse) {
  if (attr != "x0" && attr != "y0") throw Error(ErrorCode::Internal, "No such attr");
  return calc_coordinates(axes, attr == "x0" ? Axis::x0 : Axis::y0, reverse);
}

std::vector<double> calc_coordinates(const std::vector<Element*>& axes, Axis axis, bool reverse) {
  std::vector<double> coor;
  coor.reserve(axes.size());
  for (const Element* e : axes) coor.push_back(axis == Axis::x0 ? e->x0() : e->y0());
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
                 double minimum, double maximum, Direction direction) {
  if (direction == Direction::vertical) return Runs(verticals, true).covers(target, minimum, maximum);
  return Runs(horizontals, false, &verticals).covers(target, minimum, maximum);
}

bool line_exists(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals, double target,
                 double minimum, double maximum, const std::string& direction) {
  return line_exists(verticals, horizontals, target, minimum, maximum, direction_named(direction));
}

std::pair<double, int> find_exist_coor(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                       double minimum, double maximum, size_t start_idx,
                                       const std::vector<double>& line_coor, const std::string& direction) {
  return find_exist_coor(verticals, horizontals, minimum, maximum, start_idx, line_coor, direction_named(direction));
}

std::pair<double, int> find_exist_coor(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                       double minimum, double maximum, size_t start_idx,
                                       const std::vector<double>& line_coor, Direction direction) {
  if (start_idx + 1 >= line_coor.size()) return {line_coor.empty() ? 0.0 : line_coor.back(), 1};
  for (size_t i = start_idx + 1; i < line_coor.size(); ++i)
    if (line_exists(verticals, horizontals, line_coor[i], minimum, maximum, direction))
      return {line_coor[i], static_cast<int>(i - start_idx)};
  // No grid line further on is drawn across the band: nothing shows a merged cell, so it is one
  // grid cell (reaching to the axis' end would swallow every row or column after it).
  return {line_coor[start_idx + 1], 1};
}

bool in_range(double left, double top, double right, double bottom, const Element& obj) {
  return left - SEARCH_DISTANCE <= obj.x0() && obj.x0() < obj.x1() && obj.x1() <= right + SEARCH_DISTANCE &&
         bottom - SEARCH_DISTANCE <= obj.y0() && obj.y0() < obj.y1() && obj.y1() <= top + SEARCH_DISTANCE;
}

std::pair<double, double> ink_centre(const Element& line) {
  // Blanks at the ends of a line take room in its box but show nothing: a line whose trailing blank
  // pokes past a cell border still belongs to the cell its characters are in.
  const std::string& s = line.text;
  size_t n = 0, lead = 0, trail = 0;
  bool in_lead = true;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    bool space = is_space_at(s, i, &len);
    if (!space) {
      len = 1;
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
    }
    ++n;
    if (space) {
      if (in_lead) ++lead;
      ++trail;
    } else {
      in_lead = false;
      trail = 0;
    }
    i += len;
  }
  double x0 = line.x0(), x1 = line.x1();
  if (n > 0 && lead + trail < n) {
    double w = (x1 - x0) / static_cast<double>(n);
    x0 += w * static_cast<double>(lead);
    x1 -= w * static_cast<double>(trail);
  }
  return {(x0 + x1) / 2, (line.y0() + line.y1()) / 2};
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
  return !line_exists(verticals, horizontals, left, bottom, top, Direction::vertical) ||
         !line_exists(verticals, horizontals, top, left, right, Direction::horizontal);
}

std::vector<Box> implied_borders(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                                 const std::vector<Element*>& texts) {
  std::vector<Box> out;
  const auto cols = calc_coordinates(verticals, Axis::x0, false);
  const auto rows = calc_coordinates(horizontals, Axis::y0, false);
  // A table already: two columns and a row at least.
  if (cols.size() < 3 || rows.size() < 2) return out;
  constexpr double kReach = 5.0;  // a line of small text at least
  // The far ends of the outer verticals: the highest top (lowest bottom) of the rules on each side.
  auto ends = [&](double x, bool top) {
    double e = top ? -INFINITY : INFINITY;
    for (const Element* v : verticals)
      if (v->x0() == x) e = top ? std::max(e, v->y1()) : std::min(e, v->y0());
    return e;
  };
  // The rule next to the missing border runs from one outer vertical to the other: those are the
  // table's sides (rules between columns only have no sides to imply borders with).
  const Runs runs(horizontals, false, &verticals);
  auto spans_the_sides = [&](double y) {
    auto it = runs.by_coord.find(y);
    if (it == runs.by_coord.end()) return false;
    for (const auto& [from, to] : it->second)
      if (std::fabs(from - cols.front()) <= 2 * SEARCH_DISTANCE && std::fabs(to - cols.back()) <= 2 * SEARCH_DISTANCE)
        return true;
    return false;
  };
  for (bool top : {true, false}) {
    const double edge = top ? rows.back() : rows.front();
    if (!spans_the_sides(edge)) continue;
    const double a = ends(cols.front(), top), b = ends(cols.back(), top);
    if (std::fabs(a - b) > SEARCH_DISTANCE) continue;
    const double far = top ? std::min(a, b) : std::max(a, b);
    if ((top ? far - edge : edge - far) < kReach) continue;
    const double lo = std::min(edge, far), hi = std::max(edge, far);
    bool holds_text = false;
    for (const Element* t : texts)
      holds_text = holds_text || in_range(cols.front(), hi, cols.back(), lo, *t);
    if (holds_text) out.push_back(Box{cols.front(), far - 0.25, cols.back(), far + 0.25});
  }
  return out;
}

std::vector<Element*> cut_at_borders(const TableGrid& grid, const std::vector<Element*>& texts,
                                     std::vector<std::shared_ptr<Element>>& owner, std::vector<Element*>* origin) {
  std::vector<const GridCell*> cells;
  for (const auto& row : grid)
    for (const GridCell& cell : row) cells.push_back(&cell);
  auto cell_at = [&](double x, double y) -> const GridCell* {
    for (const GridCell* c : cells)
      if (c->left <= x && x <= c->right && c->bottom <= y && y <= c->top) return c;
    return nullptr;
  };
  std::vector<Element*> out;
  out.reserve(texts.size());
  auto keep = [&](Element* line, Element* from) {
    out.push_back(line);
    if (origin) origin->push_back(from);
  };
  for (Element* line : texts) {
    bool inside_one = false;
    for (const GridCell* c : cells)
      if (in_range(c->left, c->top, c->right, c->bottom, *line)) {
        inside_one = true;
        break;
      }
    // The cell of each word (characters parted by a word gap, as the analyser sees one: wider than
    // a tenth of the character), from the centre of its ink: a word is never cut, so text that
    // merely runs over a border stays whole, while the texts of two cells are parted at the gap
    // between them. Blanks go with the word before them.
    std::vector<Glyph> glyphs;
    if (!inside_one) glyphs = glyphs_of(*line);
    std::vector<const GridCell*> home(glyphs.size(), nullptr);
    size_t len = 0;
    auto blank = [&](const Glyph& g) {
      std::string_view t = g.str();
      return !t.empty() && is_space_at(std::string(t), 0, &len) && len == t.size();
    };
    auto word_gap = [](const Glyph& prev, const Glyph& g) {
      return g.box.x0 - prev.box.x1 > 0.1 * std::max(g.box.width(), g.box.height());
    };
    for (size_t a = 0; a < glyphs.size();) {
      size_t b = a + 1;
      Box ink = glyphs[a].box;
      bool inked = !blank(glyphs[a]);
      for (; b < glyphs.size() && !blank(glyphs[b]) && !word_gap(glyphs[b - 1], glyphs[b]); ++b) {
        ink.extend(glyphs[b].box, !inked);
        inked = true;
      }
      while (b < glyphs.size() && blank(glyphs[b])) ++b;  // the blanks after the word
      const GridCell* cell = inked ? cell_at((ink.x0 + ink.x1) / 2, (ink.y0 + ink.y1) / 2) : (a ? home[a - 1] : nullptr);
      for (size_t k = a; k < b; ++k) home[k] = cell;
      a = b;
    }
    // Cut only between cells: characters outside every cell (a line running past the grid) stay
    // with their neighbours, so a line that touches one cell only is kept whole.
    const GridCell* first = nullptr;
    bool several = false;
    for (const GridCell* c : home) {
      if (c && !first) first = c;
      several = several || (c && c != first);
    }
    if (!several) {
      keep(line, line);
      continue;
    }
    for (const GridCell*& c : home)
      if (!c) c = first;
      else first = c;
    // The pieces keep their characters the way the line does (children or one array).
    const bool as_children = line->glyphs.empty();
    Element* piece = nullptr;
    for (size_t k = 0; k < glyphs.size(); ++k) {
      const Glyph& g = glyphs[k];
      if (!piece || home[k] != home[k - 1]) {
        auto made = std::make_shared<Element>();
        owner.push_back(made);
        piece = made.get();
        piece->kind = Kind::text_line_h;
        piece->box = g.box;
        piece->bold = line->bold;
        piece->italic = line->italic;
        keep(piece, line);
      } else {
        if (word_gap(glyphs[k - 1], g)) piece->text += ' ';
        piece->box.extend(g.box, false);
      }
      piece->text += g.str();
      if (as_children) {
        auto copy = std::make_unique<Element>();
        copy->kind = Kind::character;
        copy->box = g.box;
        copy->text = g.str();
        piece->children.push_back(std::move(copy));
      } else {
        piece->glyphs.push_back(g);
      }
    }
  }
  return out;
}

TableGrid find_cells(const std::vector<Element*>& verticals, const std::vector<Element*>& horizontals,
                     const std::vector<Element*>& texts, std::vector<Element*>* unplaced) {
  const auto cols = calc_coordinates(verticals, Axis::x0, false);
  const auto rows = calc_coordinates(horizontals, Axis::y0, true);
  const size_t n_rows = rows.size() < 2 ? 0 : rows.size() - 1;
  const size_t n_cols = cols.size() < 2 ? 0 : cols.size() - 1;
  const Runs vruns(verticals, true), hruns(horizontals, false, &verticals);

  // A grid cell stands on its own when its left and top sides are drawn; the others are covered by
  // a merged cell to their left or above (or lie outside the table's drawn part).
  std::vector<std::vector<char>> own(n_rows, std::vector<char>(n_cols, 0));
  std::vector<std::vector<char>> taken(n_rows, std::vector<char>(n_cols, 0));
  for (size_t r = 0; r < n_rows; ++r)
    for (size_t c = 0; c < n_cols; ++c)
      own[r][c] = vruns.covers(cols[c], rows[r + 1], rows[r]) && hruns.covers(rows[r], cols[c], cols[c + 1]);

  TableGrid grid(n_rows);
  struct Placed {
    size_t row, index;
  };
  std::vector<Placed> order;
  for (size_t r = 0; r < n_rows; ++r) {
    for (size_t c = 0; c < n_cols; ++c) {
      if (!own[r][c] || taken[r][c]) continue;
      const double left = cols[c], top = rows[r], bottom = rows[r + 1];
      // Right: the first grid line drawn along this row's whole height; none drawn: one column.
      size_t colspan = 1;
      for (size_t k = c + 1; k <= n_cols; ++k)
        if (vruns.covers(cols[k], bottom, top)) {
          colspan = k - c;
          break;
        }
      for (size_t k = 1; k < colspan; ++k)
        if (taken[r][c + k]) {
          colspan = k;
          break;
        }
      const double right = cols[c + colspan];
      // Down: the first grid line drawn along the cell's whole width; none drawn: one row. A merged
      // cell never covers grid cells that stand on their own (their own rules show they are not
      // merged) or that another cell holds.
      size_t rowspan = 1;
      for (size_t k = r + 1; k <= n_rows; ++k)
        if (hruns.covers(rows[k], left, right)) {
          rowspan = k - r;
          break;
        }
      for (size_t k = 1; k < rowspan; ++k) {
        bool free = true;
        for (size_t j = c; j < c + colspan; ++j) free = free && !own[r + k][j] && !taken[r + k][j];
        if (!free) {
          rowspan = k;
          break;
        }
      }
      for (size_t i = r; i < r + rowspan; ++i)
        for (size_t j = c; j < c + colspan; ++j) taken[i][j] = 1;
      GridCell cell;
      cell.colspan = static_cast<int>(colspan);
      cell.rowspan = static_cast<int>(rowspan);
      cell.left = left;
      cell.top = top;
      cell.right = right;
      cell.bottom = rows[r + rowspan];
      order.push_back({r, grid[r].size()});
      grid[r].push_back(std::move(cell));
    }
  }

  // Each text line goes to one cell: the first that holds it whole, else the one that holds the
  // centre of its ink (a line crossing a border belongs where most of it is). Lines in no cell are
  // handed back so the caller can write them beside the table.
  for (Element* t : texts) {
    GridCell* home = nullptr;
    for (const Placed& p : order) {
      GridCell& cell = grid[p.row][p.index];
      if (in_range(cell.left, cell.top, cell.right, cell.bottom, *t)) {
        home = &cell;
        break;
      }
    }
    if (!home) {
      auto [cx, cy] = ink_centre(*t);
      for (const Placed& p : order) {
        GridCell& cell = grid[p.row][p.index];
        if (cell.left <= cx && cx <= cell.right && cell.bottom <= cy && cy <= cell.top) {
          home = &cell;
          break;
        }
      }
    }
    if (home)
      home->texts.push_back(t);
    else if (unplaced)
      unplaced->push_back(t);
  }
  return grid;
}

}  // namespace pdftools::layout
