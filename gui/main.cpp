// The desktop window. For now the frame only: title and size; the tabs come with their operations.
#include <QApplication>
#include <QFont>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Under a non-Chinese locale Qt would pick a Japanese face for CJK text.
  QFont font = app.font();
  font.setFamilies({"DejaVu Sans", "Noto Sans CJK SC"});
  app.setFont(font);
  QWidget window;
  window.setWindowTitle(QStringLiteral("PDF工具"));
  window.resize(640, 480);
  window.show();
  return app.exec();
}
