/*
 * Completes a table of dialogs with Qt's own and gives the title for each kind of box. The message
 * boxes and pickers are modal: the lambda returns when the person has answered, while events go on
 * being handled underneath. They capture the parent as a plain pointer, so the parent has to
 * outlive the table. Cancelling is turned into an empty value or Answer::closed, so callers need
 * not know Qt's own conventions.
 */
#include "dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace pdftools::gui {

QString box_title(BoxKind kind) {
  switch (kind) {
    case BoxKind::warning:
      return QStringLiteral("警告");
    case BoxKind::information:
      return QStringLiteral("提示");
    case BoxKind::error:
      return QStringLiteral("错误");
    case BoxKind::question:
      return QStringLiteral("确认");
  }
  // Reached only by a value outside the four kinds; the switch has no default, so a compiler can
  // warn when a kind is added.
  return {};
}

// Each member is tested on its own, so a test may replace one dialog and keep the platform's for
// the others.
Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent) {
  if (!dialogs.message_box)
    dialogs.message_box = [parent](BoxKind kind, const QString& title, const QString& text,
                                   const QStringList& extras) -> Answer {
      if (kind == BoxKind::question) {
        const auto pressed = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                                   QMessageBox::No);
        // Anything but Yes counts as closed. With No as the default button, neither Enter nor
        // Escape agrees to an overwrite by accident.
        return pressed == QMessageBox::Yes ? Answer::yes : Answer::closed;
      }
      const QMessageBox::Icon icon = kind == BoxKind::warning ? QMessageBox::Warning
                                     : kind == BoxKind::error ? QMessageBox::Critical
                                                              : QMessageBox::Information;
      QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
      QList<QPushButton*> buttons;
      // The buttons are kept in the order of `extras`, because the answer is found by position:
      // the first gives extra, the second second_extra. A third would be shown but come back as
      // closed.
      for (const QString& extra : extras) buttons << box.addButton(extra, QMessageBox::ActionRole);
      box.setDefaultButton(QMessageBox::Ok);
      box.exec();
      if (!buttons.isEmpty() && box.clickedButton() == buttons[0]) return Answer::extra;
      if (buttons.size() > 1 && box.clickedButton() == buttons[1]) return Answer::second_extra;
      return Answer::closed;
    };
  if (!dialogs.pick_folder)
    dialogs.pick_folder = [parent](const QString& start) {
      return QFileDialog::getExistingDirectory(parent, QStringLiteral("选择文件夹"), start);
    };
  if (!dialogs.pick_files)
    dialogs.pick_files = [parent](const QString& start) {
      return QFileDialog::getOpenFileNames(parent, QStringLiteral("选择文件"), start);
    };
  if (!dialogs.pick_colour)
    dialogs.pick_colour = [parent](const QColor& initial) -> std::optional<QColor> {
      const QColor colour = QColorDialog::getColor(initial, parent, QStringLiteral("颜色选择器"));
      // An invalid colour is how QColorDialog reports a cancel.
      if (!colour.isValid()) return std::nullopt;
      return colour;
    };
  if (!dialogs.ask_password)
    dialogs.ask_password = [parent](const QString& text) -> std::optional<QString> {
      bool ok = false;
      const QString password =
          QInputDialog::getText(parent, QStringLiteral("输入密码"), text, QLineEdit::Password, QString(), &ok);
      // The flag decides, not the text: an empty password confirmed with OK is returned as an
      // empty string and differs from a cancel.
      if (!ok) return std::nullopt;
      return password;
    };
  if (!dialogs.open_folder)
    dialogs.open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  if (!dialogs.open_file)
    dialogs.open_file = [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
  return dialogs;
}

}  // namespace pdftools::gui
