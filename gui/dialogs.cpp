#include "dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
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
  return {};
}

Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent) {
  if (!dialogs.message_box)
    dialogs.message_box = [parent](BoxKind kind, const QString& title, const QString& text,
                                   const QString& extra) -> Answer {
      if (kind == BoxKind::question) {
        const auto pressed = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                                   QMessageBox::No);
        return pressed == QMessageBox::Yes ? Answer::yes : Answer::closed;
      }
      const QMessageBox::Icon icon = kind == BoxKind::warning ? QMessageBox::Warning
                                     : kind == BoxKind::error ? QMessageBox::Critical
                                                              : QMessageBox::Information;
      QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
      QPushButton* extra_button = extra.isEmpty() ? nullptr : box.addButton(extra, QMessageBox::ActionRole);
      box.exec();
      return extra_button && box.clickedButton() == extra_button ? Answer::extra : Answer::closed;
    };
  if (!dialogs.pick_folder)
    dialogs.pick_folder = [parent] { return QFileDialog::getExistingDirectory(parent, QStringLiteral("选择文件夹")); };
  if (!dialogs.pick_file)
    dialogs.pick_file = [parent] { return QFileDialog::getOpenFileName(parent, QStringLiteral("选择文件")); };
  if (!dialogs.pick_colour)
    dialogs.pick_colour = [parent](const QColor& initial) -> std::optional<QColor> {
      const QColor colour = QColorDialog::getColor(initial, parent, QStringLiteral("颜色选择器"));
      if (!colour.isValid()) return std::nullopt;
      return colour;
    };
  if (!dialogs.open_folder)
    dialogs.open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  return dialogs;
}

}  // namespace pdftools::gui
