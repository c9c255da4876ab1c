#include "quit_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "main_window.h"
#include "pdftools/interrupt.h"

namespace pdftools::gui {
namespace {

// The self-pipe: the handler may only write; the event loop reads the signal's number from it.
int pipe_fds[2] = {-1, -1};

void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

// The last resort: what the job left running or lying around goes, and the process ends now.
[[noreturn]] void exit_now(int sig) {
  pdftools::kill_child_processes();
  pdftools::remove_temporary_files();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + sig);
}

class SignalQuit : public QObject {
 public:
  SignalQuit(MainWindow& window, std::chrono::milliseconds grace)
      : QObject(&window), window_(window), grace_(grace), notifier_(pipe_fds[0], QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, &SignalQuit::take);
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &SignalQuit::check);
  }

 private:
  void take() {
    unsigned char byte = 0;
    if (::read(pipe_fds[0], &byte, 1) != 1) return;
    if (signal_ != 0) exit_now(signal_);  // asked twice: no more waiting
    signal_ = byte;
    if (window_.busy()) {
      window_.cancel();
      waited_.start();
      poll_.start();
    }
    check();
  }

  // Polled: the window has no signal for "the job has ended", and its busy flag turns off just
  // before it shows how the job ended (a box with an event loop of its own, which the exit below
  // also ends).
  void check() {
    if (!window_.busy()) {
      poll_.stop();
      QCoreApplication::exit(128 + signal_);
    } else if (waited_.isValid() && waited_.elapsed() >= grace_.count()) {
      exit_now(signal_);
    }
  }

  MainWindow& window_;
  const std::chrono::milliseconds grace_;
  QSocketNotifier notifier_;
  QTimer poll_;
  QElapsedTimer waited_;
  int signal_ = 0;
};

}  // namespace

void quit_on_signals(MainWindow& window, std::chrono::milliseconds grace) {
  if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("cannot watch for signals");
    return;
  }
  new SignalQuit(window, grace);  // owned by the window
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace pdftools::gui
