// Tables the way real documents draw them, read back from all three converters: cells drawn as
// stroked boxes, lines that cross a cell border, shading and highlights, bodies without column
// rules, two tables on the first page, shaded grids without rules, booktabs tables.
#include <gtest/gtest.h>

#include <sstream>

#include "common/text.h"
#include "layout/cell_boxes.h"
#include "pdftools/convert.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "support/test_support.h"

using namespace testing_support;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::Kind;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Content stream pieces. Text is Helvetica (10 pt unless said).
struct Content {
  std::ostringstream s;
  Content& text(double x, double y, const std::string& t, double size = 10) {
    s << "BT /F1 " << size << " Tf " << x << " " << y << " Td (" << t << ") Tj ET\n";
    return *this;
  }
  Content& fill(double x, double y, double w, double h, double grey = 0) {
    s << grey << " g " << x << " " << y << " " << w << " " << h << " re f 0 g\n";
    return *this;
  }
  Content& box(double x, double y, double w, double h, double width = 0.5) {
    s << width << " w " << x << " " << y << " " << w << " " << h << " re S\n";
    return *this;
  }
  Content& hrule(double y, double x0, double x1, double width = 0.5) { return fill(x0, y - width / 2, x1 - x0, width); }
  Content& vrule(double x, double y0, double y1, double width = 0.5) { return fill(x - width / 2, y0, width, y1 - y0); }
  std::string str() const { return s.str(); }
};

struct Converted {
  std::string md, docx;    // the Markdown, Word's document.xml
  std::string xlsx;        // the workbook's path ("" when pdf2excel failed)
  std::string excel_error;
};

// Converts `pdf` (written to dir/name.pdf) to Markdown, Word and Excel.
Converted convert_all(const TempDir& dir, const std::string& name, const std::string& pdf) {
  const std::string in = dir / (name + ".pdf");
  write_file(in, pdf);
  Converted c;
  testing::internal::CaptureStdout();
  pdftools::pdf2markdown(in, dir / "md");
  fs::create_directories(dir.path() / "word");
  pdftools::pdf2word(in, dir / "word");
  try {
    pdftools::pdf2excel(in, dir.path().string());
    c.xlsx = dir / (name + ".xlsx");
  } catch (const pdftools::Error& e) {
    c.excel_error = e.what();
  }
  testing::internal::GetCapturedStdout();
  c.md = read_file(dir / ("md/" + name + ".md"));
  c.docx = run({"unzip", "-p", dir / ("word/" + name + ".docx"), "word/document.xml"}).out;
  return c;
}

std::string one_page(const std::string& content) { return make_raw_pdf({{612, 792, content, ""}}); }

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The XML of each cell of the first Word table, row by row.
std::vector<std::string> docx_cells(const std::string& xml) {
  std::vector<std::string> out;
  size_t start = xml.find("<w:tbl>"), end = xml.find("</w:tbl>");
  if (start == std::string::npos) return out;
  for (size_t at = xml.find("<w:tc>", start); at != std::string::npos && at < end; at = xml.find("<w:tc>", at + 1))
    out.push_back(xml.substr(at, xml.find("</w:tc>", at) - at));
  return out;
}

}  // namespace

// iText, browsers and some office suites draw each cell as its own stroked rectangle. That is a
// table in Markdown and Word as in Excel, and its cells that hold only a number keep it (a digit-
// only line outside a table may be a page number; a cell's content never is). A lone stroked box
// around a paragraph is a frame, not a table.
TEST(TableFinding, StrokedCellBoxesAreATable) {
  TempDir dir;
  Content c;
  const char* cells[3][3] = {{"Item", "Qty", "Price"}, {"bolt", "12", "0.40"}, {"nut", "30", "0.10"}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      c.box(60 + 100 * k, 680 - 24 * r, 100, 24);
      c.text(66 + 100 * k, 688 - 24 * r, cells[r][k]);
    }
  c.box(60, 500, 300, 40).text(70, 515, "A framed note, not a table.");
  Converted out = convert_all(dir, "boxes", one_page(c.str()));
  const Rows expected{{"Item", "Qty", "Price"}, {"bolt", "12", "0.40"}, {"nut", "30", "0.10"}};
  EXPECT_EQ(markdown_table_rows(out.md), expected) << out.md;
  EXPECT_EQ(count(out.md, "<table"), 1u) << out.md;
  EXPECT_NE(out.md.find("A framed note, not a table."), std::string::npos) << out.md;
  EXPECT_EQ(docx_table_rows(out.docx), expected);
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), expected);
  // Word right-aligns the numbers, and only them.
  std::vector<std::string> xml = docx_cells(out.docx);
  ASSERT_EQ(xml.size(), 9u);
  for (size_t i = 0; i < xml.size(); ++i)
    EXPECT_EQ(xml[i].find("<w:jc w:val=\"right\"/>") != std::string::npos, i % 3 != 0 && i >= 3) << i << ": " << xml[i];
}

// The analyser joins the texts of two cells into one line when it cannot see the border between
// them (here the rules are drawn in a form, the text on the page, 6 pt apart): the line is cut at
// the border between its words, and each cell gets its own word. A word that merely runs over a
// border is never cut.
TEST(TableFinding, ALineAcrossACellBorderIsCutThere) {
  TempDir dir;
  Content rules;
  for (double x : {60.0, 120.0, 200.0}) rules.vrule(x, 640, 700);
  for (double y : {700.0, 680.0, 660.0, 640.0}) rules.hrule(y, 60, 200);
  Content page;
  page.s << "/Fm0 Do\n";
  page.text(64, 686, "Road").text(124, 686, "Count");
  // "Lanes" ends at 117.2, 2.8 before the border; "4" starts 3 after it.
  page.text(90, 666, "Lanes").text(123, 666, "4");
  // One long word over the border: it stays in the cell that holds most of it.
  page.text(64, 646, "Roundabouts").text(170, 646, "2");
  const std::string form = pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", rules.str());
  Converted out = convert_all(
      dir, "crossing", make_raw_pdf({{612, 792, page.str(), "/Font << /F1 3 0 R >> /XObject << /Fm0 4 0 R >>"}}, {form}));
  const Rows expected{{"Road", "Count"}, {"Lanes", "4"}, {"Roundabouts", "2"}};
  EXPECT_EQ(markdown_table_rows(out.md), expected) << out.md;
  EXPECT_EQ(docx_table_rows(out.docx), expected);
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), expected);
}

// Office suites paint a shaded cell as fills inset from its borders, and a highlight is a fill
// across part of a cell: neither draws a border, so the table keeps its own three columns and rows
// with the header where it is.
TEST(TableFinding, ShadingAndHighlightsAreNoBorders) {
  TempDir dir;
  Content c;
  // The header row shaded cell by cell, each fill 1.5 pt inside the cell with a padding strip, and
  // a yellow highlight over part of the middle of the body.
  for (int k = 0; k < 3; ++k) {
    c.fill(61.5 + 100 * k, 681.5, 97, 17, 0.8);
    c.fill(64 + 100 * k, 695, 92, 3, 0.7);
  }
  c.s << "1 1 0 rg 125 655 110 14 re f 0 g\n";
  for (double x : {60.0, 160.0, 260.0, 360.0}) c.vrule(x, 640, 700);
  for (double y : {700.0, 680.0, 660.0, 640.0}) c.hrule(y, 60, 360);
  const char* cells[3][3] = {{"Region", "Sales", "Share"}, {"North", "1,250", "41%"}, {"South", "1,790", "59%"}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c.text(66 + 100 * k, 686 - 20 * r, cells[r][k]);
  Converted out = convert_all(dir, "shaded", one_page(c.str()));
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), (Rows{{"Region", "Sales", "Share"}, {"North", "1,250", "41%"}, {"South", "1,790", "59%"}}));
}

// A table whose header is ruled into columns but whose body has only its outer border: the body's
// text columns split it (on the header's column lines), instead of one cell per row holding all.
// Text standing apart in columns that do not line up is refused with a clear message.
TEST(TableFinding, BodyWithoutColumnRulesIsSplitByItsTextOrRefused) {
  TempDir dir;
  Content c;
  c.vrule(60, 560, 700).vrule(360, 560, 700).vrule(160, 680, 700).vrule(260, 680, 700);
  c.hrule(700, 60, 360).hrule(680, 60, 360).hrule(560, 60, 360);
  c.text(66, 686, "Month").text(166, 686, "Income").text(266, 686, "Costs");
  const char* body[4][3] = {{"January", "12,400", "9,100"}, {"February", "11,050", "8,700"},
                            {"March", "13,900", "10,250"}, {"April", "9,800", "7,300"}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) c.text(66 + 100 * k, 664 - 24 * r, body[r][k]);
  Converted out = convert_all(dir, "open", one_page(c.str()));
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), (Rows{{"Month", "Income", "Costs"},
                                        {"January", "12,400", "9,100"},
                                        {"February", "11,050", "8,700"},
                                        {"March", "13,900", "10,250"},
                                        {"April", "9,800", "7,300"}}));

  // The same frame, each row's text in two parts far apart, but every gap of a row filled by
  // another row's text: no column runs down the rows.
  Content s;
  s.vrule(60, 560, 700).vrule(360, 560, 700).vrule(160, 680, 700).vrule(260, 680, 700);
  s.hrule(700, 60, 360).hrule(680, 60, 360).hrule(560, 60, 360);
  s.text(66, 686, "Month").text(166, 686, "Income").text(266, 686, "Costs");
  s.text(66, 664, "aaaaaaaa").text(180, 664, "bbbbbbbbbbbbbbb");
  s.text(66, 640, "ccccccccccccccccccc").text(230, 640, "dd");
  s.text(66, 616, "ee").text(120, 616, "mmmmmmmmmmmmm");
  s.text(66, 592, "gggggggggggggggggggggggggggg").text(300, 592, "hh");
  Converted refused = convert_all(dir, "scattered", one_page(s.str()));
  EXPECT_NE(refused.excel_error.find("do not line up"), std::string::npos) << refused.excel_error;
  EXPECT_FALSE(fs::exists(dir / "scattered.xlsx"));
}

// A first page with two ruled tables: both are exported. The larger gives the header (its second
// header cell has no top border: an empty label, not a refusal); the other, of another width, gets
// a worksheet of its own; a later page's table of the header's width goes under the header.
TEST(TableFinding, TwoTablesOnTheFirstPageAreBothExported) {
  TempDir dir;
  Content p1;
  // Table 1: 3 columns at 60/160/260/360, rows at 700/680/660/640; no top border over column 2.
  p1.hrule(700, 60, 160).hrule(700, 260, 360);
  for (double y : {680.0, 660.0, 640.0}) p1.hrule(y, 60, 360);
  for (double x : {60.0, 160.0, 260.0, 360.0}) p1.vrule(x, 640, 700);
  p1.text(66, 686, "Code").text(266, 686, "Total");
  p1.text(66, 666, "A1").text(166, 666, "x").text(266, 666, "10");
  p1.text(66, 646, "B2").text(166, 646, "y").text(266, 646, "20");
  // Table 2, lower and narrower: 2 columns.
  for (double x : {60.0, 160.0, 260.0}) p1.vrule(x, 500, 540);
  for (double y : {540.0, 520.0, 500.0}) p1.hrule(y, 60, 260);
  p1.text(66, 526, "Signed").text(166, 526, "Date");
  p1.text(66, 506, "Ann").text(166, 506, "May 2");
  Content p2;
  for (double x : {60.0, 160.0, 260.0, 360.0}) p2.vrule(x, 680, 700);
  for (double y : {700.0, 680.0}) p2.hrule(y, 60, 360);
  p2.text(66, 686, "C3").text(166, 686, "z").text(266, 686, "30");
  const std::string in = dir / "two.pdf";
  write_file(in, make_raw_pdf({{612, 792, p1.str(), ""}, {612, 792, p2.str(), ""}}));
  testing::internal::CaptureStdout();
  pdftools::pdf2excel(in, dir.path().string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sheet_names(dir / "two.xlsx"), (std::vector<std::string>{"Sheet1", "第1页表2"}));
  EXPECT_EQ(sheet_rows(dir / "two.xlsx", 1), (Rows{{"Code", "", "Total"}, {"A1", "x", "10"}, {"B2", "y", "20"}, {"C3", "z", "30"}}));
  EXPECT_EQ(sheet_rows(dir / "two.xlsx", 2), (Rows{{"Signed", "Date"}, {"Ann", "May 2"}}));
}

// Word leaves the first row of a table continued from the page before without a top border: the
// outer sides running on above the top rule still make it a row. Sides that only overshoot the top
// rule a little, or rules between columns only, imply nothing.
TEST(TableFinding, AContinuedTableKeepsItsFirstRow) {
  TempDir dir;
  Content c;
  for (double x : {60.0, 160.0, 260.0}) c.vrule(x, 620, 700);
  for (double y : {680.0, 660.0, 640.0, 620.0}) c.hrule(y, 60, 260);
  const char* cells[4][2] = {{"Carried", "1,000"}, {"Rent", "200"}, {"Power", "35"}, {"Total", "1,235"}};
  for (int r = 0; r < 4; ++r) c.text(66, 686 - 20 * r, cells[r][0]).text(166, 686 - 20 * r, cells[r][1]);
  // A second table below whose sides overshoot its top rule by 3 pt, as office suites draw them,
  // with a caption there: the caption stays out of the table.
  for (double x : {60.0, 160.0, 260.0}) c.vrule(x, 500, 543);
  for (double y : {540.0, 520.0, 500.0}) c.hrule(y, 60, 260);
  c.text(60, 541.5, "Note", 6).text(66, 526, "a").text(166, 526, "b").text(66, 506, "c").text(166, 506, "d");
  Converted out = convert_all(dir, "continued", one_page(c.str()));
  const Rows expected{{"Carried", "1,000"}, {"Rent", "200"}, {"Power", "35"}, {"Total", "1,235"}};
  EXPECT_EQ(markdown_table_rows(out.md), expected) << out.md;
  EXPECT_EQ(markdown_table_rows(out.md, 1), (Rows{{"a", "b"}, {"c", "d"}})) << out.md;
  EXPECT_NE(out.md.find("Note"), std::string::npos) << out.md;
  EXPECT_EQ(docx_table_rows(out.docx), expected);
  EXPECT_EQ(docx_table_rows(out.docx, 1), (Rows{{"a", "b"}, {"c", "d"}}));
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  Rows both = expected;  // the second table is as wide: its rows go under the header too
  both.push_back({"a", "b"});
  both.push_back({"c", "d"});
  EXPECT_EQ(sheet_rows(out.xlsx), both);
}

// A grid of grey cells told apart by white gaps, without a single rule, is a table.
TEST(TableFinding, GreyFilledGridIsATable) {
  TempDir dir;
  Content c;
  const char* cells[3][3] = {{"Name", "Role", "Since"}, {"Li", "Chair", "2019"}, {"Wang", "Clerk", "2021"}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      c.fill(60 + 103 * k, 678 - 25 * r, 100, 22, r == 0 ? 0.7 : 0.88);
      c.text(66 + 103 * k, 685 - 25 * r, cells[r][k]);
    }
  Converted out = convert_all(dir, "grey", one_page(c.str()));
  const Rows expected{{"Name", "Role", "Since"}, {"Li", "Chair", "2019"}, {"Wang", "Clerk", "2021"}};
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), expected);
  EXPECT_EQ(markdown_table_rows(out.md), expected) << out.md;
  EXPECT_EQ(docx_table_rows(out.docx), expected);
}

// Which boxes draw a grid: stroked cell boxes side by side (not a lone frame), shaded cells in rows
// and columns whose sides line up (not the bars of a chart, nor layers of one shading).
TEST(TableFinding, RulesFromBoxes) {
  std::vector<std::unique_ptr<Element>> store;
  auto rect = [&](double x0, double y0, double x1, double y1, bool stroked, float light) {
    auto e = std::make_unique<Element>();
    e->kind = Kind::rect;
    e->box = Box{x0, y0, x1, y1};
    e->stroked = stroked;
    e->filled = !stroked;
    e->fill_light = light;
    store.push_back(std::move(e));
    return store.back().get();
  };
  struct Case {
    const char* name;
    std::vector<const Element*> rects;
    size_t rules;     // rules drawn
    size_t replaced;  // stroked boxes replaced by their sides
  };
  auto grid = [&](double gap, float light) {
    std::vector<const Element*> out;
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 2; ++k) out.push_back(rect(100 + k * (80 + gap), 500 + r * (20 + gap), 180 + k * (80 + gap), 520 + r * (20 + gap), false, light));
    return out;
  };
  std::vector<const Element*> two_boxes{rect(100, 500, 200, 520, true, 0), rect(200, 500, 300, 520, true, 0)};
  std::vector<const Element*> frame{rect(100, 400, 400, 450, true, 0)};
  std::vector<const Element*> bars{rect(100, 100, 110, 140, false, 0.5), rect(113, 100, 123, 170, false, 0.5),
                                   rect(126, 100, 136, 125, false, 0.5), rect(100, 143, 110, 160, false, 0.3)};
  std::vector<const Element*> layers{rect(100, 300, 200, 330, false, 0.8), rect(102, 302, 198, 328, false, 0.8),
                                     rect(100, 330, 200, 333, false, 0.8)};
  const Case cases[] = {
      {"two stroked boxes", two_boxes, 7, 2},  // the shared side once
      {"a lone frame", frame, 0, 0},
      {"grey grid, 3 pt gaps", grid(3, 0.85f), 12, 0},
      {"white grid", grid(3, 1.0f), 0, 0},
      {"touching fills", grid(0, 0.85f), 0, 0},
      {"chart bars", bars, 0, 0},
      {"layers of one shading", layers, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdftools::layout::BoxRules found = pdftools::layout::rules_from_boxes(c.rects);
    EXPECT_EQ(found.replaced.size(), c.replaced);
    size_t distinct = 0;
    for (size_t i = 0; i < found.rules.size(); ++i) distinct++;
    EXPECT_EQ(distinct, c.rules);
  }
  // Between two grey cells 3 pt apart, the grid line runs along the middle of the gap.
  pdftools::layout::BoxRules g = pdftools::layout::rules_from_boxes(grid(3, 0.85f));
  bool middle = false;
  for (const auto& r : g.rules) middle = middle || std::abs((r.box.x0 + r.box.x1) / 2 - 181.5) < 0.01;
  EXPECT_TRUE(middle);
}

// Booktabs: a rule above, one under the header and one below, columns only in the text. Word makes
// it a table with those three rules as its only borders and the numbers right-aligned; Markdown and
// Excel read the same cells. Two columns of prose between two rules are no table.
TEST(TableFinding, BooktabsTableIsATable) {
  TempDir dir;
  Content c;
  c.hrule(700, 80, 380, 1).hrule(678, 80, 380, 0.5).hrule(598, 80, 380, 1);
  c.text(84, 686, "Model").text(220, 686, "Speed").text(320, 686, "Price");
  const char* body[4][3] = {{"alpha", "12.5", "1,200"}, {"beta", "8.0", "950"}, {"gamma", "15.25", "2,400"},
                            {"delta", "9.75", "1,080"}};
  for (int r = 0; r < 4; ++r) {
    c.text(84, 664 - 18 * r, body[r][0]);
    c.text(240 - 5.56 * std::string(body[r][1]).size(), 664 - 18 * r, body[r][1]);  // right-aligned
    c.text(350 - 5.56 * std::string(body[r][2]).size(), 664 - 18 * r, body[r][2]);
  }
  c.text(80, 560, "Prices in yuan, speeds in metres a second.");
  Converted out = convert_all(dir, "booktabs", one_page(c.str()));
  const Rows expected{{"Model", "Speed", "Price"}, {"alpha", "12.5", "1,200"}, {"beta", "8.0", "950"},
                      {"gamma", "15.25", "2,400"}, {"delta", "9.75", "1,080"}};
  EXPECT_EQ(docx_table_rows(out.docx), expected);
  EXPECT_EQ(markdown_table_rows(out.md), expected) << out.md;
  std::string table = out.docx.substr(out.docx.find("<w:tbl>"), out.docx.find("</w:tbl>") - out.docx.find("<w:tbl>"));
  EXPECT_NE(table.find("<w:insideV w:val=\"nil\"/>"), std::string::npos);
  EXPECT_EQ(count(table, "<w:top w:val=\"single\""), 6u);  // the top rule over 3 cells, the middle one over 3
  EXPECT_EQ(count(table, "<w:bottom w:val=\"single\""), 3u);
  EXPECT_EQ(count(table, "<w:jc w:val=\"right\"/>"), 8u);
  EXPECT_NE(out.docx.find("Prices in yuan"), std::string::npos);
  ASSERT_TRUE(out.excel_error.empty()) << out.excel_error;
  EXPECT_EQ(sheet_rows(out.xlsx), expected);

  Content prose;
  prose.hrule(700, 80, 530, 0.5).hrule(600, 80, 530, 0.5);
  const char* left[] = {"The first column of a page", "runs down beside the second", "one, line after line of", "prose that is no table."};
  const char* right[] = {"and the second column goes", "on with more words that", "fill its lines from the left", "edge to the right edge too."};
  for (int r = 0; r < 4; ++r) prose.text(80, 680 - 16 * r, left[r]).text(320, 680 - 16 * r, right[r]);
  Converted p = convert_all(dir, "prose", one_page(prose.str()));
  EXPECT_EQ(p.docx.find("<w:tbl>"), std::string::npos);
  EXPECT_EQ(p.md.find("<table"), std::string::npos) << p.md;
  EXPECT_NE(p.docx.find("runs down beside the second"), std::string::npos);
}

TEST(TableFinding, NumbersAsTablesPrintThem) {
  struct Case {
    const char* text;
    bool numeric;
  } cases[] = {{"1,234.50", true}, {"-75.18%", true},  {"(3,100)", true},   {"¥12", true},       {"０.５", true},
               {"2020", true},     {" 29.43% ", true}, {"−1.2", true},      {"1.12.2009", false}, {"12,34", false},
               {"2022E", false},   {"A-42", false},     {"", false},         {"%", false},         {"1.", false}};
  for (const Case& c : cases) EXPECT_EQ(pdftools::looks_numeric(c.text), c.numeric) << c.text;
}
