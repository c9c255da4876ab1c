/*
 * Carries out and reverses four kinds of change to a page list: insertion, removal, move and turn.
 * The factories record what both directions need and leave the model untouched until redo() runs.
 * Removal is insertion run backwards, so the two share put_in() and take_out(). Stored rows fit
 * only the model state the edit was made for, so undo() and redo() must alternate, with later
 * edits undone first.
 */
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
  // The entries are copied while the rows still exist, because undo() puts the pages back from
  // this copy.
  for (int row : rows) edit->entries_ << model->entry(row);
  edit->rows_ = std::move(rows);
  return edit;
}

// Returns nullptr when the move would leave every page where it is, so callers must check before
// using the result.
PageEdit* PageEdit::move(PageModel* model, Select select, const QString& text, QList<int> rows, int gap) {
  const int count = model->rowCount();
  QList<int> order = move_order(count, rows, gap);
  bool changed = false;
  for (int i = 0; i < count && !changed; ++i) changed = order[i] != i;
  if (!changed) return nullptr;
  auto* edit = new PageEdit(Kind::move, model, std::move(select), text);
  // The order lists the old row for each new position, and its inverse gives each old row's new
  // position. Moving row 0 of three to the end gives {1, 2, 0}, inverse {2, 0, 1}, so the page is
  // selected at row 2.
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

// The rows must not be empty, since first() needs an element; selecting comes after the insertion
// because the rows name positions in the longer list.
void PageEdit::put_in() {
  model_->insert_at(rows_, entries_);
  select_(rows_, rows_.first());
}

void PageEdit::take_out() {
  model_->remove(rows_);
  // The page that took the first removed one's place becomes current, nothing stays selected.
  const int count = model_->rowCount();
  // Removing rows 3 and 4 of five leaves three pages, so min(3, 2) makes row 2 current.
  select_({}, count == 0 ? -1 : std::min(rows_.first(), count - 1));
}

void PageEdit::reorder(const QList<int>& order, const QList<int>& moved) {
  model_->permute(order);
  select_(moved, moved.first());
}

void PageEdit::turn_by(int degrees) {
  model_->turn(rows_, degrees);
  select_(rows_, rows_.first());
}

void PageEdit::redo() {
  switch (kind_) {
    case Kind::insert:
      return put_in();
    case Kind::remove:
      return take_out();
    case Kind::move:
      return reorder(order_, moved_after_);
    case Kind::turn:
      return turn_by(degrees_);
  }
}

void PageEdit::undo() {
  switch (kind_) {
    case Kind::insert:
      return take_out();
    case Kind::remove:
      return put_in();
    case Kind::move:
      return reorder(inverse_order(order_), moved_before_);
    case Kind::turn:
      return turn_by(-degrees_);
  }
}

}  // namespace pdftools::gui
