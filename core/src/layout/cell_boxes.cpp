#include "layout/cell_boxes.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <tuple>

#include "common/union_find.h"

namespace pdftools::layout {
namespace {

// Neighbouring cell boxes lie up to this far apart (HTML's cell spacing, the white gaps of a shaded
// grid) or overlap by up to this much (a shared side stroked twice). Shaded cells are told apart
// only by a gap that shows: fills that touch or overlap are layers of one shading (office suites
// paint a cell's shading in several abutting pieces).
constexpr double kMaxGap = 4.0;
constexpr double kMaxOverlap = 1.5;
constexpr double kMinFillGap = 0.3;
constexpr size_t kMaxFills = 4000;
constexpr size_t kMaxBoxes = 20000;
// A cell holds a line of text: lower or narrower boxes are strips of shading or marks.
constexpr double kMinCell = 4.0;
// Sides this close are one line.
constexpr double kAlign = 1.0;
// A fill this light does not show on paper: no shaded cell.
constexpr double kVisibleFill = 0.95;
// Share of a shaded grid's box sides that must line up with another box's (or the grid's edge).
constexpr double kAlignedShare = 0.8;
constexpr double kHalfRule = 0.25;

double overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// One class of boxes (stroked, or filled) and their neighbours.
struct Grid {
  std::vector<Box> boxes;
  std::vector<size_t> source;  // index into the caller's list
  // For each box, its nearest neighbour on each side: left, right, below, above (or none).
  struct Sides {
    long left = -1, right = -1, below = -1, above = -1;
  };
  std::vector<Sides> sides;
  std::vector<std::pair<size_t, size_t>> h_pairs, v_pairs;  // (left, right), (below, above)

  double min_gap = -kMaxOverlap;

  // Drops boxes that lie inside another one (layers of one shading, a box drawn twice).
  void drop_nested() {
    std::vector<size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
    std::vector<char> nested(boxes.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
      const Box& A = boxes[order[k]];
      for (size_t j = k + 1; j < order.size() && boxes[order[j]].x0 <= A.x1; ++j) {
        const Box& B = boxes[order[j]];
        auto inside = [](const Box& in, const Box& out) {
          return in.x0 >= out.x0 - 0.01 && in.x1 <= out.x1 + 0.01 && in.y0 >= out.y0 - 0.01 && in.y1 <= out.y1 + 0.01;
        };
        if (inside(B, A)) nested[order[j]] = 1;
        else if (inside(A, B)) nested[order[k]] = 1;
      }
    }
    size_t w = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (!nested[i]) {
        boxes[w] = boxes[i];
        source[w++] = source[i];
      }
    boxes.resize(w);
    source.resize(w);
  }

  void find_neighbours() {
    const size_t n = boxes.size();
    sides.assign(n, {});
    // Right neighbours: boxes whose left side lies just past this one's right side.
    std::vector<size_t> by_x0(n), by_y0(n);
    std::iota(by_x0.begin(), by_x0.end(), 0);
    std::iota(by_y0.begin(), by_y0.end(), 0);
    std::sort(by_x0.begin(), by_x0.end(), [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
    std::sort(by_y0.begin(), by_y0.end(), [&](size_t a, size_t b) { return boxes[a].y0 < boxes[b].y0; });
    for (size_t a = 0; a < n; ++a) {
      const Box& A = boxes[a];
      auto from = std::lower_bound(by_x0.begin(), by_x0.end(), A.x1 + min_gap,
                                   [&](size_t i, double x) { return boxes[i].x0 < x; });
      for (auto it = from; it != by_x0.end() && boxes[*it].x0 <= A.x1 + kMaxGap; ++it) {
        const Box& B = boxes[*it];
        if (*it == a) continue;
        double shared = overlap(A.y0, A.y1, B.y0, B.y1);
        if (shared < 0.5 * std::min(A.height(), B.height())) continue;
        h_pairs.emplace_back(a, *it);
        if (sides[a].right < 0) sides[a].right = static_cast<long>(*it);
        if (sides[*it].left < 0) sides[*it].left = static_cast<long>(a);
      }
      from = std::lower_bound(by_y0.begin(), by_y0.end(), A.y1 + min_gap,
                              [&](size_t i, double y) { return boxes[i].y0 < y; });
      for (auto it = from; it != by_y0.end() && boxes[*it].y0 <= A.y1 + kMaxGap; ++it) {
        const Box& B = boxes[*it];
        if (*it == a) continue;
        double shared = overlap(A.x0, A.x1, B.x0, B.x1);
        if (shared < 0.5 * std::min(A.width(), B.width())) continue;
        v_pairs.emplace_back(a, *it);
        if (sides[a].above < 0) sides[a].above = static_cast<long>(*it);
        if (sides[*it].below < 0) sides[*it].below = static_cast<long>(a);
      }
    }
  }
};

// Whether the sides of a group's boxes line up as a table's cells do: each side on the line of
// another box's same side, or on the group's outer edge.
bool sides_line_up(const Grid& g, const std::vector<size_t>& members) {
  Box outer = g.boxes[members.front()];
  for (size_t m : members) outer.extend(g.boxes[m], false);
  size_t aligned = 0;
  auto near = [](double a, double b) { return std::fabs(a - b) <= kAlign; };
  for (size_t m : members) {
    const Box& A = g.boxes[m];
    bool l = near(A.x0, outer.x0), r = near(A.x1, outer.x1), b = near(A.y0, outer.y0), t = near(A.y1, outer.y1);
    for (size_t k : members) {
      if (k == m) continue;
      const Box& B = g.boxes[k];
      l = l || near(A.x0, B.x0);
      r = r || near(A.x1, B.x1);
      b = b || near(A.y0, B.y0);
      t = t || near(A.y1, B.y1);
      if (l && r && b && t) break;
    }
    aligned += l + r + b + t;
  }
  return static_cast<double>(aligned) >= kAlignedShare * 4.0 * static_cast<double>(members.size());
}

void add_rules(const Grid& g, const std::vector<size_t>& members, bool stroked, BoxRules& out,
               std::set<std::tuple<long, long, long, long>>& seen) {
  auto emit = [&](Box b) {
    auto key = std::make_tuple(std::lround(b.x0 * 100), std::lround(b.y0 * 100), std::lround(b.x1 * 100),
                               std::lround(b.y1 * 100));
    if (seen.insert(key).second) out.rules.push_back({b, stroked});
  };
  for (size_t m : members) {
    const Box& A = g.boxes[m];
    const Grid::Sides& s = g.sides[m];
    // The cell reaches to the middle of the gap to each neighbour.
    double l = s.left >= 0 ? (g.boxes[static_cast<size_t>(s.left)].x1 + A.x0) / 2 : A.x0;
    double r = s.right >= 0 ? (A.x1 + g.boxes[static_cast<size_t>(s.right)].x0) / 2 : A.x1;
    double b = s.below >= 0 ? (g.boxes[static_cast<size_t>(s.below)].y1 + A.y0) / 2 : A.y0;
    double t = s.above >= 0 ? (A.y1 + g.boxes[static_cast<size_t>(s.above)].y0) / 2 : A.y1;
    emit({l - kHalfRule, b, l + kHalfRule, t});
    emit({r - kHalfRule, b, r + kHalfRule, t});
    emit({l, b - kHalfRule, r, b + kHalfRule});
    emit({l, t - kHalfRule, r, t + kHalfRule});
  }
}

}  // namespace

bool invisible(const Element& rect) { return rect.filled && !rect.stroked && rect.fill_light >= kVisibleFill; }

BoxRules rules_from_boxes(const std::vector<const Element*>& rects) {
  BoxRules out;
  Grid grids[2];  // stroked boxes, shaded fills
  for (size_t i = 0; i < rects.size(); ++i) {
    const Element& e = *rects[i];
    if (e.kind != Kind::rect || std::min(e.width(), e.height()) < kMinCell) continue;
    Grid* g = e.stroked ? &grids[0] : (e.filled && e.fill_light < kVisibleFill ? &grids[1] : nullptr);
    if (!g) continue;
    g->boxes.push_back(e.box);
    g->source.push_back(i);
  }
  std::set<std::tuple<long, long, long, long>> seen;
  for (int k = 0; k < 2; ++k) {
    Grid& g = grids[k];
    const bool stroked = k == 0;
    if (g.boxes.size() > kMaxBoxes) continue;  // a drawing of boxes, not a table
    if (!stroked) {
      if (g.boxes.size() > kMaxFills) continue;  // a drawing, not a table; and nesting is quadratic
      g.min_gap = kMinFillGap;
      g.drop_nested();
    }
    if (g.boxes.size() < 2) continue;
    g.find_neighbours();
    UnionFind groups(g.boxes.size());
    std::vector<char> has_h(g.boxes.size(), 0), has_v(g.boxes.size(), 0);
    for (auto [a, b] : g.h_pairs) groups.unite(a, b);
    for (auto [a, b] : g.v_pairs) groups.unite(a, b);
    for (auto [a, b] : g.h_pairs) has_h[groups.find(a)] = 1;
    for (auto [a, b] : g.v_pairs) has_v[groups.find(a)] = 1;
    std::vector<std::vector<size_t>> members(g.boxes.size());
    for (size_t i = 0; i < g.boxes.size(); ++i) members[groups.find(i)].push_back(i);
    for (size_t root = 0; root < members.size(); ++root) {
      const auto& group = members[root];
      if (group.size() < 2) continue;
      // A shaded grid needs rows and columns whose sides line up; stroked boxes side by side or
      // stacked are cells already.
      if (!stroked && !(has_h[root] && has_v[root] && sides_line_up(g, group))) continue;
      add_rules(g, group, stroked, out, seen);
      if (stroked)
        for (size_t m : group) out.replaced.push_back(g.source[m]);
    }
  }
  std::sort(out.replaced.begin(), out.replaced.end());
  return out;
}

}  // namespace pdftools::layout
