#include "convert/table_extractor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "layout/layout.h"
#include "layout/table_grid.h"

namespace pdftools {
namespace tables {
namespace {

// Borders up to this wide count as rules: office suites draw 0.25–2.25 pt borders, and PDF's default
// line width is 1 pt. Wider rectangles are shading or bars, not borders.
constexpr double kMaxRuleWidth = 2.5;
// Centre lines this close are one grid line (a border drawn in pieces of slightly different width).
constexpr double kSnap = 1.5;
// A rule reaching this close to a crossing rule touches it; collinear pieces this far apart abut.
constexpr double kTouch = 3.0;

struct UnionFind {
  std::vector<size_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  size_t find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(size_t a, size_t b) { parent[find(a)] = find(b); }
};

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
      if (touches(rules[v], rules[h])) groups.join(v, h);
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
void collect(const Element& e, const layout::Box& page, std::vector<tables::Rule>& rules,
             std::vector<const Element*>& lines) {
  switch (e.kind) {
    case Kind::rect: {
      double w = e.width(), h = e.height();
      double thin = std::min(w, h), length = std::max(w, h);
      // Only rules on the page: clipped-away drawing outside it is not a table.
      if (e.x1() < page.x0 || e.x0() > page.x1 || e.y1() < page.y0 || e.y0() > page.y1) return;
      if (thin > tables::kMaxRuleWidth) {
        // A stroked cell box or a shaded cell: its edges are borders. A page-sized background is not.
        if (w >= 0.9 * page.width() && h >= 0.9 * page.height()) return;
        rules.push_back({true, e.x0(), e.y0(), e.y1()});
        rules.push_back({true, e.x1(), e.y0(), e.y1()});
        rules.push_back({false, e.y0(), e.x0(), e.x1()});
        rules.push_back({false, e.y1(), e.x0(), e.x1()});
        return;
      }
      if (length < 2 || length <= thin) return;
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

bool is_blank(const std::string& s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0xC2 && c != 0xA0) return false;
  return true;
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// A run of one line's glyphs that falls into one cell.
struct Piece {
  std::string text;
  layout::Box box;
};

// The index of the cell that holds point (x, y): the smallest one, should spans overlap.
int cell_at(const std::vector<layout::GridCell*>& cells, double x, double y) {
  int best = -1;
  double best_area = INFINITY;
  for (size_t i = 0; i < cells.size(); ++i) {
    const layout::GridCell& c = *cells[i];
    if (c.left <= x && x <= c.right && c.bottom <= y && y <= c.top) {
      double area = (c.right - c.left) * (c.top - c.bottom);
      if (area < best_area) {
        best_area = area;
        best = static_cast<int>(i);
      }
    }
  }
  return best;
}

// Cuts every text line into pieces by the cell each glyph's centre lies in, so text that touches or
// crosses a border stays with the cell holding it. Blanks follow the glyph before them.
std::vector<std::vector<Piece>> pieces_by_cell(const std::vector<const Element*>& lines,
                                               const std::vector<layout::GridCell*>& cells) {
  std::vector<std::vector<Piece>> out(cells.size());
  for (const Element* line : lines) {
    int current = -1;
    const Element* last = nullptr;
    for (const auto& ch : line->children) {
      if (ch->kind != Kind::character) continue;
      if (is_blank(ch->text)) continue;
      int cell = cell_at(cells, (ch->x0() + ch->x1()) / 2, (ch->y0() + ch->y1()) / 2);
      if (cell < 0) {
        current = -1;
        continue;
      }
      if (cell != current) {
        out[cell].push_back(Piece{ch->text, ch->box});
        current = cell;
      } else {
        Piece& p = out[cell].back();
        // A word gap as the analyser sees one: wider than a tenth of the glyph.
        if (last && ch->x0() - last->x1() > 0.1 * std::max(ch->width(), ch->height())) p.text += ' ';
        p.text += ch->text;
        p.box.extend(ch->box, false);
      }
      last = ch.get();
    }
  }
  return out;
}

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

// The table on `ruled`'s grid with the page's text in its cells.
PageTable fill_table(const tables::RuledTable& ruled, const std::vector<const Element*>& lines) {
  auto verticals = rule_elements(ruled.verticals), horizontals = rule_elements(ruled.horizontals);
  layout::TableGrid grid = layout::find_cells(pointers(verticals), pointers(horizontals), {});
  std::vector<double> columns;
  for (const tables::Rule& v : ruled.verticals) columns.push_back(v.pos);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  const size_t width = columns.size() - 1;

  std::vector<layout::GridCell*> cells;
  std::vector<size_t> cell_row;
  for (size_t r = 0; r < grid.size(); ++r)
    for (auto& cell : grid[r]) {
      cells.push_back(&cell);
      cell_row.push_back(r);
    }
  std::vector<std::vector<Piece>> pieces = pieces_by_cell(lines, cells);

  PageTable table;
  table.rows.assign(grid.size(), PageTable::Row(width));
  table.covering = table.rows;
  for (size_t i = 0; i < cells.size(); ++i) {
    const layout::GridCell& cell = *cells[i];
    size_t col = static_cast<size_t>(std::lower_bound(columns.begin(), columns.end(), cell.left) - columns.begin());
    size_t row = cell_row[i];
    if (col >= width || table.rows[row][col]) continue;
    std::string text = cell_text(std::move(pieces[i]));
    table.rows[row][col] = text;
    for (size_t r = row; r < row + static_cast<size_t>(std::max(cell.rowspan, 1)) && r < grid.size(); ++r)
      for (size_t c = col; c < col + static_cast<size_t>(std::max(cell.colspan, 1)) && c < width; ++c)
        if (!table.covering[r][c]) table.covering[r][c] = text;
  }
  return table;
}

size_t cells_with_text(const PageTable& table) {
  size_t n = 0;
  for (const auto& row : table.rows)
    for (const auto& cell : row) n += cell && !cell->empty();
  return n;
}

}  // namespace

std::optional<PageTable> TableExtractor::page_table(int page) const {
  std::unique_ptr<layout::PageLayout> layout = impl_->analyser.analyse(page);
  std::vector<tables::Rule> rules;
  std::vector<const Element*> lines;
  for (const auto& child : layout->children) collect(*child, layout->box, rules, lines);
  std::vector<tables::RuledTable> found = tables::find_ruled_tables(rules);
  // The largest table with text in two cells at least; ruled shapes that hold no text (frames,
  // coloured blocks, charts) give way to a smaller real table.
  std::optional<PageTable> first;
  for (size_t i = 0; i < found.size() && i < 16; ++i) {
    PageTable table = fill_table(found[i], lines);
    if (cells_with_text(table) >= 2) return table;
    if (!first) first = std::move(table);
  }
  return first;
}

}  // namespace pdftools
