#pragma once
// SIGINT, SIGTERM and SIGHUP end the window's process the way closing it during a run does, without
// asking: a running job is cancelled through the window's own cancel path and waited for (it then
// removes its temporary files and ends its helper programs), and the event loop ends with status
// 128 + the signal. A job that has not ended within `grace` has its helpers killed and every
// temporary file removed, and the process exits at once. A second signal does that at once too.
#include <chrono>

namespace pdftools::gui {

class MainWindow;

// Installs the handlers for the rest of the process; call once, after the QApplication exists.
void quit_on_signals(MainWindow& window, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace pdftools::gui
