#pragma once
// One step of the organizer's undo history: pages inserted, removed, moved or turned. Each step
// carries what it needs to undo itself exactly and selects the pages it touched, both ways.
#include <QList>
#include <QUndoCommand>
#include <functional>

#include "organizer/page_model.h"

namespace pdftools::gui {

class PageEdit : public QUndoCommand {
 public:
  // Receives the rows to select after a step (done or undone) and the row to make current.
  using Select = std::function<void(const QList<int>& rows, int current)>;

  // `entries` go in so that entries[i] ends up at rows[i] (rows ascending).
  static PageEdit* insert(PageModel* model, Select select, const QString& text, QList<int> rows,
                          QList<PageEntry> entries);
  // Removes `rows` (ascending).
  static PageEdit* remove(PageModel* model, Select select, const QString& text, QList<int> rows);
  // Moves `rows` (ascending) in front of row `gap`; nullptr when nothing would change.
  static PageEdit* move(PageModel* model, Select select, const QString& text, QList<int> rows, int gap);
  // Turns `rows` by `degrees` clockwise.
  static PageEdit* turn(PageModel* model, Select select, const QString& text, QList<int> rows, int degrees);

  void redo() override;
  void undo() override;

 private:
  enum class Kind { insert, remove, move, turn };
  PageEdit(Kind kind, PageModel* model, Select select, const QString& text);
  // The four moves a step and its undoing are made of.
  void put_in();
  void take_out();
  void reorder(const QList<int>& order, const QList<int>& moved);
  void turn_by(int degrees);

  Kind kind_;
  PageModel* model_;
  Select select_;
  QList<int> rows_;           // insert, remove, turn: the rows concerned
  QList<PageEntry> entries_;  // insert, remove: what goes in or came out
  QList<int> order_;          // move: the new order
  QList<int> moved_before_;   // move: the moved rows before and after
  QList<int> moved_after_;
  int degrees_ = 0;
};

}  // namespace pdftools::gui
