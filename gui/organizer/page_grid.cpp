/*
 * Lays out, paints and drives the page thumbnails. The delegate only reads the thumbnail cache
 * while painting; the grid works out which rows are in sight, asks for their images and repaints
 * the rows concerned when one arrives. Scrolling, resizing, showing and model changes go through
 * schedule(), which gathers them into one request. Row and gap lookups start from a binary search
 * over the laid-out cells, so they need rows that run left to right and top to bottom. A drop
 * changes nothing here: it leaves as a signal with a gap number, and the receiver edits the model.
 */
#include "organizer/page_grid.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace pdftools::gui {
namespace {

constexpr int kPad = 6;  // around the thumbnail inside its cell

// `size` scaled to fit in a `box` × `box` square, as the core renderer rounds it.
QSize fitted(const QSizeF& size, int box) {
  // The lower bound of 1 keeps an empty size from dividing by zero, and the clamp below keeps a
  // very long page at least one pixel wide. A page of 595.28 × 841.89 in a box of 120 gets a scale
  // of 0.1425 and becomes 85 × 120.
  const double w = std::max(size.width(), 1.0), h = std::max(size.height(), 1.0);
  const double scale = std::min(box / w, box / h);
  return {std::clamp(static_cast<int>(std::lround(w * scale)), 1, box),
          std::clamp(static_cast<int>(std::lround(h * scale)), 1, box)};
}

// All or nothing: one folder, remote address or missing file empties the whole list, so a mixed
// drag is refused rather than taken in part. take_drag() and dropEvent() both judge by this list.
QList<QString> local_files(const QMimeData* mime) {
  QList<QString> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile()) return {};  // folders and remote items are not pages
    paths << path;
  }
  return paths;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

PageDelegate::PageDelegate(Thumbnailer* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

QSize PageDelegate::cell_size(const QFont& font) const {
  // With a box of 120 a cell is 140 wide and 136 plus the font's height high.
  const QFontMetrics metrics(font);
  return {box_ + 2 * kPad + 8, box_ + 2 * kPad + metrics.height() + 4};
}

QSize PageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return cell_size(option.font);
}

void PageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const PageEntry entry = index.data(PageModel::EntryRole).value<PageEntry>();
  const QRect cell = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  if (selected) {
    QColor fill = option.palette.color(QPalette::Highlight);
    fill.setAlpha(70);
    painter->setPen(option.palette.color(QPalette::Highlight));
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(cell).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
  }
  const QRect square(cell.x() + (cell.width() - box_) / 2, cell.y() + kPad, box_, box_);

  // What the thumbnail looks like: the cached image when there is one, white until then.
  Thumbnailer::Shown shown;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // The key holds no turn, so one cached image serves a page at every rotation and the painter
  // turns it below. The size is in device pixels: a box of 120 at a ratio of 1.25 looks for 150.
  if (!entry.blank()) shown = thumbnails_->find({entry.source, entry.page}, static_cast<int>(std::ceil(box_ * ratio)));
  // The page as it comes out, turn included; an image drawn sharp for this size keeps its own size.
  QSize page = fitted(entry.shown_size(), box_);
  // A rounding difference of one pixel between fitted() and the image would rescale it and blur
  // it. The cached image is unturned, hence the swap at 90 and 270 degrees.
  if (shown.sharp && ratio == 1.0) page = entry.rotate % 180 ? shown.image.size().transposed() : shown.image.size();
  const QRect target(square.x() + (box_ - page.width()) / 2, square.y() + (box_ - page.height()) / 2, page.width(),
                     page.height());

  painter->fillRect(target.translated(2, 2), QColor(0, 0, 0, 40));  // a shadow
  painter->fillRect(target, Qt::white);
  if (!shown.image.isNull()) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform, !shown.sharp || ratio != 1.0);
    if (entry.rotate == 0) {
      painter->drawImage(target, shown.image);
    } else {
      painter->save();
      // QRectF gives the true centre; QRect::center() rounds to a whole pixel and would shift the
      // turned image.
      painter->translate(QRectF(target).center());
      painter->rotate(entry.rotate);
      // The rectangle before the turn: a target of 120 × 85 at 90 degrees needs 85 × 120 here,
      // which covers the target once it is turned.
      const QSizeF upright = entry.rotate % 180 ? QSizeF(target.height(), target.width()) : QSizeF(target.size());
      painter->drawImage(QRectF(QPointF(-upright.width() / 2, -upright.height() / 2), upright), shown.image);
      painter->restore();
    }
  } else if (shown.failed) {
    painter->setPen(Qt::gray);
    painter->drawText(target, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("无法显示"));
  } else if (entry.blank()) {
    const QString text = QStringLiteral("空白页");
    // In a small box the words would spill over the page's edges, so they are left out and the
    // page stays plain white.
    if (painter->fontMetrics().horizontalAdvance(text) + 4 <= target.width()) {
      painter->setPen(QColor(180, 180, 180));
      painter->drawText(target, Qt::AlignCenter, text);
    }
  }
  painter->setPen(QColor(150, 150, 150));
  painter->setBrush(Qt::NoBrush);
  // The half-pixel inset centres the thin outline on the page's outermost pixels, so it stays
  // inside the target.
  painter->drawRect(QRectF(target).adjusted(0.5, 0.5, -0.5, -0.5));

  // The page number under it.
  const QRect label(cell.x(), square.bottom() + kPad / 2, cell.width(), cell.bottom() - square.bottom() - kPad / 2);
  painter->setPen(option.palette.color(QPalette::Text));
  painter->drawText(label, Qt::AlignHCenter | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
  if (option.state & QStyle::State_HasFocus) {
    QPen pen(option.palette.color(QPalette::Highlight));
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    painter->drawRect(QRectF(cell).adjusted(2.5, 2.5, -2.5, -2.5));
  }
  painter->restore();
}

// ---------------------------------------------------------------------------------------------------

PageGrid::PageGrid(PageModel* model, Thumbnailer* thumbnails, QWidget* parent)
    : QListView(parent), model_(model), thumbnails_(thumbnails), delegate_(new PageDelegate(thumbnails, this)) {
  // setModel() also creates the selection model, which PageOrganizer connects to once the grid is
  // built.
  setModel(model);
  setItemDelegate(delegate_);
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);       // the layout never asks each of thousands of rows for its size
  setMovement(QListView::Static);  // drops are ours: the view must not move items by itself
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);  // the gap is drawn by paintEvent
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The grid size is a fixed copy of the delegate's cell size, so a change of box must set it
  // again, as set_box() does.
  setGridSize(delegate_->cell_size(font()));
  setSpacing(0);

  ask_timer_.setSingleShot(true);
  // An interval of zero fires once control is back in the event loop, so a burst of signals leads
  // to one request that sees the final state.
  ask_timer_.setInterval(0);
  connect(&ask_timer_, &QTimer::timeout, this, &PageGrid::request_thumbnails);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PageGrid::schedule);
  connect(model, &QAbstractItemModel::rowsInserted, this, &PageGrid::schedule);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &PageGrid::schedule);
  connect(model, &QAbstractItemModel::rowsMoved, this, &PageGrid::schedule);
  connect(model, &QAbstractItemModel::layoutChanged, this, &PageGrid::schedule);
  connect(model, &QAbstractItemModel::modelReset, this, &PageGrid::schedule);
  connect(thumbnails, &Thumbnailer::ready, this, &PageGrid::on_ready);
}

void PageGrid::set_box(int box) {
  if (box == delegate_->box()) return;
  // Picked before the cells change size: the current page, or else the one in the top left corner,
  // is brought back to the centre afterwards.
  const QModelIndex anchor = currentIndex().isValid() ? currentIndex() : indexAt(QPoint(1, 1));
  delegate_->set_box(box);
  setGridSize(delegate_->cell_size(font()));
  // The layout has to be done now, because scrollTo() needs the new positions.
  doItemsLayout();
  if (anchor.isValid()) scrollTo(anchor, QAbstractItemView::PositionAtCenter);
  schedule();
}

void PageGrid::schedule() {
  // A timer already running is not restarted, so steady scrolling cannot keep putting the request
  // off.
  if (!ask_timer_.isActive()) ask_timer_.start();
}

int PageGrid::first_row_reaching(int y) const {
  int low = 0, high = model_->rowCount();  // the answer lies in [low, high]
  while (low < high) {
    const int mid = (low + high) / 2;
    if (visualRect(model_->index(mid)).bottom() < y)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

std::pair<int, int> PageGrid::visible_rows() const {
  const int count = model_->rowCount();
  if (count == 0) return {-1, -1};
  const int first = first_row_reaching(0);
  if (first >= count) return {-1, -1};
  // The last row starting above the bottom edge.
  int low = first, high = count - 1;
  const int bottom = viewport()->height();
  while (low < high) {
    // Rounds up because the branch below sets low = mid: with low 4 and high 5, rounding down
    // would give 4 again and never end.
    const int mid = (low + high + 1) / 2;
    if (visualRect(model_->index(mid)).top() < bottom)
      low = mid;
    else
      high = mid - 1;
  }
  // The search never tests `first` itself, so a cell that starts below the bottom edge, as in a
  // viewport of height 0, is caught here.
  if (visualRect(model_->index(first)).top() >= bottom) return {-1, -1};
  return {first, low};
}

void PageGrid::request_thumbnails() {
  const auto [first, last] = visible_rows();
  if (first < 0) {
    thumbnails_->request({}, 0);
    return;
  }
  // In sight first, then the screenful below (where scrolling usually goes), then the one above.
  const int count = model_->rowCount();
  // With rows 8 to 15 in sight a screen is 8 rows: 16 to 23 come next, then 0 to 7. want() cuts
  // each range to the rows that exist.
  const int screen = last - first + 1;
  QList<ThumbKey> keys;
  QSet<ThumbKey> seen;
  const auto want = [&](int from, int to) {
    for (int row = std::max(from, 0); row <= std::min(to, count - 1); ++row) {
      const PageEntry& e = model_->entry(row);
      if (e.blank()) continue;
      const ThumbKey key{e.source, e.page};
      // Duplicated pages share a key. The set finds repeats quickly while the list keeps the
      // order.
      if (!seen.contains(key)) {
        seen.insert(key);
        keys << key;
      }
    }
  };
  want(first, last);
  want(last + 1, last + screen);
  want(first - screen, first - 1);
  // The same product and rounding as in paint(), so that the size asked for is the size looked up
  // there.
  thumbnails_->request(keys, static_cast<int>(std::ceil(delegate_->box() * devicePixelRatioF())));
}

void PageGrid::on_ready(const ThumbKey& key) {
  const auto [first, last] = visible_rows();
  if (first < 0) return;
  // Copies of a page share one image, so the loop goes on after the first match. Rows out of sight
  // need no update, since paint() looks in the cache when they scroll in.
  for (int row = first; row <= last; ++row) {
    const PageEntry& e = model_->entry(row);
    if (!e.blank() && e.source == key.source && e.page == key.page) update(model_->index(row));
  }
}

// Finds the line first, then the first cell in it whose centre lies right of `pos`. With cells 140
// wide from x = 0, x = 200 is past the centre of row 0 but not of row 1, so the gap is 1. An empty
// grid gives 0.
int PageGrid::gap_at(const QPoint& pos) const {
  const int count = model_->rowCount();
  const int row = first_row_reaching(pos.y());
  if (row >= count) return count;
  const QRect line = visualRect(model_->index(row));
  if (line.top() > pos.y()) return row;  // between two lines: in front of the lower one
  for (int r = row; r < count; ++r) {
    const QRect rect = visualRect(model_->index(r));
    if (rect.top() != line.top()) return r;  // past the end of the line
    if (pos.x() < rect.center().x()) return r;
  }
  return count;
}

QList<int> PageGrid::selected_rows() const {
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows << index.row();
  // The selection model gives no row order, while the edits built from this list need ascending
  // rows.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void PageGrid::select_rows(const QList<int>& rows, int current) {
  // Rows are gathered into ranges, so 2, 3, 4, 7 become 2–4 and 7, and applied in one call. The
  // rows must already exist in the model, so an edit has to change it first.
  QItemSelection selection;
  for (qsizetype i = 0; i < rows.size();) {
    qsizetype j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    selection.select(model_->index(rows[i]), model_->index(rows[j - 1]));
    i = j;
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (current >= 0 && current < model_->rowCount()) {
    // NoUpdate moves the current row without disturbing the selection just made.
    selectionModel()->setCurrentIndex(model_->index(current), QItemSelectionModel::NoUpdate);
    scrollTo(model_->index(current));
  }
}

// ---------------------------------------------------------------------------------------------------
// Dragging

void PageGrid::startDrag(Qt::DropActions) {
  const QModelIndexList indexes = selectedIndexes();
  if (indexes.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(model_->mimeData(indexes));
  // A small picture of the pages being dragged: the number of them on a page shape.
  const int side = 48;
  QPixmap picture(side, side);
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the drag.
    QPainter p(&picture);
    p.setBrush(Qt::white);
    p.setPen(QColor(120, 120, 120));
    p.drawRect(8, 2, side - 17, side - 5);
    p.setPen(Qt::black);
    p.drawText(QRect(8, 2, side - 17, side - 5), Qt::AlignCenter, QString::number(indexes.size()));
  }
  drag->setPixmap(picture);
  drag->setHotSpot(QPoint(side / 2, side / 2));
  // Qt's own startDrag() removes the source rows after a move. Here the result is not used,
  // because the drop has already reported the move through rows_dropped.
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

bool PageGrid::take_drag(QDropEvent* event) {
  if (!model_->dragged_rows(event->mimeData()).isEmpty()) {
    event->setDropAction(Qt::MoveAction);
  } else if (!local_files(event->mimeData()).isEmpty()) {
    // Copy tells the program the files come from that they stay where they are; after a move it
    // might delete them.
    event->setDropAction(Qt::CopyAction);
  } else {
    return false;
  }
  event->accept();
  return true;
}

void PageGrid::dragEnterEvent(QDragEnterEvent* event) {
  if (!take_drag(event)) {
    event->ignore();
    return;
  }
  drop_gap_ = gap_at(event->position().toPoint());
  viewport()->update();
}

void PageGrid::dragMoveEvent(QDragMoveEvent* event) {
  // The base view scrolls when the drag nears an edge; what is accepted is decided here.
  QAbstractItemView::dragMoveEvent(event);
  // Must follow the base call: the model's canDropMimeData() returns false, so the base view
  // leaves the event refused until take_drag() accepts it.
  if (!take_drag(event)) {
    event->ignore();
    return;
  }
  const int gap = gap_at(event->position().toPoint());
  // Repaints only when the gap changes, as drag moves arrive far more often than that.
  if (gap != drop_gap_) {
    drop_gap_ = gap;
    viewport()->update();
  }
}

void PageGrid::dragLeaveEvent(QDragLeaveEvent* event) {
  stopAutoScroll();
  drop_gap_ = -1;
  viewport()->update();
  event->accept();
}

void PageGrid::dropEvent(QDropEvent* event) {
  stopAutoScroll();
  // The base dropEvent() is not called, so the view's dragging state and auto-scroll are ended by
  // hand.
  setState(NoState);
  drop_gap_ = -1;
  viewport()->update();
  const int gap = gap_at(event->position().toPoint());
  const QList<int> rows = model_->dragged_rows(event->mimeData());
  if (!rows.isEmpty()) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
    emit rows_dropped(rows, gap);
    return;
  }
  const QStringList files = local_files(event->mimeData());
  if (!files.isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit files_dropped(files, gap);
    return;
  }
  event->ignore();
}

// ---------------------------------------------------------------------------------------------------

void PageGrid::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  QPainter painter(viewport());
  const int count = model_->rowCount();
  if (count == 0) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("点击“打开”选择 PDF 文件，或把文件拖到这里"));
    return;
  }
  if (drop_gap_ < 0) return;
  // A bar in the gap the drop lands in: before that row's cell, or after the last one.
  const QRect rect = drop_gap_ < count ? visualRect(model_->index(drop_gap_)) : visualRect(model_->index(count - 1));
  // The gap at a line's end has the same number as the start of the next line, so its bar shows
  // there. Only the gap after the last row uses a right edge.
  const int x = drop_gap_ < count ? rect.left() + 1 : rect.right() - 1;
  painter.fillRect(QRect(x - 2, rect.top() + 4, 4, rect.height() - 8), palette().color(QPalette::Highlight));
}

void PageGrid::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    const int delta = event->angleDelta().y();
    // One wheel event is one step, whatever its angle; a purely sideways one is swallowed without
    // zooming.
    if (delta != 0) emit zoom_requested(delta > 0 ? 1 : -1);
    event->accept();
    return;
  }
  QListView::wheelEvent(event);
}

void PageGrid::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  schedule();
}

void PageGrid::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  schedule();
}

}  // namespace pdftools::gui
