/*
 * Call extract before parse: parse only reads the page map that extract fills, so without it parse
 * returns no piles, or throws when given a page number.
 */
#include "markdown/parser.h"

#include "pdftools/error.h"

namespace pdftools::markdown {

Parser::Parser(const std::string& filename, layout::AnalyseOptions options) : _document(filename, options) {}

void Parser::extract(std::optional<int> max_page_num) {
  int n = _document.page_count();
  for (int i = 0; i < n; ++i) {
    auto layout = _document.analyse(i);
    // The limit is compared with the layout's own id, not with i, so the page must be analysed
    // first.
    if (max_page_num && layout->page_id > *max_page_num) break;
    int id = layout->page_id;
    // Running extract again replaces layouts with equal ids but removes none, even under a lower
    // limit.
    _pages[id] = std::move(layout);
  }
}

std::vector<Pile> Parser::_parse_page(PageLayout& page) {
  Pile pile;
  pile.set_i_path(_path);
  pile.parse_layout(page);
  return pile.split_piles();
}

std::vector<Pile> Parser::parse(std::optional<int> page_num) {
  if (page_num) {
    auto it = _pages.find(*page_num);
    if (it == _pages.end()) throw Error(ErrorCode::PageOutOfRange, "No such page: " + std::to_string(*page_num));
    return _parse_page(*it->second);
  }
  std::vector<Pile> out;
  // The map iterates by ascending id, which keeps the piles in page order.
  for (auto& [id, layout] : _pages)
    for (Pile& p : _parse_page(*layout)) out.push_back(std::move(p));
  return out;
}

}  // namespace pdftools::markdown
