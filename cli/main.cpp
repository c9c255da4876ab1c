// pdf_tools: the command line over the core library. It parses, fills the options, calls core and
// maps failures to one English line on stderr: exit 1 for a failed operation, 2 for a usage error,
// 128 + the signal's number when Ctrl-C or SIGTERM stopped it.
#include <CLI/CLI.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "pdftools/error.h"
#include "pdftools/interrupt.h"

namespace {

std::atomic<bool> g_cancel{false};
std::atomic<int> g_signal{0};
std::atomic<bool> g_finished{false};
std::atomic<bool> g_progress_shown{false};

// How long an interrupted operation gets to stop by itself (it checks the cancel flag between
// pages) before its temporary files are removed under it and the process exits.
constexpr auto kGrace = std::chrono::seconds(2);

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (threads inherit the mask, so this runs
// before any other starts) and taken by one thread with sigwait: it asks the operation to stop,
// kills helper programs at once, and if the operation has not unwound after the grace period,
// removes every temporary file and folder and exits.
void watch_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    g_signal = sig;
    g_cancel = true;
    pdftools::kill_child_processes();
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (!g_finished && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (g_finished) return;  // main exits with the status itself
    pdftools::remove_temporary_files();
    _exit(128 + sig);
  }).detach();
}

void show_progress(long long done, long long total) {
  static std::atomic<long long> last{-1};
  if (last.exchange(done) == done) return;
  if (total > 0) {
    std::fprintf(stderr, "\r%lld/%lld", done, total);
  } else {
    std::fprintf(stderr, "\r%lld", done);
  }
  std::fflush(stderr);
  g_progress_shown = true;
}


// Everything written to stdout must have arrived: a full disk or a closed pipe is a failure.
void check_stdout() {
  std::cout.flush();
  const bool stream_failed = !std::cout;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || stream_failed) {
    const int err = errno ? errno : EIO;
    throw pdftools::Error(err == ENOSPC || err == EDQUOT ? pdftools::ErrorCode::DiskFull
                                                         : pdftools::ErrorCode::OutputNotWritable,
                          std::string("cannot write to standard output: ") + std::strerror(err));
  }
}

// Notes are the commands' console lines: one line each on stdout, whole even when several files
// of a run note at once. A line that does not arrive (a full disk, a closed pipe) fails the work
// that said it, before it writes what the line announced.
void show_note(const pdftools::Note& note) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << note.text << '\n';
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  const int err = errno ? errno : EIO;
  std::cout.clear();
  std::clearerr(stdout);
  // Named by the file whose text it was (the summary then says what happened to it).
  throw pdftools::Error(err == ENOSPC || err == EDQUOT ? pdftools::ErrorCode::DiskFull
                                                       : pdftools::ErrorCode::OutputNotWritable,
                        std::string("cannot write to standard output: ") + std::strerror(err), note.path);
}

int interrupted_status() {
  pdftools::kill_child_processes();
  pdftools::remove_temporary_files();
  g_finished = true;
  end_progress();
  return 128 + g_signal.load();
}

}  // namespace

void end_progress() {
  if (g_progress_shown.exchange(false)) std::fputs("\n", stderr);
}

const pdftools::Progress& cli_progress() {
  static const pdftools::Progress progress(isatty(STDERR_FILENO) ? pdftools::Progress::Callback(show_progress)
                                                                 : pdftools::Progress::Callback(),
                                           &g_cancel, show_note);
  return progress;
}

int main(int argc, char** argv) {
  watch_signals();
  CLI::App app{"PDF tools: metadata, text, HTML, page images, conversions, compression, merging, splitting, "
               "passwords and watermarks."};
  app.name("pdf_tools");
  app.set_version_flag("--version", std::string("pdf_tools ") + PDFTOOLS_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.get_formatter()->column_width(40);  // room for "-p,--password TEXT REQUIRED" and its text
  add_doc_commands(app);
  add_convert_commands(app);
  add_page_commands(app);
  add_markdown_commands(app);
  add_ocr_command(app);
  int status = 0;
  try {
    app.parse(argc, argv);
    check_stdout();
  } catch (const CLI::ParseError& e) {
    if (g_signal) return interrupted_status();
    const int code = app.exit(e);
    g_finished = true;
    return code == 0 ? 0 : 2;
  } catch (const FilesFailed&) {
    std::cout.flush();
    if (g_signal) return interrupted_status();
    end_progress();
    status = 1;
  } catch (const pdftools::Error& e) {
    std::cout.flush();
    if (g_signal) return interrupted_status();
    end_progress();
    std::cerr << "Error: " << pdftools::error_summary(e) << std::endl;
    status = 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    if (g_signal) return interrupted_status();
    end_progress();
    std::cerr << "Error: " << pdftools::error_summary(pdftools::Error(pdftools::ErrorCode::Internal, e.what()))
              << std::endl;
    status = 1;
  }
  if (g_signal) return interrupted_status();
  g_finished = true;
  end_progress();
  return status;
}
