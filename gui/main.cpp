// The desktop window "PDF工具".
#include <QApplication>

#include "main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pdftools::gui::prepare_application(app);
  pdftools::gui::MainWindow window(pdftools::gui::core_operations());
  window.show();
  return app.exec();
}
