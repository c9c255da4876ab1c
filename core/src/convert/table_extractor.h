#pragma once
// The table extractor behind the spreadsheet export: per page, the ruled tables found by the
// layout analyser's pile segmentation (the same grid logic as the Markdown tables), the largest by
// area, as rows of cells.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdftools {

// Rows top to bottom, cells left to right over the table's grid columns. A merged cell's text
// stands in its top-left grid cell; the grid cells it covers hold no value. A cell's text lines are
// joined with line feeds.
using PageTable = std::vector<std::vector<std::optional<std::string>>>;

class TableExtractor {
 public:
  // Throws pdftools::Error when the file cannot be read as a PDF.
  explicit TableExtractor(const std::string& path);
  TableExtractor(TableExtractor&&) noexcept;
  ~TableExtractor();

  int page_count() const;
  // The page's table (page from 0), or nothing when the page has no ruled table.
  std::optional<PageTable> page_table(int page) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdftools
