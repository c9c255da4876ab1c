#pragma once
// The modal dialogs the window opens (message boxes, questions, the password question and the
// pickers) and the file manager it opens a folder or a file in. Injectable, so tests can answer
// them without a person; members left empty get the platform's.
#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace pdftools::gui {

enum class BoxKind { warning, information, error, question };

// How a box was left: closed (OK, 否, or the close button), 是 to a question, or one of the box's
// extra buttons (the first, the second).
enum class Answer { closed, yes, extra, second_extra };

struct Dialogs {
  // A modal box. A question offers 是 and 否; the other kinds offer OK, and the `extras` beside it.
  std::function<Answer(BoxKind kind, const QString& title, const QString& text, const QStringList& extras)>
      message_box;
  // Pickers start in `start` (the last folder used; empty for the platform's choice).
  std::function<QString(const QString& start)> pick_folder;  // the chosen folder, or empty when cancelled
  // Existing files of any kind, one or several; empty when cancelled.
  std::function<QStringList(const QString& start)> pick_files;
  std::function<std::optional<QColor>(const QColor& initial)> pick_colour;  // nullopt when cancelled
  // A password, typed hidden, for the files `text` names; nullopt when the person cancels.
  std::function<std::optional<QString>(const QString& text)> ask_password;
  std::function<void(const QString& folder)> open_folder;  // shows the folder to the person
  std::function<void(const QString& file)> open_file;      // opens the file in its usual program
};

// The title of every box of a kind: 警告, 提示, 错误, 确认.
QString box_title(BoxKind kind);

// Fills every empty member with the platform dialog, parented to `parent`.
Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent);

}  // namespace pdftools::gui
