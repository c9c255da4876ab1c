#pragma once
// Reads a PDF through the layout analyser, keeps one page layout per page and turns the stored
// pages into piles in reading order.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"
#include "markdown/pile.h"

namespace pdftools::markdown {

class Parser {
 public:
  // Opens the document; fails with the analyser's error when it is not a readable PDF.
  explicit Parser(const std::string& filename, layout::AnalyseOptions options = {});
  // Reads an already opened document (e.g. one held in memory).
  explicit Parser(layout::Analyser document) : _document(std::move(document)) {}
  void set_path(const std::string& path) { _path = path; }
  // Analyses every page in order into the page map; with `max_page_num`, stops at the first page
  // whose id is greater (that page is analysed but not stored).
  void extract(std::optional<int> max_page_num = std::nullopt);
  // The piles of every stored page, page after page, or of the page stored under `page_num`
  // (fails with "No such page: N" when there is none).
  std::vector<Pile> parse(std::optional<int> page_num = std::nullopt);
  std::vector<Pile> _parse_page(PageLayout& page);

  const std::map<int, std::unique_ptr<PageLayout>>& pages() const { return _pages; }

 private:
  layout::Analyser _document;
  std::map<int, std::unique_ptr<PageLayout>> _pages;  // page ids grow with the page order
  std::string _path;
};

}  // namespace pdftools::markdown
