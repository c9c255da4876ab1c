// The window with a job running, for the signal tests: signal_window MODE OUT_DIR [HTML]
//   html:  the real operations and boxes; the conversion tab prints HTML (a page that never finishes
//          loading) into OUT_DIR.
//   stuck: a job that holds an output's temporary file in OUT_DIR and never looks at its cancel flag.
//   idle:  no job.
// Prints "running" (or "idle") once the job has started, then waits for a signal like pdf_gui.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/files.h"
#include "main_window.h"
#include "quit_on_signal.h"

using namespace pdftools::gui;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const QString out_dir = QString::fromLocal8Bit(argv[2]);
  QApplication app(argc, argv);
  Operations ops = core_operations();
  if (mode == "stuck") {
    ops.html2pdf = [](const std::string&, const std::string& out, const pdftools::Progress&) -> int {
      pdftools::AtomicOutput output(out + "/stuck.pdf");
      pdftools::write_bytes(output.temp_path(), "%PDF-", 5);
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
  }
  // The HTML job shows the real boxes (the one saying the job was cancelled runs an event loop of
  // its own, which the signal must end too); the others' boxes are answered at once.
  Dialogs dialogs;
  if (mode != "html") {
    dialogs.message_box = [](BoxKind, const QString&, const QString&, const QStringList&) { return Answer::yes; };
  }
  MainWindow window(ops, dialogs);
  quit_on_signals(window);
  QTimer::singleShot(0, &window, [&] {
    if (mode != "idle") {
      window.form().set_text(Field::pdf_path_file, argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("x.html"));
      window.form().set_text(Field::merger_pdf_path, out_dir);
      window.form().set_number(Field::pdf_trans_v, 8);
      window.execute_trans();
    }
    std::printf("%s\n", window.busy() ? "running" : "idle");
    std::fflush(stdout);
  });
  return app.exec();
}
