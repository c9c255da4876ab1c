#include "dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace pdftools::gui {

Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent) {
  if (!dialogs.message_box)
    dialogs.message_box = [parent](BoxKind kind, const QString& title, const QString& text) {
      switch (kind) {
        case BoxKind::warning:
          QMessageBox::warning(parent, title, text);
          break;
        case BoxKind::information:
          QMessageBox::information(parent, title, text);
          break;
        case BoxKind::error:
          QMessageBox::critical(parent, title, text);
          break;
      }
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
  return dialogs;
}

}  // namespace pdftools::gui
