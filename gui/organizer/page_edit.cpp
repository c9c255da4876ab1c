#include "organizer/page_edit.h"

namespace pdftools::gui {

PageEdit::PageEdit(Kind kind, PageModel* model, Select select, const QString& text)
    : kind_(kind), model_(model), select_(std::move(select)) {
  setText(text);
}

PageEdit* PageEdit::insert(PageModel* model, Select select, const QString& text, QList<int> rows,
                           QList<PageEntry> entries) {
  auto* edit = new PageEdit(Kind::insert, model, std::move(select), text);
  edit->rows_ = std::move(rows);
  edit->entries_ = std::move(entries);
  return edit;
}

PageEdit* PageEdit::remove(PageModel* model, Select select, const QString& text, QList<int> rows) {
  auto* edit = new PageEdit(Kind::remove, model, std::move(select), text);
  for (int row : rows) edit->entries_ << model->entry(row);
  edit->rows_ = std::move(rows);
  return edit;
}

PageEdit* PageEdit::move(PageModel* model, Select select, const QString& text, QList<int> rows, int gap) {
  const int count = model->rowCount();
  QList<int> order = move_order(count, rows, gap);
  bool changed = false;
  for (int i = 0; i < count && !changed; ++i) changed = order[i] != i;
  if (!changed) return nullptr;
  auto* edit = new PageEdit(Kind::move, model, std::move(select), text);
  const QList<int> where = inverse_order(order);
  for (int row : rows) edit->moved_after_ << where[row];
  edit->moved_before_ = std::move(rows);
  edit->order_ = std::move(order);
  return edit;
}

PageEdit* PageEdit::turn(PageModel* model, Select select, const QString& text, QList<int> rows, int degrees) {
  auto* edit = new PageEdit(Kind::turn, model, std::move(select), text);
  edit->rows_ = std::move(rows);
  edit->degrees_ = degrees;
  return edit;
}

void PageEdit::redo() {
  switch (kind_) {
    case Kind::insert:
      model_->insert_at(rows_, entries_);
      select_(rows_, rows_.first());
      break;
    case Kind::remove: {
      model_->remove(rows_);
      // The page that took the first removed one's place becomes current, nothing stays selected.
      const int count = model_->rowCount();
      select_({}, count == 0 ? -1 : std::min(rows_.first(), count - 1));
      break;
    }
    case Kind::move:
      model_->permute(order_);
      select_(moved_after_, moved_after_.first());
      break;
    case Kind::turn:
      model_->turn(rows_, degrees_);
      select_(rows_, rows_.first());
      break;
  }
}

void PageEdit::undo() {
  switch (kind_) {
    case Kind::insert: {
      model_->remove(rows_);
      const int count = model_->rowCount();
      select_({}, count == 0 ? -1 : std::min(rows_.first(), count - 1));
      break;
    }
    case Kind::remove:
      model_->insert_at(rows_, entries_);
      select_(rows_, rows_.first());
      break;
    case Kind::move:
      model_->permute(inverse_order(order_));
      select_(moved_before_, moved_before_.first());
      break;
    case Kind::turn:
      model_->turn(rows_, -degrees_);
      select_(rows_, rows_.first());
      break;
  }
}

}  // namespace pdftools::gui
