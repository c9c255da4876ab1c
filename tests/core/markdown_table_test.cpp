// Table grid reconstruction and its HTML markup.
#include <gtest/gtest.h>

#include "markdown/pile.h"
#include "layout/table_grid.h"
#include "pdftools/error.h"

using namespace pdftools::markdown;
using pdftools::layout::find_cells;
using pdftools::layout::TableGrid;
using pdftools::layout::Box;
using pdftools::layout::Element;
using pdftools::layout::Kind;

namespace {

// Owns the elements of a hand-built table pile.
struct Table {
  std::vector<std::unique_ptr<Element>> store;
  Pile pile;
  Element* make(Kind k, Box b, const std::string& text = "") {
    auto e = std::make_unique<Element>();
    e->kind = k;
    e->box = b;
    e->text = text;
    store.push_back(std::move(e));
    return store.back().get();
  }
  void v(double x, double y0, double y1) { pile.verticals.push_back(make(Kind::rect, {x, y0, x + 0.5, y1})); }
  void h(double y, double x0, double x1) { pile.horizontals.push_back(make(Kind::rect, {x0, y, x1, y + 0.5})); }
  void t(double x0, double y0, double x1, double y1, const std::string& s) {
    pile.texts.push_back(make(Kind::text_line_h, {x0, y0, x1, y1}, s));
  }
  std::string markup() const { return pile.gen_markdown(UrbanSyntax()); }
};

std::string wrap(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "<table align=\"center\">\n";
  for (const auto& r : rows) {
    out += "\t<tr align=\"center\">\n";
    for (const auto& cell : r) out += "\t\t" + cell + "\n";
    out += "\t</tr>\n";
  }
  return out + "</table>\n\n";
}

// A full n × m grid of 10-unit cells from (0, 0), top at y = 10 n.
void full_grid(Table& t, int rows, int cols) {
  for (int c = 0; c <= cols; ++c) t.v(10.0 * c, 0, 10.0 * rows);
  for (int r = 0; r <= rows; ++r) t.h(10.0 * r, 0, 10.0 * cols + 0.5);
}

}  // namespace

TEST(TableMarkup, WorkedExample) {
  Table t;
  t.v(0, 0, 100);
  t.v(50, 0, 50);
  t.v(100, 0, 100);
  t.h(100, 0, 100.5);
  t.h(50, 0, 100.5);
  t.h(0, 0, 100.5);
  t.t(30, 70, 70, 80, "Item");
  t.t(10, 20, 30, 30, "Pen");
  t.t(60, 20, 80, 30, "Ink");
  EXPECT_EQ(t.markup(),
            "<table align=\"center\">\n"
            "\t<tr align=\"center\">\n"
            "\t\t<td colspan=2>Item</td>\n"
            "\t</tr>\n"
            "\t<tr align=\"center\">\n"
            "\t\t<td>Pen</td>\n"
            "\t\t<td>Ink</td>\n"
            "\t</tr>\n"
            "</table>\n"
            "\n");
  // The steps of the example.
  const Pile& p = t.pile;
  EXPECT_EQ(Pile::_calc_coordinates(p.verticals, "x0", false), (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(Pile::_calc_coordinates(p.horizontals, "y0", true), (std::vector<double>{100, 50, 0}));
  EXPECT_FALSE(p._is_ignore_cell(0, 100, 50, 50));
  EXPECT_TRUE(p._is_ignore_cell(50, 100, 100, 50));  // the middle rule does not reach up here
  EXPECT_FALSE(p._line_exists(50, 50, 100, "vertical"));
  EXPECT_TRUE(p._line_exists(50, 0, 50, "vertical"));
  EXPECT_EQ(p._find_exist_coor(50, 100, 0, {0, 50, 100}, "vertical"), std::make_pair(100.0, 2));
  EXPECT_EQ(p._find_exist_coor(0, 100, 0, {100, 50, 0}, "horizontal"), std::make_pair(50.0, 1));
  EXPECT_EQ(p._find_cell_texts(0, 100, 100, 50), std::vector<Element*>{p.texts[0]});
  EXPECT_TRUE(Pile::_fill_vertical_range(1, 99, *p.verticals[0]));
  EXPECT_FALSE(Pile::_fill_vertical_range(0, 100.5, *p.verticals[1]));
  EXPECT_TRUE(Pile::_fill_horizontal_range(0, 100, *p.horizontals[0]));
  EXPECT_THROW(p._line_exists(0, 0, 10, "diagonal"), pdftools::Error);
  EXPECT_THROW(Pile::_calc_coordinates(p.verticals, "x1", false), pdftools::Error);
}

TEST(TableMarkup, NoRowsAndRowsWithoutCells) {
  Table none;
  none.v(0, 0, 100);
  none.v(50, 0, 100);
  none.h(50, 0, 50);
  none.t(10, 10, 20, 20, "x");
  EXPECT_EQ(none.markup(), wrap({}));

  Table one_column;  // every vertical rule on one coordinate: rows without cells
  one_column.v(0, 0, 100);
  one_column.v(0.6, 0, 100);  // snapped at intake onto 0: the same grid line
  one_column.pile.verticals.back()->box.x0 = 0;
  one_column.h(100, 0, 50);
  one_column.h(50, 0, 50);
  one_column.h(0, 0, 50);
  EXPECT_EQ(one_column.markup(), wrap({{}, {}}));
}

TEST(TableMarkup, MergedCells) {
  Table rowspan;  // left column merged over two rows
  rowspan.v(0, 0, 20);
  rowspan.v(10, 0, 20);
  rowspan.v(20, 0, 20);
  rowspan.h(20, 0, 20.5);
  rowspan.h(10, 10, 20.5);
  rowspan.h(0, 0, 20.5);
  rowspan.t(2, 8, 8, 12, "L");
  rowspan.t(12, 12, 18, 18, "a");
  rowspan.t(12, 2, 18, 8, "b");
  EXPECT_EQ(rowspan.markup(), wrap({{"<td rowspan=2>L</td>", "<td>a</td>"}, {"<td>b</td>"}}));

  Table big;  // 3 × 3 with the top-left 2 × 2 merged
  big.v(0, 0, 30);
  big.v(10, 0, 10);
  big.v(20, 0, 30);
  big.v(30, 0, 30);
  big.h(30, 0, 30.5);
  big.h(20, 20, 30.5);
  big.h(10, 0, 30.5);
  big.h(0, 0, 30.5);
  big.t(5, 15, 15, 25, "M");
  EXPECT_EQ(big.markup(), wrap({{"<td colspan=2 rowspan=2>M</td>", "<td></td>"},
                                {"<td></td>"},
                                {"<td></td>", "<td></td>", "<td></td>"}}));
}

TEST(TableMarkup, MissingBordersAndRulesInPieces) {
  Table no_top;  // no top border: the text above the first rule is in no cell
  full_grid(no_top, 2, 2);
  no_top.pile.horizontals.erase(no_top.pile.horizontals.end() - 1);  // drop y = 20
  no_top.t(2, 12, 8, 18, "lost");
  no_top.t(2, 2, 8, 8, "kept");
  EXPECT_EQ(no_top.markup(), wrap({{"<td>kept</td>", "<td></td>"}}));

  Table short_top;  // a top rule over the first column only: the first row holds one cell
  full_grid(short_top, 2, 2);
  short_top.pile.horizontals.back()->box.x1 = 10.5;
  EXPECT_EQ(short_top.markup(), wrap({{"<td></td>"}, {"<td></td>", "<td></td>"}}));

  Table pieces;  // the rule under a two-column cell drawn in two pieces
  pieces.v(0, 0, 20);
  pieces.v(10, 0, 10);
  pieces.v(20, 0, 20);
  pieces.h(20, 0, 20.5);
  pieces.h(10, 0, 10.5);
  pieces.h(10, 10, 20.5);
  pieces.h(0, 0, 20.5);
  pieces.t(5, 12, 15, 18, "top");
  // The two abutting pieces at y 10 draw the cell's bottom together: the cell ends there, and the
  // second row's cells (with their own left and top rules) are not covered by it as well.
  EXPECT_EQ(pieces.markup(), wrap({{"<td colspan=2>top</td>"}, {"<td></td>", "<td></td>"}}));

  Table gapped;  // pieces that leave a gap wider than the tolerance are two rules
  gapped.v(0, 0, 20);
  gapped.v(10, 0, 10);
  gapped.v(20, 0, 20);
  gapped.h(20, 0, 20.5);
  gapped.h(10, 0, 9.2);
  gapped.h(10, 10.8, 20.5);
  gapped.h(0, 0, 20.5);
  gapped.t(5, 12, 15, 18, "top");
  // Nothing draws the merged cell's bottom across its width, but the grid cells below have their
  // own left and top sides: the merged cell stops above them rather than overlapping them.
  EXPECT_EQ(gapped.markup(), wrap({{"<td colspan=2>top</td>"}, {"<td></td>", "<td></td>"}}));
}

TEST(TableMarkup, CellTextsInsideOnly) {
  Table t;
  full_grid(t, 1, 2);
  t.t(1, 1, 9, 9, "  first \u3000");  // stripped by Unicode white space
  t.t(1, 1, 9, 5, "second");          // joined with one blank
  t.t(5, 2, 15, 8, "crossing");       // crosses a side: goes where its centre is (on the side: the first)
  t.t(40, 2, 50, 8, "beside");
  t.t(11, 3, 11, 8, "no width");      // inside no cell by the strict test, placed by its centre
  t.t(10.5, -0.9, 20.9, 10.9, "within tolerance");
  EXPECT_EQ(t.markup(), wrap({{"<td>first second crossing</td>", "<td>no width within tolerance</td>"}}));
  EXPECT_FALSE(in_range(0, 10, 10, 0, *t.pile.texts[4]));
}

TEST(TableMarkup, GridAsCellsWithSpans) {
  // The reusable form: cells with their boxes and spans.
  Table big;
  full_grid(big, 2, 3);
  big.pile.verticals[1]->box.y0 = 10;  // the rule at x 10 only in the top row
  TableGrid grid = find_cells(big.pile.verticals, big.pile.horizontals, big.pile.texts);
  ASSERT_EQ(grid.size(), 2u);
  ASSERT_EQ(grid[1].size(), 2u);
  EXPECT_EQ(grid[1][0].colspan, 2);
  EXPECT_EQ(grid[1][0].rowspan, 1);
  EXPECT_DOUBLE_EQ(grid[1][0].left, 0);
  EXPECT_DOUBLE_EQ(grid[1][0].right, 20);
  EXPECT_DOUBLE_EQ(grid[1][0].top, 10);
  EXPECT_DOUBLE_EQ(grid[1][0].bottom, 0);
}

TEST(TableMarkup, SpansStayInsideTheTableAndNeverOverlap) {
  struct Case {
    const char* name;
    void (*build)(Table&);
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      // A title row whose bottom is drawn nowhere across its width (the rules below it have gaps
      // wider than the tolerance): the search for its bottom reaches the last grid line. It spans
      // its own row, not every row below (whose cells have their own sides and text).
      {"undrawn bottom",
       [](Table& t) {
         t.v(0, 0, 30);
         t.v(10, 0, 20);
         t.v(20, 0, 30);
         t.h(30, 0, 20.5);
         for (double y : {20.0, 10.0, 0.0}) {
           t.h(y, 0, 9.2);
           t.h(y, 10.8, 20.5);
         }
         t.t(5, 22, 15, 28, "title");
         t.t(2, 12, 8, 18, "a");
         t.t(12, 12, 18, 18, "b");
       },
       {{"<td colspan=2>title</td>"}, {"<td>a</td>", "<td>b</td>"}, {"<td></td>", "<td></td>"}}},
      // The right side of a cell drawn nowhere: one grid cell wide.
      {"undrawn right side",
       [](Table& t) {
         t.v(0, 0, 20);
         t.v(10, 0, 10);
         t.v(20, 0, 10);
         t.h(20, 0, 20.5);
         t.h(10, 0, 20.5);
         t.h(0, 0, 20.5);
         t.t(2, 12, 8, 18, "x");
       },
       {{"<td>x</td>"}, {"<td></td>", "<td></td>"}}},
      // Corners drawn as small squares (narrower than 1.0: vertical rules to the intake) and the
      // horizontal borders starting just right of them: together they draw each top side.
      {"corner squares",
       [](Table& t) {
         for (double x : {0.0, 10.0, 20.0}) t.v(x, 0, 20);
         for (double y : {20.0, 10.0, 0.0}) {
           t.h(y, 1.4, 20.5);
           t.pile.verticals.push_back(t.make(Kind::rect, {0, y, 0.48, y + 0.42}));
         }
         t.t(2, 12, 8, 18, "a");
         t.t(2, 2, 8, 8, "b");
       },
       {{"<td>a</td>", "<td></td>"}, {"<td>b</td>", "<td></td>"}}},
      // Borders drawn cell by cell, pieces overlapping by their width: a grid of plain cells.
      {"per-cell borders",
       [](Table& t) {
         for (int r = 0; r < 2; ++r)
           for (int c = 0; c < 2; ++c) {
             t.v(10.0 * c, 10.0 * r, 10.0 * r + 10);
             t.v(10.0 * c + 10, 10.0 * r, 10.0 * r + 10);
             t.h(10.0 * r, 10.0 * c, 10.0 * c + 10.5);
             t.h(10.0 * r + 10, 10.0 * c, 10.0 * c + 10.5);
           }
       },
       {{"<td></td>", "<td></td>"}, {"<td></td>", "<td></td>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    c.build(t);
    EXPECT_EQ(t.markup(), wrap(c.rows));
  }
}
