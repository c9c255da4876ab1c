#pragma once
// The table extractor behind the spreadsheet export: per page, the ruled tables drawn by thin
// rectangles or stroked segments (borders up to about 2 pt wide, as office suites draw them), the
// largest by area, as rows of cells on the shared table grid.
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

class TableExtractor {
 public:
  // Throws pdftools::Error when the file cannot be read as a PDF.
  // `password` opens an encrypted PDF (one that needs none ignores it).
  explicit TableExtractor(const std::string& path, const std::string& password = "");
  TableExtractor(TableExtractor&&) noexcept;
  ~TableExtractor();

  int page_count() const;
  // The page's table (page from 0), or nothing when the page has no ruled table.
  std::optional<PageTable> page_table(int page) const;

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

}  // namespace tables
}  // namespace pdftools
