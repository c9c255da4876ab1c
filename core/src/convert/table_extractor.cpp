#include "convert/table_extractor.h"

#include <algorithm>
#include <cmath>

#include "layout/layout.h"
#include "markdown/pile.h"
#include "markdown/syntax.h"
#include "layout/table_grid.h"

namespace pdftools {

struct TableExtractor::Impl {
  explicit Impl(const std::string& path) : analyser(path) {}
  layout::Analyser analyser;
};

TableExtractor::TableExtractor(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}
TableExtractor::TableExtractor(TableExtractor&&) noexcept = default;
TableExtractor::~TableExtractor() = default;

int TableExtractor::page_count() const { return impl_->analyser.page_count(); }

namespace {

using markdown::Element;

double extent_area(const markdown::Pile& table) {
  double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
  for (const auto* list : {&table.verticals, &table.horizontals}) {
    for (const Element* e : *list) {
      left = std::min(left, e->x0());
      right = std::max(right, e->x1());
      bottom = std::min(bottom, e->y0());
      top = std::max(top, e->y1());
    }
  }
  return right > left && top > bottom ? (right - left) * (top - bottom) : 0;
}

// Column of a cell: the grid line its left side stands on (coordinates are snapped, so an exact
// match is expected; the nearest one otherwise).
size_t column_of(const std::vector<double>& columns, double left) {
  size_t best = 0;
  for (size_t i = 1; i < columns.size(); ++i) {
    if (std::abs(columns[i] - left) < std::abs(columns[best] - left)) best = i;
  }
  return best;
}

}  // namespace

std::optional<PageTable> TableExtractor::page_table(int page) const {
  std::unique_ptr<layout::PageLayout> layout = impl_->analyser.analyse(page);
  markdown::Pile whole;
  whole.parse_layout(*layout);
  const markdown::Pile* best = nullptr;
  double best_area = -1;
  const std::vector<markdown::Pile> piles = whole.split_piles();
  for (const auto& pile : piles) {
    if (pile.get_type() != "table") continue;
    double area = extent_area(pile);
    if (area > best_area) {
      best_area = area;
      best = &pile;
    }
  }
  if (!best) return std::nullopt;

  const layout::TableGrid grid = layout::find_cells(best->verticals, best->horizontals, best->texts);
  const std::vector<double> columns = layout::calc_coordinates(best->verticals, "x0", false);
  const size_t width = columns.size() > 1 ? columns.size() - 1 : 0;
  PageTable table;
  for (const auto& row : grid) {
    std::vector<std::optional<std::string>> cells(width);
    for (const auto& cell : row) {
      size_t col = column_of(columns, cell.left);
      if (col >= width) continue;
      std::string text;
      for (const Element* line : cell.texts) {
        if (!text.empty()) text += '\n';
        text += markdown::strip_space(line->text);
      }
      cells[col] = std::move(text);
    }
    table.push_back(std::move(cells));
  }
  return table;
}

}  // namespace pdftools
