// Intake: a page layout's elements sorted into text lines, rules and images; nearly aligned rules
// snapped onto one coordinate within their rule group.
#include <algorithm>
#include <cmath>
#include <map>

#include "layout/cell_boxes.h"
#include "markdown/pile.h"
#include "pdftools/error.h"

namespace pdftools::markdown {

using layout::Kind;

namespace {

// Gives `obj` the close rule's coordinates on the rule's own axis, keeping its extent along it.
void snap_onto(Element* obj, const Element* close, bool vertical) {
  if (vertical) {
    obj->box.x0 = close->x0();
    obj->box.x1 = close->x1();
  } else {
    obj->box.y0 = close->y0();
    obj->box.y1 = close->y1();
  }
}

// Snapping in logarithmic time: kept coordinates with the list indices that hold each; the first
// close rule in list order is the one with the smallest index among the close coordinates.
class SnapIndex {
 public:
  explicit SnapIndex(bool vertical) : vertical_(vertical) {}
  void add(Element* obj, size_t index) {
    double c = coord(obj);
    const Element* best = nullptr;
    size_t best_index = 0;
    for (auto it = at_.lower_bound(c - Pile::SEARCH_DISTANCE - 1e-9);
         it != at_.end() && it->first <= c + Pile::SEARCH_DISTANCE + 1e-9; ++it)
      if (std::fabs(it->first - c) < Pile::SEARCH_DISTANCE && (!best || it->second.first < best_index)) {
        best_index = it->second.first;
        best = it->second.second;
      }
    if (best) snap_onto(obj, best, vertical_);
    at_.emplace(coord(obj), std::make_pair(index, obj));  // keeps the first index of a coordinate
  }

 private:
  double coord(const Element* e) const { return vertical_ ? e->x0() : e->y0(); }
  bool vertical_;
  std::map<double, std::pair<size_t, const Element*>> at_;
};

// Snaps the rules of one class in list order, each only onto rules of its own group: rules whose
// extents along the rule overlap or touch (within the search distance), directly or through other
// rules. Rules of two tables a little apart on the page never snap onto each other: a rule pulled
// onto another table's coordinate would leave its own table's grid line in two places.
void snap_rules(const std::vector<Element*>& rules, bool vertical) {
  auto lo = [&](const Element* e) { return vertical ? e->y0() : e->x0(); };
  auto hi = [&](const Element* e) { return vertical ? e->y1() : e->x1(); };
  std::vector<size_t> by_start(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) by_start[i] = i;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](size_t a, size_t b) { return lo(rules[a]) < lo(rules[b]); });
  std::vector<size_t> group(rules.size(), 0);
  size_t groups = 0;
  double reach = 0;
  for (size_t k = 0; k < by_start.size(); ++k) {
    const Element* r = rules[by_start[k]];
    if (k == 0 || lo(r) > reach + Pile::SEARCH_DISTANCE) {
      ++groups;
      reach = hi(r);
    } else {
      reach = std::max(reach, hi(r));
    }
    group[by_start[k]] = groups - 1;
  }
  std::vector<SnapIndex> index(groups, SnapIndex(vertical));
  for (size_t i = 0; i < rules.size(); ++i) index[group[i]].add(rules[i], i);
}


// A border stroked 1 to 2.5 pt wide (PDF's default line width is 1 pt): a rule like the thin ones.
bool is_stroked_rule(const Element& e) {
  const double thin = std::min(e.width(), e.height()), length = std::max(e.width(), e.height());
  return e.stroked && thin <= layout::MAX_RULE_WIDTH && length > 2 * thin;
}

// Narrows a stroked rule to a thin one on its centre line, so that its edge is where the line is
// drawn; true when it is vertical.
bool narrow_to_centre(Element* e) {
  const double half = Pile::SEARCH_DISTANCE / 4;
  if (e->height() > e->width()) {
    const double x = (e->x0() + e->x1()) / 2;
    e->box.x0 = x - half;
    e->box.x1 = x + half;
    return true;
  }
  const double y = (e->y0() + e->y1()) / 2;
  e->box.y0 = y - half;
  e->box.y1 = y + half;
  return false;
}

}  // namespace

PileKind Pile::kind() const {
  if (!verticals.empty()) return PileKind::table;
  if (!images.empty()) return PileKind::image;
  return PileKind::paragraph;
}

std::string Pile::get_type() const {
  switch (kind()) {
    case PileKind::table:
      return "table";
    case PileKind::image:
      return "image";
    case PileKind::paragraph:
      break;
  }
  return "paragraph";
}

// ---- intake ----

void Pile::parse_layout(PageLayout& layout) {
  std::vector<Element*> stack;
  for (auto it = layout.children.rbegin(); it != layout.children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    switch (e->kind) {
      case Kind::figure:
      case Kind::text_box:
      case Kind::text_box_h:
      case Kind::text_line:
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(it->get());
        break;
      case Kind::text_line_h:
        texts.push_back(e);
        break;
      case Kind::rect:
        if (e->width() < SEARCH_DISTANCE)
          verticals.push_back(e);
        else if (e->height() < SEARCH_DISTANCE)
          horizontals.push_back(e);
        else if (is_stroked_rule(*e))
          (narrow_to_centre(e) ? verticals : horizontals).push_back(e);
        break;
      case Kind::image:
        images.push_back(e);
        break;
      case Kind::curve:
      case Kind::character:
      case Kind::line:
        break;
      default:
        throw Error(ErrorCode::Internal, std::string("Unrecognized type: ") + layout::kind_name(e->kind));
    }
  }
  snap_rules(verticals, true);
  snap_rules(horizontals, false);
}

void Pile::_adjust_to_close(Element* obj, const std::vector<Element*>& lines, const std::string& attr) const {
  if (attr != "x0" && attr != "y0") throw Error(ErrorCode::Internal, "No such attr");
  bool vertical = attr == "x0";
  double c = vertical ? obj->x0() : obj->y0();
  for (const Element* line : lines) {
    double k = vertical ? line->x0() : line->y0();
    if (std::fabs(k - c) < SEARCH_DISTANCE) {
      snap_onto(obj, line, vertical);
      return;
    }
  }
}

}  // namespace pdftools::markdown
