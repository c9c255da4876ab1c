#pragma once
// Tables whose columns show in the text alone: gaps between cells that line up down the rows. Read
// this way are tables drawn with horizontal rules only (booktabs: a rule above, one under the
// header, one below) and ruled tables whose body has no column rules.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "layout/layout.h"

namespace pdftools::layout {

// Lines side by side on one band, top to bottom; each row's lines left to right.
std::vector<std::vector<const Element*>> text_rows(const std::vector<const Element*>& lines);

// The column gaps that the text of `lines` shows, left to right, each from the end of the text on
// its left to the start of the text on its right: stretches at least 0.7 em wide that no row's text
// crosses, except the rows flagged in `spanning` (by their place in text_rows: a header whose
// labels span several columns). Each column holds text in two rows at least, and each gap has text
// on both sides in two rows at least. Empty when the lines show no columns. Characters are used
// when the lines keep them (a line may run across a gap: its words stand on both sides).
std::vector<std::pair<double, double>> text_column_gaps(const std::vector<const Element*>& lines,
                                                        const std::vector<char>& spanning = {});

// Whether most rows of `lines` (two at least) hold text parted by wide gaps (2 em or more): text
// set in columns, whether or not they line up.
bool stands_in_columns(const std::vector<const Element*>& lines);

// The lines' font size: the median height of their characters (of the lines when they kept none).
double em_of(const std::vector<const Element*>& lines);

struct TextTable {
  Box box;                      // from the top rule to the bottom rule, as wide as they are
  std::vector<double> columns;  // column borders left to right, the outer edges included
  std::vector<double> rows;     // row borders top to bottom, the outer rules included
  std::vector<double> rules;    // heights of the rules drawn across it (or part of it), top to bottom
  std::vector<size_t> lines;    // indices of its text lines in the list given, in that order
  // For each inner column border (columns[1] on) and each row: whether text runs across it there (a
  // label over several columns), so that no cell border is drawn there.
  std::vector<std::vector<char>> crossed;
  size_t header = 0;  // rows above the first rule inside (labels may span columns there)
};

// The rules of a page for find_text_tables: rectangles up to MAX_RULE_WIDTH thick and more than
// twice as long, stroked or filled (not white), figures opened; horizontal and vertical ones.
void page_rules(const PageLayout& page, std::vector<Box>& horizontals, std::vector<Box>& verticals);

// Tables drawn with horizontal rules only. Rules of one width stacked above each other bound a
// table when the text between them stands in columns (see text_column_gaps; header rows above
// the first inner rule may span), with rows close together, the top and bottom rules close to the
// text, and one column at least of short entries (a label, a number), which prose in two columns
// never has. Vertical rules inside are column borders as well (tables ruled only between their
// columns). Rows follow the text rows, or the rules where rules part them.
std::vector<TextTable> find_text_tables(const std::vector<Box>& horizontals, const std::vector<Box>& verticals,
                                        const std::vector<const Element*>& texts);

// A ruled grid as the text tables see it: where it stands, and how many of its rows hold text in
// their cells.
struct RuledGrid {
  Box box;
  size_t text_rows = 0;
};

// Where a ruled grid and a text table overlap, whether the grid is the table: as wide as the text
// table and either half as high as its body (the rows under its header) or holding text in two
// rows of cells; or reaching out of the text table. Otherwise the grid is a ruled part of the text
// table (rules between two columns only, a row ruled on its own) and the text table is the table.
// A text table across full grids is their own borders read as a table, or a run of tables with
// captions between them read as one.
bool grid_is_the_table(const RuledGrid& grid, const TextTable& text_table);

// Settles the overlaps of ruled grids and text tables by grid_is_the_table: a text table that a
// grid is drops out (`table_kept` false), then a grid inside a text table still kept gives way to
// it (`grid_kept` false).
void settle_overlaps(const std::vector<RuledGrid>& grids, const std::vector<TextTable>& tables,
                     std::vector<char>& grid_kept, std::vector<char>& table_kept);

// One line of a text table's grid: on `pos` (x of a column border, y of a row border), from `from`
// to `to` along it.
struct GridLine {
  bool vertical = false;
  double pos = 0, from = 0, to = 0;
};

// The lines of a table's grid: every row border across the table, and every column border down
// the rows that no text crosses there (one piece per run of such rows).
std::vector<GridLine> grid_lines(const TextTable& table);

// The same as thin rules (0.5 thick), for the table grid's cell finding; the rule elements are
// owned by `owner`.
void grid_rules(const TextTable& table, std::vector<std::shared_ptr<Element>>& owner,
                std::vector<Element*>& verticals, std::vector<Element*>& horizontals);

}  // namespace pdftools::layout
