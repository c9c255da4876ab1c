// The engine-free parts of text recognition, on made-up recognition results and pictures: where the
// invisible layer puts each symbol, how symbols find their own ink, which strokes of ruling lines
// are dropped, misread brackets, and the cells that rules close in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ocr/engine.h"
#include "ocr/ink_fit.h"
#include "ocr/latin_runs.h"
#include "ocr/rules.h"
#include "ocr/text_layer.h"

using pdftools::ocr::Box;
using pdftools::ocr::Line;
using pdftools::ocr::Rule;
using pdftools::ocr::Symbol;
using pdftools::ocr::TextLayer;
using pdftools::ocr::Word;

namespace {

// One pixel is one point, y flipped onto a 1000 point high page.
constexpr std::array<double, 6> kToUser{1, 0, 0, -1, 0, 1000};

// A word of symbols `width` wide, `pitch` apart, from `left`; boxes 40 high from y 0.
Word word(int left, const std::vector<std::string>& symbols, int width = 30, int pitch = 40) {
  Word w;
  int x = left;
  for (const auto& s : symbols) {
    w.symbols.push_back({{x, 0, x + width, 40}, s, 99, true});
    x += pitch;
  }
  w.box = {left, 0, x - pitch + width, 40};
  return w;
}

Line line_of(std::vector<Word> words) {
  Line line;
  line.words = std::move(words);
  line.box = {line.words.front().box.left, 0, line.words.back().box.right, 40};
  line.baseline_x1 = line.box.left, line.baseline_x2 = line.box.right, line.baseline_y1 = line.baseline_y2 = 32;
  line.text_height = 40;
  return line;
}

// Each code of a layer as placed on the page: its text and the stretch of x it covers.
struct Placed {
  std::u16string text;
  double x0, x1;
};
std::vector<Placed> placed_codes(const TextLayer& layer, int* runs = nullptr) {
  const std::string content = layer.content("/F");
  const double size = std::stod(content.substr(content.find("/F ") + 3));
  std::vector<Placed> out;
  if (runs) *runs = 0;
  for (size_t at = 0; (at = content.find(" Tm <", at)) != std::string::npos; at += 5) {
    // "a b c d e f Tm <hex> Tj": e is the run's x.
    size_t start = content.rfind('\n', at) + 1;
    double m[6];
    std::sscanf(content.c_str() + start, "%lf %lf %lf %lf %lf %lf", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    if (runs) ++*runs;
    double x = m[4];
    const size_t end = content.find('>', at);
    for (size_t h = at + 5; h + 4 <= end; h += 4) {
      const unsigned code = std::stoul(content.substr(h, 4), nullptr, 16);
      const double advance = layer.widths[code - 1] / 1000.0 * size;
      out.push_back({layer.text[code - 1], x, x + advance});
      x += advance;
    }
  }
  return out;
}

std::u16string text_of(const std::vector<Placed>& codes) {
  std::u16string t;
  for (const auto& c : codes) t += c.text;
  return t;
}

}  // namespace

TEST(OcrTextLayer, EachCodeCoversItsSymbolAndBlanksGoBetweenLatinWordsOnly) {
  struct Case {
    std::vector<std::vector<std::string>> words;
    std::u16string text;
  };
  const std::vector<Case> cases{
      {{{"a", "b"}, {"c"}}, u"ab c"},
      {{{"中"}, {"文", "字"}}, u"中文字"},
      {{{"a", "b"}, {"中"}}, u"ab中"},
      {{{"中"}, {"x"}}, u"中x"},
      {{{"𠀀"}, {"z"}}, u"\U00020000z"},
  };
  for (const auto& c : cases) {
    std::vector<Word> words;
    int left = 100;
    for (const auto& w : c.words) {
      words.push_back(word(left, w));
      left = words.back().box.right + 12;
    }
    const Line line = line_of(words);
    const TextLayer layer = pdftools::ocr::build_text_layer({line}, kToUser);
    const auto codes = placed_codes(layer);
    EXPECT_EQ(text_of(codes), c.text);
    // One font size for the line.
    const std::string content = layer.content("/F");
    EXPECT_EQ(content.find(" Tf", content.find(" Tf") + 1), std::string::npos) << content;
    // Every symbol's code covers its box, and at most half the gap beside it.
    size_t k = 0;
    for (const Word& w : line.words) {
      for (const Symbol& s : w.symbols) {
        while (k < codes.size() && codes[k].text == u" ") ++k;
        ASSERT_LT(k, codes.size());
        // (Advances are kept in thousandths of the font size.)
        EXPECT_LE(codes[k].x0, s.box.left + 0.05) << s.text;
        EXPECT_GE(codes[k].x1, s.box.right - 0.05) << s.text;
        EXPECT_GE(codes[k].x0, s.box.left - 6.05) << s.text;
        EXPECT_LE(codes[k].x1, s.box.right + 6.05) << s.text;
        ++k;
      }
    }
    // Codes never step backwards.
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_GE(codes[i].x0, codes[i - 1].x1 - 0.05);
    const std::string cmap = pdftools::ocr::to_unicode_cmap(layer);
    if (c.text[0] == 0xD840) EXPECT_NE(cmap.find("<0001> <D840DC00>"), std::string::npos) << cmap;
  }
}

TEST(OcrTextLayer, RunsStopAtRulingLines) {
  // One line as Tesseract may read a table row: "ab 12" | "中文" | "x", rules at 300 and 405.
  const Line line = line_of({word(100, {"a", "b"}), word(200, {"1", "2"}), word(320, {"中", "文"}), word(420, {"x"})});
  const std::vector<Rule> rules{{300, -20, 300, 60, 2}, {405, -20, 405, 60, 2}, {0, 50, 600, 50, 2}};
  int runs = 0;
  const auto codes = placed_codes(pdftools::ocr::build_text_layer({line}, kToUser, rules), &runs);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(text_of(codes), u"ab 12中文x");  // no blank where a rule parts the words
  for (const auto& c : codes) {
    for (double x : {300.0, 405.0}) EXPECT_FALSE(c.x0 < x && c.x1 > x) << "a code across the rule at " << x;
  }
  // Without the rules the cells run on: one run.
  placed_codes(pdftools::ocr::build_text_layer({line}, kToUser), &runs);
  EXPECT_EQ(runs, 1);
}

TEST(OcrTextLayer, MisreadOpeningBracketsArePaired) {
  struct Case {
    std::vector<std::string> read, meant;
  };
  const std::vector<Case> cases{
      {{"收", "入", "《", "元", ")"}, {"收", "入", "(", "元", ")"}},
      {{"〈", "元", "/", "股", "）"}, {"（", "元", "/", "股", "）"}},
      {{"〔", "注", ")", "《", "书", "》"}, {"(", "注", ")", "《", "书", "》"}},
      {{"《", "书", "》", "(", "a", ")"}, {"《", "书", "》", "(", "a", ")"}},   // matched pairs stay
      {{"《", "书", "(", "a", ")", "》"}, {"《", "书", "(", "a", ")", "》"}},   // nested
      {{"《", "a", ")", "b", "》"}, {"《", "a", ")", "b", "》"}},               // its own closer follows
      {{"a", ")", "b"}, {"a", ")", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<Line> lines{line_of({word(0, c.read)})};
    pdftools::ocr::pair_brackets(lines);
    std::vector<std::string> got;
    for (const auto& s : lines[0].words[0].symbols) got.push_back(s.text);
    EXPECT_EQ(got, c.meant) << c.read.front() << c.read[1];
  }
}

TEST(OcrLatinRuns, LatinTextReadByAChineseModelIsReadAgainAndTheBetterReadingKept) {
  // "营业收入 4.755,785.11 | 5,699 元 abc": Latin runs are the numbers before the rule, the number
  // after it with "abc" apart from it by "元".
  const Line line = line_of({word(0, {"营", "业"}), word(100, {"4", ".", "7"}), word(240, {"5", ",", "6"}),
                             word(380, {"元"}), word(440, {"a", "b", "c"})});
  const std::vector<Rule> rules{{220, -10, 220, 60, 2}};
  std::vector<Line> lines{line};
  const auto runs = pdftools::ocr::latin_runs(lines, rules, 1000, 100);
  ASSERT_EQ(runs.size(), 3u);
  const std::pair<size_t, size_t> words[] = {{1, 2}, {2, 3}, {4, 5}};
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].first_word, words[i].first) << i;
    EXPECT_EQ(runs[i].end_word, words[i].second) << i;
    // Its own ink inside, the neighbours' outside.
    const Box& ink = line.words[words[i].first].box;
    EXPECT_LE(runs[i].box.left, ink.left);
    EXPECT_GE(runs[i].box.right, line.words[words[i].second - 1].box.right);
    if (words[i].first > 0) EXPECT_GT(runs[i].box.left, line.words[words[i].first - 1].box.right);
  }
  // New readings: the first more sure (taken), the second far less sure (kept as read), the third
  // sure but of more symbols than the run's ink shows (read from beyond it: kept as read).
  auto reading = [](const std::vector<std::string>& texts, float confidence) {
    Line l;
    int x = 100;
    for (const auto& t : texts) {
      Word w = word(x, {t});
      w.confidence = confidence;
      l.words.push_back(w);
      x += 60;
    }
    return l;
  };
  for (auto& w : lines[0].words) w.confidence = 80;
  const auto changed =
      pdftools::ocr::take_rereads(lines, runs, {reading({"4,755,785.11"}, 92), reading({"x"}, 40),
                                                reading({"a", "b", "c", "d", "e"}, 95)});
  EXPECT_EQ(changed, std::vector<size_t>{0});
  std::vector<std::string> texts;
  for (const auto& w : lines[0].words) {
    std::string t;
    for (const auto& s : w.symbols) t += s.text;
    texts.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"营业", "4,755,785.11", "5,6", "元", "abc"}));
}

namespace {

// A white picture with black rectangles.
struct Picture {
  int width, height;
  std::vector<unsigned char> samples;
  Picture(int w, int h) : width(w), height(h), samples(static_cast<size_t>(w) * h, 255) {}
  void fill(int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      std::fill(samples.begin() + y * width + std::max(0, x0), samples.begin() + y * width + std::min(width, x1), 0);
    }
  }
  pdftools::ocr::GreyImage view() const { return {width, height, width, samples.data()}; }
};

}  // namespace

TEST(OcrInkFit, SymbolsMoveOntoTheirInkAndRuleStrokesAreDropped) {
  // Six ideographs 36 pixels wide, 44 apart, drawn as blocks with a gap in the middle (like 川),
  // a vertical rule after the third, and Tesseract's boxes drifting right by up to 30 pixels.
  Picture pic(700, 120);
  std::vector<Box> ink;
  for (int i = 0; i < 6; ++i) {
    const int x = 40 + 44 * i + (i >= 3 ? 40 : 0);
    pic.fill(x, 40, x + 14, 80);
    pic.fill(x + 22, 40, x + 36, 80);
    ink.push_back({x, 40, x + 36, 80});
  }
  pic.fill(199, 10, 202, 110);  // the rule
  const std::vector<Rule> rules{{200.5, 10, 200.5, 110, 3}};
  Line line;
  Word w;
  int drift = 0;
  std::vector<std::string> text{"川", "北", "外", "|", "小", "州", "八"};
  size_t k = 0;
  for (const auto& t : text) {
    const int x = t == "|" ? 200 : ink[k].left + drift;
    w.symbols.push_back({{x, 38, x + 36, 82}, t, 90});
    if (t != "|") ++k, drift += 6;
  }
  w.box = {40, 38, 700, 82};
  line.words = {w};
  line.box = {40, 38, 520, 82};
  std::vector<Line> lines{line};
  pdftools::ocr::fit_to_ink(lines, pic.view(), rules);
  ASSERT_EQ(lines.size(), 1u);
  const auto& symbols = lines[0].words[0].symbols;
  ASSERT_EQ(symbols.size(), 6u) << "the rule's stroke is dropped";
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(symbols[i].text, "|");
    EXPECT_TRUE(symbols[i].inked) << i;
    EXPECT_EQ(symbols[i].box.left, ink[i].left) << i;
    EXPECT_EQ(symbols[i].box.right, ink[i].right) << i;
    EXPECT_EQ(symbols[i].box.top, ink[i].top) << i;
    EXPECT_EQ(symbols[i].box.bottom, ink[i].bottom) << i;
  }
}

TEST(OcrInkFit, TouchingAndMissingInkKeepTheOrder) {
  // "1" "2" touching as one blot as wide as the two, then nothing where Tesseract saw "3", then "4".
  // (Lines 40 high: "1" is about a quarter em wide, other digits half.)
  Picture pic(400, 100);
  pic.fill(50, 30, 80, 70);    // "12"
  pic.fill(160, 30, 180, 70);  // "4"
  Line line;
  Word w;
  int x = 50;
  for (const char* t : {"1", "2", "3", "4"}) {
    w.symbols.push_back({{x, 30, x + 20, 70}, t, 90});
    x += 36;
  }
  w.box = {50, 30, x, 70};
  line.words = {w};
  line.box = {50, 30, 200, 70};
  std::vector<Line> lines{line};
  pdftools::ocr::fit_to_ink(lines, pic.view(), {});
  const auto& s = lines[0].words[0].symbols;
  ASSERT_EQ(s.size(), 4u) << "a digit without ink is kept";
  // The blot shared by its widths, in order.
  EXPECT_EQ(s[0].box.left, 50);
  EXPECT_NEAR(s[0].box.right, 60, 1);
  EXPECT_NEAR(s[1].box.left, 60, 1);
  EXPECT_EQ(s[1].box.right, 80);
  EXPECT_TRUE(s[0].inked && s[1].inked);
  EXPECT_FALSE(s[2].inked);
  EXPECT_GE(s[2].box.left, 80);
  EXPECT_LE(s[2].box.right, 160);
  EXPECT_EQ(s[3].box.left, 160);
  EXPECT_EQ(s[3].box.right, 180);
}

TEST(OcrInkFit, NarrowAndWideLettersShareTheirBlots) {
  // "al mu" in a serif face at 300 dpi: "al" one blot, "mu" another; Tesseract's boxes 5 pixels off.
  // A narrow "l" and a wide "m" take their shares, none is left without ink.
  Picture pic(400, 100);
  pic.fill(100, 10, 128, 45);
  pic.fill(140, 10, 193, 45);
  Line line;
  const std::pair<const char*, std::pair<int, int>> letters[2][2] = {{{"a", {105, 119}}, {"l", {119, 133}}},
                                                                     {{"m", {145, 171}}, {"u", {171, 198}}}};
  for (const auto& word_letters : letters) {
    Word w;
    for (const auto& [t, box] : word_letters) w.symbols.push_back({{box.first, 0, box.second, 45}, t, 90});
    w.box = {w.symbols.front().box.left, 0, w.symbols.back().box.right, 45};
    line.words.push_back(w);
  }
  line.box = {100, 0, 198, 45};
  std::vector<Line> lines{line};
  pdftools::ocr::fit_to_ink(lines, pic.view(), {});
  const auto& al = lines[0].words[0].symbols;
  const auto& mu = lines[0].words[1].symbols;
  for (const auto* s : {&al[0], &al[1], &mu[0], &mu[1]}) EXPECT_TRUE(s->inked) << s->text;
  EXPECT_EQ(al[0].box.left, 100);
  EXPECT_EQ(al[1].box.right, 128);
  EXPECT_LT(al[1].box.width(), al[0].box.width());  // "l" narrower than "a"
  EXPECT_EQ(mu[0].box.left, 140);
  EXPECT_EQ(mu[1].box.right, 193);
  EXPECT_GT(mu[0].box.width(), mu[1].box.width());  // "m" wider than "u"
}

TEST(OcrRules, ShortRulesBetweenLongOnesAndTheCellsTheyCloseIn) {
  // At 300 dpi: a table 1500 pixels wide with four rows 45 high. Its inner borders run one row
  // each (no longer than strokes of text), the one in the first row starting a pixel short of the
  // rule above. Also a stroke of text 45 high that meets no rule, a frame round the whole page, and
  // a three-line table below (no cells).
  Picture pic(2000, 2400);
  const int top = 100, row = 45, left = 200, right = 1700;
  for (int r = 0; r <= 4; ++r) pic.fill(left, top + r * row, right + 2, top + r * row + 2);
  for (int x : {left, right}) pic.fill(x, top, x + 2, top + 4 * row + 2);
  pic.fill(700, top + 3, 702, top + row + 2);                // row 0: | 200-700 | 700-1700 |
  pic.fill(1200, top + 2 * row, 1202, top + 3 * row + 2);    // row 2: | 200-1200 | 1200-1700 |
  pic.fill(400, 600, 403, 645);                              // a stroke of text
  pic.fill(5, 5, 1995, 7), pic.fill(5, 2393, 1995, 2395), pic.fill(5, 5, 7, 2395), pic.fill(1993, 5, 1995, 2395);
  for (int y : {1000, 1060, 1300}) pic.fill(200, y, 1700, y + 2);
  const auto rules = pdftools::ocr::find_rules(pic.view(), 300);
  int short_verticals = 0;
  for (const Rule& r : rules) {
    EXPECT_FALSE(r.x0 == r.x1 && std::abs(r.x0 - 401.5) < 3) << "a stroke of text taken for a rule";
    if (r.x0 == r.x1 && std::abs(r.y1 - r.y0) < 100) ++short_verticals;
  }
  EXPECT_EQ(short_verticals, 2);
  const auto cells = pdftools::ocr::find_cells(rules, pic.width, pic.height, 300);
  struct Expected {
    int x0, x1, r;
  };
  const Expected expected[] = {{200, 700, 0}, {700, 1700, 0}, {200, 1700, 1}, {200, 1200, 2}, {1200, 1700, 2}, {200, 1700, 3}};
  ASSERT_EQ(cells.size(), std::size(expected));
  for (size_t i = 0; i < cells.size(); ++i) {  // rows top to bottom, left to right
    const Box& b = cells[i];
    EXPECT_NEAR(b.left, expected[i].x0 + 2, 4) << i;
    EXPECT_NEAR(b.right, expected[i].x1, 4) << i;
    EXPECT_NEAR(b.top, top + expected[i].r * row + 2, 4) << i;
    EXPECT_NEAR(b.bottom, top + (expected[i].r + 1) * row, 4) << i;
  }
}

// ---- The picture recognition reads ----

#include "mupdf/mu.h"
#include "mupdf/ocr_pages.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// A grey image of `w` × `h` pixels whose every pixel differs from its neighbours.
std::string pattern(int w, int h) {
  std::string s(static_cast<size_t>(w) * h, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s[static_cast<size_t>(y) * w + x] = static_cast<char>((x * 37 + y * 101 + x * y) % 251);
  }
  return s;
}

std::string grey_xobject(const std::string& samples, int w, int h) {
  return testing_support::pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                         std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                     samples);
}

}  // namespace

TEST(OcrGrid, APageThatIsOneImageIsReadOnThatImagesPixels) {
  constexpr int kW = 300, kH = 200;
  const std::string image = pattern(kW, kH);
  // The same pixels turned a quarter clockwise (what a /Rotate 90 page shows).
  std::string turned(image.size(), '\0');
  for (int y = 0; y < kW; ++y) {
    for (int x = 0; x < kH; ++x) turned[static_cast<size_t>(y) * kH + x] = image[static_cast<size_t>(kH - 1 - x) * kW + y];
  }
  struct Case {
    const char* what;
    double page_w, page_h;
    std::string content, extra;
    bool without_text;
    int width, height, dpi;
    const std::string* pixels;  // exactly these, when set
  };
  const std::vector<Case> cases{
      {"placed at 300 dpi", 72, 48, "q 72 0 0 48 0 0 cm /Im1 Do Q", "", false, kW, kH, 300, &image},
      {"placed at 100 dpi (a page three times too large): never enlarged", 216, 144, "q 216 0 0 144 0 0 cm /Im1 Do Q", "",
       false, kW, kH, 100, &image},
      {"placed at 1200 dpi: halved to 600", 18, 12, "q 18 0 0 12 0 0 cm /Im1 Do Q", "", false, kW / 2, kH / 2, 600, nullptr},
      {"turned by /Rotate", 72, 48, "q 72 0 0 48 0 0 cm /Im1 Do Q", "/Rotate 90", false, kH, kW, 300, &turned},
      {"placed turned, page upright", 48, 72, "q 0 -72 48 0 0 72 cm /Im1 Do Q", "", false, kH, kW, 300, &turned},
      {"with a margin of paper round it", 144, 96, "q 72 0 0 48 36 24 cm /Im1 Do Q", "", false, 2 * kW, 2 * kH, 300, nullptr},
      {"drawn over by a large shape: at --dpi", 72, 48, "q 72 0 0 48 0 0 cm /Im1 Do Q 0 g 0 0 40 30 re f", "", false, 150,
       100, 150, nullptr},
      {"visible text over it", 72, 48, "q 72 0 0 48 0 0 cm /Im1 Do Q BT /F1 30 Tf 0 10 Td (WIDE TEXT) Tj ET", "", false,
       150, 100, 150, nullptr},
      {"visible text over it, text left out", 72, 48, "q 72 0 0 48 0 0 cm /Im1 Do Q BT /F1 30 Tf 0 10 Td (WIDE TEXT) Tj ET",
       "", true, kW, kH, 300, &image},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string pdf = dir / "page.pdf";
    testing_support::write_file(
        pdf, testing_support::make_raw_pdf({{c.page_w, c.page_h, c.content, "/Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >>",
                                             c.extra}},
                                           {grey_xobject(image, kW, kH)}));
    const auto doc = pdftools::mu::Document::open(pdf);
    const auto page = pdftools::mu::render_for_recognition(doc, 0, 150, c.without_text, pdf, nullptr);
    EXPECT_EQ(page.width, c.width) << c.what;
    EXPECT_EQ(page.height, c.height) << c.what;
    EXPECT_EQ(page.dpi, c.dpi) << c.what;
    if (c.pixels && page.width == c.width && page.height == c.height) {
      EXPECT_TRUE(std::equal(page.samples.begin(), page.samples.end(), c.pixels->begin(),
                             [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
          << c.what << ": the pixels are not the image's own";
    }
    // Pixel corners map onto the page's corners (user space, y up).
    const auto& m = page.to_user;
    auto user = [&](double x, double y) { return std::pair{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; };
    const auto [x0, y0] = user(0, page.height);
    const auto [x1, y1] = user(page.width, 0);
    EXPECT_NEAR(std::min(x0, x1), 0, 0.01) << c.what;
    EXPECT_NEAR(std::max(x0, x1), c.page_w, 0.01) << c.what;
    EXPECT_NEAR(std::min(y0, y1), 0, 0.01) << c.what;
    EXPECT_NEAR(std::max(y0, y1), c.page_h, 0.01) << c.what;
  }
}

TEST(OcrGrid, AScanStoredInStripsIsReadOnTheirGrid) {
  // The image of the test above in two strips of 100 rows, each placed at 300 dpi.
  constexpr int kW = 300, kH = 200;
  const std::string image = pattern(kW, kH);
  TempDir dir;
  const std::string pdf = dir / "strips.pdf";
  testing_support::write_file(
      pdf, testing_support::make_raw_pdf({{72, 48, "q 72 0 0 24 0 24 cm /Im1 Do Q q 72 0 0 24 0 0 cm /Im2 Do Q",
                                           "/XObject << /Im1 4 0 R /Im2 5 0 R >>", ""}},
                                         {grey_xobject(image.substr(0, image.size() / 2), kW, kH / 2),
                                          grey_xobject(image.substr(image.size() / 2), kW, kH / 2)}));
  const auto doc = pdftools::mu::Document::open(pdf);
  const auto page = pdftools::mu::render_for_recognition(doc, 0, 150, false, pdf, nullptr);
  ASSERT_EQ(page.width, kW);
  ASSERT_EQ(page.height, kH);
  EXPECT_EQ(page.dpi, 300);
  EXPECT_TRUE(std::equal(page.samples.begin(), page.samples.end(), image.begin(),
                         [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));
}
