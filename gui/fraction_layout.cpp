/*
 * Lays out widgets by fractions of the parent's rectangle. Each entry pairs a layout item with its
 * Place; setGeometry turns the fractions into pixels, and sizeHint works the other way, from
 * natural sizes to a parent large enough for them. The layout owns its items, while the widgets
 * belong to their parent widget.
 */
#include "fraction_layout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace pdftools::gui {

FractionLayout::FractionLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

FractionLayout::~FractionLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FractionLayout::add(QWidget* widget, const Place& place) {
  // Gives the widget the layout's parent widget as its parent, so callers can create it without
  // one.
  addChildWidget(widget);
  items_.append({new QWidgetItem(widget), place});
  invalidate();
}

void FractionLayout::addItem(QLayoutItem* item) { items_.append({item, Place{}}); }

// Qt walks a layout by counting up until it gets null, so an index past the end has to be
// answered, not treated as an error.
QLayoutItem* FractionLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index].item : nullptr;
}

QLayoutItem* FractionLayout::takeAt(int index) {
  // Null for an empty list is also what ends the destructor's loop. The item taken out belongs to
  // the caller.
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index).item;
}

// The smallest parent in which every widget gets its natural size where it has no fraction, and
// its natural size from its fraction where it has one.
QSize FractionLayout::sizeHint() const {
  double width = 0, height = 0;
  for (const Entry& e : items_) {
    const QSize hint = e.item->sizeHint();
    // A hint of 120 with relwidth 0.6 asks for a parent 200 wide; without relwidth and with relx
    // 0.2, a hint of 120 has 0.8 of the parent and asks for 150. A share of 0 or less is skipped
    // below, as no parent would be wide enough.
    const double w_share = e.place.relwidth ? *e.place.relwidth : 1.0 - e.place.relx;
    const double h_share = e.place.relheight ? *e.place.relheight : 1.0 - e.place.rely;
    if (w_share > 0) width = std::max(width, hint.width() / w_share);
    if (h_share > 0) height = std::max(height, hint.height() / h_share);
  }
  // Capped so that one small fraction cannot ask for a huge window.
  return QSize(static_cast<int>(std::ceil(std::min(width, 1200.0))),
               static_cast<int>(std::ceil(std::min(height, 900.0))));
}

QSize FractionLayout::minimumSize() const { return QSize(100, 80); }

void FractionLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  for (const Entry& e : items_) {
    const QSize hint = e.item->sizeHint();
    // In a parent 600 wide, relx 0.2 starts at 120 and relwidth 0.8 takes 480.
    const int x = rect.x() + static_cast<int>(std::lround(e.place.relx * rect.width()));
    const int y = rect.y() + static_cast<int>(std::lround(e.place.rely * rect.height()));
    const int w = e.place.relwidth ? static_cast<int>(std::lround(*e.place.relwidth * rect.width())) : hint.width();
    const int h = e.place.relheight ? static_cast<int>(std::lround(*e.place.relheight * rect.height())) : hint.height();
    e.item->setGeometry(QRect(x, y, w, h));
  }
}

}  // namespace pdftools::gui
