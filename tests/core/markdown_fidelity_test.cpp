// Nothing lost, nothing doubled: merged cells drawn cell by cell, lines outside a table's cells,
// rules of two tables close together, plain text that looks like Markdown, page-wise conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "markdown/pile.h"
#include "markdown/syntax.h"
#include "pdftools/error.h"
#include "pdftools/markdown.h"
#include "pdftools/progress.h"
#include "support/test_support.h"

using namespace pdftools::markdown;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::Kind;
using pdftools::layout::PageLayout;
using testing_support::markdown_table_rows;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

std::string rect(double x, double y, double w, double h) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " re f\n";
}
std::string text_at(double x, double y, const std::string& s, double size = 10) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + s +
         ") Tj ET\n";
}

// Converts one page of content and gives the Markdown.
std::string convert(const TempDir& dir, const std::string& content, const std::string& name = "doc") {
  testing_support::write_file(dir / (name + ".pdf"), testing_support::make_raw_pdf({testing_support::RawPage{612, 792, content, ""}}));
  testing::internal::CaptureStdout();
  pdftools::pdf2markdown(dir / (name + ".pdf"), dir / "out");
  testing::internal::GetCapturedStdout();
  return read_file(dir / ("out/" + name + ".md"));
}

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// Word draws every cell's borders itself: a title row over three columns has three top pieces,
// three bottom pieces, and its side borders only; the rows below have theirs per cell.
TEST(MarkdownFidelity, TitleRowWithPerCellBordersSpansItsRowOnly) {
  struct Case {
    const char* name;
    double overlap;  // how the pieces of one border meet: > 0 overlap, < 0 leave a gap
  };
  for (const Case& c : {Case{"abutting", 0}, Case{"overlapping", 0.5}, Case{"small gap", -0.6}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string content;
    const double xs[] = {100, 200, 300, 400};
    auto pieces = [&](double y) {  // one horizontal border drawn per cell
      for (int i = 0; i < 3; ++i) content += rect(xs[i] + (i ? -c.overlap / 2 : 0), y, 100 + c.overlap, 0.5);
    };
    pieces(700);
    pieces(680);
    pieces(660);
    pieces(640);
    content += rect(100, 680, 0.5, 20) + rect(400, 680, 0.5, 20);  // title row: outer sides only
    for (double y : {660.0, 640.0})
      for (double x : xs) content += rect(x, y, 0.5, 20);
    content += text_at(215, 686, "Balance sheet");
    const char* labels[] = {"a1", "b1", "c1", "a2", "b2", "c2"};
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 3; ++k) content += text_at(xs[k] + 10, 666 - 20 * r, labels[3 * r + k]);
    std::string md = convert(dir, content);
    EXPECT_EQ(markdown_table_rows(md), (Rows{{"Balance sheet|3|1"}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}})) << md;
    EXPECT_EQ(count(md, "Balance sheet"), 1u);
  }
}

// A line in the table's band but in no cell (a unit caption tight above the grid, a note beside it)
// is written as a paragraph before or after the table, in reading order; nothing is lost.
TEST(MarkdownFidelity, LinesOutsideTheCellsAreKeptInOrder) {
  TempDir dir;
  std::string content = text_at(100, 740, "Report text before.", 12);
  // The vertical rules reach 3 above the top rule, as office suites draw them: the caption's foot
  // lies in the table's band.
  content += rect(100, 600, 0.5, 63) + rect(200, 600, 0.5, 63) + rect(300, 600, 0.5, 63);
  content += rect(100, 660, 200.5, 0.5) + rect(100, 630, 200.5, 0.5) + rect(100, 600, 200.5, 0.5);
  // Running past the right margin, the caption gets no line break of its own (the joining rule).
  content += text_at(280, 663.5, "Unit: yuan  Currency: RMB  Audited figures of the year 2020");
  content += text_at(110, 640, "Item") + text_at(210, 640, "Amount");
  content += text_at(110, 610, "Cash") + text_at(210, 610, "1,000");
  content += text_at(350, 640, "Side note");  // beside the grid, at its height
  content += text_at(100, 500, "Report text after.", 12);
  std::string md = convert(dir, content);
  EXPECT_EQ(markdown_table_rows(md), (Rows{{"Item", "Amount"}, {"Cash", "1,000"}})) << md;
  size_t before = md.find("Report text before."), caption = md.find("Unit: yuan"), table = md.find("<table"),
         note = md.find("Side note"), after = md.find("Report text after.");
  ASSERT_NE(caption, std::string::npos) << md;
  ASSERT_NE(note, std::string::npos) << md;
  EXPECT_LT(before, caption);
  EXPECT_LT(caption, table);
  EXPECT_LT(table, note);
  EXPECT_LT(note, after);
  ASSERT_GT(table, 0u);
  EXPECT_EQ(md.substr(table - 2, 2), "\n\n") << "table markup must begin a line of its own:\n" << md;
  EXPECT_EQ(count(md, "Unit: yuan") + count(md, "Side note") + count(md, "Cash"), 3u);
}

// Rules without a grid (a code box with a bar on its left, rules on one coordinate only) make no
// table: the lines are written as text, in order.
TEST(MarkdownFidelity, IncompleteGridIsWrittenAsText) {
  struct Case {
    const char* name;
    std::string rules;
  };
  for (const Case& c : {Case{"bar on the left only", rect(95, 560, 0.5, 70)},
                        Case{"two bars, no horizontal rule", rect(95, 560, 0.5, 70) + rect(400, 560, 0.5, 70)},
                        Case{"one horizontal rule", rect(95, 560, 0.5, 70) + rect(400, 560, 0.5, 70) +
                                                         rect(95, 630, 305.5, 0.5)}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string md = convert(dir, c.rules + text_at(110, 610, "int main() {") + text_at(110, 590, "return 0;") +
                                      text_at(110, 570, "}"));
    EXPECT_EQ(md.find("<table"), std::string::npos) << md;
    size_t a = md.find("int main() {"), b = md.find("return 0;"), e = md.rfind("}");
    ASSERT_NE(a, std::string::npos) << md;
    ASSERT_NE(b, std::string::npos) << md;
    EXPECT_LT(a, b);
    EXPECT_LT(b, e);
  }
}

namespace {

// A hand-built page: rules and lines, walked by the intake like an analysed page.
struct Page {
  PageLayout layout;
  Element* add(Kind kind, Box box, const std::string& text = "") {
    auto e = std::make_unique<Element>();
    e->kind = kind;
    e->box = box;
    e->text = text;
    layout.children.push_back(std::move(e));
    return layout.children.back().get();
  }
  void v(double x, double y0, double y1) { add(Kind::rect, {x, y0, x + 0.5, y1}); }
  void h(double y, double x0, double x1) { add(Kind::rect, {x0, y, x1, y + 0.5}); }
  void t(double x0, double y0, double x1, double y1, const std::string& s) { add(Kind::text_line_h, {x0, y0, x1, y1}, s); }
  std::string markdown() {
    Pile page;
    page.parse_layout(layout);
    std::string md;
    UrbanSyntax syntax;
    for (const Pile& p : place_loose_lines(page.split_piles())) md += p.gen_markdown(syntax);
    return md;
  }
};

}  // namespace

// Two tables, one above the other, whose column rules stand less than 1 apart. The lower table's
// middle rule is drawn per row at 201.0 and 200.9: snapping the second piece onto the upper
// table's rule at 200.0 would split the lower table's grid line in two and shift its cells.
TEST(MarkdownFidelity, RulesOfTwoTablesCloseTogetherKeepEveryColumn) {
  struct Case {
    const char* name;
    double upper_x, lower_first, lower_second;
  };
  for (const Case& c : {Case{"pieces 1.0 and 0.9 from the other table", 200.0, 201.0, 200.9},
                        Case{"rules 0.8 apart", 200.0, 200.8, 200.8}}) {
    SCOPED_TRACE(c.name);
    Page p;
    // Upper table: one row, two columns.
    for (double x : {100.0, c.upper_x, 300.0}) p.v(x, 600, 620);
    p.h(620, 100, 300.5);
    p.h(600, 100, 300.5);
    p.t(110, 605, 150, 615, "U1");
    p.t(210, 605, 250, 615, "U2");
    // Lower table: two rows, three columns; its middle rule per row.
    p.v(100, 400, 440);
    p.v(c.lower_first, 420, 440);
    p.v(c.lower_second, 400, 420);
    p.v(250, 400, 440);
    p.v(300, 400, 440);
    for (double y : {440.0, 420.0, 400.0}) p.h(y, 100, 300.5);
    p.t(110, 425, 150, 435, "a1");
    p.t(210, 425, 240, 435, "b1");
    p.t(260, 425, 290, 435, "c1");
    p.t(110, 405, 150, 415, "a2");
    p.t(210, 405, 240, 415, "b2");
    p.t(260, 405, 290, 415, "c2");
    std::string md = p.markdown();
    std::string lower = md.substr(md.find("</table>") + 8);
    EXPECT_EQ(markdown_table_rows(lower), (Rows{{"a1", "b1", "c1"}, {"a2", "b2", "c2"}})) << md;
    EXPECT_EQ(markdown_table_rows(md), (Rows{{"U1", "U2"}})) << md;
  }
}

// A line that crosses a cell border lands in the cell holding its centre (blanks at its ends not
// counted); a merged cell whose far side is drawn nowhere spans one grid cell.
TEST(MarkdownFidelity, CrossingLinesAndUndrawnFarSides) {
  Page p;
  for (double x : {100.0, 200.0, 300.0}) p.v(x, 500, 540);
  for (double y : {540.0, 520.0, 500.0}) p.h(y, 100, 300.5);
  p.t(110, 525, 215, 535, "mostly left");        // 15 past the border at 200
  p.t(190, 525, 290, 535, "mostly right");       // starts 10 left of it
  p.t(150, 505, 204, 515, "LONDON   ");          // the trailing blanks poke past the border
  p.t(210, 505, 250, 515, "YORK");
  std::string md = p.markdown();
  EXPECT_EQ(markdown_table_rows(md), (Rows{{"mostly left", "mostly right"}, {"LONDON", "YORK"}})) << md;

  Page open;  // the right side of the top row is drawn nowhere: its cell is one grid cell
  open.v(100, 500, 540);
  open.v(200, 500, 520);
  open.v(300, 500, 520);
  for (double y : {540.0, 520.0, 500.0}) open.h(y, 100, 300.5);
  open.t(110, 525, 190, 535, "title");
  open.t(110, 505, 190, 515, "x");
  open.t(210, 505, 290, 515, "y");
  std::string md2 = open.markdown();
  EXPECT_EQ(markdown_table_rows(md2), (Rows{{"title"}, {"x", "y"}})) << md2;
}

// Text that the rules classify as plain never opens a Markdown block of its own; list items keep
// their marker and their content is escaped the same way. Headings made by the rules stay headings.
TEST(MarkdownFidelity, PlainTextThatLooksLikeMarkdownIsEscaped) {
  struct Case {
    std::string text, plain;
  };
  const std::vector<Case> cases = {
      {"# install the package", "\\# install the package"},
      {"## not a heading", "\\## not a heading"},
      {"- minus", "\\- minus"},
      {"+ plus", "\\+ plus"},
      {"* star", "\\* star"},
      {"1. step", "1\\. step"},
      {"12) step", "12\\) step"},
      {"> quoted", "\\> quoted"},
      {"```bash", "\\```bash"},
      {"---", "\\---"},
      {"===", "\\==="},
      {"| a | b |", "\\| a | b |"},
      {"<div>", "\\<div>"},
      {"[1]: http://x", "\\[1]: http://x"},
      // Not block starts: unchanged.
      {"#hashtag", "#hashtag"},
      {"1.5 million", "1.5 million"},
      {"-5 degrees", "-5 degrees"},
      {"C# code", "C# code"},
      {"2021年", "2021年"},
  };
  UrbanSyntax syntax;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::unique_ptr<Element>> store;
    auto line = [&](double x0, const std::string& s) {
      auto e = std::make_unique<Element>();
      e->kind = Kind::text_line_h;
      e->box = Box{x0, 500, 300, 512};
      e->text = s;
      store.push_back(std::move(e));
      return store.back().get();
    };
    Pile plain;
    plain.texts = {line(120, c.text)};
    EXPECT_EQ(plain.gen_markdown(syntax), c.plain + "\n\n");
    Pile item;  // left of the list limit: an unordered item whose content is escaped
    item.texts = {line(72, c.text)};
    EXPECT_EQ(item.gen_markdown(syntax), "- " + c.plain + "\n\n");
  }
  // The rules' own headings and ordered items are untouched.
  std::vector<std::unique_ptr<Element>> store;
  auto e = std::make_unique<Element>();
  e->kind = Kind::text_line_h;
  e->box = Box{120, 500, 300, 518};
  e->text = "一、总则";
  Pile heading;
  heading.texts = {e.get()};
  EXPECT_EQ(heading.gen_markdown(syntax), "### 总则\n\n");
}

// A whole document through the converter: a "# " line of plain text becomes no heading.
TEST(MarkdownFidelity, ConvertedCodeCommentIsNoHeading) {
  TempDir dir;
  std::string md = convert(dir, text_at(120, 700, "# start the server") + text_at(120, 680, "run it"));
  EXPECT_EQ(md, "\\# start the server\n\nrun it\n\n");
}

// Pages are analysed and written one at a time: progress counts pages, and a cancel (or a failing
// gitbook run) leaves no output at all, no images folder, no staging folder.
TEST(MarkdownFidelity, ProgressCancelAndFailingGitbookLeaveNothing) {
  TempDir dir;
  std::string jpeg = testing_support::make_jpeg(8, 8);
  std::string page = "q 40 0 0 40 100 600 cm /Im0 Do Q\n" + text_at(120, 500, "plain text only");
  std::vector<testing_support::RawPage> pages(3, testing_support::RawPage{612, 792, page, "/Font << /F1 3 0 R >> /XObject << /Im0 4 0 R >>"});
  testing_support::write_file(dir / "three.pdf", testing_support::make_raw_pdf(pages, {testing_support::jpeg_xobject(jpeg, 8, 8)}));

  std::vector<std::pair<long long, long long>> seen;
  testing::internal::CaptureStdout();
  pdftools::pdf2markdown(dir / "three.pdf", dir / "ok", false,
                         pdftools::Progress([&](long long done, long long total) { seen.emplace_back(done, total); }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, (std::vector<std::pair<long long, long long>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(count(read_file(dir / "ok/three.md"), "plain text only"), 3u);
  EXPECT_EQ(testing_support::list_dir(dir / "ok"), (std::vector<std::string>{"images", "three.md"}));
  EXPECT_EQ(testing_support::list_dir(dir / "ok/images").size(), 3u);

  std::atomic<bool> cancel{false};
  pdftools::Progress stop_after_two([&](long long done, long long) { if (done == 2) cancel = true; }, &cancel);
  try {
    pdftools::pdf2markdown(dir / "three.pdf", dir / "cancelled", false, stop_after_two);
    FAIL() << "not cancelled";
  } catch (const pdftools::Error& e) {
    EXPECT_EQ(e.code(), pdftools::ErrorCode::Cancelled);
  }
  EXPECT_FALSE(fs::exists(dir / "cancelled"));

  // No "# " line: the book cannot be made, and nothing is written (the images neither).
  try {
    pdftools::pdf2markdown(dir / "three.pdf", dir / "book", true);
    FAIL() << "a book without a title was written";
  } catch (const pdftools::Error& e) {
    EXPECT_NE(std::string(e.what()).find("heading"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "book"));
  fs::create_directories(dir / "existing");
  EXPECT_THROW(pdftools::pdf2markdown(dir / "three.pdf", dir / "existing", true), pdftools::Error);
  EXPECT_TRUE(testing_support::list_dir(dir / "existing").empty());
}
