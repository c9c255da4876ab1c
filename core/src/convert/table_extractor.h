#pragma once
// The table extractor behind the spreadsheet export: per page, the tables as rows of cells on the
// shared table grid. Ruled tables are drawn by thin rectangles or stroked segments (borders up to
// about 2.5 pt wide, as office suites draw them), by stroked cell boxes, or by the gaps of a shaded
// grid; fills are no borders. Rows whose cells span columns that no rule parts are split by the
// columns their text shows; tables drawn with horizontal rules only are read from their text
// columns (see layout/text_columns.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace pdftools {

// Rows top to bottom, cells left to right over the table's grid columns. A cell's text lines are
// joined with line feeds.
struct PageTable {
  using Row = std::vector<std::optional<std::string>>;
  // A merged cell's text stands in its top-left grid cell; the grid cells it covers hold no value.
  std::vector<Row> rows;
  // Same shape: the text of the cell that covers each grid cell (its own text for a plain cell,
  // the merged cell's text for every grid cell it spans); no value where no cell covers it.
  std::vector<Row> covering;
  // Where the table stands on the page (PDF units, y up).
  double left = 0, bottom = 0, right = 0, top = 0;
  double area() const { return (right - left) * (top - bottom); }
  // Cells holding some text.
  size_t cells_with_text() const;
};

class TableExtractor {
 public:
  // Throws pdftools::Error when the file cannot be read as a PDF.
  // `password` opens an encrypted PDF (one that needs none ignores it).
  explicit TableExtractor(const std::string& path, const std::string& password = "");
  TableExtractor(TableExtractor&&) noexcept;
  ~TableExtractor();

  int page_count() const;
  // The page's tables (page from 0) from the top of the page down (left to right on one height):
  // those with text in two cells at least, or, when none has, the largest alone. Empty when the page
  // has no table. Throws Error(Unsupported) naming the page when a table's rows have no column rules
  // and their text stands in columns that cannot be told apart.
  std::vector<PageTable> page_tables(int page) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace tables {

// A border normalised to its centre line: `pos` is x for a vertical rule, y for a horizontal one;
// it runs from `from` to `to` along the other axis.
struct Rule {
  bool vertical = false;
  double pos = 0, from = 0, to = 0;
};

// A table's rules after snapping: nearly equal positions share one coordinate, collinear pieces
// that abut are one rule, and rule ends close to a crossing grid line reach it exactly.
struct RuledTable {
  std::vector<Rule> verticals, horizontals;
  double area() const;
};

// Groups rules that touch or cross into tables (at least two grid cells each), snapped as above,
// largest first.
std::vector<RuledTable> find_ruled_tables(const std::vector<Rule>& rules);

// Rows whose cells span columns that other rows rule (or every row of a table ruled only around)
// get column rules where their text shows columns (see layout::text_column_gaps), on the ruled
// columns' lines where they are close. Only stretches of two text rows or more are split: a single
// line across a merged cell is its text. Throws Error(Unsupported) when such rows hold text that
// stands apart in columns (wide gaps in most of them) which do not line up.
void split_by_text_columns(RuledTable& table, const std::vector<const layout::Element*>& lines);

}  // namespace tables
}  // namespace pdftools
