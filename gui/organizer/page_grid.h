#pragma once
// The organizer's grid of page thumbnails: a list view in icon mode over the PageModel. It asks the
// Thumbnailer for the pages in sight (and a screenful around them) whenever what is in sight
// changes, paints what the cache holds, and turns drags into requests: rows dragged within the grid
// (`rows_dropped`) and files dropped from outside (`files_dropped`), each with the gap they land in.
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include "organizer/page_model.h"
#include "organizer/thumbnails.h"

namespace pdftools::gui {

class PageDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  PageDelegate(Thumbnailer* thumbnails, QObject* parent = nullptr);
  void set_box(int box) { box_ = box; }
  int box() const { return box_; }
  // The size of every cell: the thumbnail's square, margins, and a line for the page number.
  QSize cell_size(const QFont& font) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  Thumbnailer* thumbnails_;
  int box_ = 120;
};

class PageGrid : public QListView {
  Q_OBJECT
 public:
  PageGrid(PageModel* model, Thumbnailer* thumbnails, QWidget* parent = nullptr);

  PageModel* page_model() const { return model_; }
  // The thumbnails' size in logical pixels (the long side of a page).
  int box() const { return delegate_->box(); }
  void set_box(int box);
  // First and last row in sight (partly shown ones count); {-1, -1} when none.
  std::pair<int, int> visible_rows() const;
  // The gap (0 to the row count) that a drop at `pos` (viewport coordinates) lands in.
  int gap_at(const QPoint& pos) const;
  QList<int> selected_rows() const;
  // Selects `rows` (ascending) only and makes `current` the current row (-1: none).
  void select_rows(const QList<int>& rows, int current);
  // Asks for the thumbnails in sight now (normally done on the next turn of the event loop).
  void request_thumbnails();

 signals:
  void rows_dropped(const QList<int>& rows, int gap);
  void files_dropped(const QStringList& paths, int gap);
  // Ctrl + wheel: +1 larger, -1 smaller.
  void zoom_requested(int step);

 protected:
  void startDrag(Qt::DropActions supported) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Accepts a drag of this grid's rows or of local files; returns false for anything else.
  bool take_drag(QDropEvent* event);
  void schedule();
  void on_ready(const ThumbKey& key);
  // The row whose cell is the first to reach below `y` (viewport coordinates).
  int first_row_reaching(int y) const;

  PageModel* model_;
  Thumbnailer* thumbnails_;
  PageDelegate* delegate_;
  QTimer ask_timer_;
  int drop_gap_ = -1;  // where the drag in progress would land; -1 when none
};

}  // namespace pdftools::gui
