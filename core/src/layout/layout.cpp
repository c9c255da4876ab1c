// Text grouping of the layout analyser: characters into lines, lines into boxes, the way pdfminer
// does it with its default parameters, but in linear time (a bucket index replaces pdfminer's plane
// search, a union-find its box merging).
#include "layout/layout.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "common/union_find.h"

namespace pdftools::layout {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::figure: return "figure";
    case Kind::text_box: return "text box";
    case Kind::text_box_h: return "horizontal text box";
    case Kind::text_line: return "text line";
    case Kind::text_line_h: return "horizontal text line";
    case Kind::rect: return "rectangle";
    case Kind::image: return "image";
    case Kind::curve: return "curve";
    case Kind::character: return "character";
    case Kind::line: return "line";
  }
  return "unknown";
}

std::vector<Glyph> glyphs_of(const Element& line) {
  if (!line.glyphs.empty()) return line.glyphs;
  std::vector<Glyph> out;
  for (const auto& ch : line.children)
    if (ch->kind == Kind::character) out.push_back(Glyph::make(ch->box, ch->text));
  return out;
}

namespace {

bool v_overlaps(const Box& a, const Box& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
bool h_overlaps(const Box& a, const Box& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }
double v_overlap(const Box& a, const Box& b) {
  return v_overlaps(a, b) ? std::min(std::fabs(a.y0 - b.y1), std::fabs(a.y1 - b.y0)) : 0.0;
}
double h_distance(const Box& a, const Box& b) {
  return h_overlaps(a, b) ? 0.0 : std::min(std::fabs(a.x0 - b.x1), std::fabs(a.x1 - b.x0));
}

bool only_space(const std::string& s) {
  // The characters that reach here are single code points as UTF-8; ASCII and the common Unicode
  // spaces cover what fonts map to blanks.
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
    } else if (s.compare(i, 3, "\xe3\x80\x80") == 0 || s.compare(i, 3, "\xe2\x80\x83") == 0 ||
               s.compare(i, 3, "\xe2\x80\x82") == 0 || s.compare(i, 3, "\xe2\x80\x89") == 0) {
      i += 3;  // U+3000, U+2003, U+2002, U+2009
    } else if (s.compare(i, 2, "\xc2\xa0") == 0) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// A line under construction: indexes into the glyph list.
struct LineBuild {
  std::vector<size_t> glyphs;
};

struct Line {
  Box box;
  std::string text;
  bool vertical = false;
  bool bold = false, italic = false;
  double size = 0;
  std::vector<size_t> glyphs;
};

// The size most of the glyphs carry (their heights to a tenth of a point; blanks not counted): the
// line's font size, where its box's height is that of the union of fonts with different descents.
double common_size(const std::vector<Glyph>& glyphs, const std::vector<size_t>& members) {
  std::vector<long> tenths;
  tenths.reserve(members.size());
  for (size_t gi : members) {
    const Glyph& g = glyphs[gi];
    if (g.box.height() > 0 && !(g.text[0] == ' ' && g.text[1] == 0)) tenths.push_back(std::lround(g.box.height() * 10));
  }
  if (tenths.empty()) return 0;
  std::sort(tenths.begin(), tenths.end());
  long best = tenths.front();
  size_t best_run = 0;
  for (size_t i = 0; i < tenths.size();) {
    size_t j = i;
    while (j < tenths.size() && tenths[j] == tenths[i]) ++j;
    if (j - i > best_run) {
      best_run = j - i;
      best = tenths[i];
    }
    i = j;
  }
  return best / 10.0;
}

Line finish_line(const std::vector<Glyph>& glyphs, const LineBuild& lb, const AnalyseOptions& o) {
  Line line;
  double x2 = INFINITY;
  bool first = true;
  for (size_t gi : lb.glyphs) {
    const Glyph& g = glyphs[gi];
    double margin = o.word_margin * std::max(g.box.width(), g.box.height());
    if (o.word_margin != 0 && x2 < g.box.x0 - margin) line.text += ' ';
    x2 = g.box.x1;
    line.text += g.str();
    line.box.extend(g.box, first);
    first = false;
    line.vertical = line.vertical || g.vertical;
  }
  size_t bold = 0, italic = 0;
  for (size_t gi : lb.glyphs) {
    bold += glyphs[gi].bold;
    italic += glyphs[gi].italic;
  }
  line.bold = 2 * bold > lb.glyphs.size();
  line.italic = 2 * italic > lb.glyphs.size();
  line.size = common_size(glyphs, lb.glyphs);
  line.glyphs = lb.glyphs;
  return line;
}

// Thin vertical rules sorted by x, to ask whether one stands between two characters.
class RuleIndex {
 public:
  explicit RuleIndex(const std::vector<Box>& rules) {
    for (const Box& r : rules) {
      if (r.width() <= 2.5 && r.height() > r.width()) rules_.push_back(r);
    }
    std::sort(rules_.begin(), rules_.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
  }
  // A rule lies in the horizontal gap between `a` and `b` and crosses the middle of both.
  bool separates(const Box& a, const Box& b) const {
    if (rules_.empty()) return false;
    const Box& left = a.x0 <= b.x0 ? a : b;
    const Box& right = a.x0 <= b.x0 ? b : a;
    const double from = left.x1 - 0.5, to = right.x0 + 0.5;
    if (to <= from) return false;
    const double mid_a = (a.y0 + a.y1) / 2, mid_b = (b.y0 + b.y1) / 2;
    auto it = std::lower_bound(rules_.begin(), rules_.end(), from, [](const Box& r, double x) { return r.x0 < x; });
    for (; it != rules_.end() && it->x1 <= to; ++it) {
      if (it->y0 <= mid_a && mid_a <= it->y1 && it->y0 <= mid_b && mid_b <= it->y1) return true;
    }
    return false;
  }

 private:
  std::vector<Box> rules_;
};

std::vector<Line> group_lines(const std::vector<Glyph>& glyphs, const AnalyseOptions& o, const RuleIndex& rules) {
  std::vector<Line> lines;
  if (glyphs.empty()) return lines;
  bool have_line = false;
  LineBuild line;
  for (size_t i = 1; i < glyphs.size(); ++i) {
    const Box& a = glyphs[i - 1].box;
    const Box& b = glyphs[i].box;
    bool halign = v_overlaps(a, b) && std::min(a.height(), b.height()) * o.line_overlap < v_overlap(a, b) &&
                  h_distance(a, b) < std::max(a.width(), b.width()) * o.char_margin && !rules.separates(a, b);
    if (halign && have_line) {
      line.glyphs.push_back(i);
    } else if (have_line) {
      lines.push_back(finish_line(glyphs, line, o));
      line.glyphs.clear();
      have_line = false;
    } else if (halign) {
      line.glyphs = {i - 1, i};
      have_line = true;
    } else {
      lines.push_back(finish_line(glyphs, LineBuild{{i - 1}}, o));
    }
  }
  if (!have_line) line.glyphs = {glyphs.size() - 1};
  lines.push_back(finish_line(glyphs, line, o));
  return lines;
}

// Lines bucketed by height band: neighbour queries look at a few buckets only.
class LineIndex {
 public:
  explicit LineIndex(const std::vector<Line>& lines) : lines_(lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      long first = key(lines[i].box.y0), last = key(lines[i].box.y1);
      if (last - first > 64) {
        tall_.push_back(i);  // broken font sizes: checked on every query
        continue;
      }
      for (long k = first; k <= last; ++k) buckets_[k].push_back(i);
    }
  }
  // Lines whose box overlaps (x0, y0, x1, y1) with positive area, like pdfminer's plane search.
  template <class F>
  void find(const Box& q, F&& fn) const {
    long first = key(q.y0), last = key(q.y1);
    auto hit = [&](const Box& b) { return !(b.x1 <= q.x0 || q.x1 <= b.x0 || b.y1 <= q.y0 || q.y1 <= b.y0); };
    for (size_t i : tall_)
      if (hit(lines_[i].box)) fn(i);
    if (last - first > 64) {  // a tall query: scan the buckets present instead
      for (const auto& [k, list] : buckets_)
        for (size_t i : list)
          if (hit(lines_[i].box) && k == key(lines_[i].box.y0)) fn(i);
      return;
    }
    for (long k = first; k <= last; ++k) {
      auto it = buckets_.find(k);
      if (it == buckets_.end()) continue;
      for (size_t i : it->second) {
        const Box& b = lines_[i].box;
        if (!hit(b)) continue;
        // A line spanning several buckets is reported once: at the first bucket the query shares.
        if (std::max(key(b.y0), first) != k) continue;
        fn(i);
      }
    }
  }

 private:
  static constexpr double kBucket = 24.0;
  static long key(double y) { return static_cast<long>(std::floor(y / kBucket)); }
  const std::vector<Line>& lines_;
  std::unordered_map<long, std::vector<size_t>> buckets_;
  std::vector<size_t> tall_;
};

// Finds characters drawn again over an earlier one: the same text, the same size, and the same
// place within a tenth of the size (at most 1.5 pt), which is how a bold face is faked (Word and
// WPS overprint a run up to four times, a little aside each time) or how a run is simply drawn
// twice, as a run. Pieces of an extensible accent (a vector arrow drawn as overlapping copies)
// are left. Fills `once` with the characters to keep, the first drawing of each marked bold when a
// later one stood aside; false (and `once` untouched) when there is no such character.
// A combining mark (an accent drawn over the character before it).
bool combining(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  U8_NEXT(p, i, n, c);
  return c >= 0 && u_getCombiningClass(c) != 0;
}

bool without_overprints(const std::vector<Glyph>& glyphs, std::vector<Glyph>& once) {
  constexpr double kCell = 1.5;
  size_t slots = 16;
  while (slots < 2 * glyphs.size()) slots *= 2;
  // Open addressing on (text, cell): each slot heads a chain of glyphs through `next`.
  std::vector<uint64_t> keys(slots, 0);
  std::vector<int> heads(slots, -1);
  std::vector<int> next(glyphs.size(), -1);
  auto text_hash = [](const Glyph& g) {
    uint64_t h = 1469598103934665603ull;
    for (char c : g.str()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  };
  auto key_of = [](uint64_t text, long cx, long cy) {
    uint64_t k = text ^ (static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full);
    return k | 1;  // 0 marks an empty slot
  };
  auto slot_of = [&](uint64_t key, bool insert) -> long {
    size_t i = (key * 0xff51afd7ed558ccdull) >> 20 & (slots - 1);
    while (keys[i] != 0 && keys[i] != key) i = (i + 1) & (slots - 1);
    if (keys[i] == 0 && !insert) return -1;
    keys[i] = key;
    return static_cast<long>(i);
  };
  std::vector<long> copy_of(glyphs.size(), -1);  // the earlier character a character covers
  bool any = false;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    const double h = g.box.height();
    if (h <= 0 || g.str().empty() || g.str() == " " || combining(g.str())) continue;
    const double tol = std::min(1.5, h / 10);
    const uint64_t t = text_hash(g);
    const long cx = static_cast<long>(std::floor(g.box.x0 / kCell)), cy = static_cast<long>(std::floor(g.box.y0 / kCell));
    long found = -1;
    for (long dx = -1; dx <= 1 && found < 0; ++dx)
      for (long dy = -1; dy <= 1 && found < 0; ++dy) {
        long s = slot_of(key_of(t, cx + dx, cy + dy), false);
        for (int j = s < 0 ? -1 : heads[static_cast<size_t>(s)]; j >= 0 && found < 0; j = next[static_cast<size_t>(j)]) {
          const Glyph& o = glyphs[static_cast<size_t>(j)];
          if (std::fabs(o.box.x0 - g.box.x0) <= tol && std::fabs(o.box.y0 - g.box.y0) <= tol &&
              std::fabs(o.box.height() - h) <= 0.1 * h && o.str() == g.str())
            found = j;
        }
      }
    if (found >= 0) {
      copy_of[i] = found;
      any = true;
      continue;
    }
    size_t s = static_cast<size_t>(slot_of(key_of(t, cx, cy), true));
    next[i] = heads[s];
    heads[s] = static_cast<int>(i);
  }
  if (!any) return false;
  // A copy is drawn with its run: right after the character it covers, or beside other copies
  // (the run drawn again). One character that happens to fall on an equal one of other text (a
  // question's number on a formula's digit) is no copy.
  std::vector<char> drop(glyphs.size(), 0), aside(glyphs.size(), 0);
  any = false;
  auto blank = [&](size_t k) { return glyphs[k].str().empty() || glyphs[k].str() == " "; };
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (copy_of[i] < 0) continue;
    size_t before = i, after = i + 1;  // the characters around it, blanks passed over
    while (before > 0 && blank(before - 1)) --before;
    while (after < glyphs.size() && blank(after)) ++after;
    const bool in_run = copy_of[i] == static_cast<long>(before) - 1 || (before > 0 && copy_of[before - 1] >= 0) ||
                        (after < glyphs.size() && copy_of[after] >= 0);
    if (!in_run) continue;
    drop[i] = 1;
    any = true;
    const Glyph& g = glyphs[i];
    const Glyph& o = glyphs[static_cast<size_t>(copy_of[i])];
    if (std::fabs(o.box.x0 - g.box.x0) > 0.01 || std::fabs(o.box.y0 - g.box.y0) > 0.01) aside[static_cast<size_t>(copy_of[i])] = 1;
  }
  if (!any) return false;
  once.clear();
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (drop[i]) continue;
    once.push_back(glyphs[i]);
    if (aside[i]) once.back().bold = true;
  }
  return true;
}

}  // namespace

std::vector<std::unique_ptr<Element>> group_text(const std::vector<Glyph>& drawn, const AnalyseOptions& o,
                                                 const std::vector<Box>& rules) {
  std::vector<Glyph> once;
  const std::vector<Glyph>& glyphs = without_overprints(drawn, once) ? once : drawn;
  std::vector<std::unique_ptr<Element>> boxes;
  std::vector<Line> lines;
  const RuleIndex rule_index(rules);
  for (auto& l : group_lines(glyphs, o, rule_index))
    if (l.box.width() > 0 && l.box.height() > 0 && !only_space(l.text)) lines.push_back(std::move(l));
  if (lines.empty()) return boxes;

  UnionFind uf(lines.size());
  LineIndex index(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& a = lines[i];
    if (a.vertical) continue;
    double d = o.line_margin * a.box.height();
    Box q{a.box.x0, a.box.y0 - d, a.box.x1, a.box.y1 + d};
    index.find(q, [&](size_t j) {
      const Box& b = lines[j].box;
      if (j == i || lines[j].vertical) return;
      if (std::fabs(b.height() - a.box.height()) > d) return;
      bool aligned = std::fabs(b.x0 - a.box.x0) <= d || std::fabs(b.x1 - a.box.x1) <= d ||
                     std::fabs((b.x0 + b.x1) / 2 - (a.box.x0 + a.box.x1) / 2) <= d;
      if (aligned) uf.unite(i, j);
    });
  }

  std::unordered_map<size_t, size_t> box_of_root;
  std::vector<std::vector<size_t>> members;
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t r = uf.find(i);
    auto [it, fresh] = box_of_root.emplace(r, members.size());
    if (fresh) members.emplace_back();
    members[it->second].push_back(i);
  }

  for (auto& m : members) {
    auto box = std::make_unique<Element>();
    bool vertical = lines[m.front()].vertical;
    box->kind = vertical ? Kind::text_box : Kind::text_box_h;
    // Lines from the top down, content order among equals.
    std::stable_sort(m.begin(), m.end(), [&](size_t a, size_t b) { return lines[a].box.y1 > lines[b].box.y1; });
    bool first = true;
    for (size_t li : m) {
      Line& l = lines[li];
      auto e = std::make_unique<Element>();
      e->kind = l.vertical ? Kind::text_line : Kind::text_line_h;
      e->box = l.box;
      e->text = std::move(l.text);
      e->bold = l.bold;
      e->italic = l.italic;
      e->size = l.size;
      if (o.keep_glyphs) {
        e->glyphs.reserve(l.glyphs.size());
        for (size_t gi : l.glyphs) e->glyphs.push_back(glyphs[gi]);
      }
      if (o.keep_characters) {
        for (size_t gi : l.glyphs) {
          auto c = std::make_unique<Element>();
          c->kind = Kind::character;
          c->box = glyphs[gi].box;
          c->text = glyphs[gi].str();
          e->children.push_back(std::move(c));
        }
      }
      box->box.extend(e->box, first);
      first = false;
      box->children.push_back(std::move(e));
    }
    boxes.push_back(std::move(box));
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
    if (a->box.y1 != b->box.y1) return a->box.y1 > b->box.y1;
    return a->box.x0 < b->box.x0;
  });
  return boxes;
}

}  // namespace pdftools::layout
