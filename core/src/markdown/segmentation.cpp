// Segmentation: a page pile cut into table, paragraph and image piles in reading order, and every
// line of a table's band given a place (a cell, or a paragraph beside the table).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "layout/text_columns.h"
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
  // places some of it in a cell), then the piles with each table's loose lines around it.
  struct TableLines {
    std::vector<Element*> lines, origin;  // the pile's lines after cutting, and where each comes from
    std::vector<char> in_cell;
    size_t cells = 0;
    double grid_top = -kInf;
    std::vector<std::shared_ptr<Element>> owned;
  };
  std::unordered_map<const Element*, size_t> placed_in;
  std::vector<TableLines> tables(piles.size());
  for (size_t i = 0; i < piles.size(); ++i) {
    Pile& p = piles[i];
    if (p.kind() != PileKind::table) continue;
    for (const layout::Box& b : layout::implied_borders(p.verticals, p.horizontals, p.texts)) {
      auto rule = std::make_shared<Element>();
      rule->kind = layout::Kind::rect;
      rule->box = b;
      p.owned.push_back(rule);
      p.horizontals.push_back(rule.get());
    }
    TableLines& t = tables[i];
    std::vector<Element*> candidates;
    for (Element* line : p.texts)
      if (!placed_in.count(line)) candidates.push_back(line);
    const TableGrid empty = find_cells(p.verticals, p.horizontals, {});
    for (const auto& row : empty) t.cells += row.size();
    t.lines = layout::cut_at_borders(empty, candidates, t.owned, &t.origin);
    std::unordered_set<const Element*> in_cell;
    for (const auto& row : find_cells(p.verticals, p.horizontals, t.lines))
      for (const GridCell& cell : row) in_cell.insert(cell.texts.begin(), cell.texts.end());
    t.in_cell.resize(t.lines.size());
    for (size_t k = 0; k < t.lines.size(); ++k) {
      t.in_cell[k] = in_cell.count(t.lines[k]) > 0;
      if (t.in_cell[k]) placed_in.emplace(t.origin[k], i);
    }
    for (const Element* h : p.horizontals) t.grid_top = std::max(t.grid_top, h->y0());
  }
  std::unordered_map<const Element*, size_t> loose_owner;
  std::vector<Pile> out;
  out.reserve(piles.size());
  for (size_t i = 0; i < piles.size(); ++i) {
    Pile& p = piles[i];
    if (p.kind() != PileKind::table) {
      out.push_back(std::move(p));
      continue;
    }
    TableLines& t = tables[i];
    Pile above, below, table = p;
    above.set_i_path(p.i_path);
    below.set_i_path(p.i_path);
    table.texts.clear();
    for (Pile* q : {&above, &below, &table}) {
      q->owned = p.owned;  // the implied borders
      q->owned.insert(q->owned.end(), t.owned.begin(), t.owned.end());
    }
    for (size_t k = 0; k < t.lines.size(); ++k) {
      Element* line = t.lines[k];
      auto at = placed_in.find(t.origin[k]);
      if (t.in_cell[k] && at != placed_in.end() && at->second == i) {
        table.texts.push_back(line);
        continue;
      }
      // Some of the line is in another table's cells: that table writes it.
      if (at != placed_in.end() && at->second != i) continue;
      // A line in no cell of any table is written once, beside the first table that holds it.
      if (at == placed_in.end() && loose_owner.emplace(t.origin[k], i).first->second != i) continue;
      // A table without cells is written as text; otherwise lines above its grid go before it.
      if (t.cells == 0 || ink_centre(*line).second > t.grid_top)
        above.texts.push_back(line);
      else
        below.texts.push_back(line);
    }
    if (above) out.push_back(std::move(above));
    if (table) out.push_back(std::move(table));
    if (below) out.push_back(std::move(below));
  }
  return out;
}

std::vector<Pile> with_text_tables(const PageLayout& page, const Pile& page_pile, std::vector<Pile> piles) {
  std::vector<layout::Box> hs, vs;
  layout::page_rules(page, hs, vs);
  const std::vector<layout::TextTable> tables =
      layout::find_text_tables(hs, vs, {page_pile.texts.begin(), page_pile.texts.end()});
  if (tables.empty()) return piles;
  std::map<const Element*, size_t> table_of;
  for (size_t t = 0; t < tables.size(); ++t)
    for (size_t k : tables[t].lines) table_of[page_pile.texts[k]] = t;
  // A ruled table that has cells keeps the lines in them; rules that make no cell (corner dots,
  // a lone bar) make no table, and their pile's lines are text like any other. Where a ruled grid
  // and a text table overlap, one of them is the table (see grid_is_the_table).
  std::vector<char> ruled(piles.size(), 0);
  std::vector<size_t> grid_pile;
  std::vector<layout::RuledGrid> grids;
  for (size_t i = 0; i < piles.size(); ++i) {
    const Pile& p = piles[i];
    if (p.kind() != PileKind::table) continue;
    size_t text_rows = 0;
    for (const auto& row : layout::find_cells(p.verticals, p.horizontals, p.texts)) {
      ruled[i] |= !row.empty();
      text_rows += std::any_of(row.begin(), row.end(), [](const layout::GridCell& c) { return !c.texts.empty(); });
    }
    if (!ruled[i]) continue;
    auto cols = layout::calc_coordinates(p.verticals, layout::Axis::x0, false);
    auto rows = layout::calc_coordinates(p.horizontals, layout::Axis::y0, false);
    grids.push_back({layout::Box{cols.front(), rows.front(), cols.back(), rows.back()}, text_rows});
    grid_pile.push_back(i);
  }
  std::vector<char> grid_kept, usable;
  layout::settle_overlaps(grids, tables, grid_kept, usable);
  for (size_t k = 0; k < grids.size(); ++k)
    if (!grid_kept[k]) ruled[grid_pile[k]] = 0;
  std::vector<Pile> out;
  std::vector<char> emitted(tables.size(), 0);
  for (size_t i = 0; i < piles.size(); ++i) {
    Pile& p = piles[i];
    if (p.kind() == PileKind::image) {
      out.push_back(std::move(p));
      continue;
    }
    if (ruled[i]) {
      // Its lines beside the grid that a text table holds are written by that table.
      std::erase_if(p.texts, [&](const Element* line) {
        auto it = table_of.find(line);
        return it != table_of.end() && usable[it->second];
      });
      out.push_back(std::move(p));
      continue;
    }
    Pile part;
    part.set_i_path(p.i_path);
    for (Element* line : p.texts) {
      auto it = table_of.find(line);
      if (it == table_of.end() || !usable[it->second]) {
        part.texts.push_back(line);
        continue;
      }
      const size_t t = it->second;
      if (emitted[t]) continue;
      emitted[t] = 1;
      if (part) out.push_back(std::move(part));
      part = Pile();
      part.set_i_path(p.i_path);
      Pile table;
      table.set_i_path(p.i_path);
      layout::grid_rules(tables[t], table.owned, table.verticals, table.horizontals);
      for (size_t k : tables[t].lines) table.texts.push_back(page_pile.texts[k]);
      table.text_table = std::make_shared<const layout::TextTable>(tables[t]);
      out.push_back(std::move(table));
    }
    if (part) out.push_back(std::move(part));
  }
  return out;
}

}  // namespace pdftools::markdown
