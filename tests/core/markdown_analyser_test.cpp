// The layout analyser on small PDFs written by the tests.
#include <gtest/gtest.h>

#include <cmath>

#include "layout/layout.h"
#include "markdown/parser.h"
#include "markdown/pile.h"
#include "pdftools/error.h"
#include "support/test_support.h"

using namespace pdftools::layout;
using pdftools::markdown::Parser;
using pdftools::markdown::Pile;
using testing_support::RawPage;
using testing_support::TempDir;

namespace {

std::string write_pdf(const TempDir& dir, const std::string& name, const std::string& pdf) {
  std::string path = dir / name;
  testing_support::write_file(path, pdf);
  return path;
}

std::string text_at(double x, double y, double size, const std::string& s) {
  std::ostringstream o;
  o << "BT /F1 " << size << " Tf " << x << " " << y << " Td (" << s << ") Tj ET\n";
  return o.str();
}

// A 2 × 2 table: columns at x 100, 200, 300, rows at y 600, 550, 500, one word per cell.
std::string table_cells() {
  return text_at(110, 570, 10, "A1") + text_at(210, 570, 10, "B1") + text_at(110, 520, 10, "A2") +
         text_at(210, 520, 10, "B2");
}

std::vector<std::string> texts_of(const Pile& p) {
  std::vector<std::string> out;
  for (const Element* e : p.texts) out.push_back(e->text);
  return out;
}

Pile intake(PageLayout& layout) {
  Pile p;
  p.parse_layout(layout);
  return p;
}

void expect_grid(const Pile& p) {
  ASSERT_EQ(p.verticals.size(), 3u);
  ASSERT_EQ(p.horizontals.size(), 3u);
  std::vector<double> xs, ys;
  for (const Element* v : p.verticals) {
    EXPECT_LT(v->width(), 1.0);
    EXPECT_NEAR(v->y0(), 500, 0.5);
    EXPECT_NEAR(v->y1(), 600, 0.5);
    xs.push_back(v->x0());
  }
  for (const Element* h : p.horizontals) {
    EXPECT_LT(h->height(), 1.0);
    EXPECT_NEAR(h->x0(), 100, 0.5);
    EXPECT_NEAR(h->x1(), 300, 0.5);
    ys.push_back(h->y0());
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(xs[i], 100 + 100 * i, 0.5);
    EXPECT_NEAR(ys[i], 500 + 50 * i, 0.5);
  }
  EXPECT_EQ(texts_of(p), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
}

}  // namespace

TEST(LayoutAnalyser, TableWithFilledRules) {
  TempDir dir;
  std::string rules =
      "0 0 0 rg\n100 500 0.5 100 re f 200 500 0.5 100 re f 300 500 0.5 100 re f\n"
      "100 600 200.5 0.5 re f 100 550 200.5 0.5 re f 100 500 200.5 0.5 re f\n";
  std::string path = write_pdf(dir, "filled.pdf", testing_support::make_raw_pdf({RawPage{612, 792, rules + table_cells()}}));
  Analyser a(path);
  ASSERT_EQ(a.page_count(), 1);
  auto layout = a.analyse(0);
  EXPECT_EQ(layout->page_id, 1);
  EXPECT_DOUBLE_EQ(layout->box.width(), 612);
  EXPECT_DOUBLE_EQ(layout->box.height(), 792);
  expect_grid(intake(*layout));
}

TEST(LayoutAnalyser, TableWithStrokedBorders) {
  TempDir dir;
  std::string rules =
      "0.5 w\n100 500 m 100 600 l S 200 500 m 200 600 l S 300 500 m 300 600 l S\n"
      "100 600 m 300 600 l S 100 550 m 300 550 l S 100 500 m 300 500 l S\n";
  std::string path = write_pdf(dir, "stroked.pdf", testing_support::make_raw_pdf({RawPage{612, 792, rules + table_cells()}}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  expect_grid(p);
  // A stroked segment becomes a rectangle as wide as its line, centred on it.
  EXPECT_NEAR(p.verticals[0]->x0(), 99.75, 1e-3);
  EXPECT_NEAR(p.verticals[0]->x1(), 100.25, 1e-3);
  // And the table markup has one row per grid row, one cell per text.
  p.set_i_path("out");
  auto piles = p.split_piles();
  ASSERT_EQ(piles.size(), 1u);
  EXPECT_EQ(piles[0]._gen_table_markdown(pdftools::markdown::Syntax()),
            "<table align=\"center\">\n\t<tr align=\"center\">\n\t\t<td>A1</td>\n\t\t<td>B1</td>\n\t</tr>\n"
            "\t<tr align=\"center\">\n\t\t<td>A2</td>\n\t\t<td>B2</td>\n\t</tr>\n</table>\n\n");
}

TEST(LayoutAnalyser, CharacterBoxesFollowFontSizeAndWordGaps) {
  TempDir dir;
  std::string content = text_at(72, 700, 18, "Heading") + text_at(72, 600, 12, "Hello") +
                        "BT /F1 12 Tf 102 600 Td (World) Tj ET\n" + text_at(72, 400, 12, "one two");
  std::string path = write_pdf(dir, "text.pdf", testing_support::make_raw_pdf({RawPage{612, 792, content}}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  ASSERT_EQ(p.texts.size(), 3u);
  EXPECT_EQ(p.texts[0]->text, "Heading");
  EXPECT_NEAR(p.texts[0]->height(), 18.0, 1e-4);  // exactly the font size
  EXPECT_LT(p.texts[0]->y0(), 700);               // from the descent …
  EXPECT_GT(p.texts[0]->y0(), 700 - 18 * 0.4);
  EXPECT_NEAR(p.texts[0]->x0(), 72, 1e-3);
  EXPECT_EQ(p.texts[1]->text, "Hello World");     // a blank for the gap between the two shows
  EXPECT_NEAR(p.texts[1]->height(), 12.0, 1e-4);
  EXPECT_EQ(p.texts[2]->text, "one two");
  // Helvetica's widths: "Heading" is 4 × 0.556 + 0.667 … wide at 18 pt; check a simple one.
  auto only_o = Analyser(write_pdf(dir, "o.pdf", testing_support::make_raw_pdf({RawPage{612, 792, text_at(100, 100, 10, "o")}})))
                    .analyse(0);
  Pile q = intake(*only_o);
  ASSERT_EQ(q.texts.size(), 1u);
  EXPECT_NEAR(q.texts[0]->width(), 5.56, 1e-3);  // Helvetica "o" advance 556/1000 × 10
}

TEST(LayoutAnalyser, ImageKeepsNameAndStoredBytes) {
  TempDir dir;
  std::string jpeg = testing_support::make_jpeg(16, 8);
  std::string img = testing_support::jpeg_xobject(jpeg, 16, 8);
  std::string content = "q 100 0 0 50 200 300 cm /Im7 Do Q\n";
  std::string path = write_pdf(dir, "img.pdf",
                               testing_support::make_raw_pdf({RawPage{612, 792, content, "/XObject << /Im7 4 0 R >>"}}, {img}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  ASSERT_EQ(p.images.size(), 1u);
  const Element* e = p.images[0];
  ASSERT_TRUE(e->image);
  EXPECT_EQ(e->image->name, "Im7");
  EXPECT_TRUE(e->image->raw == jpeg);
  EXPECT_EQ(e->image->filters, std::vector<std::string>{"DCTDecode"});
  EXPECT_EQ(e->image->width, 16);
  EXPECT_EQ(e->image->height, 8);
  EXPECT_EQ(e->image->colorspace, "DeviceRGB");
  EXPECT_NEAR(e->x0(), 200, 1e-3);
  EXPECT_NEAR(e->y0(), 300, 1e-3);
  EXPECT_NEAR(e->x1(), 300, 1e-3);
  EXPECT_NEAR(e->y1(), 350, 1e-3);
  // The decoder gives a PNG of the same size.
  ASSERT_TRUE(e->image->decoder);
  EXPECT_EQ(testing_support::image_size(e->image->decoder->to_png()), std::make_pair(16, 8));
}

TEST(LayoutAnalyser, NestedFormsAreWalked) {
  TempDir dir;
  // Fm1 (object 4) draws a text line and Fm2; Fm2 (object 5) draws a rule, shifted by its matrix.
  std::string fm2 = testing_support::pdf_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Matrix [1 0 0 1 10 0]", "50 100 0.5 200 re f");
  std::string fm1 = testing_support::pdf_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 3 0 R >> /XObject << /Fm2 5 0 R >> >>",
      "BT /F1 12 Tf 72 500 Td (inside) Tj ET /Fm2 Do");
  std::string content = text_at(72, 700, 12, "before") + "/Fm1 Do\n" + text_at(72, 100, 12, "after");
  std::string path = write_pdf(
      dir, "forms.pdf",
      testing_support::make_raw_pdf({RawPage{612, 792, content, "/Font << /F1 3 0 R >> /XObject << /Fm1 4 0 R >>"}},
                                    {fm1, fm2}));
  auto layout = Analyser(path).analyse(0);
  // The page: its text boxes, then the figure; the figure holds its text box and the inner figure.
  const Element* fig = nullptr;
  for (const auto& c : layout->children)
    if (c->kind == Kind::figure) fig = c.get();
  ASSERT_NE(fig, nullptr);
  const Element* inner = nullptr;
  for (const auto& c : fig->children)
    if (c->kind == Kind::figure) inner = c.get();
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->children.size(), 1u);
  EXPECT_EQ(inner->children[0]->kind, Kind::rect);
  EXPECT_NEAR(inner->children[0]->x0(), 60, 1e-3);

  Pile p = intake(*layout);
  EXPECT_EQ(texts_of(p), (std::vector<std::string>{"before", "after", "inside"}));
  ASSERT_EQ(p.verticals.size(), 1u);
  EXPECT_NEAR(p.verticals[0]->y0(), 100, 1e-3);
}

TEST(LayoutAnalyser, CropBoxAndRotation) {
  TempDir dir;
  std::string content = text_at(172, 672, 10, "corner");
  std::string path = write_pdf(
      dir, "crop.pdf",
      testing_support::make_raw_pdf({RawPage{612, 792, content, "", "/CropBox [100 100 500 700]"},
                                     RawPage{612, 792, content, "", "/Rotate 90"}}));
  Analyser a(path);
  auto cropped = a.analyse(0);
  EXPECT_DOUBLE_EQ(cropped->box.width(), 400);
  EXPECT_DOUBLE_EQ(cropped->box.height(), 600);
  Pile p = intake(*cropped);
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_NEAR(p.texts[0]->x0(), 72, 1e-3);
  EXPECT_NEAR(p.texts[0]->height(), 10, 1e-4);

  auto rotated = a.analyse(1);
  EXPECT_EQ(rotated->page_id, 2);
  EXPECT_DOUBLE_EQ(rotated->box.width(), 792);
  EXPECT_DOUBLE_EQ(rotated->box.height(), 612);
  Pile r = intake(*rotated);
  // Turned a quarter clockwise: the text now runs downward from 172 below the top, near x = 672;
  // like pdfminer without vertical detection, the turned characters do not join into one horizontal line.
  ASSERT_FALSE(r.texts.empty());
  size_t chars = 0;
  for (const Element* t : r.texts) {
    chars += t->text.size();
    EXPECT_GT(t->x0(), 660);
    EXPECT_LT(t->x1(), 690);
    EXPECT_GT(t->y0(), 612 - 172 - 40);
    EXPECT_LT(t->y1(), 612 - 172 + 1);
  }
  EXPECT_EQ(chars, 6u);
}

TEST(LayoutAnalyser, ParserExtractStopsAtTheLimit) {
  TempDir dir;
  std::vector<RawPage> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(RawPage{612, 792, text_at(72, 700, 12, "page " + std::to_string(i + 1))});
  std::string path = write_pdf(dir, "pages.pdf", testing_support::make_raw_pdf(pages));
  Parser limited(path);
  limited.extract(2);
  ASSERT_EQ(limited.pages().size(), 2u);
  EXPECT_EQ(limited.pages().begin()->first, 1);
  EXPECT_EQ(limited.pages().rbegin()->first, 2);
  EXPECT_EQ(texts_of(limited.parse(2).at(0)), std::vector<std::string>{"page 2"});
  EXPECT_THROW(limited.parse(3), pdftools::Error);

  Parser all(path);
  all.set_path("somewhere");
  all.extract();
  auto piles = all.parse();
  ASSERT_EQ(piles.size(), 4u);
  EXPECT_EQ(texts_of(piles[3]), std::vector<std::string>{"page 4"});
  EXPECT_EQ(piles[3].i_path, "somewhere");

  EXPECT_THROW(Parser(dir / "missing.pdf"), pdftools::Error);
  testing_support::write_file(dir / "junk.pdf", "not a pdf at all");
  EXPECT_THROW(Parser(dir / "junk.pdf"), pdftools::Error);
}

TEST(LayoutAnalyser, KeepsCharactersOnRequest) {
  TempDir dir;
  std::string path = write_pdf(dir, "chars.pdf", testing_support::make_raw_pdf({RawPage{612, 792, text_at(72, 700, 10, "Hi")}}));
  AnalyseOptions options;
  options.keep_characters = true;
  auto layout = Analyser(path, options).analyse(0);
  ASSERT_EQ(layout->children.size(), 1u);
  const Element& line = *layout->children[0]->children.at(0);
  ASSERT_EQ(line.children.size(), 2u);
  EXPECT_EQ(line.children[0]->kind, Kind::character);
  EXPECT_EQ(line.children[0]->text, "H");
  EXPECT_EQ(line.children[1]->text, "i");
  EXPECT_NEAR(line.children[0]->x1(), line.children[1]->x0(), 1e-3);  // advances abut
  // By default a line keeps only its text.
  EXPECT_TRUE(Analyser(path).analyse(0)->children[0]->children.at(0)->children.empty());
}

TEST(LayoutAnalyser, GroupsLinesIntoBoxesTopDown) {
  // Glyphs given directly: two lines of one paragraph, then a far line (its own box).
  std::vector<Glyph> g;
  auto put = [&](double x, double y, const char* t) { g.push_back(Glyph::make(Box{x, y, x + 6, y + 10}, t)); };
  put(100, 100, "f");
  put(106, 100, "a");
  put(100, 500, "t");
  put(106, 500, "o");
  put(100, 488, "n");
  put(106, 488, "x");
  auto boxes = group_text(g, AnalyseOptions{});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->kind, Kind::text_box_h);
  ASSERT_EQ(boxes[0]->children.size(), 2u);
  EXPECT_EQ(boxes[0]->children[0]->text, "to");
  EXPECT_EQ(boxes[0]->children[1]->text, "nx");
  ASSERT_EQ(boxes[1]->children.size(), 1u);
  EXPECT_EQ(boxes[1]->children[0]->text, "fa");
}

TEST(LayoutAnalyser, FillThenStrokeIsOneShapeButNextShapesCount) {
  TempDir dir;
  std::string content =
      // Fill-and-stroke of one rectangle: one element. Then a fill and a separate stroke right after.
      "0.5 w 100 100 0.5 50 re B\n"
      "200 100 0.5 50 re f 300 100 m 300 150 l S\n"
      // Filled text, then stroked text (render mode 1), then fill-and-stroke text (mode 2).
      "BT /F1 12 Tf 72 700 Td (Fill) Tj 1 Tr (Stroke) Tj 2 Tr ( Both) Tj ET\n";
  std::string path = write_pdf(dir, "modes.pdf", testing_support::make_raw_pdf({RawPage{612, 792, content}}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  ASSERT_EQ(p.verticals.size(), 3u);
  EXPECT_NEAR(p.verticals[0]->x0(), 100, 1e-3);
  EXPECT_NEAR(p.verticals[1]->x0(), 200, 1e-3);
  EXPECT_NEAR(p.verticals[2]->x0(), 299.75, 1e-3);
  EXPECT_EQ(texts_of(p), std::vector<std::string>{"FillStroke Both"});
}

TEST(LayoutAnalyser, LinesKnowBoldAndItalicFromTheirFonts) {
  TempDir dir;
  auto line = [](const char* font, double y, const std::string& s) {
    return "BT /" + std::string(font) + " 12 Tf 72 " + std::to_string(y) + " Td (" + s + ") Tj ET\n";
  };
  // The last line: a bold word then more plain characters; the majority decides.
  std::string content = line("F1", 700, "plain") + line("F2", 650, "heavy") + line("F3", 600, "slanted") +
                        line("F4", 550, "both") + line("F2", 500, "Bold") +
                        "BT /F1 12 Tf 110 500 Td (and a longer plain tail) Tj ET\n";
  std::string res = "/Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >>";
  std::string path = write_pdf(
      dir, "styles.pdf",
      testing_support::make_raw_pdf({RawPage{612, 792, content, res}},
                                    {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-BoldOblique >>"}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  ASSERT_EQ(p.texts.size(), 5u);
  std::vector<std::pair<bool, bool>> styles;
  for (const Element* e : p.texts) styles.emplace_back(e->bold, e->italic);
  EXPECT_EQ(styles, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true},
                                                         {false, false}}));
  EXPECT_EQ(p.texts[4]->text, "Bold and a longer plain tail");
}

// Text drawn again over itself is read once: Word and WPS fake a bold face by overprinting a run
// up to four times a fraction of a point aside (here the whole line, and in the second line only
// its colon); a run simply drawn twice in place is read once too. The overprinted line counts as
// bold, as does a line filled and stroked (render mode 2). Characters that merely repeat ("11",
// leader dots) stay.
TEST(LayoutAnalyser, OverprintedTextIsReadOnce) {
  TempDir dir;
  using testing_support::TextRun;
  std::vector<TextRun> runs;
  for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.3, 0.0}, {0.0, 0.3}, {0.3, 0.3}})
    runs.push_back(TextRun{"song", 10.5, 90 + dx, 700 + dy, "股票代码：300218", 0});
  runs.push_back(TextRun{"song", 10.5, 90, 670, "公司简称", 0});
  for (double dx : {0.0, 0.25, 0.5, 0.75}) runs.push_back(TextRun{"song", 10.5, 132 + dx, 670, "：", 0});
  runs.push_back(TextRun{"song", 10.5, 142.5, 670, "某某", 0});
  for (int k = 0; k < 2; ++k) runs.push_back(TextRun{"song", 10.5, 90, 640, "2011 年 11 月......第 3 页", 0});
  runs.push_back(TextRun{"song", 10.5, 90, 610, "公司治理", 2});
  runs.push_back(TextRun{"song", 10.5, 90, 580, "正文", 0});
  std::string path = write_pdf(dir, "overprint.pdf", testing_support::make_text_pdf({{runs}}));
  auto layout = Analyser(path).analyse(0);
  Pile p = intake(*layout);
  EXPECT_EQ(texts_of(p), (std::vector<std::string>{"股票代码：300218", "公司简称：某某", "2011 年 11 月......第 3 页", "公司治理",
                                                   "正文"}));
  std::vector<bool> bold;
  for (const Element* e : p.texts) bold.push_back(e->bold);
  EXPECT_EQ(bold, (std::vector<bool>{true, false, false, true, false}));
  for (const Element* e : p.texts) EXPECT_DOUBLE_EQ(e->text_size(), 10.5) << e->text;

  // A character that merely falls on an equal one of other text drawn earlier (a question's
  // number on a formula's digit) is no copy: the copies of a run come with their neighbours.
  std::vector<TextRun> overlap = {TextRun{"song", 10.5, 72, 300, "2甲", 0}, TextRun{"song", 10.5, 72, 500, "正文", 0},
                                  TextRun{"song", 10.5, 72.2, 300.5, "21.（12 分）", 0}};
  std::string path2 = write_pdf(dir, "overlap.pdf", testing_support::make_text_pdf({{overlap}}));
  auto layout2 = Analyser(path2).analyse(0);
  std::string all;
  for (const Element* e : intake(*layout2).texts) all += e->text + "|";
  EXPECT_NE(all.find("21.（12 分）"), std::string::npos) << all;
}

// What stands outside the crop box (a printer's slug in the slug area, a bleed mark, a rule
// across the trim) is not on the page a reader sees, and not in the text; a word that crosses
// the edge keeps the characters inside.
TEST(LayoutAnalyser, TextOutsideTheCropBoxIsLeftOut) {
  TempDir dir;
  using testing_support::TextRun;
  testing_support::TextPage page{{TextRun{"helv", 9, 60, 20, "Job 4711 plate K", 0},
                                  TextRun{"helv", 12, 100, 700, "Inside the page", 0},
                                  TextRun{"helv", 12, 560, 650, "edge", 0},
                                  TextRun{"helv", 9, 580, 400, "bleed", 0}},
                                 612,
                                 792,
                                 "10 10 0.5 20 re f 600 700 0.5 80 re f 100 600 0.5 50 re f\n",
                                 "/CropBox [36 36 576 756]"};
  std::string path = write_pdf(dir, "crop.pdf", testing_support::make_text_pdf({page}));
  auto layout = Analyser(path).analyse(0);
  EXPECT_DOUBLE_EQ(layout->box.width(), 540);
  Pile p = intake(*layout);
  // "edge" starts at 524 in the visible page and runs past its right side at 540 after "ed".
  EXPECT_EQ(texts_of(p), (std::vector<std::string>{"Inside the page", "ed"}));
  ASSERT_EQ(p.verticals.size(), 1u);
  EXPECT_NEAR(p.verticals[0]->x0(), 64, 1e-3);
}
