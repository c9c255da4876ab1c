#include "ocr/text_layer.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

char32_t first_char(const std::string& utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  UChar32 c = 0;
  if (!utf8.empty()) U8_NEXT(s, i, static_cast<int32_t>(utf8.size()), c);
  return c < 0 ? 0 : static_cast<char32_t>(c);
}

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

// A word as the codes it is written with: the left edge it starts at and each code's advance in
// pixels.
struct Run {
  double left = 0;
  std::vector<unsigned> codes;
  std::vector<double> advances;
};

bool is_ideograph(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFF); }

// The font size (pixels) that sets the line at its printed size, so that lines of one size in the
// scan get one size in the layer. Lines with Chinese: ideographs fill about 0.92 em in height in
// common faces, and their boxes say so more reliably than Tesseract's row height (which comes out
// about a sixth too large for them). Latin lines: the row height (ascender to descender) is about
// 0.95 em. A value far from the line's box falls back to the box.
double font_size(const Line& line) {
  std::vector<int> heights;
  for (const Word& w : line.words) {
    for (const Symbol& s : w.symbols) {
      if (is_ideograph(first_char(s.text))) heights.push_back(s.box.height());
    }
  }
  const double box_h = std::max(1, line.box.height());
  double size = line.text_height / 0.95;
  if (heights.size() >= 2) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    // In lines mixing scripts the symbol boxes can be line high: the smaller estimate holds.
    size = std::min(size, heights[heights.size() / 2] / 0.92);
  }
  if (!(size >= 0.5 * box_h && size <= 2.0 * box_h)) size = box_h;
  return size;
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

TextLayer build_text_layer(const std::vector<Line>& lines, const std::array<double, 6>& m) {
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
    const double size = font_size(line);
    // Specks and rules that Tesseract took for a line of text smaller than any print.
    if (size * scale < kSmallestText) continue;
    const double mid = 0.5 * (line.box.left + line.box.right);
    const double dx = line.baseline_x2 - line.baseline_x1;
    const double baseline = std::abs(dx) < 1e-6
                                ? line.baseline_y1
                                : line.baseline_y1 + (line.baseline_y2 - line.baseline_y1) * (mid - line.baseline_x1) / dx;
    std::vector<Run> runs;
    for (size_t w = 0; w < line.words.size() && layer.text.size() + 2 * line.words[w].symbols.size() + 2 < kMaxCodes; ++w) {
      const Word& word = line.words[w];
      Run run;
      run.left = word.box.left;
      // The word ends where it ends, or where the next word starts when their boxes overlap
      // (Chinese word boxes sometimes do): text that stepped backwards would break the line.
      double right = word.box.right;
      if (w + 1 < line.words.size() && line.words[w + 1].box.left > word.box.left) {
        right = std::min<double>(right, line.words[w + 1].box.left);
      }
      right = std::max<double>(right, word.box.left + 1);
      // Each symbol from its left edge to the next one's: the codes cover the word exactly.
      double pos = word.box.left;
      for (size_t s = 0; s < word.symbols.size(); ++s) {
        const double end = s + 1 < word.symbols.size()
                               ? std::clamp<double>(word.symbols[s + 1].box.left, pos + 1, std::max(pos + 1, right - 1))
                               : std::max<double>(right, pos + 1);
        run.codes.push_back(add_code(utf16(word.symbols[s].text)));
        run.advances.push_back(end - pos);
        pos = end;
      }
      if (w + 1 < line.words.size()) {
        const Word& next = line.words[w + 1];
        const double gap = std::max(0.0, next.box.left - pos);
        const bool cjk = is_cjk(last_char(word.symbols.back().text)) || is_cjk(first_char(next.symbols.front().text));
        if (cjk) {
          if (gap <= kJoin * size) run.advances.back() += gap;
        } else {
          run.codes.push_back(add_code(u" "));
          run.advances.push_back(gap <= kJoin * size ? gap : kPlainBlank * size);
        }
      }
      runs.push_back(std::move(run));
    }
    if (runs.empty()) continue;
    const double size_pt = size * scale;
    layer.pieces.push_back(body);
    body = " " + pdf_number(size_pt, 3) + " Tf\n";
    for (const Run& run : runs) {
      body += pdf_number(ux, 6) + " " + pdf_number(uy, 6) + " " + pdf_number(vx, 6) + " " + pdf_number(vy, 6) + " " +
              pdf_number(user_x(run.left, baseline), 3) + " " + pdf_number(user_y(run.left, baseline), 3) + " Tm <";
      for (size_t i = 0; i < run.codes.size(); ++i) {
        body += hex4(run.codes[i]);
        const double width = std::round(run.advances[i] / size * 1000.0);
        layer.widths[run.codes[i] - 1] = static_cast<uint16_t>(std::clamp(width, 1.0, 65535.0));
      }
      body += "> Tj\n";
    }
  }
  body += "ET\n";
  layer.pieces.push_back(body);
  return layer;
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
