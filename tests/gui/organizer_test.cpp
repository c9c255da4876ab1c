// The tab 编辑 (the page organizer) through its widgets: opening (picker, drop, password), the
// thumbnails, selecting with mouse and keys, every edit with undo and redo, drags, saving and
// extracting (what reaches the page-assembly writer, and the file read back), the questions before
// anything is replaced or lost, failures and cancel. Dialogs are answered by injected fakes.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QUndoStack>
#include <QtTest>
#include <atomic>
#include <deque>
#include <mutex>

#include "error_text.h"
#include "main_window.h"
#include "organizer/page_grid.h"
#include "organizer/page_organizer.h"
#include "organizer/thumbnails.h"
#include "pdftools/error.h"
#include "pdftools/page_render.h"
#include "support/test_support.h"

using namespace pdftools::gui;
namespace ts = testing_support;
using pdftools::ErrorCode;
using pdftools::PagePlan;
using pdftools::Progress;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Six pages of different sizes, each saying its number beside a black block in its top left
// corner (so that a page turned the wrong way cannot look right).
const QList<QSizeF> kSizes = {{300, 400}, {400, 300}, {320, 420}, {500, 250}, {200, 600}, {350, 350}};

std::string six_pages() {
  std::vector<ts::RawPage> pages;
  for (int i = 0; i < kSizes.size(); ++i) {
    const double w = kSizes[i].width(), h = kSizes[i].height();
    const std::string content = "0 0 0 rg 0 " + std::to_string(h * 3 / 4) + " " + std::to_string(w / 3) + " " +
                                std::to_string(h / 4) + " re f BT /F1 12 Tf " + std::to_string(w / 3 + 10) + " " +
                                std::to_string(h - 20) + " Td (Page " + std::to_string(i + 1) + ") Tj ET";
    pages.push_back({w, h, content, "", ""});
  }
  return ts::make_raw_pdf(pages);
}

std::string pages_of_size(int count, double w, double h, const std::string& word) {
  std::vector<ts::PageSpec> pages;
  for (int i = 0; i < count; ++i) pages.push_back({w, h, {word + " " + std::to_string(i + 1)}});
  return ts::make_pdf(pages);
}

// six.pdf (above) and two.pdf (two Letter pages, "Letter 1" and "Letter 2") in `dir`.
void write_six_and_two(const ts::TempDir& dir) {
  ts::write_file(dir / "six.pdf", six_pages());
  ts::write_file(dir / "two.pdf", pages_of_size(2, 612, 792, "Letter"));
}

struct Box {
  BoxKind kind;
  QString title, text, extra;
};

// What reached the writer.
struct Written {
  PagePlan plan;
  std::string output;
};

// A row as text: "s<source>p<page>" plus "r<turn>" when turned; "blank WxH" for a blank page.
QString describe(const PageEntry& e) {
  if (e.blank()) return QStringLiteral("blank %1x%2").arg(qRound(e.size.width())).arg(qRound(e.size.height()));
  QString s = QStringLiteral("s%1p%2").arg(e.source).arg(e.page + 1);
  if (e.rotate) s += QStringLiteral("r%1").arg(e.rotate);
  return s;
}

// One organizer with fake dialogs and the core library's operations; what reaches the writer is
// recorded, and `write_hook` may take the writer's place (to fail, or to wait for a cancel).
class Harness {
 public:
  Harness() {
    Operations ops = core_operations();
    ops.assemble_pages = [this, real = ops.assemble_pages](const PagePlan& plan, const std::string& output,
                                                           const Progress& progress) {
      {
        std::lock_guard lock(mutex);
        written.push_back({plan, output});
      }
      if (write_hook) return write_hook(plan, output, progress);
      real(plan, output, progress);
    };
    Dialogs dialogs;
    dialogs.message_box = [this](BoxKind kind, const QString& title, const QString& text, const QStringList& extras) {
      boxes.push_back({kind, title, text, extras.value(0)});
      return answers.isEmpty() ? Answer::closed : answers.takeFirst();
    };
    dialogs.open_folder = [this](const QString& folder) { opened_folders << folder; };
    OrganizerDialogs od;
    od.pick_pdf = [this](const QString& folder) {
      start_folders << folder;
      return pdfs.isEmpty() ? QString() : pdfs.takeFirst();
    };
    od.pick_inserts = [this](const QString& folder) {
      start_folders << folder;
      return inserts.isEmpty() ? QStringList() : inserts.takeFirst();
    };
    od.pick_save = [this](const QString& suggested) {
      suggestions << suggested;
      return saves.isEmpty() ? QString() : saves.takeFirst();
    };
    od.ask_password = [this](const QString& file, bool again) -> std::optional<QString> {
      password_questions << QStringLiteral("%1|%2").arg(file).arg(again);
      if (passwords.empty()) return std::nullopt;
      auto p = passwords.front();
      passwords.pop_front();
      return p;
    };
    organizer = std::make_unique<PageOrganizer>(std::move(ops), dialogs, od);
    organizer->resize(640, 480);
    organizer->show();
    QVERIFY(QTest::qWaitForWindowExposed(organizer.get()));
    organizer->activateWindow();
    QApplication::setActiveWindow(organizer.get());
  }

  PageModel* model() const { return organizer->model(); }
  PageGrid* grid() const { return organizer->grid(); }

  template <typename T = QWidget>
  T* widget(const QString& name) {
    T* w = organizer->findChild<T*>(name);
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }

  // Presses a tool button, then waits for any reading or writing it started.
  bool press(const QString& action) {
    widget<QAbstractButton>(QStringLiteral("edit/") + action + QStringLiteral("_button"))->click();
    return idle();
  }

  bool idle() {
    return QTest::qWaitFor([this] { return !organizer->busy(); }, 20000);
  }

  bool open(const QString& path) {
    pdfs << path;
    return press("open");
  }

  QStringList rows() const {
    QStringList out;
    for (const PageEntry& e : model()->entries()) out << describe(e);
    return out;
  }

  QPoint centre_of(int row) const { return grid()->visualRect(model()->index(row)).center(); }

  void click(int row, Qt::KeyboardModifiers modifiers = {}) {
    grid()->scrollTo(model()->index(row));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, centre_of(row));
  }

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    grid()->setFocus();
    QTest::keyClick(grid(), key, modifiers);
  }

  QString status() { return widget<QLabel>("edit/status")->text(); }

  // Sends a whole drag (enter, move, drop) of `mime` to the point `at` of the grid.
  bool drop(QMimeData* mime, QPoint at, Qt::DropAction action = Qt::MoveAction) {
    QWidget* target = grid()->viewport();
    QDragEnterEvent enter(at, action, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, action, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(at, action, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() && idle();
  }

  std::vector<Written> writes() {
    std::lock_guard lock(mutex);
    return written;
  }

  std::unique_ptr<PageOrganizer> organizer;
  std::vector<Box> boxes;
  QList<Answer> answers;
  QStringList opened_folders, pdfs, saves, suggestions, password_questions, start_folders;
  QList<QStringList> inserts;
  std::deque<QString> passwords;
  std::function<void(const PagePlan&, const std::string&, const Progress&)> write_hook;
  std::mutex mutex;
  std::vector<Written> written;
};

// The plan's pages in the form of Harness::rows (sources by their index in the plan).
QStringList describe(const PagePlan& plan) {
  QStringList out;
  for (const auto& p : plan.pages) {
    if (p.source == pdftools::PlanPage::kBlank) {
      out << QStringLiteral("blank %1x%2").arg(qRound(p.width)).arg(qRound(p.height));
      continue;
    }
    QString s = QStringLiteral("s%1p%2").arg(p.source).arg(p.page + 1);
    if (((p.rotate % 360) + 360) % 360) s += QStringLiteral("r%1").arg(((p.rotate % 360) + 360) % 360);
    out << s;
  }
  return out;
}

QList<int> selected(Harness& h) { return h.grid()->selected_rows(); }

// A written PDF as readers show it: each page's text (poppler) and size with its turn (MuPDF).
struct ReadBack {
  QStringList texts;
  QList<QSizeF> sizes;
};
ReadBack read_back(const std::string& path, const std::string& password = "") {
  ReadBack back;
  for (const std::string& text : ts::page_texts(path, password)) back.texts << q(text).simplified();
  const auto doc = pdftools::PageRenderer::open(path, password);
  for (int i = 0; i < doc->page_count(); ++i) back.sizes << QSizeF(doc->page_size(i).width, doc->page_size(i).height);
  return back;
}

// The raster turned clockwise by `degrees` (a multiple of 90).
ts::Raster turned(ts::Raster r, int degrees) {
  for (int turns = ((degrees / 90) % 4 + 4) % 4; turns > 0; --turns) {
    ts::Raster t;
    t.width = r.height;
    t.height = r.width;
    t.rgb.resize(r.rgb.size());
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        for (int c = 0; c < 3; ++c)
          t.rgb[3 * (static_cast<size_t>(x) * t.width + (r.height - 1 - y)) + c] =
              r.rgb[3 * (static_cast<size_t>(y) * r.width + x) + c];
    r = std::move(t);
  }
  return r;
}

// Mean difference of two rasters of one size (0..255); 255 when the sizes differ.
double difference(const ts::Raster& a, const ts::Raster& b) {
  if (a.width != b.width || a.height != b.height) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(int(static_cast<unsigned char>(a.rgb[i])) - int(static_cast<unsigned char>(b.rgb[i])));
  return sum / static_cast<double>(a.rgb.size());
}

// Every page of `output` against the rows it was written from: a page of a source looks like that
// page (turned back by its turn), a blank page is white all over.
void compare_pictures(const std::string& output, const QList<PageEntry>& rows, const QStringList& sources) {
  for (int i = 0; i < rows.size(); ++i) {
    const ts::Raster written = ts::render(output, i + 1, 36);
    if (rows[i].blank()) {
      QVERIFY2(written.rgb.find_first_not_of(char(255)) == std::string::npos, qPrintable(QString::number(i + 1)));
      continue;
    }
    const ts::Raster source = ts::render(sources[rows[i].source].toStdString(), rows[i].page + 1, 36);
    QVERIFY2(difference(turned(written, 360 - rows[i].rotate), source) < 2.0,
             qPrintable(QStringLiteral("page %1 differs from its source").arg(i + 1)));
  }
}

bool passes_qpdf_check(const std::string& path) { return ts::run({"qpdf", "--check", path}).status == 0; }

}  // namespace

class OrganizerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    prepare_application(*qApp);
    QApplication::setQuitOnLastWindowClosed(false);
  }

  void open_shows_every_page_and_its_thumbnail();
  void thumbnails_are_drawn_for_what_is_in_sight();
  void thumbnail_cache_keeps_the_recently_shown();
  void page_that_cannot_be_drawn();
  void password_is_asked_until_right_or_given_up();
  void unreadable_files_are_told_and_change_nothing_data();
  void unreadable_files_are_told_and_change_nothing();
  void selection_by_mouse_and_keys();
  void edits_undo_and_redo();
  void drag_reorders_and_dropped_files_are_inserted();
  void dropped_files_open_an_empty_organizer();
  void save_writes_the_plan_and_asks_before_replacing();
  void extract_writes_the_selection_only();
  void save_failure_and_cancel();
  void unsaved_edits_are_asked_about();
  void zoom();
  void window_tab_and_screenshot();
  void corpus_documents_open_with_every_page();
  void bookmarks_follow_their_pages_on_a_real_document();
};

void OrganizerTest::open_shows_every_page_and_its_thumbnail() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QCOMPARE(h.status(), QStringLiteral("未打开文件"));
  QVERIFY(!h.widget<QAbstractButton>("edit/save_button")->isEnabled());
  QVERIFY(h.open(q(dir / "six.pdf")));
  QCOMPARE(h.rows(), QStringList({"s0p1", "s0p2", "s0p3", "s0p4", "s0p5", "s0p6"}));
  QCOMPARE(h.start_folders, QStringList({QString()}));  // the platform's choice the first time
  QVERIFY(h.grid()->hasFocus());                        // arrow keys work at once
  for (int i = 0; i < kSizes.size(); ++i) QCOMPARE(h.model()->entry(i).size, kSizes[i]);
  QCOMPARE(h.status(), QStringLiteral("six.pdf　共 6 页，已选 0 页"));
  QVERIFY(h.boxes.empty());
  QVERIFY(!h.organizer->modified());

  // Every page in sight gets its picture: the page's shape, fitted to the thumbnail box.
  Thumbnailer* thumbs = h.organizer->thumbnails();
  const int box = h.grid()->box();
  QVERIFY(QTest::qWaitFor([&] { return thumbs->pending() == 0 && thumbs->cached_count() == 6; }, 10000));
  for (int i = 0; i < kSizes.size(); ++i) {
    const auto shown = thumbs->find({0, i}, box);
    QVERIFY(shown.sharp);
    const QSize image = shown.image.size();
    QCOMPARE(std::max(image.width(), image.height()), box);
    QVERIFY(std::abs(image.width() * kSizes[i].height() - image.height() * kSizes[i].width()) <=
            std::max(kSizes[i].width(), kSizes[i].height()));
  }
  // And the grid paints them: the cell of page 1 shows dark text pixels on white.
  const QImage grab = h.grid()->viewport()->grab().toImage();
  const QRect cell = h.grid()->visualRect(h.model()->index(0));
  int dark = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) dark += qGray(grab.pixel(x, y)) < 100;
  QVERIFY2(dark > 5, qPrintable(QString::number(dark)));
}

// Only the pages in sight (and a screenful around them) are drawn; scrolling brings the others.
void OrganizerTest::thumbnails_are_drawn_for_what_is_in_sight() {
  ts::TempDir dir;
  ts::write_file(dir / "long.pdf", pages_of_size(300, 595, 842, "Long"));
  Harness h;
  QVERIFY(h.open(q(dir / "long.pdf")));
  QCOMPARE(h.model()->rowCount(), 300);
  Thumbnailer* thumbs = h.organizer->thumbnails();
  QVERIFY(QTest::qWaitFor([&] { return thumbs->pending() == 0 && thumbs->cached_count() > 0; }, 10000));
  QTest::qWait(50);
  auto [first, last] = h.grid()->visible_rows();
  QCOMPARE(first, 0);
  const int in_sight = last - first + 1;
  QVERIFY(thumbs->cached_count() >= in_sight);
  QVERIFY2(thumbs->cached_count() <= 2 * in_sight + 8, qPrintable(QString::number(thumbs->cached_count())));
  QVERIFY(thumbs->find({0, 299}, h.grid()->box()).image.isNull());

  h.grid()->scrollToBottom();
  QVERIFY(QTest::qWaitFor([&] { return !thumbs->find({0, 299}, h.grid()->box()).image.isNull(); }, 10000));
  std::tie(first, last) = h.grid()->visible_rows();
  QCOMPARE(last, 299);
  for (int row = first; row <= last; ++row)
    QVERIFY(QTest::qWaitFor([&] { return thumbs->find({0, row}, h.grid()->box()).sharp; }, 10000));
}

void OrganizerTest::thumbnail_cache_keeps_the_recently_shown() {
  ts::TempDir dir;
  ts::write_file(dir / "square.pdf", pages_of_size(6, 300, 300, "Sq"));
  // Room for three 50 x 50 thumbnails (4 bytes a pixel).
  Thumbnailer thumbs(1, 3 * 50 * 50 * 4, nullptr);
  thumbs.add_source(7, pdftools::PageRenderer::open(dir / "square.pdf"));
  const auto draw = [&](QList<int> pages) {
    QList<ThumbKey> keys;
    for (int p : pages) keys << ThumbKey{7, p};
    thumbs.request(keys, 50);
    return QTest::qWaitFor([&] { return thumbs.pending() == 0; }, 10000);
  };
  QVERIFY(draw({0, 1, 2}));
  QCOMPARE(thumbs.cached_count(), 3);
  QCOMPARE(thumbs.cached_bytes(), qint64(3 * 50 * 50 * 4));
  QVERIFY(!thumbs.find({7, 0}, 50).image.isNull());  // page 1 shown again: page 2 is now the oldest
  QVERIFY(draw({3}));
  QCOMPARE(thumbs.cached_count(), 3);
  QVERIFY(thumbs.find({7, 1}, 50).image.isNull());
  QVERIFY(!thumbs.find({7, 0}, 50).image.isNull());
  QVERIFY(!thumbs.find({7, 2}, 50).image.isNull());
  // A larger box asks again for a page whose picture is too small; a smaller one does not.
  thumbs.request({{7, 0}}, 40);
  QCOMPARE(thumbs.pending(), 0);
  QVERIFY(!thumbs.find({7, 0}, 80).sharp);
  thumbs.request({{7, 0}}, 80);
  QVERIFY(QTest::qWaitFor([&] { return thumbs.pending() == 0; }, 10000));
  QVERIFY(thumbs.find({7, 0}, 80).sharp);
  // Pages asked for before and not begun are dropped when the view asks for others.
  thumbs.set_draw([](const pdftools::PageRenderer& r, int page, int box, const std::atomic<bool>* cancel) {
    QThread::msleep(30);
    return draw_page(r, page, box, cancel);
  });
  thumbs.clear();
  thumbs.add_source(7, pdftools::PageRenderer::open(dir / "square.pdf"));
  thumbs.request({{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}}, 50);
  thumbs.request({{7, 5}}, 50);
  QVERIFY(QTest::qWaitFor([&] { return thumbs.pending() == 0; }, 10000));
  QTest::qWait(20);
  QVERIFY(!thumbs.find({7, 5}, 50).image.isNull());
  QVERIFY(thumbs.cached_count() <= 2);  // page 6 and at most the one under way when the wish changed
}

void OrganizerTest::page_that_cannot_be_drawn() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  h.organizer->thumbnails()->set_draw(
      [](const pdftools::PageRenderer& r, int page, int box, const std::atomic<bool>* cancel) -> QImage {
        if (page == 1) throw pdftools::Error(ErrorCode::Damaged, "broken content");
        return draw_page(r, page, box, cancel);
      });
  QVERIFY(h.open(q(dir / "six.pdf")));
  Thumbnailer* thumbs = h.organizer->thumbnails();
  QVERIFY(QTest::qWaitFor([&] { return thumbs->pending() == 0 && thumbs->cached_count() == 6; }, 10000));
  QVERIFY(thumbs->find({0, 1}, h.grid()->box()).failed);
  h.grid()->request_thumbnails();
  QCOMPARE(thumbs->pending(), 0);  // not tried again and again
  QVERIFY(h.boxes.empty());        // a thumbnail is no reason for a message box
}

void OrganizerTest::password_is_asked_until_right_or_given_up() {
  ts::TempDir dir;
  ts::write_file(dir / "plain.pdf", six_pages());
  const auto made =
      ts::run({"qpdf", "--encrypt", "对的pw", "owner", "256", "--", dir / "plain.pdf", dir / "locked.pdf"});
  QCOMPARE(made.status, 0);
  {
    Harness h;
    h.passwords = {QStringLiteral("wrong"), QStringLiteral("对的pw")};
    QVERIFY(h.open(q(dir / "locked.pdf")));
    QCOMPARE(h.password_questions, QStringList({"locked.pdf|0", "locked.pdf|1"}));
    QCOMPARE(h.model()->rowCount(), 6);
    QVERIFY(h.boxes.empty());
    // The writer gets the password with the source.
    h.saves << q(dir / "out.pdf");
    QVERIFY(h.press("save"));
    QCOMPARE(h.writes().size(), size_t(1));
    QCOMPARE(h.writes()[0].plan.sources.size(), size_t(1));
    QCOMPARE(q(h.writes()[0].plan.sources[0].password), QStringLiteral("对的pw"));
    // The copy stays locked with its source's password.
    QCOMPARE(ts::run({"qpdf", "--requires-password", dir / "out.pdf"}).status, 0);
    QCOMPARE(read_back(dir / "out.pdf", "对的pw").texts,
             QStringList({"Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}));
  }
  {
    Harness h;
    QVERIFY(h.open(q(dir / "plain.pdf")));
    h.passwords = {QStringLiteral("wrong")};  // then the question is cancelled
    h.inserts << QStringList{q(dir / "locked.pdf")};
    QVERIFY(h.press("insert"));
    QCOMPARE(h.password_questions.size(), 2);
    QCOMPARE(h.model()->rowCount(), 6);  // nothing inserted, nothing said
    QVERIFY(h.boxes.empty());
    QVERIFY(!h.organizer->modified());
  }
}

void OrganizerTest::unreadable_files_are_told_and_change_nothing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("code");
  QTest::newRow("missing") << "missing.pdf" << QByteArray() << int(ErrorCode::InputMissing);
  QTest::newRow("text") << "notes.pdf" << QByteArray("plain words, no PDF\n") << int(ErrorCode::NotPdf);
  QTest::newRow("empty") << "empty.pdf" << QByteArray("") << int(ErrorCode::NotPdf);
  QTest::newRow("damaged") << "damaged.pdf" << QByteArray("%PDF-1.7\n1 0 obj << /Type /Catalog >>\n%%garbage")
                           << int(ErrorCode::Damaged);
}

void OrganizerTest::unreadable_files_are_told_and_change_nothing() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  QFETCH(int, code);
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  const std::string path = dir / name.toStdString();
  if (name != "missing.pdf") ts::write_file(path, bytes.toStdString());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  h.click(2);
  h.key(Qt::Key_Delete);
  const QStringList before = h.rows();
  for (const QString& way : {QStringLiteral("open"), QStringLiteral("insert")}) {
    h.boxes.clear();
    h.answers << Answer::yes;  // to the question about the unsaved edit, when opening
    if (way == "open")
      h.pdfs << q(path);
    else
      h.inserts << QStringList{q(path)};
    QVERIFY(h.press(way));
    QCOMPARE(h.rows(), before);
    const Box& box = h.boxes.back();
    QCOMPARE(box.kind, BoxKind::error);
    const QString expected = q(failure_text(static_cast<ErrorCode>(code), path, ActionKind::merge));
    QVERIFY2(box.text.startsWith(expected + "\n"), qPrintable(box.text));
    QVERIFY(h.organizer->modified());
  }
}

void OrganizerTest::selection_by_mouse_and_keys() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  h.click(1);
  QCOMPARE(selected(h), QList<int>({1}));
  h.click(3, Qt::ShiftModifier);
  QCOMPARE(selected(h), QList<int>({1, 2, 3}));
  h.click(2, Qt::ControlModifier);
  QCOMPARE(selected(h), QList<int>({1, 3}));
  QCOMPARE(h.status(), QStringLiteral("six.pdf　共 6 页，已选 2 页"));
  QVERIFY(h.widget<QAbstractButton>("edit/delete_button")->isEnabled());
  h.key(Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(selected(h), QList<int>({0, 1, 2, 3, 4, 5}));
  // Arrow keys move the selection along the pages.
  h.click(4);
  h.key(Qt::Key_Right);
  QCOMPARE(selected(h), QList<int>({5}));
  h.key(Qt::Key_Left);
  h.key(Qt::Key_Left);
  QCOMPARE(selected(h), QList<int>({3}));
  h.key(Qt::Key_Right, Qt::ShiftModifier);
  QCOMPARE(selected(h), QList<int>({3, 4}));
  QCOMPARE(h.status(), QStringLiteral("six.pdf　共 6 页，已选 2 页"));
}

// Each step through a button or a key; then every step undone and redone, one at a time.
void OrganizerTest::edits_undo_and_redo() {
  ts::TempDir dir;
  write_six_and_two(dir);
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  const struct Step {
    QList<int> select;
    std::function<void(Harness&)> act;
    QStringList rows;
    QList<int> selected;  // afterwards
  } steps[] = {
      {{1, 3},
       [](Harness& h) { h.press("rotate_right"); },
       {"s0p1", "s0p2r90", "s0p3", "s0p4r90", "s0p5", "s0p6"},
       {1, 3}},
      {{3},
       [](Harness& h) { h.key(Qt::Key_L, Qt::ControlModifier); },
       {"s0p1", "s0p2r90", "s0p3", "s0p4", "s0p5", "s0p6"},
       {3}},
      {{0}, [](Harness& h) { h.press("rotate_left"); }, {"s0p1r270", "s0p2r90", "s0p3", "s0p4", "s0p5", "s0p6"}, {0}},
      {{0, 2}, [](Harness& h) { h.key(Qt::Key_Delete); }, {"s0p2r90", "s0p4", "s0p5", "s0p6"}, {}},
      {{0, 3},
       [](Harness& h) { h.press("duplicate"); },
       {"s0p2r90", "s0p2r90", "s0p4", "s0p5", "s0p6", "s0p6"},
       {1, 5}},
      // A blank page after the selection, of its neighbour's size as shown (page 2 turned: 300 x 400).
      {{0},
       [](Harness& h) { h.press("blank"); },
       {"s0p2r90", "blank 300x400", "s0p2r90", "s0p4", "s0p5", "s0p6", "s0p6"},
       {1}},
      {{2, 4},
       [](Harness& h) {
         h.organizer->move_rows({2, 4}, 0);
       },
       {"s0p2r90", "s0p5", "s0p2r90", "blank 300x400", "s0p4", "s0p6", "s0p6"},
       {0, 1}},
      {{6},
       [&](Harness& h) {
         h.inserts << QStringList{q(dir / "two.pdf")};
         h.press("insert");
       },
       {"s0p2r90", "s0p5", "s0p2r90", "blank 300x400", "s0p4", "s0p6", "s0p6", "s1p1", "s1p2"},
       {7, 8}},
      // Ctrl+A with the focus on a tool button still selects every page.
      {{0},
       [](Harness& h) {
         h.widget<QAbstractButton>("edit/open_button")->setFocus();
         QTest::keyClick(h.widget<QAbstractButton>("edit/open_button"), Qt::Key_A, Qt::ControlModifier);
       },
       {"s0p2r90", "s0p5", "s0p2r90", "blank 300x400", "s0p4", "s0p6", "s0p6", "s1p1", "s1p2"},
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  QList<QStringList> states = {h.rows()};
  for (const Step& step : steps) {
    h.grid()->select_rows(step.select, step.select.first());
    step.act(h);
    QVERIFY(h.idle());
    QCOMPARE(h.rows(), step.rows);
    QCOMPARE(selected(h), step.selected);
    if (states.last() != step.rows) states << step.rows;
  }
  QCOMPARE(h.start_folders.last(), q(dir.path().string()));  // the insert picker starts where the last pick was
  QVERIFY(h.organizer->modified());
  QVERIFY(h.status().endsWith(QStringLiteral("（已修改，未保存）")));
  QVERIFY(h.boxes.empty());
  for (qsizetype i = states.size() - 2; i >= 0; --i) {
    h.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(h.rows(), states[i]);
  }
  QVERIFY(!h.organizer->modified());
  QVERIFY(!h.widget<QAbstractButton>("edit/undo_button")->isEnabled());
  for (qsizetype i = 1; i < states.size(); ++i) {
    h.key(i % 2 ? Qt::Key_Y : Qt::Key_Z, i % 2 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(h.rows(), states[i]);
  }
  // Saved, the writer gets exactly what is shown: the second file as source 1, blank pages sized.
  h.saves << q(dir / "out.pdf");
  h.key(Qt::Key_S, Qt::ControlModifier);
  QVERIFY(h.idle());
  const std::vector<Written> writes = h.writes();
  QCOMPARE(writes.size(), size_t(1));
  const PagePlan& plan = writes[0].plan;
  QCOMPARE(describe(plan), states.last());
  QCOMPARE(plan.sources.size(), size_t(2));
  QCOMPARE(q(plan.sources[0].path), q(dir / "six.pdf"));
  QCOMPARE(q(plan.sources[1].path), q(dir / "two.pdf"));
  QVERIFY(!h.organizer->modified());
  // The file says the same: text and shape of every page, and its pixels.
  const ReadBack back = read_back(dir / "out.pdf");
  QCOMPARE(back.texts,
           QStringList({"Page 2", "Page 5", "Page 2", "", "Page 4", "Page 6", "Page 6", "Letter 1", "Letter 2"}));
  QCOMPARE(back.sizes.size(), h.model()->rowCount());
  for (int i = 0; i < back.sizes.size(); ++i) {
    const QSizeF shown = h.model()->entry(i).shown_size();
    QVERIFY2(std::abs(back.sizes[i].width() - shown.width()) < 0.5 &&
                 std::abs(back.sizes[i].height() - shown.height()) < 0.5,
             qPrintable(QStringLiteral("page %1").arg(i + 1)));
  }
  compare_pictures(dir / "out.pdf", h.model()->entries(), h.organizer->source_paths());
  QVERIFY(passes_qpdf_check(dir / "out.pdf"));
}

void OrganizerTest::drag_reorders_and_dropped_files_are_inserted() {
  ts::TempDir dir;
  write_six_and_two(dir);
  ts::write_file(dir / "wide.png", ts::make_png(300, 100));
  ts::write_file(dir / "tall.jpg", ts::make_jpeg(100, 300));
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));

  // Pages 1 and 2 dragged onto the right half of page 5: they land after it.
  h.grid()->select_rows({0, 1}, 0);
  QMimeData* rows = h.model()->mimeData(h.grid()->selectionModel()->selectedIndexes());
  const QRect fifth = h.grid()->visualRect(h.model()->index(4));
  QVERIFY(h.drop(rows, QPoint(fifth.right() - 5, fifth.center().y())));
  QCOMPARE(h.rows(), QStringList({"s0p3", "s0p4", "s0p5", "s0p1", "s0p2", "s0p6"}));
  QCOMPARE(selected(h), QList<int>({3, 4}));
  // Onto the left half of the first page: in front of it.
  h.grid()->select_rows({5}, 5);
  QMimeData* last = h.model()->mimeData(h.grid()->selectionModel()->selectedIndexes());
  const QRect first = h.grid()->visualRect(h.model()->index(0));
  QVERIFY(h.drop(last, QPoint(first.left() + 5, first.center().y())));
  QCOMPARE(h.rows(), QStringList({"s0p6", "s0p3", "s0p4", "s0p5", "s0p1", "s0p2"}));

  // Files from outside, dropped on the left half of row 2: a PDF, then two images as one source.
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(q(dir / "two.pdf")), QUrl::fromLocalFile(q(dir / "wide.png")),
                  QUrl::fromLocalFile(q(dir / "tall.jpg"))});
  const QRect second = h.grid()->visualRect(h.model()->index(1));
  QVERIFY(h.drop(files, QPoint(second.left() + 5, second.center().y()), Qt::CopyAction));
  QCOMPARE(h.rows(), QStringList({"s0p6", "s1p1", "s1p2", "s2p1", "s2p2", "s0p3", "s0p4", "s0p5", "s0p1", "s0p2"}));
  QVERIFY(h.boxes.empty());
  QCOMPARE(h.organizer->source_paths().size(), 3);
  // The images keep their shape: the wide one wide, the tall one tall.
  QVERIFY(h.model()->entry(3).size.width() > h.model()->entry(3).size.height());
  QVERIFY(h.model()->entry(4).size.width() < h.model()->entry(4).size.height());

  // One undo takes the whole drop back.
  h.key(Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(h.rows(), QStringList({"s0p6", "s0p3", "s0p4", "s0p5", "s0p1", "s0p2"}));
  // What is neither pages of this grid nor local files is refused.
  auto* text = new QMimeData;
  text->setText(QStringLiteral("some words"));
  QVERIFY(!h.drop(text, first.center()));
  auto* other = new QMimeData;
  other->setData(PageModel::kRowsMime, "1:1 0 1");  // rows of another grid
  QVERIFY(!h.drop(other, first.center()));
  QCOMPARE(h.rows(), QStringList({"s0p6", "s0p3", "s0p4", "s0p5", "s0p1", "s0p2"}));
  delete rows;
  delete last;
  delete files;
  delete text;
  delete other;
}

void OrganizerTest::dropped_files_open_an_empty_organizer() {
  ts::TempDir dir;
  ts::write_file(dir / "two.pdf", pages_of_size(2, 612, 792, "Letter"));
  ts::write_file(dir / "wide.png", ts::make_png(300, 100));
  Harness h;
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(q(dir / "two.pdf")), QUrl::fromLocalFile(q(dir / "wide.png"))});
  QVERIFY(h.drop(files, h.grid()->viewport()->rect().center(), Qt::CopyAction));
  QCOMPARE(h.rows(), QStringList({"s0p1", "s0p2", "s1p1"}));
  QVERIFY(!h.organizer->modified());  // what was opened, not an edit
  QVERIFY(!h.widget<QAbstractButton>("edit/undo_button")->isEnabled());
  QVERIFY(h.status().startsWith(QStringLiteral("two.pdf　共 3 页")));
  // Saving suggests a name beside the first file.
  h.key(Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(h.suggestions, QStringList({q(dir / "two-编辑.pdf")}));
  QVERIFY(h.writes().empty());  // the picker was cancelled
  delete files;
}

void OrganizerTest::save_writes_the_plan_and_asks_before_replacing() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  const std::string original = ts::read_file(dir / "six.pdf");
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  h.grid()->select_rows({0}, 0);
  h.key(Qt::Key_Delete);

  // A new file, named without ".pdf": it gets one.
  h.saves << q(dir / "新文件");
  h.answers << Answer::extra;  // 打开文件夹
  QVERIFY(h.press("save"));
  QCOMPARE(h.suggestions.last(), q(dir / "six-编辑.pdf"));
  QCOMPARE(h.writes().size(), size_t(1));
  QCOMPARE(q(h.writes()[0].output), q(dir / "新文件.pdf"));
  QCOMPARE(describe(h.writes()[0].plan), QStringList({"s0p2", "s0p3", "s0p4", "s0p5", "s0p6"}));
  QCOMPARE(h.boxes.size(), size_t(1));
  QCOMPARE(h.boxes[0].kind, BoxKind::information);
  QCOMPARE(h.boxes[0].text, QStringLiteral("保存成功!\n已生成：") + q(dir / "新文件.pdf"));
  QCOMPARE(h.boxes[0].extra, QStringLiteral("打开文件夹"));
  QCOMPARE(h.opened_folders, QStringList({q(dir.path().string())}));
  QVERIFY(!h.organizer->modified());
  QVERIFY(!h.status().contains(QStringLiteral("已修改")));

  // Over the input: asked first; 否 writes nothing.
  h.grid()->select_rows({0}, 0);
  h.press("rotate_right");
  h.boxes.clear();
  h.saves << q(dir / "six.pdf");
  QVERIFY(h.press("save"));
  QCOMPARE(h.boxes.size(), size_t(1));
  QCOMPARE(h.boxes[0].kind, BoxKind::question);
  QCOMPARE(h.boxes[0].text, QStringLiteral("将覆盖原文件，是否继续？\n") + q(dir / "six.pdf"));
  QCOMPARE(h.writes().size(), size_t(1));
  QCOMPARE(ts::read_file(dir / "six.pdf"), original);
  QVERIFY(h.organizer->modified());

  // 是: written, and what is shown is read again from the saved file (its old pages are gone).
  h.boxes.clear();
  h.saves << q(dir.path().string() + "/./six.pdf");  // the same file under another name
  h.answers << Answer::yes;
  QVERIFY(h.press("save"));
  QVERIFY(h.idle());
  QCOMPARE(h.writes().size(), size_t(2));
  QCOMPARE(describe(h.writes()[1].plan), QStringList({"s0p2r90", "s0p3", "s0p4", "s0p5", "s0p6"}));
  QVERIFY(ts::read_file(dir / "six.pdf") != original);
  QCOMPARE(h.rows(), QStringList({"s0p1", "s0p2", "s0p3", "s0p4", "s0p5"}));
  QCOMPARE(h.organizer->source_paths(), QStringList({q(dir.path().string() + "/./six.pdf")}));
  QVERIFY(!h.organizer->modified());
  QVERIFY(!h.organizer->undo_stack()->canUndo());
  const ReadBack back = read_back(dir / "six.pdf");
  QCOMPARE(back.texts, QStringList({"Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}));
  QCOMPARE(back.sizes.first(), QSizeF(300, 400));                                 // page 2 (400 x 300) turned
  for (int i = 0; i < 5; ++i) QCOMPARE(h.model()->entry(i).size, back.sizes[i]);  // what is shown now
  // The first save is untouched by the second.
  QCOMPARE(read_back(dir / "新文件.pdf").texts, QStringList({"Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}));
  QVERIFY(passes_qpdf_check(dir / "six.pdf"));
}

void OrganizerTest::extract_writes_the_selection_only() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  // Nothing selected: nothing to extract.
  QVERIFY(!h.widget<QAbstractButton>("edit/extract_button")->isEnabled());
  h.key(Qt::Key_E, Qt::ControlModifier);
  QVERIFY(h.suggestions.isEmpty() && h.boxes.empty());
  h.grid()->select_rows({1, 4}, 1);
  h.press("rotate_left");
  h.saves << q(dir / "part.pdf");
  QVERIFY(h.press("extract"));
  QCOMPARE(h.suggestions.last(), q(dir / "six-提取.pdf"));
  QCOMPARE(h.writes().size(), size_t(1));
  QCOMPARE(describe(h.writes()[0].plan), QStringList({"s0p2r270", "s0p5r270"}));
  const ReadBack back = read_back(dir / "part.pdf");
  QCOMPARE(back.texts, QStringList({"Page 2", "Page 5"}));
  QCOMPARE(back.sizes, QList<QSizeF>({{300, 400}, {600, 200}}));
  compare_pictures(dir / "part.pdf", {h.model()->entry(1), h.model()->entry(4)}, h.organizer->source_paths());
  QCOMPARE(h.boxes.back().text, QStringLiteral("提取成功!\n已生成：") + q(dir / "part.pdf"));
  QVERIFY(h.organizer->modified());  // the document itself is still unsaved
  // Never over a file being edited.
  h.saves << q(dir / "six.pdf");
  QVERIFY(h.press("extract"));
  QCOMPARE(h.writes().size(), size_t(1));
  QCOMPARE(h.boxes.back().kind, BoxKind::warning);
  QVERIFY(h.boxes.back().text.startsWith(QStringLiteral("提取的页面不能保存到正在编辑的文件")));
}

void OrganizerTest::save_failure_and_cancel() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  h.grid()->select_rows({0}, 0);
  h.key(Qt::Key_Delete);
  // A folder that does not exist: told in Chinese, nothing left behind, still unsaved.
  h.saves << q(dir / "no such folder/out.pdf");
  QVERIFY(h.press("save"));
  QCOMPARE(h.boxes.back().kind, BoxKind::error);
  QVERIFY2(h.boxes.back().text.startsWith(QStringLiteral("输出文件夹不存在或无法写入")),
           qPrintable(h.boxes.back().text));
  QVERIFY(h.organizer->modified());
  QCOMPARE(ts::list_dir(dir.path().string()), std::vector<std::string>({"six.pdf"}));
  // A full disk (from the writer): its own text.
  const std::string out = dir / "out.pdf";
  h.write_hook = [out](const PagePlan&, const std::string&, const Progress&) {
    throw pdftools::Error(ErrorCode::DiskFull, "No space left on device", out);
  };
  h.saves << q(out);
  QVERIFY(h.press("save"));
  QCOMPARE(h.boxes.back().kind, BoxKind::error);
  QVERIFY(h.boxes.back().text.startsWith(q(failure_text(ErrorCode::DiskFull, out, ActionKind::merge)) + "\n"));
  QVERIFY(h.organizer->modified());

  // Cancelled from the bar while writing: 已取消, still unsaved, and the tab usable again.
  std::atomic<bool> began{false};
  h.write_hook = [&began](const PagePlan& plan, const std::string&, const Progress& progress) {
    began = true;
    for (;;) {
      progress.report(1, static_cast<long long>(plan.pages.size()));
      QThread::msleep(5);
    }
  };
  h.saves << q(out);
  h.widget<QAbstractButton>("edit/save_button")->click();
  QVERIFY(h.organizer->busy());
  QVERIFY(QTest::qWaitFor([&] { return began.load(); }, 5000));
  QVERIFY(h.widget<QWidget>("edit/busy")->isVisible());
  QVERIFY(!h.widget<QWidget>("edit/tools")->isEnabled());
  QVERIFY(QTest::qWaitFor([&] { return h.widget<QProgressBar>("edit/busy/bar")->format() == "第 1 / 5 页"; }, 5000));
  // Closing the window meanwhile asks first; 否 lets the writing go on.
  QVERIFY(!h.organizer->may_close());
  QCOMPARE(h.boxes.back().text, QStringLiteral("“编辑”页正在处理文件，是否取消并退出？"));
  QVERIFY(h.organizer->busy());
  h.widget<QPushButton>("edit/busy/cancel")->click();
  QVERIFY(h.idle());
  QCOMPARE(h.boxes.back().text, QStringLiteral("已取消"));
  QVERIFY(h.organizer->modified());
  QVERIFY(!h.widget<QWidget>("edit/busy")->isVisible());
  QVERIFY(h.widget<QWidget>("edit/tools")->isEnabled());

  // 是 to that question: the writing is cancelled and waited for before the window may close.
  std::atomic<bool> ended{false};
  h.write_hook = [&ended](const PagePlan&, const std::string&, const Progress& progress) {
    struct End {
      std::atomic<bool>& flag;
      ~End() { flag = true; }
    } end{ended};
    for (;;) {
      progress.check();
      QThread::msleep(5);
    }
  };
  h.saves << q(out);
  h.widget<QAbstractButton>("edit/save_button")->click();
  h.answers << Answer::yes;
  QVERIFY(h.organizer->may_close());
  QVERIFY(ended.load());
  QVERIFY(!QFileInfo::exists(q(out)));
}

void OrganizerTest::unsaved_edits_are_asked_about() {
  ts::TempDir dir;
  write_six_and_two(dir);
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  QVERIFY(h.organizer->may_close());  // nothing to lose: no question
  QVERIFY(h.boxes.empty());
  h.grid()->select_rows({0}, 0);
  h.key(Qt::Key_Delete);
  // Another document: 否 keeps the edits (and the picker is not even shown).
  h.pdfs << q(dir / "two.pdf");
  QVERIFY(h.press("open"));
  QCOMPARE(h.boxes.back().text, QStringLiteral("编辑的页面尚未保存，是否放弃修改？"));
  QCOMPARE(h.model()->rowCount(), 5);
  QVERIFY(!h.organizer->may_close());
  h.answers << Answer::yes;
  QVERIFY(h.press("open"));
  QCOMPARE(h.rows(), QStringList({"s0p1", "s0p2"}));
  QCOMPARE(h.organizer->source_paths(), QStringList({q(dir / "two.pdf")}));

  // The window asks before it closes over unsaved pages of the tab 编辑.
  Dialogs dialogs;
  QStringList questions;
  dialogs.message_box = [&](BoxKind, const QString&, const QString& text, const QStringList&) {
    questions << text;
    return Answer::closed;
  };
  MainWindow window(core_operations(), dialogs);
  window.show();
  auto* organizer = window.findChild<PageOrganizer*>(QStringLiteral("edit/organizer"));
  QVERIFY(organizer);
  organizer->open_file(q(dir / "six.pdf"));
  QVERIFY(QTest::qWaitFor([&] { return !organizer->busy() && organizer->model()->rowCount() == 6; }, 10000));
  organizer->grid()->select_rows({0}, 0);
  organizer->delete_selection();
  QVERIFY(!window.close());
  QCOMPARE(questions, QStringList({"“编辑”页中的修改尚未保存，是否放弃修改并退出？"}));
  QVERIFY(window.isVisible());
}

void OrganizerTest::zoom() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  auto* slider = h.widget<QSlider>("edit/zoom");
  const int before = h.grid()->box();
  const QSize cell = h.grid()->visualRect(h.model()->index(0)).size();
  slider->setValue(slider->value() + 2);
  const int after = h.grid()->box();
  QCOMPARE(after, PageOrganizer::kZoomSteps[slider->value()]);
  QVERIFY(after > before);
  QVERIFY(h.grid()->visualRect(h.model()->index(0)).width() > cell.width());
  // Sharper pictures are drawn for the larger size.
  Thumbnailer* thumbs = h.organizer->thumbnails();
  QVERIFY(QTest::qWaitFor([&] { return thumbs->find({0, 0}, after).sharp; }, 10000));
  // Ctrl + wheel and Ctrl + minus step back, never past the ends.
  QWheelEvent wheel(QPointF(10, 10), h.grid()->viewport()->mapToGlobal(QPointF(10, 10)), {}, {0, -120}, Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(h.grid()->viewport(), &wheel);
  QCOMPARE(h.organizer->zoom_step(), slider->value());
  QCOMPARE(h.grid()->box(), PageOrganizer::kZoomSteps[slider->value()]);
  for (int i = 0; i < 20; ++i) h.key(Qt::Key_Minus, Qt::ControlModifier);
  QCOMPARE(slider->value(), 0);
  QCOMPARE(h.grid()->box(), PageOrganizer::kZoomSteps.first());
}

void OrganizerTest::window_tab_and_screenshot() {
  ts::TempDir dir;
  ts::write_file(dir / "six.pdf", six_pages());
  Harness h;
  QVERIFY(h.open(q(dir / "six.pdf")));
  h.grid()->select_rows({1, 2}, 1);
  h.press("rotate_right");
  h.grid()->select_rows({4}, 4);
  h.press("blank");
  Thumbnailer* thumbs = h.organizer->thumbnails();
  QVERIFY(QTest::qWaitFor([&] { return thumbs->pending() == 0; }, 10000));
  QTest::qWait(50);
  QDir().mkpath(SCREENSHOT_DIR);
  QVERIFY(h.organizer->grab().save(QStringLiteral(SCREENSHOT_DIR "/organizer.png")));
  // Every visible text is Chinese or a number.
  const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
  for (QAbstractButton* b : h.organizer->findChildren<QAbstractButton*>())
    QVERIFY2(!latin.match(b->text()).hasMatch(), qPrintable(b->text()));
  QVERIFY(!latin.match(h.status().remove(QStringLiteral("six.pdf"))).hasMatch());
}

// Every PDF of the corpus: shown with as many pages as its manifest counts (encrypted ones with their
// listed password), or refused with one message that names the cause; the first screen of
// thumbnails drawn (or marked as not drawable) and never a crash.
void OrganizerTest::corpus_documents_open_with_every_page() {
  QFile manifest(q(ts::corpus("MANIFEST.tsv")));
  if (!manifest.open(QIODevice::ReadOnly)) QSKIP("the corpus is missing (MANIFEST.tsv)");
  const QRegularExpression pages_re(QStringLiteral("pages=(\\d+)"));
  const QRegularExpression password_re(QStringLiteral("PASSWORDS: user=([^;' ]+)"));
  int opened = 0, refused = 0;
  QStringList problems;
  while (!manifest.atEnd()) {
    const QStringList cells = QString::fromUtf8(manifest.readLine()).trimmed().split(QLatin1Char('\t'));
    if (cells.size() < 5 || !cells[0].endsWith(QStringLiteral(".pdf"))) continue;
    const QString path = q(ts::corpus(cells[0].toStdString()));
    if (!QFileInfo::exists(path)) continue;
    const auto pages = pages_re.match(cells[4]);
    const auto password = password_re.match(cells[4]);
    Harness h;
    if (password.hasMatch()) h.passwords = {password.captured(1)};
    if (!h.open(path)) {
      problems << cells[0] + QStringLiteral(": still reading after 20 s");
      continue;
    }
    if (!h.boxes.empty()) {
      ++refused;
      const Box& box = h.boxes.back();
      // Refused for a cause the person can act on, never "an unexpected error".
      const QString internal = q(failure_text(ErrorCode::Internal, {}, ActionKind::merge)).left(4);
      if (box.kind != BoxKind::error || box.text.startsWith(internal) || h.model()->rowCount() != 0)
        problems << cells[0] + QStringLiteral(": ") + box.text;
      continue;
    }
    ++opened;
    if (pages.hasMatch() && h.model()->rowCount() != pages.captured(1).toInt())
      problems << QStringLiteral("%1: %2 pages shown, %3 counted")
                      .arg(cells[0])
                      .arg(h.model()->rowCount())
                      .arg(pages.captured(1));
    Thumbnailer* thumbs = h.organizer->thumbnails();
    if (!QTest::qWaitFor([&] { return thumbs->pending() == 0; }, 30000))
      problems << cells[0] + QStringLiteral(": thumbnails still drawing after 30 s");
  }
  qInfo("%d corpus documents shown, %d refused", opened, refused);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  QVERIFY(opened > 50);
}

// A real document with a nested outline, edited in the tab: every bookmark whose page is kept still
// opens that page (found by its text), and those of the deleted page are gone.
void OrganizerTest::bookmarks_follow_their_pages_on_a_real_document() {
  const std::string source = ts::corpus("outlines/qpdf__page-labels-and-outlines.pdf");
  if (!QFileInfo::exists(q(source))) QSKIP("corpus file outlines/qpdf__page-labels-and-outlines.pdf is missing");
  ts::TempDir dir;
  Harness h;
  QVERIFY(h.open(q(source)));
  QCOMPARE(h.model()->rowCount(), 30);
  h.click(0);
  h.key(Qt::Key_Delete);           // "Potato 0", the target of one bookmark
  h.organizer->move_rows({4}, 0);  // "Potato 5" to the front
  h.press("rotate_right");
  h.grid()->select_rows({11}, 11);  // "Potato 11"
  h.press("duplicate");
  h.saves << q(dir / "edited.pdf");
  QVERIFY(h.press("save"));
  QCOMPARE(h.boxes.back().kind, BoxKind::information);

  const auto before = ts::outline_of(source), after = ts::outline_of(dir / "edited.pdf");
  const auto old_texts = ts::page_texts(source), new_texts = ts::page_texts(dir / "edited.pdf");
  QCOMPARE(new_texts.size(), size_t(30));
  QCOMPARE(q(new_texts[0]).simplified(), QStringLiteral("Potato 5"));
  QStringList kept, expected;
  for (const auto& e : before) {
    const QString text = q(old_texts.at(e.page - 1)).simplified();
    if (text != QStringLiteral("Potato 0")) expected << q(e.title) + QStringLiteral(" -> ") + text;
  }
  for (const auto& e : after) kept << q(e.title) + QStringLiteral(" -> ") + q(new_texts.at(e.page - 1)).simplified();
  QCOMPARE(kept, expected);
  QVERIFY(expected.size() >= 9);
  QVERIFY(passes_qpdf_check(dir / "edited.pdf"));
}

QTEST_MAIN(OrganizerTest)
#include "organizer_test.moc"
