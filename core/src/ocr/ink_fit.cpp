#include "ocr/ink_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "ocr/text_layer.h"

namespace pdftools::ocr {
namespace {

// Pixels darker than a threshold between paper and print.
class InkMask {
 public:
  explicit InkMask(const GreyImage& image) : image_(image), threshold_(otsu(image)) {}
  int width() const { return image_.width; }
  int height() const { return image_.height; }
  bool at(int x, int y) const {
    return image_.samples[static_cast<size_t>(y) * static_cast<size_t>(image_.stride) + static_cast<size_t>(x)] < threshold_;
  }

 private:
  // Otsu's threshold over the page's grey levels (Tesseract's own way of separating them), from
  // every other pixel of every other row: plenty for a histogram.
  static int otsu(const GreyImage& image) {
    std::array<double, 256> histogram{};
    for (int y = 0; y < image.height; y += 2) {
      const unsigned char* row = image.samples + static_cast<size_t>(y) * static_cast<size_t>(image.stride);
      for (int x = 0; x < image.width; x += 2) ++histogram[row[x]];
    }
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) total += histogram[i], sum += i * histogram[i];
    double below = 0, below_sum = 0, best = -1;
    int threshold = 128;
    for (int t = 0; t < 255; ++t) {
      below += histogram[t], below_sum += t * histogram[t];
      const double above = total - below;
      if (below == 0 || above == 0) continue;
      const double m0 = below_sum / below, m1 = (sum - below_sum) / above;
      const double between = below * above * (m0 - m1) * (m0 - m1);
      if (between > best) best = between, threshold = t + 1;
    }
    return threshold;
  }

  const GreyImage& image_;
  int threshold_;
};

// A run of inked columns of one line.
struct Segment {
  int x0 = 0, x1 = 0;  // columns [x0, x1)
  double mass = 0;     // inked pixels
  int cell = 0;        // vertical rules crossing the line left of it
};

// Parts of a ruling line within reach of a line: pixels the line's own ink never includes.
struct Band {
  double x0, x1, y0, y1;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Pixels either side of a rule also taken as the rule (its anti-aliased edge).
constexpr double kRuleMargin = 2;

std::vector<Band> rule_bands(const std::vector<Rule>& rules, const Box& area) {
  std::vector<Band> bands;
  for (const Rule& r : rules) {
    const double half = r.width / 2 + kRuleMargin;
    Band b = r.x0 == r.x1 ? Band{r.x0 - half, r.x0 + half, std::min(r.y0, r.y1) - kRuleMargin, std::max(r.y0, r.y1) + kRuleMargin}
                          : Band{std::min(r.x0, r.x1) - kRuleMargin, std::max(r.x0, r.x1) + kRuleMargin, r.y0 - half, r.y0 + half};
    if (b.x1 > area.left && b.x0 < area.right && b.y1 > area.top && b.y0 < area.bottom) bands.push_back(b);
  }
  return bands;
}

// Whether the symbol is a stroke that a ruling line may be read as.
bool upright_stroke(std::string_view s) {
  for (std::string_view t : {"|", "丨", "l", "I", "1", "!", "[", "]", "｜", "│", "┃", "︱", "¦", "i", "j", "J", "(", ")",
                             "（", "）", "/", "\\", "‖", "】", "【", "〕", "〔", "」", "「"}) {
    if (s == t) return true;
  }
  return false;
}
bool level_stroke(std::string_view s) {
  for (std::string_view t : {"_", "-", "一", "—", "－", "―", "‐", "‒", "–", "=", "~", "ー", "＿", "二", "…"}) {
    if (s == t) return true;
  }
  return false;
}

// The width of a half-width symbol's ink, in ems, about as common faces draw it.
double latin_width(const std::string& text) {
  if (text.size() != 1) return 0.55;
  const char c = text[0];
  if (std::string_view("iljI1.,:;'!|`").find(c) != std::string_view::npos) return 0.25;
  if (std::string_view("ftr()[]{}-/\\\"").find(c) != std::string_view::npos) return 0.35;
  if (std::string_view("mwMW%@").find(c) != std::string_view::npos) return 0.8;
  if (c >= 'A' && c <= 'Z') return 0.65;
  return 0.5;
}

struct Slot {
  Symbol* symbol;
  double expected;  // width of its ink, pixels
  double centre;    // Tesseract's estimate
  int cell = 0;     // vertical rules crossing the line left of the estimate
  double no_ink = 1.5;  // the price of leaving it without ink
  bool ideograph = false;  // ink at least half an em wide (punctuation's is not)
  bool full_width = false;
  size_t word = 0;  // Tesseract's word it belongs to
};

// Matches the slots to the segments in order, each slot taking a run of whole segments, several
// slots sharing one segment (touching glyphs) or none at all; segments may stay unused (specks,
// what Tesseract did not read). Ink on the other side of a vertical rule from Tesseract's estimate is
// taken only at a price: Tesseract's drift is smaller than a table cell. Returns for each slot its
// columns, or {-1, -1}.
std::vector<std::pair<double, double>> match(const std::vector<Slot>& slots, const std::vector<Segment>& segs, double em) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int kMostSegments = 4, kMostSharing = 8;
  constexpr double kAcrossRule = 1.0;
  const size_t n = slots.size(), m = segs.size();
  enum Step : unsigned char { Start, SkipSegment, NoInk, Take, Share };
  struct Cell {
    double cost = kInf;
    Step step = Start;
    int count = 0;  // segments taken, or slots sharing one
  };
  std::vector<Cell> table((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> Cell& { return table[i * (m + 1) + j]; };
  auto skip_cost = [&](size_t j) { return 0.2 + 5 * segs[j].mass / (em * em); };
  auto off_centre = [&](size_t i, double a, double b) { return 0.15 * std::max(0.0, std::abs((a + b) / 2 - slots[i].centre) / em - 0.5); };
  at(0, 0).cost = 0;
  for (size_t i = 0; i <= n; ++i) {
    for (size_t j = 0; j <= m; ++j) {
      Cell& c = at(i, j);
      if (i == 0 && j == 0) continue;
      if (j > 0 && at(i, j - 1).cost + skip_cost(j - 1) < c.cost) c = {at(i, j - 1).cost + skip_cost(j - 1), SkipSegment, 0};
      if (i == 0) continue;
      if (at(i - 1, j).cost + slots[i - 1].no_ink < c.cost) c = {at(i - 1, j).cost + slots[i - 1].no_ink, NoInk, 0};
      for (int k = 1; k <= kMostSegments && size_t(k) <= j; ++k) {
        const Cell& from = at(i - 1, j - k);
        if (from.cost == kInf) continue;
        if (segs[j - k].cell != segs[j - 1].cell) break;  // one symbol never spans a rule
        const double a = segs[j - k].x0, b = segs[j - 1].x1;
        const double expected = slots[i - 1].expected;
        double gaps = 0;  // blank columns taken inside the symbol
        for (size_t g = j - k + 1; g < j; ++g) gaps += segs[g].x0 - segs[g - 1].x1;
        // Too wide: two symbols' ink; a full-width symbol far narrower than its em: part of one.
        const double too_wide = std::max(0.0, (b - a) - 1.05 * expected);
        const double too_narrow = slots[i - 1].ideograph ? std::max(0.0, 0.5 * expected - (b - a)) : 0.0;
        const double cost = from.cost + (4 * too_wide + 2 * too_narrow + 0.5 * gaps) / em + off_centre(i - 1, a, b) +
                            0.1 * (k - 1) + kAcrossRule * std::abs(segs[j - 1].cell - slots[i - 1].cell);
        if (cost < c.cost) c = {cost, Take, k};
      }
      for (int r = 2; r <= kMostSharing && size_t(r) <= i && j >= 1; ++r) {
        const Cell& from = at(i - r, j - 1);
        if (from.cost == kInf) continue;
        double expected = 0, across = 0;
        for (size_t s = i - r; s < i; ++s) {
          expected += slots[s].expected;
          across += kAcrossRule * std::abs(segs[j - 1].cell - slots[s].cell);
          if (s > i - r && slots[s].word != slots[s - 1].word && !slots[s].full_width) across += 1;  // Latin words never touch
        }
        const double width = segs[j - 1].x1 - segs[j - 1].x0;
        const double cost = from.cost + 0.5 * (r - 1) + 3 * std::abs(width - expected) / em + across;
        if (cost < c.cost) c = {cost, Share, r};
      }
    }
  }
  // Segments after the last slot's are unused.
  size_t j = 0;
  double best = kInf, tail = 0;
  for (size_t jj = m + 1; jj-- > 0;) {
    if (at(n, jj).cost + tail < best) best = at(n, jj).cost + tail, j = jj;
    if (jj > 0) tail += skip_cost(jj - 1);
  }
  std::vector<std::pair<double, double>> placed(n, {-1, -1});
  for (size_t i = n; i > 0 || j > 0;) {
    const Cell& c = at(i, j);
    switch (c.step) {
      case Start: return placed;
      case SkipSegment: --j; break;
      case NoInk: --i; break;
      case Take:
        placed[i - 1] = {double(segs[j - c.count].x0), double(segs[j - 1].x1)};
        --i, j -= c.count;
        break;
      case Share: {
        double expected = 0;
        for (size_t s = i - c.count; s < i; ++s) expected += slots[s].expected;
        double x = segs[j - 1].x0;
        const double scale = (segs[j - 1].x1 - segs[j - 1].x0) / std::max(expected, 1.0);
        for (size_t s = i - c.count; s < i; ++s) {
          placed[s] = {x, x + slots[s].expected * scale};
          x = placed[s].second;
        }
        i -= c.count, --j;
        break;
      }
    }
  }
  return placed;
}

void fit_line(Line& line, const InkMask& ink, const std::vector<Rule>& rules) {
  std::vector<Slot> slots;
  bool ideographs = false;
  for (Word& w : line.words) {
    for (Symbol& s : w.symbols) ideographs = ideographs || is_full_width(first_char(s.text));
  }
  const int top = std::max(0, line.box.top), bottom = std::min(ink.height(), line.box.bottom);
  if (bottom <= top) return;
  // Chinese ink fills about 0.9 em of height, Latin lines (ascender to descender) about all of it.
  const double em = std::max(4.0, (bottom - top) / (ideographs ? 0.9 : 1.0));
  for (size_t word = 0; word < line.words.size(); ++word) {
    for (Symbol& s : line.words[word].symbols) {
      const bool full = is_full_width(first_char(s.text));
      Slot slot{&s, (full ? 0.95 : latin_width(s.text)) * em, 0.5 * (s.box.left + s.box.right)};
      slot.full_width = full;
      slot.word = word;
      const char32_t c = first_char(s.text);
      slot.ideograph = (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFD);
      slots.push_back(slot);
    }
  }
  const int pad = static_cast<int>(em / 2);
  const int left = std::max(0, line.box.left - pad), right = std::min(ink.width(), line.box.right + pad);
  if (right <= left) return;
  const std::vector<Band> bands = rule_bands(rules, {left, top, right, bottom});
  auto inked = [&](int x, int y) {
    if (!ink.at(x, y)) return false;
    for (const Band& b : bands) {
      if (b.contains(x, y)) return false;
    }
    return true;
  };
  // Vertical rules across the line's middle, left to right.
  const double middle = 0.5 * (top + bottom);
  std::vector<double> walls;
  for (const Rule& r : rules) {
    if (r.x0 == r.x1 && std::min(r.y0, r.y1) <= middle && std::max(r.y0, r.y1) >= middle) walls.push_back(r.x0);
  }
  std::sort(walls.begin(), walls.end());
  auto cell_of = [&](double x) { return static_cast<int>(std::lower_bound(walls.begin(), walls.end(), x) - walls.begin()); };
  for (Slot& slot : slots) slot.cell = cell_of(slot.centre);
  // Symbols without ink of their own: read from a rule, or between inked neighbours.
  auto near_rule = [&](const Slot& slot, bool upright) {
    for (const Rule& r : rules) {
      if (upright && r.x0 == r.x1 && std::abs(r.x0 - slot.centre) <= em && std::min(r.y0, r.y1) < bottom &&
          std::max(r.y0, r.y1) > top) {
        return true;
      }
      if (!upright && r.y0 == r.y1 && r.y0 >= top - em / 4 && r.y0 <= bottom + em / 4 &&
          std::min(r.x0, r.x1) <= slot.centre + em && std::max(r.x0, r.x1) >= slot.centre - em) {
        return true;
      }
    }
    return false;
  };
  // A stroke beside a rule is most likely the rule itself (whose pixels are left out): it goes
  // without ink cheaply rather than take a piece of the text next to it.
  for (Slot& slot : slots) {
    const std::string& t = slot.symbol->text;
    if ((upright_stroke(t) && near_rule(slot, true)) || (level_stroke(t) && near_rule(slot, false))) slot.no_ink = 0.1;
  }
  std::vector<Segment> segs;
  for (int x = left; x < right; ++x) {
    int count = 0;
    for (int y = top; y < bottom; ++y) count += inked(x, y);
    if (count == 0) continue;
    if (!segs.empty() && segs.back().x1 == x && segs.back().cell == cell_of(x)) {
      segs.back().x1 = x + 1;
      segs.back().mass += count;
    } else {
      segs.push_back({x, x + 1, double(count), cell_of(x)});
    }
  }
  const auto placed = match(slots, segs, em);

  // Boxes: the ink's columns and, within them, its rows.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (placed[i].first < 0) continue;
    Symbol& s = *slots[i].symbol;
    const int x0 = static_cast<int>(std::floor(placed[i].first)), x1 = static_cast<int>(std::ceil(placed[i].second));
    int y0 = bottom, y1 = top;
    for (int y = top; y < bottom; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (inked(x, y)) {
          y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
          break;
        }
      }
    }
    if (y1 <= y0) y0 = top, y1 = bottom;
    s.box = {x0, y0, x1, y1};
    s.inked = true;
  }
  for (Slot& slot : slots) {
    if (!slot.symbol->inked && slot.no_ink < 1) slot.symbol->text.clear();  // dropped below
  }
  for (size_t i = 0; i < slots.size();) {
    if (slots[i].symbol->inked || slots[i].symbol->text.empty()) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < slots.size() && !slots[end].symbol->inked) ++end;
    // Between the inked neighbours (or Tesseract's own estimate at the ends), in even shares.
    const Symbol* before = nullptr;
    for (size_t k = i; k-- > 0 && !before;) {
      if (slots[k].symbol->inked) before = slots[k].symbol;
    }
    const Symbol* after = end < slots.size() ? slots[end].symbol : nullptr;
    const double a = before ? before->box.right : slots[i].symbol->box.left;
    const double b = after ? after->box.left : slots[end - 1].symbol->box.right;
    int kept = 0;
    for (size_t k = i; k < end; ++k) kept += !slots[k].symbol->text.empty();
    double x = a;
    const double step = std::max(1.0, (b - a) / std::max(kept, 1));
    for (size_t k = i; k < end; ++k) {
      Symbol& s = *slots[k].symbol;
      if (s.text.empty()) continue;
      s.box = {static_cast<int>(std::lround(x)), top, static_cast<int>(std::lround(x + step)), bottom};
      x += step;
    }
    i = end;
  }
  for (Word& w : line.words) {
    std::erase_if(w.symbols, [](const Symbol& s) { return s.text.empty(); });
    if (w.symbols.empty()) continue;
    w.box = w.symbols.front().box;
    for (const Symbol& s : w.symbols) {
      w.box.left = std::min(w.box.left, s.box.left), w.box.right = std::max(w.box.right, s.box.right);
      w.box.top = std::min(w.box.top, s.box.top), w.box.bottom = std::max(w.box.bottom, s.box.bottom);
    }
  }
  std::erase_if(line.words, [](const Word& w) { return w.symbols.empty(); });
}

}  // namespace

bool is_full_width(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

void fit_to_ink(std::vector<Line>& lines, const GreyImage& image, const std::vector<Rule>& rules) {
  if (image.width <= 0 || image.height <= 0) return;
  const InkMask ink(image);
  for (Line& line : lines) fit_line(line, ink, rules);
  std::erase_if(lines, [](const Line& l) { return l.words.empty(); });
}

}  // namespace pdftools::ocr
