#pragma once
// The modal dialogs the window opens: message boxes and the three pickers. Injectable, so tests can
// answer them without a person; members left empty get the platform's dialogs.
#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pdftools::gui {

enum class BoxKind { warning, information, error };

struct Dialogs {
  std::function<void(BoxKind kind, const QString& title, const QString& text)> message_box;
  std::function<QString()> pick_folder;  // the chosen folder, or empty when cancelled
  std::function<QString()> pick_file;    // one existing file, any kind; empty when cancelled
  std::function<std::optional<QColor>(const QColor& initial)> pick_colour;  // nullopt when cancelled
};

// Fills every empty member with the platform dialog, parented to `parent`.
Dialogs with_platform_dialogs(Dialogs dialogs, QWidget* parent);

}  // namespace pdftools::gui
