// Segmentation: a page pile cut into table, paragraph and image piles in reading order, and every
// line of a table's band given a place (a cell, or a paragraph beside the table).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "markdown/pile.h"
#include "pdftools/error.h"

namespace pdftools::markdown {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// ---- segmentation ----

bool Pile::_is_overlap(double top, double bottom, const Element* obj) {
  // Closed intervals throughout, so a band whose top equals its bottom (a zero-height rule) works.
  auto in = [&](double y) { return bottom - SEARCH_DISTANCE <= y && y <= top + SEARCH_DISTANCE; };
  return in(obj->y0()) || in(obj->y1());
}

std::pair<double, double> Pile::_calc_top_bottom(const std::vector<Element*>& objects) {
  double top = -kInf, bottom = kInf;
  for (const Element* o : objects) {
    top = std::max(top, o->y1());
    bottom = std::min(bottom, o->y0());
  }
  return {top, bottom};
}

std::vector<Element*> Pile::_find_near_verticals(Element* start, const std::vector<Element*>& verticals) {
  std::vector<Element*> group{start};
  double top = start->y1(), bottom = start->y0();
  for (Element* r : verticals) {
    if (r == start) continue;
    if (_is_overlap(top, bottom, r)) {
      group.push_back(r);
      top = std::max(top, r->y1());
      bottom = std::min(bottom, r->y0());
    }
  }
  return group;
}

std::vector<Element*> Pile::_find_included(double top, double bottom, const std::vector<Element*>& objects) {
  std::vector<Element*> out;
  for (Element* o : objects)
    if (_is_overlap(top, bottom, o)) out.push_back(o);
  return out;
}

std::vector<Pile> Pile::_find_tables() const {
  std::vector<Pile> tables;
  std::unordered_set<const Element*> visited;
  for (Element* r : verticals) {
    if (visited.count(r)) continue;
    Pile table;
    table.verticals = _find_near_verticals(r, verticals);
    auto [top, bottom] = _calc_top_bottom(table.verticals);
    table.horizontals = _find_included(top, bottom, horizontals);
    table.texts = _find_included(top, bottom, texts);
    visited.insert(table.verticals.begin(), table.verticals.end());
    tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<Pile> Pile::_find_paragraphs(const std::vector<Pile>& tables) const {
  std::vector<double> tops;
  std::unordered_set<const Element*> table_texts;
  for (const Pile& t : tables) {
    tops.push_back(_calc_top_bottom(t.verticals).first);
    table_texts.insert(t.texts.begin(), t.texts.end());
  }
  tops.push_back(-kInf);
  std::vector<Pile> slots(tops.size());
  for (Element* line : texts) {
    if (table_texts.count(line)) continue;
    for (size_t i = 0; i < tops.size(); ++i) {
      if (line->y0() > tops[i]) {
        slots[i].texts.push_back(line);
        break;
      }
    }
  }
  std::vector<Pile> out;
  for (Pile& s : slots)
    if (s) out.push_back(std::move(s));
  return out;
}

std::vector<Pile> Pile::_find_images() const {
  std::vector<Pile> out;
  for (Element* image : images) {
    Pile p;
    p.images.push_back(image);
    out.push_back(std::move(p));
  }
  return out;
}

void clean_list(std::vector<Pile>& sp_arr) {
  for (size_t i = sp_arr.size(); i-- > 0;)
    if (sp_arr[i].texts.empty() && sp_arr[i].images.empty()) sp_arr.erase(sp_arr.begin() + static_cast<long>(i));
}

double Pile::_get_anything() const {
  if (!texts.empty()) return texts.front()->y0();
  if (!images.empty()) return images.front()->y0();
  throw Error(ErrorCode::Internal, "The pile contains nothing: <Pile verticals=" + std::to_string(verticals.size()) +
                                       " horizontals=" + std::to_string(horizontals.size()) + " texts=0 images=0>");
}

std::vector<Pile> Pile::split_piles() const {
  std::vector<Pile> piles = _find_tables();
  for (Pile& p : _find_paragraphs(piles)) piles.push_back(std::move(p));
  for (Pile& p : _find_images()) piles.push_back(std::move(p));
  clean_list(piles);
  for (Pile& p : piles) p.set_i_path(i_path);
  std::vector<std::pair<double, size_t>> keys;
  keys.reserve(piles.size());
  for (size_t i = 0; i < piles.size(); ++i) keys.emplace_back(piles[i]._get_anything(), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Pile> sorted;
  sorted.reserve(piles.size());
  for (const auto& k : keys) sorted.push_back(std::move(piles[k.second]));
  return sorted;
}

std::vector<Pile> place_loose_lines(std::vector<Pile> piles) {
  // First where every table puts its lines (a line two table piles share goes to the first that
  // places it in a cell), then the piles with each table's loose lines around it.
  std::unordered_map<const Element*, size_t> placed_in;
  std::vector<size_t> cells(piles.size(), 0);
  std::vector<double> grid_top(piles.size(), -kInf);
  for (size_t i = 0; i < piles.size(); ++i) {
    const Pile& p = piles[i];
    if (p.kind() != PileKind::table) continue;
    std::vector<Element*> candidates;
    for (Element* t : p.texts)
      if (!placed_in.count(t)) candidates.push_back(t);
    for (const auto& row : find_cells(p.verticals, p.horizontals, candidates)) {
      cells[i] += row.size();
      for (const GridCell& cell : row)
        for (const Element* t : cell.texts) placed_in.emplace(t, i);
    }
    for (const Element* h : p.horizontals) grid_top[i] = std::max(grid_top[i], h->y0());
  }
  std::unordered_set<const Element*> loose_written;
  std::vector<Pile> out;
  out.reserve(piles.size());
  for (size_t i = 0; i < piles.size(); ++i) {
    Pile& p = piles[i];
    if (p.kind() != PileKind::table) {
      out.push_back(std::move(p));
      continue;
    }
    Pile above, below, table = p;
    above.set_i_path(p.i_path);
    below.set_i_path(p.i_path);
    table.texts.clear();
    for (Element* t : p.texts) {
      auto at = placed_in.find(t);
      if (at != placed_in.end()) {
        if (at->second == i) table.texts.push_back(t);
        continue;
      }
      if (!loose_written.insert(t).second) continue;
      // A table without cells is written as text; otherwise lines above its grid go before it.
      if (cells[i] == 0 || ink_centre(*t).second > grid_top[i])
        above.texts.push_back(t);
      else
        below.texts.push_back(t);
    }
    if (above) out.push_back(std::move(above));
    if (table) out.push_back(std::move(table));
    if (below) out.push_back(std::move(below));
  }
  return out;
}

}  // namespace pdftools::markdown
