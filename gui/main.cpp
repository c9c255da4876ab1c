// The desktop window "PDF工具".
#include <QApplication>

#include "main_window.h"
#include "quit_on_signal.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pdftools::gui::prepare_application(app);
  pdftools::gui::MainWindow window(pdftools::gui::core_operations());
  pdftools::gui::quit_on_signals(window);  // a running job is cancelled first
  window.show();
  return app.exec();
}
