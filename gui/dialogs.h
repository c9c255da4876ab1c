#pragma once
// The modal dialogs the window opens (message boxes, questions and the three pickers) and the
// file manager it opens a folder in. Injectable, so tests can answer them without a person; members
// left empty get the platform's.
#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pdftools::gui {

enum class BoxKind { warning, information, error, question };

// How a box was left: closed (OK, 否, or the close button), 是 to a question, or the box's extra
// button.
enum class Answer { closed, yes, extra };

struct Dialogs {
  // A modal box. A question offers 是 and 否; the other kinds offer OK, and `extra` beside it when
  // that is not empty.
  std::function<Answer(BoxKind kind, const QString& title, const QString& text, const QString& extra)> message_box;
  std::function<QString()> pick_folder;  // the chosen folder, or empty when cancelled
  std::function<QString()> pick_file;    // one existing file, any kind; empty when cancelled
  std::function<std::optional<QColor>(const QColor& initial)> pick_colour;  // nullopt when cancelled
  std::function<void(const QString& folder)> open_folder;                 // shows the folder to the person
};

// The title of every box of a kind: 警告, 提示, 错误, 确认.
QString box_title(BoxKind kind);

// Fills every empty member with the platform dialog, parented to `parent`.
Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent);

}  // namespace pdftools::gui
