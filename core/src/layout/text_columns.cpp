#include "layout/text_columns.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.h"
#include "layout/cell_boxes.h"

namespace pdftools::layout {
namespace {

// Gaps narrower than this (in ems) are word spaces, not column gaps.
constexpr double kColumnGap = 0.7;
constexpr double kWordGap = 0.3;
// A short entry: a label or a number, as tables hold them (in characters).
constexpr size_t kShortEntry = 12;
// Rules this much longer than an em at least bound a table; shorter ones underline words.
constexpr double kMinRuleLength = 30;
// How many table candidates a page may test (each test is linear in its lines), and how many
// horizontal rules a page may have for its tables to be looked for.
constexpr int kMaxTrials = 400;
constexpr size_t kMaxRules = 2000;

struct Run {
  double x0, x1;
};

// Calls f(box, text) for each character of a line, kept either way, without copying them.
template <class F>
void each_glyph(const Element& line, F&& f) {
  for (const Glyph& g : line.glyphs) f(g.box, g.str());
  if (!line.glyphs.empty()) return;
  for (const auto& ch : line.children)
    if (ch->kind == Kind::character) f(ch->box, std::string_view(ch->text));
}

bool is_blank(std::string_view s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && c != 0xC2 && c != 0xA0) return false;
  return true;
}

// What the column search reads of a line, worked out once per line: the x intervals of its ink
// (its characters, or its box when it kept none) and its characters' heights.
struct LineInk {
  std::vector<Run> ink;
  std::vector<double> heights;
};

class InkCache {
 public:
  const LineInk& of(const Element* line) {
    auto [it, fresh] = lines_.try_emplace(line);
    if (!fresh) return it->second;
    LineInk& li = it->second;
    each_glyph(*line, [&](const Box& b, std::string_view text) {
      if (!is_blank(text)) li.ink.push_back({b.x0, b.x1});
      if (b.height() > 0) li.heights.push_back(b.height());
    });
    if (li.ink.empty()) li.ink.push_back({line->x0(), line->x1()});
    if (li.heights.empty() && line->height() > 0) li.heights.push_back(line->height());
    return li;
  }

 private:
  std::unordered_map<const Element*, LineInk> lines_;
};

// Runs of a row: its ink with gaps narrower than `gap` closed.
std::vector<Run> row_runs(const std::vector<const Element*>& row, double gap, InkCache& inks) {
  std::vector<Run> ink;
  for (const Element* line : row) {
    const LineInk& li = inks.of(line);
    ink.insert(ink.end(), li.ink.begin(), li.ink.end());
  }
  std::sort(ink.begin(), ink.end(), [](const Run& a, const Run& b) { return a.x0 < b.x0; });
  std::vector<Run> runs;
  for (const Run& r : ink) {
    if (!runs.empty() && r.x0 - runs.back().x1 < gap)
      runs.back().x1 = std::max(runs.back().x1, r.x1);
    else
      runs.push_back(r);
  }
  return runs;
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

double em_of(const std::vector<const Element*>& lines, InkCache& inks) {
  std::vector<double> h;
  for (const Element* line : lines) {
    const LineInk& li = inks.of(line);
    h.insert(h.end(), li.heights.begin(), li.heights.end());
  }
  if (h.empty()) return 10;
  std::nth_element(h.begin(), h.begin() + static_cast<long>(h.size() / 2), h.end());
  return h[h.size() / 2];
}

std::vector<std::pair<double, double>> column_gaps(const std::vector<std::vector<const Element*>>& rows,
                                                   const std::vector<char>& spanning, double em, InkCache& inks);

}  // namespace

double em_of(const std::vector<const Element*>& lines) {
  InkCache inks;
  return em_of(lines, inks);
}

bool stands_in_columns(const std::vector<const Element*>& lines) {
  const auto rows = text_rows(lines);
  if (rows.size() < 2) return false;
  InkCache inks;
  const double em = em_of(lines, inks);
  size_t parted = 0;
  for (const auto& row : rows) parted += row_runs(row, 2 * em, inks).size() >= 2;
  return 2 * parted >= rows.size() && parted >= 2;
}

std::vector<std::vector<const Element*>> text_rows(const std::vector<const Element*>& lines) {
  std::vector<const Element*> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Element* a, const Element* b) { return a->y0() + a->y1() > b->y0() + b->y1(); });
  // One row: middles closer than 0.7 of the lower line's height. Fonts place their boxes
  // differently around one baseline (a CJK face lower than a Latin one), so boxes of one row may
  // overlap by less than half.
  std::vector<std::vector<const Element*>> rows;
  double middle = 0, height = 0;
  for (const Element* line : sorted) {
    const double m = (line->y0() + line->y1()) / 2;
    if (!rows.empty() && std::fabs(middle - m) <= 0.7 * std::min(height, line->height())) {
      rows.back().push_back(line);
      continue;
    }
    rows.push_back({line});
    middle = m;
    height = line->height();
  }
  for (auto& row : rows)
    std::stable_sort(row.begin(), row.end(), [](const Element* a, const Element* b) { return a->x0() < b->x0(); });
  return rows;
}

std::vector<std::pair<double, double>> text_column_gaps(const std::vector<const Element*>& lines,
                                                        const std::vector<char>& spanning) {
  InkCache inks;
  return column_gaps(text_rows(lines), spanning, em_of(lines, inks), inks);
}

namespace {

std::vector<std::pair<double, double>> column_gaps(const std::vector<std::vector<const Element*>>& rows,
                                                   const std::vector<char>& spanning, double em, InkCache& inks) {
  const double gap = kColumnGap * em;
  // The runs of the rows that must respect the gaps; a spanning row's are left out.
  std::vector<std::vector<Run>> runs;
  for (size_t r = 0; r < rows.size(); ++r)
    if (r >= spanning.size() || !spanning[r]) runs.push_back(row_runs(rows[r], gap, inks));
  if (runs.size() < 2) return {};
  // The free stretches between the body rows' text (a sweep over their runs), wide enough, with
  // text on both sides in two rows at least.
  std::vector<Run> all;
  for (size_t r = 0; r < runs.size(); ++r) all.insert(all.end(), runs[r].begin(), runs[r].end());
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.x0 < b.x0; });
  std::vector<std::pair<double, double>> gaps;
  double reach = -INFINITY;
  for (const Run& run : all) {
    if (reach > -INFINITY && run.x0 - reach >= gap) {
      const double g0 = reach, g1 = run.x0;
      int left = 0, right = 0;
      for (size_t r = 0; r < runs.size(); ++r) {
        bool l = false, rt = false;
        for (const Run& x : runs[r]) {
          l = l || x.x1 <= g0;
          rt = rt || x.x0 >= g1;
        }
        left += l;
        right += rt;
      }
      if (left >= 2 && right >= 2) gaps.emplace_back(g0, g1);
    }
    reach = std::max(reach, run.x1);
  }
  // Every column holds text in two rows at least; a column that does not joins its neighbour over
  // the narrower of its gaps.
  while (!gaps.empty()) {
    std::vector<double> edges{-INFINITY};
    for (const auto& g : gaps) edges.push_back((g.first + g.second) / 2);
    edges.push_back(INFINITY);
    long thin = -1;
    for (size_t c = 0; c + 1 < edges.size() && thin < 0; ++c) {
      int filled = 0;
      for (size_t r = 0; r < runs.size(); ++r) {
        bool any = false;
        for (const Run& run : runs[r]) any = any || (run.x1 > edges[c] && run.x0 < edges[c + 1]);
        filled += any;
      }
      if (filled < 2) thin = static_cast<long>(c);
    }
    if (thin < 0) break;
    size_t c = static_cast<size_t>(thin);
    auto width = [&](size_t g) { return gaps[g].second - gaps[g].first; };
    size_t drop = c == 0 ? 0 : c >= gaps.size() ? gaps.size() - 1 : (width(c - 1) < width(c) ? c - 1 : c);
    gaps.erase(gaps.begin() + static_cast<long>(drop));
  }
  return gaps;
}

struct HRule {
  double y, x0, x1;
};

// Horizontal rules with collinear pieces joined, long enough to bound a table.
std::vector<HRule> joined_rules(const std::vector<Box>& horizontals) {
  std::vector<HRule> pieces;
  for (const Box& b : horizontals)
    if (b.height() <= MAX_RULE_WIDTH && b.width() > b.height()) pieces.push_back({(b.y0 + b.y1) / 2, b.x0, b.x1});
  std::sort(pieces.begin(), pieces.end(),
            [](const HRule& a, const HRule& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
  std::vector<HRule> out;
  for (const HRule& p : pieces) {
    bool joined = false;
    int looked = 0;  // the last few rules only: pieces of one rule come together in this order
    for (auto it = out.rbegin(); it != out.rend() && p.y - it->y <= 1.0 && looked < 8; ++it, ++looked)
      if (p.x0 <= it->x1 + 2 && it->x0 <= p.x1 + 2) {
        it->x0 = std::min(it->x0, p.x0);
        it->x1 = std::max(it->x1, p.x1);
        joined = true;
        break;
      }
    if (!joined) out.push_back(p);
  }
  std::erase_if(out, [](const HRule& r) { return r.x1 - r.x0 < kMinRuleLength; });
  std::sort(out.begin(), out.end(), [](const HRule& a, const HRule& b) { return a.y > b.y; });
  return out;
}

// Rules of one width stacked on the page, and the narrower rules inside their width.
struct Stack {
  double x0, x1;
  std::vector<double> full;     // top to bottom
  std::vector<double> partial;  // top to bottom
};

class Finder {
 public:
  Finder(const std::vector<Box>& verticals, const std::vector<const Element*>& texts)
      : verticals_(verticals), texts_(texts), by_middle_(texts.size()) {
    for (size_t k = 0; k < texts.size(); ++k) by_middle_[k] = k;
    std::sort(by_middle_.begin(), by_middle_.end(), [&](size_t a, size_t b) { return middle(a) < middle(b); });
  }

  // The table between the stack's full rules `i` (top) and `j` (bottom), when there is one.
  bool trial(const Stack& s, size_t i, size_t j, TextTable& out) {
    const double top = s.full[i], bottom = s.full[j], x0 = s.x0, x1 = s.x1;

    std::vector<const Element*> lines;
    std::vector<size_t> index;
    // The lines whose middles lie between the rules, in the order given.
    auto from = std::upper_bound(by_middle_.begin(), by_middle_.end(), bottom,
                                 [&](double y, size_t k) { return y < middle(k); });
    auto to = std::lower_bound(from, by_middle_.end(), top, [&](size_t k, double y) { return middle(k) < y; });
    std::vector<size_t> band(from, to);
    std::sort(band.begin(), band.end());
    for (size_t k : band) {
      const Element* t = texts_[k];
      if (t->x1() <= x0 || t->x0() >= x1) continue;
      double cx = (t->x0() + t->x1()) / 2;
      // Text that runs past the table's sides is a paragraph beside it or across it.
      if (cx < x0 || cx > x1 || t->x0() < x0 - t->height() || t->x1() > x1 + t->height()) return false;
      lines.push_back(t);
      index.push_back(k);
    }
    const auto rows = text_rows(lines);
    if (rows.size() < 2) return false;
    const double em = em_of(lines, inks_);
    auto row_top = [&](size_t r) {
      double y = -INFINITY;
      for (const Element* l : rows[r]) y = std::max(y, l->y1());
      return y;
    };
    auto row_bottom = [&](size_t r) {
      double y = INFINITY;
      for (const Element* l : rows[r]) y = std::min(y, l->y0());
      return y;
    };
    if (top - row_top(0) > 3 * em || row_bottom(rows.size() - 1) - bottom > 3 * em) return false;
    // Rules inside the table: full ones part rows; the first one under the header.
    std::vector<double> inner;
    for (size_t k = i + 1; k < j; ++k) inner.push_back(s.full[k]);
    for (double y : s.partial)
      if (y < top - 0.5 && y > bottom + 0.5) inner.push_back(y);
    std::sort(inner.begin(), inner.end(), std::greater<>());
    auto rule_between = [&](double hi, double lo) -> std::optional<double> {
      for (double y : inner)
        if (y < hi && y > lo) return y;
      return std::nullopt;
    };
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
      double gap = row_bottom(r) - row_top(r + 1);
      if (gap > (rule_between(row_bottom(r) + 0.5 * em, row_top(r + 1) - 0.5 * em) ? 4.0 : 2.5) * em) return false;
    }
    size_t header = 0;
    if (!inner.empty())
      while (header < rows.size() && row_bottom(header) > inner.front()) ++header;
    if (header >= rows.size()) header = 0;
    // Vertical rules inside (a table ruled between its columns but not around them, a double rule
    // in pieces row by row) are column borders too, where the text may not show them.
    std::vector<std::pair<double, double>> inside;  // (x, length in the band)
    for (const Box& v : verticals_) {
      double shared = std::min(top, v.y1) - std::max(bottom, v.y0);
      if (v.x0 > x0 + em && v.x1 < x1 - em && shared > 0) inside.emplace_back((v.x0 + v.x1) / 2, shared);
    }
    std::sort(inside.begin(), inside.end());
    std::vector<double> ruled;
    for (size_t a = 0; a < inside.size();) {
      size_t b = a;
      double length = 0;
      for (; b < inside.size() && inside[b].first - inside[b - (b > a)].first <= 3.0; ++b) length += inside[b].second;
      if (length >= em) ruled.push_back((inside[a].first + inside[b - 1].first) / 2);
      a = b;
    }
    // Header rows may run across the columns, and so may rows that cross a rule where it stops
    // (a label over several columns).
    std::vector<char> spanning(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
      spanning[r] = r < header;
      for (const Run& run : row_runs(rows[r], kWordGap * em, inks_))
        for (double x : ruled) spanning[r] = spanning[r] || (run.x0 < x && run.x1 > x);
    }
    const std::vector<std::pair<double, double>> gaps = column_gaps(rows, spanning, em, inks_);
    // A gap with a rule in it (or by it) is bordered by the rule.
    std::vector<double> borders = ruled;
    for (const auto& [g0, g1] : gaps) {
      bool ruled_gap = false;
      for (double r : ruled) ruled_gap = ruled_gap || (r >= g0 - 0.5 * em && r <= g1 + 0.5 * em);
      if (!ruled_gap) borders.push_back((g0 + g1) / 2);
    }
    std::sort(borders.begin(), borders.end());
    if (borders.empty()) return false;

    std::vector<double> columns{x0};
    for (double b : borders) columns.push_back(b);
    columns.push_back(x1);
    // One column at least of short entries: labels or numbers.
    bool short_column = false;
    for (size_t c = 0; c + 1 < columns.size() && !short_column; ++c) {
      size_t filled = 0, brief = 0;
      for (size_t r = header; r < rows.size(); ++r) {
        std::string text;
        for (const Element* l : rows[r]) {
          bool any = false;
          each_glyph(*l, [&](const Box& b, std::string_view t) {
            any = true;
            double cx = (b.x0 + b.x1) / 2;
            if (cx >= columns[c] && cx < columns[c + 1] && !is_blank(t)) text += t;
          });
          double cx = (l->x0() + l->x1()) / 2;
          if (!any && cx >= columns[c] && cx < columns[c + 1]) text += l->text;
        }
        if (text.empty()) continue;
        ++filled;
        brief += code_points(text) <= kShortEntry || looks_numeric(text);
      }
      short_column = filled >= 2 && brief * 10 >= filled * 7;
    }
    if (!short_column) return false;

    out = TextTable{};
    out.box = Box{x0, bottom, x1, top};
    out.columns = columns;
    out.rows.push_back(top);
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
      auto rule = rule_between(row_bottom(r) + 0.5 * em, row_top(r + 1) - 0.5 * em);
      out.rows.push_back(rule ? *rule : (row_bottom(r) + row_top(r + 1)) / 2);
    }
    out.rows.push_back(bottom);
    out.rules.push_back(top);
    for (double y : inner) out.rules.push_back(y);
    out.rules.push_back(bottom);
    std::sort(out.rules.begin(), out.rules.end(), std::greater<>());
    out.lines = index;
    out.header = header;
    out.crossed.assign(borders.size(), std::vector<char>(rows.size(), 0));
    // Text crosses a border where a word runs over it (gaps up to a word space closed). Below the
    // header a row across the columns is rare (a group label, a note): a few single ones, never
    // two in a row, which is a paragraph between two tables.
    size_t crossing = 0, run_of = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      bool any = false;
      for (const Run& run : row_runs(rows[r], kWordGap * em, inks_))
        for (size_t c = 0; c < borders.size(); ++c)
          if (run.x0 < borders[c] && run.x1 > borders[c]) out.crossed[c][r] = any = 1;
      if (r < header) continue;
      crossing += any;
      run_of = any ? run_of + 1 : 0;
      if (run_of >= 2) return false;
    }
    if (4 * crossing > rows.size() - header) return false;
    return true;
  }

  int trials = 0;

 private:
  const std::vector<Box>& verticals_;
  const std::vector<const Element*>& texts_;
  InkCache inks_;  // every trial reads the same lines
  std::vector<size_t> by_middle_;  // the lines' indices by the height of their middles
  double middle(size_t k) const { return (texts_[k]->y0() + texts_[k]->y1()) / 2; }
};

}  // namespace

void page_rules(const PageLayout& page, std::vector<Box>& horizontals, std::vector<Box>& verticals) {
  std::vector<const Element*> stack;
  for (const auto& child : page.children) stack.push_back(child.get());
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    if (e->kind == Kind::figure)
      for (const auto& child : e->children) stack.push_back(child.get());
    if (e->kind != Kind::rect || invisible(*e)) continue;
    const double thin = std::min(e->width(), e->height()), length = std::max(e->width(), e->height());
    if (thin > MAX_RULE_WIDTH || length <= 2 * thin) continue;
    (e->width() > e->height() ? horizontals : verticals).push_back(e->box);
  }
}

std::vector<TextTable> find_text_tables(const std::vector<Box>& horizontals, const std::vector<Box>& verticals,
                                        const std::vector<const Element*>& texts) {
  std::vector<TextTable> out;
  const std::vector<HRule> rules = joined_rules(horizontals);
  // Thousands of rules are a drawing (a chart's grid, hatching), not tables.
  if (rules.size() < 2 || rules.size() > kMaxRules || texts.empty()) return out;
  std::vector<Stack> stacks;
  for (const HRule& r : rules) {
    const double tol = std::max(3.0, 0.02 * (r.x1 - r.x0));
    bool placed = false;
    for (Stack& s : stacks) {
      if (std::fabs(r.x0 - s.x0) <= tol && std::fabs(r.x1 - s.x1) <= tol) {
        s.full.push_back(r.y);
        placed = true;
      } else if (r.x0 >= s.x0 - tol && r.x1 <= s.x1 + tol) {
        s.partial.push_back(r.y);  // a rule under part of the table (a group of columns)
      }
    }
    if (!placed) stacks.push_back({r.x0, r.x1, {r.y}, {}});
  }
  Finder finder(verticals, texts);
  for (const Stack& s : stacks) {
    // From each rule down, the largest table that starts there.
    for (size_t i = 0; i + 1 < s.full.size();) {
      bool found = false;
      for (size_t j = s.full.size() - 1; j > i && finder.trials < kMaxTrials; --j) {
        ++finder.trials;
        TextTable t;
        if (finder.trial(s, i, j, t)) {
          out.push_back(std::move(t));
          i = j;
          found = true;
          break;
        }
      }
      if (!found) ++i;
    }
  }
  // Stacks of different widths may find one table twice: the first (widest found first) keeps it.
  std::vector<TextTable> kept;
  for (TextTable& t : out) {
    bool overlaps = false;
    for (const TextTable& k : kept)
      overlaps = overlaps || (std::min(k.box.y1, t.box.y1) > std::max(k.box.y0, t.box.y0) &&
                              std::min(k.box.x1, t.box.x1) > std::max(k.box.x0, t.box.x0));
    if (!overlaps) kept.push_back(std::move(t));
  }
  std::sort(kept.begin(), kept.end(), [](const TextTable& a, const TextTable& b) { return a.box.y1 > b.box.y1; });
  return kept;
}

bool grid_is_the_table(const RuledGrid& grid, const TextTable& table) {
  const Box& g = grid.box;
  const Box& t = table.box;
  const bool inside = g.x0 >= t.x0 - 2 && g.x1 <= t.x1 + 2 && g.y0 >= t.y0 - 2 && g.y1 <= t.y1 + 2;
  const double body = table.rows[table.header] - t.y0;
  return !inside || (g.width() >= 0.9 * t.width() && (g.height() >= 0.5 * body || grid.text_rows >= 2));
}

void settle_overlaps(const std::vector<RuledGrid>& grids, const std::vector<TextTable>& tables,
                     std::vector<char>& grid_kept, std::vector<char>& table_kept) {
  auto overlap = [](const Box& a, const Box& b) {
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
  };
  grid_kept.assign(grids.size(), 1);
  table_kept.assign(tables.size(), 1);
  for (size_t t = 0; t < tables.size(); ++t)
    for (const RuledGrid& g : grids)
      if (overlap(g.box, tables[t].box) && grid_is_the_table(g, tables[t])) table_kept[t] = 0;
  for (size_t i = 0; i < grids.size(); ++i)
    for (size_t t = 0; t < tables.size(); ++t)
      if (table_kept[t] && overlap(grids[i].box, tables[t].box)) grid_kept[i] = 0;
}

std::vector<GridLine> grid_lines(const TextTable& table) {
  std::vector<GridLine> out;
  const size_t n_rows = table.rows.size() - 1;
  for (size_t c = 0; c < table.columns.size(); ++c) {
    const bool inner = c > 0 && c + 1 < table.columns.size();
    auto open = [&](size_t r) { return inner && table.crossed[c - 1][r]; };
    for (size_t r = 0; r < n_rows;) {
      if (open(r)) {
        ++r;
        continue;
      }
      size_t e = r;
      while (e < n_rows && !open(e)) ++e;
      out.push_back({true, table.columns[c], table.rows[e], table.rows[r]});
      r = e;
    }
  }
  for (double y : table.rows) out.push_back({false, y, table.columns.front(), table.columns.back()});
  return out;
}

void grid_rules(const TextTable& table, std::vector<std::shared_ptr<Element>>& owner, std::vector<Element*>& verticals,
                std::vector<Element*>& horizontals) {
  constexpr double half = 0.25;
  for (const GridLine& l : grid_lines(table)) {
    auto e = std::make_shared<Element>();
    e->kind = Kind::rect;
    e->box = l.vertical ? Box{l.pos - half, l.from, l.pos + half, l.to} : Box{l.from, l.pos - half, l.to, l.pos + half};
    owner.push_back(e);
    (l.vertical ? verticals : horizontals).push_back(e.get());
  }
}

}  // namespace pdftools::layout
