#include "ocr/text_layer.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>

#include "pages/pdf_number.h"

namespace pdftools::ocr {
namespace {

// Codes are two bytes; 0 is the font's .notdef.
constexpr size_t kMaxCodes = 0xFFFE;

// Words of a line closer than this (in font sizes) run on: Latin words with a blank that fills the
// gap, CJK text without one (Tesseract's boxes of Chinese words often stop short of the ink, so
// gaps of an em are common inside running text). Farther apart, the gap stays visible to layout
// analysis (table cells), Latin words still getting a plain blank.
constexpr double kJoin = 1.5;
constexpr double kPlainBlank = 0.25;
// Points.
constexpr double kSmallestText = 3;

std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    if (U_IS_BMP(c)) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return out;
}

}  // namespace

char32_t first_char(const std::string& utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  UChar32 c = 0;
  if (!utf8.empty()) U8_NEXT(s, i, static_cast<int32_t>(utf8.size()), c);
  return c < 0 ? 0 : static_cast<char32_t>(c);
}

namespace {

char32_t last_char(const std::string& utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = static_cast<int32_t>(utf8.size());
  UChar32 c = 0;
  if (i > 0) U8_PREV(s, 0, i, c);
  return c < 0 ? 0 : static_cast<char32_t>(c);
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

bool is_ideograph(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFF); }

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The font size (pixels) that sets the line at its printed size, so that lines of one size in the
// scan get one size in the layer, and the baseline (y) that puts the layer's glyph boxes (0.2 em
// below the baseline to 0.8 em above) over the printed characters. Chinese lines: ideographs' ink
// fills about 0.9 em in height in common faces, centred; their ink boxes say so more reliably than
// Tesseract's row height and baseline. Latin lines: the row height (ascender to descender) is about
// 0.95 em, on Tesseract's baseline. A value far from the line's box falls back to the box.
std::pair<double, double> size_and_baseline(const Line& line) {
  const double mid = 0.5 * (line.box.left + line.box.right);
  const double dx = line.baseline_x2 - line.baseline_x1;
  double baseline = std::abs(dx) < 1e-6 ? line.baseline_y1
                                          : line.baseline_y1 + (line.baseline_y2 - line.baseline_y1) * (mid - line.baseline_x1) / dx;
  std::vector<double> heights, centres, boxes;
  for (const Word& w : line.words) {
    for (const Symbol& s : w.symbols) {
      if (!is_ideograph(first_char(s.text))) continue;
      boxes.push_back(s.box.height());
      if (!s.inked) continue;
      heights.push_back(s.box.height());
      centres.push_back(0.5 * (s.box.top + s.box.bottom));
    }
  }
  const double box_h = std::max(1, line.box.height());
  double size = line.text_height / 0.95;
  if (heights.size() >= 2) {
    size = median(heights) / 0.9;
    baseline = median(centres) + 0.3 * size;
  } else if (boxes.size() >= 2) {
    // In lines mixing scripts the symbol boxes can be line high: the smaller estimate holds.
    size = std::min(size, median(boxes) / 0.92);
  }
  if (!(size >= 0.5 * box_h && size <= 2.0 * box_h)) size = box_h;
  return {size, baseline};
}

// A stretch of a line set from one position: its codes and each code's advance, in pixels.
struct Run {
  double left = 0;
  std::vector<unsigned> codes;
  std::vector<double> advances;
};

// Whether a vertical rule stands between x0 and x1 across the line's middle.
bool rule_between(const std::vector<Rule>& rules, double x0, double x1, double y) {
  for (const Rule& r : rules) {
    if (r.x0 == r.x1 && r.x0 > x0 && r.x0 < x1 && std::min(r.y0, r.y1) <= y && std::max(r.y0, r.y1) >= y) return true;
  }
  return false;
}

}  // namespace

bool is_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

std::string TextLayer::content(const std::string& font_resource) const {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += font_resource;
    out += pieces[i];
  }
  return out;
}

TextLayer build_text_layer(const std::vector<Line>& lines, const std::array<double, 6>& m, const std::vector<Rule>& rules) {
  TextLayer layer;
  // Pixel directions in user space: right along the text, up across it (pixels run downwards).
  const double scale = std::hypot(m[0], m[1]);  // points per pixel
  if (!(scale > 0)) return layer;
  const double ux = m[0] / scale, uy = m[1] / scale;
  const double vx = -m[2] / scale, vy = -m[3] / scale;
  auto user_x = [&](double x, double y) { return m[0] * x + m[2] * y + m[4]; };
  auto user_y = [&](double x, double y) { return m[1] * x + m[3] * y + m[5]; };
  auto add_code = [&](const std::u16string& text) -> unsigned {
    layer.text.push_back(text);
    layer.widths.push_back(0);
    return static_cast<unsigned>(layer.text.size());
  };

  std::string body = "BT\n3 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n";
  for (const Line& line : lines) {
    if (layer.text.size() + 1 >= kMaxCodes) break;
    const auto [size, baseline] = size_and_baseline(line);
    // Specks and rules that Tesseract took for a line of text smaller than any print.
    if (size * scale < kSmallestText) continue;
    const double middle = 0.5 * (line.box.top + line.box.bottom);

    // The line's symbols in order, each with its word.
    struct Placed {
      const Symbol* symbol;
      size_t word;
    };
    std::vector<Placed> symbols;
    for (size_t w = 0; w < line.words.size(); ++w) {
      for (const Symbol& s : line.words[w].symbols) symbols.push_back({&s, w});
    }
    if (symbols.empty() || layer.text.size() + 2 * symbols.size() + 2 >= kMaxCodes) continue;

    // Cut into runs: at a ruling line (the cells of a table stay apart whatever Tesseract took for
    // one line), and where words stand far apart. Each symbol's place runs from the middle of the
    // gap before it to the middle of the gap after it, so that its code covers its own ink; Latin
    // words get a blank code over the gap between them (so copied text has spaces), CJK text none.
    std::vector<Run> runs;
    Run run;
    for (size_t i = 0; i < symbols.size(); ++i) {
      const Symbol& s = *symbols[i].symbol;
      const Box& box = s.box;
      const Symbol* next = i + 1 < symbols.size() ? symbols[i + 1].symbol : nullptr;
      if (run.codes.empty()) {
        double lead = 0;
        if (next && next->box.left > box.right && symbols[i + 1].word == symbols[i].word) {
          lead = std::min(0.5 * (next->box.left - box.right), 0.15 * size);
        }
        run.left = box.left - lead;
      }
      const double start = run.left + std::accumulate(run.advances.begin(), run.advances.end(), 0.0);
      run.codes.push_back(add_code(utf16(s.text)));
      const double gap = next ? next->box.left - box.right : 0;
      const bool same_word = next && symbols[i + 1].word == symbols[i].word;
      const bool cjk = next && (is_cjk(last_char(s.text)) || is_cjk(first_char(next->text)));
      const bool apart = !next || gap > kJoin * size || rule_between(rules, 0.5 * (box.left + box.right),
                                                                         0.5 * (next->box.left + next->box.right), middle);
      if (!apart && (same_word || cjk)) {
        // Up to the middle of the gap; never backwards, at least a pixel.
        const double end = std::max(start + 1, next->box.left - 0.5 * std::max(0.0, gap));
        run.advances.push_back(end - start);
        continue;
      }
      if (!apart) {
        // Latin words: the symbol to its ink's end, a blank over the gap.
        const double end = std::max(start + 1, double(box.right));
        run.advances.push_back(end - start);
        run.codes.push_back(add_code(u" "));
        run.advances.push_back(std::max(1.0, next->box.left - end));
        continue;
      }
      // The run ends: the last symbol a little past its ink, as far as the first one started before
      // its own; a Latin word still gets a plain blank after it unless a rule or the line's end follows.
      const double trail = std::max(0.0, box.left - start);
      run.advances.push_back(std::max(1.0, box.right + std::min(trail, 0.15 * size) - start));
      const bool blank = next && !same_word && !cjk && !rule_between(rules, 0.5 * (box.left + box.right),
                                                                     0.5 * (next->box.left + next->box.right), middle);
      if (blank) {
        run.codes.push_back(add_code(u" "));
        run.advances.push_back(kPlainBlank * size);
      }
      runs.push_back(std::move(run));
      run = Run{};
    }
    if (runs.empty()) continue;
    const double size_pt = size * scale;
    layer.pieces.push_back(body);
    body = " " + pdf_number(size_pt, 3) + " Tf\n";
    for (const Run& r : runs) {
      body += pdf_number(ux, 6) + " " + pdf_number(uy, 6) + " " + pdf_number(vx, 6) + " " + pdf_number(vy, 6) + " " +
              pdf_number(user_x(r.left, baseline), 3) + " " + pdf_number(user_y(r.left, baseline), 3) + " Tm <";
      for (size_t i = 0; i < r.codes.size(); ++i) {
        body += hex4(r.codes[i]);
        const double width = std::round(r.advances[i] / size * 1000.0);
        layer.widths[r.codes[i] - 1] = static_cast<uint16_t>(std::clamp(width, 1.0, 65535.0));
      }
      body += "> Tj\n";
    }
  }
  body += "ET\n";
  layer.pieces.push_back(body);
  return layer;
}

void pair_brackets(std::vector<Line>& lines) {
  static const std::pair<std::string_view, std::string_view> kPairs[] = {
      {"(", ")"}, {"（", "）"}, {"《", "》"}, {"〈", "〉"}, {"〔", "〕"}, {"【", "】"}, {"[", "]"},
      {"<", ">"}, {"{", "}"}, {"「", "」"}, {"『", "』"}, {"［", "］"}, {"｛", "｝"}};
  auto opener = [](std::string_view t) -> int {
    for (size_t k = 0; k < std::size(kPairs); ++k) {
      if (kPairs[k].first == t) return static_cast<int>(k);
    }
    return -1;
  };
  auto closer = [](std::string_view t) -> int {
    for (size_t k = 0; k < std::size(kPairs); ++k) {
      if (kPairs[k].second == t) return static_cast<int>(k);
    }
    return -1;
  };
  for (Line& line : lines) {
    std::vector<Symbol*> symbols;
    for (Word& w : line.words) {
      for (Symbol& s : w.symbols) symbols.push_back(&s);
    }
    std::vector<std::pair<Symbol*, int>> open;  // openers waiting, with their kind
    for (size_t i = 0; i < symbols.size(); ++i) {
      Symbol& s = *symbols[i];
      if (const int k = opener(s.text); k >= 0) {
        open.emplace_back(&s, k);
        continue;
      }
      const int k = closer(s.text);
      if (k < 0 || open.empty()) continue;
      auto [o, kind] = open.back();
      open.pop_back();
      if (kind == k || k > 1 || kind <= 1) continue;  // matched, or nothing a parenthesis can tell
      bool own_closer = false;
      for (size_t j = i + 1; j < symbols.size() && !own_closer; ++j) own_closer = closer(symbols[j]->text) == kind;
      if (!own_closer) o->text = std::string(kPairs[k].first);
    }
  }
}

std::string to_unicode_cmap(const TextLayer& layer) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (size_t start = 0; start < layer.text.size(); start += 100) {
    const size_t end = std::min(layer.text.size(), start + 100);
    out += std::to_string(end - start) + " beginbfchar\n";
    for (size_t i = start; i < end; ++i) {
      out += "<" + hex4(static_cast<unsigned>(i + 1)) + "> <";
      for (char16_t u : layer.text[i]) out += hex4(u);
      if (layer.text[i].empty()) out += "FFFD";
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

std::string width_array(const TextLayer& layer) {
  std::string out = "[1 [";
  for (size_t i = 0; i < layer.widths.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(layer.widths[i]);
  }
  return out + "]]";
}

}  // namespace pdftools::ocr
