#include "convert/table_extractor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/union_find.h"
#include "layout/cell_boxes.h"
#include "layout/layout.h"
#include "layout/table_grid.h"
#include "layout/text_columns.h"
#include "pdftools/error.h"

namespace pdftools {
namespace tables {
namespace {

// Borders up to this wide count as rules: office suites draw 0.25–2.25 pt borders, and PDF's default
// line width is 1 pt. Wider rectangles are shading or bars, not borders.
constexpr double kMaxRuleWidth = layout::MAX_RULE_WIDTH;
// Centre lines this close are one grid line (a border drawn in pieces of slightly different width).
constexpr double kSnap = 1.5;
// A rule reaching this close to a crossing rule touches it; collinear pieces this far apart abut.
constexpr double kTouch = 3.0;

bool touches(const Rule& v, const Rule& h) {
  return v.pos >= h.from - kTouch && v.pos <= h.to + kTouch && h.pos >= v.from - kTouch && h.pos <= v.to + kTouch;
}

// Snaps the positions of `rules` onto shared coordinates: a chain of positions with gaps up to kSnap
// becomes their length-weighted mean.
void snap_positions(std::vector<Rule>& rules) {
  std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.pos < b.pos; });
  for (size_t start = 0; start < rules.size();) {
    size_t end = start + 1;
    while (end < rules.size() && rules[end].pos - rules[end - 1].pos <= kSnap) ++end;
    double sum = 0, weight = 0;
    for (size_t i = start; i < end; ++i) {
      double w = std::max(rules[i].to - rules[i].from, 0.01);
      sum += rules[i].pos * w;
      weight += w;
    }
    for (size_t i = start; i < end; ++i) rules[i].pos = sum / weight;
    start = end;
  }
}

// Collinear pieces on one coordinate that overlap or abut become one rule.
std::vector<Rule> join_pieces(std::vector<Rule> rules) {
  std::sort(rules.begin(), rules.end(),
            [](const Rule& a, const Rule& b) { return a.pos != b.pos ? a.pos < b.pos : a.from < b.from; });
  std::vector<Rule> out;
  for (const Rule& r : rules) {
    if (!out.empty() && out.back().pos == r.pos && r.from <= out.back().to + kTouch) {
      out.back().to = std::max(out.back().to, r.to);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<double> positions(const std::vector<Rule>& rules) {
  std::vector<double> p;
  for (const Rule& r : rules) p.push_back(r.pos);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

// A rule that ends short of (or a little past) a crossing grid line ends on it: borders stop at the
// edge of a thick crossing border, or run past it by half its width.
void reach_grid(std::vector<Rule>& rules, const std::vector<double>& crossing) {
  for (Rule& r : rules) {
    for (double c : crossing) {
      if (std::fabs(r.from - c) <= kTouch) {
        r.from = c;
        break;
      }
    }
    for (auto it = crossing.rbegin(); it != crossing.rend(); ++it) {
      if (std::fabs(r.to - *it) <= kTouch) {
        r.to = *it;
        break;
      }
    }
  }
}

}  // namespace

double RuledTable::area() const {
  if (verticals.empty() || horizontals.empty()) return 0;
  double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
  for (const Rule& v : verticals) {
    left = std::min(left, v.pos);
    right = std::max(right, v.pos);
  }
  for (const Rule& h : horizontals) {
    bottom = std::min(bottom, h.pos);
    top = std::max(top, h.pos);
  }
  return (right - left) * (top - bottom);
}

std::vector<RuledTable> find_ruled_tables(const std::vector<Rule>& rules) {
  UnionFind groups(rules.size());
  std::vector<size_t> vs, hs;
  for (size_t i = 0; i < rules.size(); ++i) (rules[i].vertical ? vs : hs).push_back(i);
  for (size_t v : vs)
    for (size_t h : hs)
      if (touches(rules[v], rules[h])) groups.unite(v, h);
  std::vector<std::vector<size_t>> members(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) members[groups.find(i)].push_back(i);
  std::vector<RuledTable> out;
  for (const auto& group : members) {
    RuledTable t;
    for (size_t i : group) (rules[i].vertical ? t.verticals : t.horizontals).push_back(rules[i]);
    if (t.verticals.empty() || t.horizontals.empty()) continue;
    snap_positions(t.verticals);
    snap_positions(t.horizontals);
    t.verticals = join_pieces(std::move(t.verticals));
    t.horizontals = join_pieces(std::move(t.horizontals));
    const std::vector<double> xs = positions(t.verticals), ys = positions(t.horizontals);
    if (xs.size() < 2 || ys.size() < 2 || (xs.size() - 1) * (ys.size() - 1) < 2) continue;
    reach_grid(t.verticals, ys);
    reach_grid(t.horizontals, xs);
    t.verticals = join_pieces(std::move(t.verticals));
    t.horizontals = join_pieces(std::move(t.horizontals));
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const RuledTable& a, const RuledTable& b) { return a.area() > b.area(); });
  return out;
}

void split_by_text_columns(RuledTable& t, const std::vector<const layout::Element*>& lines) {
  const std::vector<double> xs = positions(t.verticals);
  std::vector<double> ys = positions(t.horizontals);
  if (xs.size() < 2 || ys.size() < 2) return;
  std::reverse(ys.begin(), ys.end());
  auto ruled = [&](double x, double bottom, double top) {
    for (const Rule& v : t.verticals)
      if (v.pos == x && v.from <= bottom + layout::SEARCH_DISTANCE && v.to >= top - layout::SEARCH_DISTANCE) return true;
    return false;
  };
  // Grid rows with the same column rules form one band.
  std::vector<std::vector<char>> masks;
  for (size_t r = 0; r + 1 < ys.size(); ++r) {
    std::vector<char> mask(xs.size());
    for (size_t c = 0; c < xs.size(); ++c) mask[c] = ruled(xs[c], ys[r + 1], ys[r]);
    mask.front() = mask.back() = 1;  // the grid's sides bound every band
    masks.push_back(std::move(mask));
  }
  std::vector<Rule> added, added_rows;
  for (size_t r0 = 0; r0 < masks.size();) {
    size_t r1 = r0 + 1;
    while (r1 < masks.size() && masks[r1] == masks[r0]) ++r1;
    const double top = ys[r0], bottom = ys[r1];
    std::vector<const layout::Element*> in_band;
    for (const layout::Element* l : lines) {
      double cy = (l->y0() + l->y1()) / 2;
      if (cy > bottom && cy < top) in_band.push_back(l);
    }
    for (size_t a = 0; a + 1 < xs.size();) {
      size_t b = a + 1;
      while (!masks[r0][b]) ++b;
      // A cell that spans no column ruled elsewhere is one cell, unless the table has no inner
      // column rules at all.
      const bool hides_columns = b > a + 1 || xs.size() == 2;
      const double left = xs[a], right = xs[b];
      a = b;
      if (!hides_columns) continue;
      std::vector<const layout::Element*> inside;
      for (const layout::Element* l : in_band) {
        double cx = (l->x0() + l->x1()) / 2;
        if (cx > left && cx < right) inside.push_back(l);
      }
      if (layout::text_rows(inside).size() < 2) continue;
      const auto gaps = layout::text_column_gaps(inside);
      if (gaps.empty()) {
        if (layout::stands_in_columns(inside))
          throw Error(ErrorCode::Unsupported,
                      "a table's rows have no column rules and the columns of their text do not line up");
        continue;
      }
      // On the line of a column ruled in other rows where one runs through the gap.
      const double em = layout::em_of(inside);
      std::vector<double> borders;
      for (const auto& [g0, g1] : gaps) {
        double x = (g0 + g1) / 2, best = x, distance = INFINITY;
        for (double c : xs)
          if (c > left && c < right && c >= g0 - 0.5 * em && c <= g1 + 0.5 * em && std::fabs(c - x) < distance) {
            best = c;
            distance = std::fabs(c - x);
          }
        borders.push_back(best);
        added.push_back({true, best, bottom, top});
      }
      // A grid row holding several records (text rows with text in two columns or more) has no
      // row rules either: each record becomes a row.
      for (size_t r = r0; r < r1; ++r) {
        std::vector<const layout::Element*> in_row;
        for (const layout::Element* l : inside) {
          double cy = (l->y0() + l->y1()) / 2;
          if (cy > ys[r + 1] && cy < ys[r]) in_row.push_back(l);
        }
        const auto records = layout::text_rows(in_row);
        size_t spread = 0;
        for (const auto& rec : records) {
          std::vector<char> used(borders.size() + 1, 0);
          for (const layout::Element* l : rec) {
            double cx = (l->x0() + l->x1()) / 2;
            used[static_cast<size_t>(std::upper_bound(borders.begin(), borders.end(), cx) - borders.begin())] = 1;
          }
          spread += std::count(used.begin(), used.end(), 1) >= 2;
        }
        if (spread < 2) continue;
        for (size_t k = 0; k + 1 < records.size(); ++k) {
          double low = INFINITY, high = -INFINITY;
          for (const layout::Element* l : records[k]) low = std::min(low, l->y0());
          for (const layout::Element* l : records[k + 1]) high = std::max(high, l->y1());
          added_rows.push_back({false, (low + high) / 2, left, right});
        }
      }
    }
    r0 = r1;
  }
  if (added.empty()) return;
  t.verticals.insert(t.verticals.end(), added.begin(), added.end());
  t.verticals = join_pieces(std::move(t.verticals));
  t.horizontals.insert(t.horizontals.end(), added_rows.begin(), added_rows.end());
  t.horizontals = join_pieces(std::move(t.horizontals));
}

}  // namespace tables

struct TableExtractor::Impl {
  Impl(const std::string& path, const std::string& password) : analyser(path, options(password)) {}
  static layout::AnalyseOptions options(const std::string& password) {
    layout::AnalyseOptions o;
    o.keep_characters = true;  // text is put into cells glyph by glyph
    o.password = password;
    return o;
  }
  layout::Analyser analyser;
};

TableExtractor::TableExtractor(const std::string& path, const std::string& password)
    : impl_(std::make_unique<Impl>(path, password)) {}
TableExtractor::TableExtractor(TableExtractor&&) noexcept = default;
TableExtractor::~TableExtractor() = default;

int TableExtractor::page_count() const { return impl_->analyser.page_count(); }

namespace {

using layout::Element;
using layout::Kind;

// The page's rules and horizontal text lines, figures opened.
void collect(Element& e, const layout::Box& page, std::vector<tables::Rule>& rules, std::vector<Element*>& lines) {
  switch (e.kind) {
    case Kind::rect: {
      double w = e.width(), h = e.height();
      double thin = std::min(w, h), length = std::max(w, h);
      // Only rules on the page: clipped-away drawing outside it is not a table.
      if (e.x1() < page.x0 || e.x0() > page.x1 || e.y1() < page.y0 || e.y0() > page.y1) return;
      if (thin > tables::kMaxRuleWidth) {
        // A stroked box (a frame, a cell box) draws borders along its edges. A fill is an area:
        // shading behind cells or a highlight, whose edges are no borders (a shaded grid's cells
        // got the rules of the gaps between them from the analyser). A page-sized frame is no table.
        if (!e.stroked) return;
        if (w >= 0.9 * page.width() && h >= 0.9 * page.height()) return;
        rules.push_back({true, e.x0(), e.y0(), e.y1()});
        rules.push_back({true, e.x1(), e.y0(), e.y1()});
        rules.push_back({false, e.y0(), e.x0(), e.x1()});
        rules.push_back({false, e.y1(), e.x0(), e.x1()});
        return;
      }
      if (length < 2 || length <= thin || layout::invisible(e)) return;
      tables::Rule r;
      r.vertical = h > w;
      r.pos = r.vertical ? (e.x0() + e.x1()) / 2 : (e.y0() + e.y1()) / 2;
      r.from = r.vertical ? e.y0() : e.x0();
      r.to = r.vertical ? e.y1() : e.x1();
      rules.push_back(r);
      return;
    }
    case Kind::text_line_h: lines.push_back(&e); return;
    case Kind::figure:
    case Kind::text_box_h:
      for (const auto& child : e.children) collect(*child, page, rules, lines);
      return;
    default: return;
  }
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// A line of a cell: its text and where it stands.
struct Piece {
  std::string text;
  layout::Box box;
};

// A cell's pieces as text: pieces on one visual line (their middles within half a height) joined
// left to right with a blank, lines top to bottom joined with line feeds.
std::string cell_text(std::vector<Piece> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.box.y1 > b.box.y1; });
  std::vector<std::vector<Piece*>> rows;
  for (Piece& p : pieces) {
    double mid = (p.box.y0 + p.box.y1) / 2;
    if (!rows.empty()) {
      const Piece& head = *rows.back().front();
      double head_mid = (head.box.y0 + head.box.y1) / 2;
      if (std::fabs(mid - head_mid) <= std::max(head.box.height(), p.box.height()) / 2) {
        rows.back().push_back(&p);
        continue;
      }
    }
    rows.push_back({&p});
  }
  std::string text;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const Piece* a, const Piece* b) { return a->box.x0 < b->box.x0; });
    std::string line;
    for (const Piece* p : row) {
      std::string t = trimmed(p->text);
      if (t.empty()) continue;
      if (!line.empty()) line += ' ';
      line += t;
    }
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::vector<std::unique_ptr<Element>> rule_elements(const std::vector<tables::Rule>& rules) {
  std::vector<std::unique_ptr<Element>> out;
  for (const tables::Rule& r : rules) {
    auto e = std::make_unique<Element>();
    e->kind = Kind::rect;
    e->box = r.vertical ? layout::Box{r.pos, r.from, r.pos, r.to} : layout::Box{r.from, r.pos, r.to, r.pos};
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Element*> pointers(const std::vector<std::unique_ptr<Element>>& elements) {
  std::vector<Element*> out;
  for (const auto& e : elements) out.push_back(e.get());
  return out;
}

layout::Box grid_box(const tables::RuledTable& t) {
  layout::Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const tables::Rule& v : t.verticals) {
    b.x0 = std::min(b.x0, v.pos);
    b.x1 = std::max(b.x1, v.pos);
  }
  for (const tables::Rule& h : t.horizontals) {
    b.y0 = std::min(b.y0, h.pos);
    b.y1 = std::max(b.y1, h.pos);
  }
  return b;
}

// The table on `ruled`'s grid with the page's text in its cells. Lines that cross cell borders are
// cut there between their words, as in Markdown and Word (see layout::cut_at_borders).
PageTable fill_table(const tables::RuledTable& ruled, const std::vector<Element*>& page_lines) {
  auto verticals = rule_elements(ruled.verticals), horizontals = rule_elements(ruled.horizontals);
  const std::vector<Element*> vs = pointers(verticals), hs = pointers(horizontals);
  const layout::Box b = grid_box(ruled);
  std::vector<Element*> lines;
  for (Element* l : page_lines)
    if (l->x1() > b.x0 && l->x0() < b.x1 && l->y1() > b.y0 && l->y0() < b.y1) lines.push_back(l);
  std::vector<std::shared_ptr<Element>> pieces;
  const std::vector<Element*> cut = layout::cut_at_borders(layout::find_cells(vs, hs, {}), lines, pieces);
  layout::TableGrid grid = layout::find_cells(vs, hs, cut);
  std::vector<double> columns;
  for (const tables::Rule& v : ruled.verticals) columns.push_back(v.pos);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  const size_t width = columns.size() - 1;

  PageTable table;
  table.rows.assign(grid.size(), PageTable::Row(width));
  table.covering = table.rows;
  for (size_t row = 0; row < grid.size(); ++row)
    for (const layout::GridCell& cell : grid[row]) {
      size_t col = static_cast<size_t>(std::lower_bound(columns.begin(), columns.end(), cell.left) - columns.begin());
      if (col >= width || table.rows[row][col]) continue;
      std::vector<Piece> in_cell;
      for (const Element* t : cell.texts) in_cell.push_back({t->text, t->box});
      std::string text = cell_text(std::move(in_cell));
      table.rows[row][col] = text;
      for (size_t r = row; r < row + static_cast<size_t>(std::max(cell.rowspan, 1)) && r < grid.size(); ++r)
        for (size_t c = col; c < col + static_cast<size_t>(std::max(cell.colspan, 1)) && c < width; ++c)
          if (!table.covering[r][c]) table.covering[r][c] = text;
    }
  return table;
}

// A text table as the rules of its grid: no column border where text runs across it.
tables::RuledTable ruled_from_text(const layout::TextTable& t) {
  tables::RuledTable out;
  for (const layout::GridLine& l : layout::grid_lines(t))
    (l.vertical ? out.verticals : out.horizontals).push_back({l.vertical, l.pos, l.from, l.to});
  return out;
}


}  // namespace

size_t PageTable::cells_with_text() const {
  size_t n = 0;
  for (const auto& row : rows)
    for (const auto& cell : row) n += cell && !cell->empty();
  return n;
}

std::vector<PageTable> TableExtractor::page_tables(int page) const {
  std::unique_ptr<layout::PageLayout> layout = impl_->analyser.analyse(page);
  std::vector<tables::Rule> rules;
  std::vector<Element*> lines;
  for (const auto& child : layout->children) collect(*child, layout->box, rules, lines);
  const std::vector<const Element*> read_only(lines.begin(), lines.end());
  std::vector<tables::RuledTable> ruled = tables::find_ruled_tables(rules);
  if (ruled.size() > 16) ruled.resize(16);  // the largest; the rest are drawings' small boxes

  // Tables drawn with horizontal rules only, where no ruled grid is the table.
  std::vector<layout::Box> hs, vs;
  for (const tables::Rule& r : rules)
    (r.vertical ? vs : hs).push_back(r.vertical ? layout::Box{r.pos - 0.25, r.from, r.pos + 0.25, r.to}
                                                : layout::Box{r.from, r.pos - 0.25, r.to, r.pos + 0.25});
  std::vector<layout::TextTable> text = layout::find_text_tables(hs, vs, read_only);
  std::vector<layout::RuledGrid> grids;
  for (const tables::RuledTable& t : ruled) {
    size_t text_rows = 0;
    for (const auto& row : fill_table(t, lines).rows)
      text_rows += std::any_of(row.begin(), row.end(), [](const auto& cell) { return cell && !cell->empty(); });
    grids.push_back({grid_box(t), text_rows});
  }
  std::vector<char> text_kept, ruled_kept;
  layout::settle_overlaps(grids, text, ruled_kept, text_kept);

  std::vector<PageTable> found;
  auto add = [&](const tables::RuledTable& t) {
    PageTable table = fill_table(t, lines);
    const layout::Box b = grid_box(t);
    table.left = b.x0;
    table.bottom = b.y0;
    table.right = b.x1;
    table.top = b.y1;
    found.push_back(std::move(table));
  };
  for (size_t i = 0; i < ruled.size(); ++i) {
    if (!ruled_kept[i]) continue;
    {  // the borders its outer rules imply (a table continued from the page before)
      auto vs = rule_elements(ruled[i].verticals), hs = rule_elements(ruled[i].horizontals);
      for (const layout::Box& b : layout::implied_borders(pointers(vs), pointers(hs), lines))
        ruled[i].horizontals.push_back({false, (b.y0 + b.y1) / 2, b.x0, b.x1});
    }
    try {
      tables::split_by_text_columns(ruled[i], read_only);
    } catch (const Error& e) {
      throw Error(e.code(), "page " + std::to_string(page) + ": " + e.what());
    }
    add(ruled[i]);
  }
  for (size_t t = 0; t < text.size(); ++t)
    if (text_kept[t]) add(ruled_from_text(text[t]));

  // Ruled shapes that hold no text (frames, coloured blocks, charts) give way to real tables; with
  // none of those, the largest shape stands for the page's table.
  std::vector<PageTable> out;
  for (PageTable& t : found)
    if (t.cells_with_text() >= 2) out.push_back(std::move(t));
  if (out.empty() && !found.empty()) {
    auto largest = std::max_element(found.begin(), found.end(),
                                     [](const PageTable& a, const PageTable& b) { return a.area() < b.area(); });
    out.push_back(std::move(*largest));
  }
  std::stable_sort(out.begin(), out.end(), [](const PageTable& a, const PageTable& b) {
    if (std::fabs(a.top - b.top) > 1) return a.top > b.top;
    return a.left < b.left;
  });
  return out;
}

}  // namespace pdftools
