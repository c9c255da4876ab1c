// Drives the window's tab 编辑 on one document, as a person would, and prints what they would feel:
// how soon the first thumbnails show after opening, whether scrolling through the whole document
// ever keeps the window's thread busy (the longest single event it handled), and peak memory.
// Then the thumbnail workers alone draw every page, for comparison with `mutool draw`.
// Usage: organizer_drive FILE.pdf [first-screen-file]   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "main_window.h"
#include "organizer/page_grid.h"
#include "organizer/page_organizer.h"
#include "organizer/thumbnails.h"
#include "pdftools/page_render.h"

using namespace pdftools::gui;

namespace {

// Times every event the window's thread handles (outermost only).
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool r = QApplication::notify(receiver, event);
      --depth_;
      return r;
    }
    QElapsedTimer t;
    t.start();
    const qint64 cpu_before = thread_cpu_ns();
    const bool r = QApplication::notify(receiver, event);
    --depth_;
    const qint64 ns = t.nsecsElapsed();
    const qint64 cpu = thread_cpu_ns() - cpu_before;
    if (measuring && cpu > longest_cpu_ns) longest_cpu_ns = cpu;
    if (measuring && verbose && ns > 10000000)
      std::fprintf(stderr, "event %d to %s (%s): %.1f ms\n", static_cast<int>(event->type()),
                   receiver->metaObject()->className(), qPrintable(receiver->objectName()), ns / 1e6);
    if (measuring && ns > longest_ns) {
      longest_ns = ns;
      longest_what = std::to_string(static_cast<int>(event->type())) + " to " +
                     (receiver->metaObject() ? receiver->metaObject()->className() : "?");
    }
    return r;
  }
  // Time this thread spent running: on a machine shared with other work, wall time also counts the
  // moments the thread was ready but waited for a core.
  static qint64 thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  bool measuring = false;
  qint64 longest_cpu_ns = 0;
  const bool verbose = qEnvironmentVariableIsSet("ORGANIZER_DRIVE_VERBOSE");
  qint64 longest_ns = 0;
  std::string longest_what;

 private:
  int depth_ = 0;
};

long peak_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Runs the event loop until `done` holds (checked every 2 ms) or `limit_ms` passes; the time taken.
double wait_until(const std::function<bool()>& done, int limit_ms = 60000) {
  QElapsedTimer t;
  t.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || t.elapsed() > limit_ms) loop.quit();
  });
  poll.start();
  if (!done()) loop.exec();
  return t.nsecsElapsed() / 1e9;
}

bool screen_done(PageOrganizer* org) {
  const auto [first, last] = org->grid()->visible_rows();
  if (first < 0) return false;
  for (int row = first; row <= last; ++row) {
    const PageEntry& e = org->model()->entry(row);
    if (!org->thumbnails()->find({e.source, e.page}, org->grid()->box()).sharp) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: organizer_drive FILE.pdf [first-screen-file]\n");
    return 2;
  }
  TimedApplication app(argc, argv);
  prepare_application(app);
  const QString path = QString::fromLocal8Bit(argv[1]);

  MainWindow window(core_operations());
  window.resize(1000, 760);  // a usual window, larger than the first 640 x 480
  window.show();
  auto* organizer = window.findChild<PageOrganizer*>(QStringLiteral("edit/organizer"));
  window.tabs()->setCurrentWidget(organizer);
  wait_until([] { return false; }, 200);  // shown and laid out

  // Opening: the pages listed, then the first thumbnail, then the whole first screen.
  double first_thumbnail = -1;
  QElapsedTimer since_open;
  QObject::connect(organizer->thumbnails(), &Thumbnailer::ready, [&] {
    if (first_thumbnail < 0) first_thumbnail = since_open.nsecsElapsed() / 1e9;
  });
  app.measuring = true;
  since_open.start();
  organizer->open_file(path);
  const double listed = wait_until([&] { return !organizer->busy() && organizer->model()->rowCount() > 0; });
  const double first_screen = listed + wait_until([&] { return screen_done(organizer); });
  const auto [first, last] = organizer->grid()->visible_rows();
  std::printf("document: %s, %d pages\n", argv[1], organizer->model()->rowCount());
  std::printf("open (pages listed): %.3f s\n", listed);
  std::printf("first thumbnail: %.3f s\n", first_thumbnail);
  std::printf("first screen (%d thumbnails): %.3f s\n", last - first + 1, first_screen);
  if (argc > 2) {
    std::ofstream(argv[2]) << (last - first + 1) << "\n";
  }

  // Scrolling through the whole document, half a screen every 16 ms (a fast, steady drag of the bar).
  QScrollBar* bar = organizer->grid()->verticalScrollBar();
  const int step = std::max(1, organizer->grid()->viewport()->height() / 2);
  QElapsedTimer scrolling;
  scrolling.start();
  QTimer scroller;
  scroller.setInterval(16);
  QObject::connect(&scroller, &QTimer::timeout, [&] { bar->setValue(bar->value() + step); });
  scroller.start();
  wait_until([&] { return bar->value() >= bar->maximum(); }, 600000);
  scroller.stop();
  const double scroll_s = scrolling.nsecsElapsed() / 1e9;
  const double settle = wait_until([&] { return screen_done(organizer); });
  std::printf("scroll through (%d steps of %d px): %.2f s, last screen drawn %.3f s after\n", bar->maximum() / step,
              step, scroll_s, settle);
  // Jumps: to the top and back to the end, each shown in full.
  bar->setValue(0);
  const double top = wait_until([&] { return screen_done(organizer); });
  bar->setValue(bar->maximum());
  const double bottom = wait_until([&] { return screen_done(organizer); });
  std::printf("jump to the top: shown in %.3f s; to the end: %.3f s\n", top, bottom);
  app.measuring = false;
  std::printf("longest event on the window's thread: %.1f ms (%s)\n", app.longest_ns / 1e6, app.longest_what.c_str());
  std::printf("longest time the window's thread ran one event: %.1f ms\n", app.longest_cpu_ns / 1e6);
  std::printf("thumbnail cache: %d images, %.1f MB\n", organizer->thumbnails()->cached_count(),
              organizer->thumbnails()->cached_bytes() / 1048576.0);
  std::printf("peak memory: %ld MB (now %ld MB)\n", peak_kb("VmHWM:") / 1024, peak_kb("VmRSS:") / 1024);

  // Every page drawn by the thumbnail workers alone (as many as the organizer uses), at its size.
  {
    const int box = organizer->grid()->box();
    const int workers = std::clamp(QThread::idealThreadCount() - 1, 1, 3);
    Thumbnailer all(workers, qint64(1) << 40);
    all.add_source(0, pdftools::PageRenderer::open(path.toStdString(), "", workers));
    QList<ThumbKey> keys;
    const int pages = organizer->model()->rowCount();
    for (int p = 0; p < pages; ++p) keys << ThumbKey{0, p};
    QElapsedTimer t;
    t.start();
    all.request(keys, box);
    wait_until([&] { return all.pending() == 0; }, 3600000);
    std::printf("all %d thumbnails (%d px, %d worker%s): %.3f s\n", pages, box, workers, workers > 1 ? "s" : "",
                t.nsecsElapsed() / 1e9);
  }
  return 0;
}
