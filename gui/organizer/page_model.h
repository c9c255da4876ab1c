#pragma once
// The organizer's pages in their new order: one row per page of the result, each naming a page of
// a source document (or a blank page) and the turn it gets. The edits below are the only way the
// rows change; each is undone by its counterpart (see page_edit.h).
#include <QAbstractListModel>
#include <QList>
#include <QSizeF>
#include <QString>

namespace pdftools::gui {

struct PageEntry {
  static constexpr int kBlank = -1;
  int source = kBlank;  // index into the organizer's sources, or kBlank
  int page = 0;         // 0-based page of that source
  int rotate = 0;       // clockwise turn added to the page: 0, 90, 180 or 270
  QSizeF size;          // points, as the source shows the page (a blank page: its own size)

  bool blank() const { return source == kBlank; }
  // The size as the result shows it, turn included.
  QSizeF shown_size() const { return rotate % 180 ? size.transposed() : size; }
  bool operator==(const PageEntry&) const = default;
};

class PageModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { EntryRole = Qt::UserRole + 1 };
  // The drag format of rows dragged inside the organizer.
  static const QString kRowsMime;

  explicit PageModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
  QStringList mimeTypes() const override;
  // Rows of this model, tagged so that only this model takes them back.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // The view decides about drops itself.
  bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override { return false; }
  // The rows a drag of this model carries, ascending; empty for anything else.
  QList<int> dragged_rows(const QMimeData* mime) const;

  const QList<PageEntry>& entries() const { return entries_; }
  const PageEntry& entry(int row) const { return entries_.at(row); }
  // Names shown in tooltips, by source index.
  void set_source_names(const QStringList& names) { source_names_ = names; }

  // The edits. Rows are ascending.
  void reset(QList<PageEntry> entries);
  // Inserts entries[i] so that it ends up at rows[i].
  void insert_at(const QList<int>& rows, const QList<PageEntry>& entries);
  // Removes the rows and returns what they held.
  QList<PageEntry> remove(const QList<int>& rows);
  // Reorders: the new row i holds what row order[i] held (a permutation of every row).
  void permute(const QList<int>& order);
  // Adds `degrees` (a multiple of 90) to the rows' turn.
  void turn(const QList<int>& rows, int degrees);

 private:
  QList<PageEntry> entries_;
  QStringList source_names_;
};

// The new order after moving `rows` (ascending) in front of row `gap` (0..row count; row count:
// to the end): row i of the result holds old row order[i]. The moved rows keep their order.
QList<int> move_order(int count, const QList<int>& rows, int gap);
// The inverse permutation.
QList<int> inverse_order(const QList<int>& order);

}  // namespace pdftools::gui

Q_DECLARE_METATYPE(pdftools::gui::PageEntry)
