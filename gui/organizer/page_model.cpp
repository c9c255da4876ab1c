/*
 * Holds the page list and carries out its edits so that attached views can follow. Each edit takes
 * ascending rows and announces its changes in runs of neighbouring rows, or as a layout change for
 * a reordering. Insertion works from the front and removal from the back, which makes them exact
 * inverses for the same row list. Drags carry row numbers with a tag of their model, and reading
 * them back checks both.
 */
#include "organizer/page_model.h"

#include <QCoreApplication>
#include <QMimeData>
#include <algorithm>

namespace pdftools::gui {

const QString PageModel::kRowsMime = QStringLiteral("application/x-pdftools-organizer-rows");

PageModel::PageModel(QObject* parent) : QAbstractListModel(parent) {}

int PageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant PageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const PageEntry& e = entries_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // The number comes from the position, so pages renumber themselves after an edit.
      return QString::number(index.row() + 1);
    case Qt::ToolTipRole: {
      QString tip = e.blank()
                        ? QStringLiteral("空白页")
                        : QStringLiteral("%1 第 %2 页").arg(source_names_.value(e.source), QString::number(e.page + 1));
      if (e.rotate) tip += QStringLiteral("，已旋转 %1°").arg(e.rotate);
      return tip;
    }
    case EntryRole:
      return QVariant::fromValue(e);
    default:
      return {};
  }
}

Qt::ItemFlags PageModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the space outside the items.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList PageModel::mimeTypes() const { return {kRowsMime, QStringLiteral("text/uri-list")}; }

namespace {
// Which model (in which process) a drag of rows comes from.
QByteArray model_tag(const PageModel* model) {
  // The process id is needed because two processes can have a model at the same address.
  return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
         QByteArray::number(reinterpret_cast<quintptr>(model));
}
}  // namespace

QMimeData* PageModel::mimeData(const QModelIndexList& indexes) const {
  QList<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && index.model() == this) rows << index.row();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // The data is the tag followed by the rows, each after a space, as in “tag 2 5 6”. The tag
  // itself holds no space, so dragged_rows() can split on it.
  QByteArray data = model_tag(this);
  for (int row : rows) data += ' ' + QByteArray::number(row);
  auto* mime = new QMimeData;
  mime->setData(kRowsMime, data);
  return mime;
}

QList<int> PageModel::dragged_rows(const QMimeData* mime) const {
  if (!mime || !mime->hasFormat(kRowsMime)) return {};
  const QList<QByteArray> parts = mime->data(kRowsMime).split(' ');
  if (parts.isEmpty() || parts.first() != model_tag(this)) return {};
  QList<int> rows;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    bool ok = false;
    const int row = parts[i].toInt(&ok);
    // One bad number voids the whole drag, so the rows returned can index the entries without
    // further checks.
    if (!ok || row < 0 || row >= entries_.size()) return {};
    rows << row;
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void PageModel::reset(QList<PageEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

// Inserting X and Y at {1, 3} into A B C gives A X B C, then A X B Y C. Rows out of order would
// push earlier ones off their place.
void PageModel::insert_at(const QList<int>& rows, const QList<PageEntry>& entries) {
  Q_ASSERT(rows.size() == entries.size());
  // Ascending final rows: each insertion lands where it stays. Runs of consecutive rows go in at once.
  for (qsizetype i = 0; i < rows.size();) {
    qsizetype j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    const int first = rows[i], last = rows[j - 1];
    beginInsertRows({}, first, last);
    for (qsizetype k = i; k < j; ++k) entries_.insert(rows[k], entries[k]);
    endInsertRows();
    i = j;
  }
}

QList<PageEntry> PageModel::remove(const QList<int>& rows) {
  QList<PageEntry> removed;
  // Copied before anything goes, in row order, so that insert_at() with the same rows puts
  // everything back.
  for (int row : rows) removed << entries_.at(row);
  // From the end, run by run, so that earlier rows keep their numbers.
  for (qsizetype j = rows.size(); j > 0;) {
    qsizetype i = j - 1;
    while (i > 0 && rows[i - 1] == rows[i] - 1) --i;
    beginRemoveRows({}, rows[i], rows[j - 1]);
    entries_.remove(rows[i], j - i);
    endRemoveRows();
    j = i;
  }
  return removed;
}

// For order {2, 0, 1} the inverse is {1, 2, 0}: what was in row 0 is now in row 1. Persistent
// indexes are moved along with it, so a view's selection and current row stay on the same pages.
void PageModel::permute(const QList<int>& order) {
  Q_ASSERT(order.size() == entries_.size());
  emit layoutAboutToBeChanged();
  const QList<int> where = inverse_order(order);  // old row -> new row
  QList<PageEntry> next;
  next.reserve(entries_.size());
  for (int old : order) next << entries_.at(old);
  entries_ = std::move(next);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) after << this->index(where.at(index.row()));
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void PageModel::turn(const QList<int>& rows, int degrees) {
  for (int row : rows) {
    int& r = entries_[row].rotate;
    // C++ keeps the sign in %, so 0 - 90 gives -90, and adding 360 makes it 270.
    r = ((r + degrees) % 360 + 360) % 360;
  }
  // Page numbers stay; one signal per run of rows.
  for (qsizetype i = 0; i < rows.size();) {
    qsizetype j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    emit dataChanged(index(rows[i]), index(rows[j - 1]));
    i = j;
  }
}

// `gap` counts rows of the old order, moved ones included. Five rows with {1, 2} moved to gap 4
// give {0, 3, 1, 2, 4}.
QList<int> move_order(int count, const QList<int>& rows, int gap) {
  QList<bool> moving(count, false);
  for (int row : rows) moving[row] = true;
  QList<int> order;
  order.reserve(count);
  for (int i = 0; i < gap && i < count; ++i)
    if (!moving[i]) order << i;
  order << rows;
  for (int i = std::max(gap, 0); i < count; ++i)
    if (!moving[i]) order << i;
  return order;
}

// `order` must hold each of 0 to size - 1 once, since its values are used as indexes.
QList<int> inverse_order(const QList<int>& order) {
  QList<int> inverse(order.size());
  for (qsizetype i = 0; i < order.size(); ++i) inverse[order[i]] = static_cast<int>(i);
  return inverse;
}

}  // namespace pdftools::gui
