/*
 * Runs the page editing tab, joining model, grid, thumbnails and undo stack to the tools and to
 * files. Edits go through push() as undo steps. Reading and writing go through run(), which gives
 * one task at a time to a worker and hands its outcome to a callback in the window's thread; tools
 * and grid are disabled meanwhile. Loading gathers its sources aside and changes the document only
 * at its end. Page entries name sources by index, so sources_ and the thumbnailer must be filled
 * in step.
 */
#include "organizer/page_organizer.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <iostream>
#include <limits>

#include "error_text.h"
#include "organizer/page_edit.h"
#include "organizer/page_grid.h"
#include "organizer/thumbnails.h"
#include "pdftools/error.h"

namespace pdftools::gui {
namespace {

const QString kDiscardQuestion = QStringLiteral("编辑的页面尚未保存，是否放弃修改？");
// The shift by 20 makes this 96 MiB; widening first keeps the arithmetic in 64 bits.
constexpr qint64 kThumbnailBudget = qint64(96) << 20;  // bytes of cached thumbnails
constexpr int kProgressInterval = 100;                 // milliseconds between looks at the count

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string u8(const QString& text) { return text.toStdString(); }

bool is_image(const QString& path) {
  static const QStringList kinds = {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif",
                                    "jp2", "jpx", "pnm",  "pbm", "pgm",  "ppm"};
  // Judged by the suffix alone, in any case; the content is not looked at. load() uses the answer
  // to choose between binding images into a PDF and opening the file as one.
  return kinds.contains(QFileInfo(path).suffix().toLower());
}

// Thumbnail workers: the cores but one (the window's), at least one, at most three.
int thumbnail_workers() { return std::clamp(QThread::idealThreadCount() - 1, 1, 3); }

}  // namespace

// zoom_step_ and the slider hold an index into this list, not a size, so the sizes must stay
// ascending for “larger” to mean the next one.
const QList<int> PageOrganizer::kZoomSteps = {64, 80, 100, 120, 150, 190, 240, 300};

// Fills in only the callbacks that are missing, so a caller can supply its own for some or all of
// them. The lambdas keep `parent` as a plain pointer, so it must outlive the result.
OrganizerDialogs with_platform_dialogs(OrganizerDialogs dialogs, QWidget* parent) {
  const QString pdfs = QStringLiteral("PDF 文件 (*.pdf *.PDF)");
  if (!dialogs.pick_pdf)
    dialogs.pick_pdf = [parent, pdfs](const QString& folder) {
      return QFileDialog::getOpenFileName(parent, QStringLiteral("打开 PDF 文件"), folder, pdfs);
    };
  if (!dialogs.pick_inserts)
    dialogs.pick_inserts = [parent, pdfs](const QString& folder) {
      return QFileDialog::getOpenFileNames(
          parent, QStringLiteral("选择要插入的 PDF 文件或图片"), folder,
          QStringLiteral("PDF 文件和图片 (*.pdf *.PDF *.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif);;") + pdfs +
              QStringLiteral(";;图片 (*.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif)"));
    };
  if (!dialogs.pick_save)
    dialogs.pick_save = [parent, pdfs](const QString& suggested) {
      // The organizer asks itself before a file it reads is replaced; other files the dialog asks about.
      return QFileDialog::getSaveFileName(parent, QStringLiteral("另存为"), suggested, pdfs);
    };
  if (!dialogs.ask_password)
    dialogs.ask_password = [parent](const QString& file, bool again) -> std::optional<QString> {
      bool ok = false;
      const QString text = again ? QStringLiteral("密码错误，请重新输入“%1”的密码：").arg(file)
                                 : QStringLiteral("“%1”已加密，请输入密码：").arg(file);
      const QString password =
          QInputDialog::getText(parent, QStringLiteral("输入密码"), text, QLineEdit::Password, {}, &ok);
      // Giving up is nullopt, which differs from confirming an empty password: load() stops on the
      // first and tries again on the second.
      if (!ok) return std::nullopt;
      return password;
    };
  return dialogs;
}

// Files being read for opening or inserting, one after another (a password question may come between).
struct PageOrganizer::Loading {
  QStringList files;
  int gap = -1;  // where the pages go; -1: they replace the document
  // Index of the file being read; it moves on by `consumed` only after a success, so a new
  // password is tried on the same file.
  qsizetype next = 0;
  QString password;  // for files[next]
  // Kept apart from the organizer's own sources until the last file is read, so a cancel or
  // failure halfway leaves the document as it was.
  QList<Source> sources;
  // Filled by the worker.
  std::shared_ptr<PageRenderer> opened;
  // This and its neighbours are written in the worker and read only after the task has finished,
  // so they need no lock.
  QString opened_path;
  qsizetype consumed = 0;  // files the worker read (a run of images makes one PDF)
};

PageOrganizer::PageOrganizer(Operations operations, Dialogs dialogs, OrganizerDialogs organizer_dialogs,
                             QWidget* parent)
    : QWidget(parent),
      ops_(std::move(operations)),
      dialogs_(pdftools::gui::with_platform_dialogs(std::move(dialogs), this)),
      organizer_dialogs_(with_platform_dialogs(std::move(organizer_dialogs), this)),
      model_(new PageModel(this)),
      thumbnails_(new Thumbnailer(thumbnail_workers(), kThumbnailBudget, this)),
      undo_(new QUndoStack(this)),
      workers_(thumbnail_workers()) {
  setObjectName(QStringLiteral("edit/organizer"));
  // build() uses the model, thumbnailer and undo stack made above, and update_state() needs the
  // widgets that build() makes.
  build();
  connect(&watcher_, &QFutureWatcher<Outcome>::finished, this, &PageOrganizer::on_finished);
  update_state();
}

// The worker uses members of this object, so it is told to stop and waited for before anything
// goes. The watcher is disconnected first, so that on_finished() cannot start the next file of a
// loading chain.
PageOrganizer::~PageOrganizer() {
  cancel_requested_ = true;
  watcher_.disconnect(this);
  watcher_.waitForFinished();
  // Children go in the order they were made; none of them may call back into a half-gone organizer.
  undo_->disconnect(this);
  model_->disconnect(this);
  // The grid paints from the thumbnails: it goes first.
  delete grid_;
  // update_state() tests this pointer before it asks for the selection.
  grid_ = nullptr;
}

// Makes an action that buttons, the context menu and the keyboard share. `name` goes into the
// object name after “edit/”, and the first of `keys` appears in the tooltip.
QAction* PageOrganizer::action(const QString& name, const QString& text, const QList<QKeySequence>& keys,
                               const std::function<void()>& slot) {
  auto* a = new QAction(text, this);
  a->setObjectName(QStringLiteral("edit/") + name);
  a->setShortcuts(keys);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);  // never on the other tabs
  if (!keys.isEmpty())
    a->setToolTip(QStringLiteral("%1 (%2)").arg(text, keys.first().toString(QKeySequence::NativeText)));
  connect(a, &QAction::triggered, this, slot);
  // The shortcut's context is this widget and its children, so the action has to belong to the
  // widget for its keys to work.
  addAction(a);
  return a;
}

// Actions come first because the tool rows and the grid's menu refer to them. Signals are
// connected last, when the slider, grid and status line that their slots use all exist.
void PageOrganizer::build() {
  open_ = action("open", QStringLiteral("打开"), {QKeySequence::Open}, [this] { choose_and_open(); });
  insert_ = action("insert", QStringLiteral("插入文件"), {QKeySequence(Qt::CTRL | Qt::Key_I)},
                   [this] { choose_and_insert(); });
  blank_ =
      action("blank", QStringLiteral("插入空白页"), {QKeySequence(Qt::CTRL | Qt::Key_B)}, [this] { insert_blank(); });
  left_ = action("rotate_left", QStringLiteral("向左旋转"), {QKeySequence(Qt::CTRL | Qt::Key_L)},
                 [this] { rotate_selection(-90); });
  right_ = action("rotate_right", QStringLiteral("向右旋转"), {QKeySequence(Qt::CTRL | Qt::Key_R)},
                  [this] { rotate_selection(90); });
  duplicate_ = action("duplicate", QStringLiteral("复制页面"), {QKeySequence(Qt::CTRL | Qt::Key_D)},
                      [this] { duplicate_selection(); });
  delete_ = action("delete", QStringLiteral("删除"), {QKeySequence::Delete}, [this] { delete_selection(); });
  extract_ = action("extract", QStringLiteral("提取所选页"), {QKeySequence(Qt::CTRL | Qt::Key_E)},
                    [this] { extract_selection(); });
  undo_action_ = action("undo", QStringLiteral("撤销"), {QKeySequence::Undo}, [this] { undo_->undo(); });
  redo_action_ = action("redo", QStringLiteral("重做"),
                        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                        [this] { undo_->redo(); });
  save_ = action("save", QStringLiteral("另存为"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { save_as(); });
  // Also when the focus is on a tool button rather than on the pages.
  select_all_ = action("select_all", QStringLiteral("全选"), {QKeySequence::SelectAll}, [this] { grid_->selectAll(); });
  action("zoom_in", QStringLiteral("放大"),
         {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
         [this] { zoom_to(zoom_step_ + 1); });
  action("zoom_out", QStringLiteral("缩小"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         [this] { zoom_to(zoom_step_ - 1); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  outer->setSpacing(4);

  // Two rows of tools: documents on the first, pages on the second.
  tools_ = new QWidget;
  tools_->setObjectName(QStringLiteral("edit/tools"));
  auto* rows = new QVBoxLayout(tools_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  const auto tool_row = [&](const QList<QAction*>& actions) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    for (QAction* a : actions) {
      auto* b = new QToolButton;
      // The button takes text, tooltip and enabled state from its action, so update_state() only
      // has to deal with actions.
      b->setDefaultAction(a);
      b->setObjectName(a->objectName() + QStringLiteral("_button"));
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
      row->addWidget(b);
    }
    rows->addLayout(row);
    return row;
  };
  auto* first = tool_row({open_, insert_, blank_, extract_, save_});
  first->addStretch(1);
  auto* second = tool_row({left_, right_, duplicate_, delete_, undo_action_, redo_action_});
  second->addStretch(1);
  second->addWidget(new QLabel(QStringLiteral("缩放")));
  zoom_ = new QSlider(Qt::Horizontal);
  zoom_->setObjectName(QStringLiteral("edit/zoom"));
  zoom_->setRange(0, static_cast<int>(kZoomSteps.size()) - 1);
  // Set before valueChanged is connected, because zoom_to() uses the grid, which does not exist
  // yet.
  zoom_->setValue(zoom_step_);
  zoom_->setPageStep(1);
  zoom_->setFixedWidth(100);
  second->addWidget(zoom_);
  outer->addWidget(tools_);

  grid_ = new PageGrid(model_, thumbnails_, this);
  grid_->setObjectName(QStringLiteral("edit/grid"));
  grid_->set_box(kZoomSteps[zoom_step_]);
  // With this policy the context menu is simply the list of actions added to the grid on the next
  // line.
  grid_->setContextMenuPolicy(Qt::ActionsContextMenu);
  grid_->addActions({left_, right_, duplicate_, delete_, extract_, blank_, select_all_});
  outer->addWidget(grid_, 1);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("edit/status"));
  outer->addWidget(status_);

  busy_bar_ = new QWidget;
  busy_bar_->setObjectName(QStringLiteral("edit/busy"));
  auto* busy_row = new QHBoxLayout(busy_bar_);
  busy_row->setContentsMargins(0, 0, 0, 0);
  busy_label_ = new QLabel;
  busy_label_->setObjectName(QStringLiteral("edit/busy/label"));
  busy_row->addWidget(busy_label_);
  progress_bar_ = new QProgressBar;
  progress_bar_->setObjectName(QStringLiteral("edit/busy/bar"));
  busy_row->addWidget(progress_bar_, 1);
  cancel_button_ = new QPushButton(QStringLiteral("取消"));
  cancel_button_->setObjectName(QStringLiteral("edit/busy/cancel"));
  connect(cancel_button_, &QPushButton::clicked, this, &PageOrganizer::cancel);
  busy_row->addWidget(cancel_button_);
  busy_bar_->hide();
  outer->addWidget(busy_bar_);

  connect(zoom_, &QSlider::valueChanged, this, &PageOrganizer::zoom_to);
  connect(grid_, &PageGrid::zoom_requested, this, [this](int step) { zoom_to(zoom_step_ + step); });
  connect(grid_, &PageGrid::rows_dropped, this, &PageOrganizer::move_rows);
  connect(grid_, &PageGrid::files_dropped, this, &PageOrganizer::insert_files);
  // Tied to the selection model the grid has now; giving the grid another model would need a new
  // connection.
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PageOrganizer::update_state);
  connect(model_, &QAbstractItemModel::modelReset, this, &PageOrganizer::update_state);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &PageOrganizer::update_state);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &PageOrganizer::update_state);
  // Moving and turning pages insert and remove no rows, so the undo index is what brings
  // update_state() up to date after them.
  connect(undo_, &QUndoStack::indexChanged, this, &PageOrganizer::update_state);
  connect(undo_, &QUndoStack::cleanChanged, this, &PageOrganizer::update_state);
}

// Works everything out afresh from the model, selection, undo stack and busy_, so it can be called
// at any time and in any order.
void PageOrganizer::update_state() {
  const int count = model_->rowCount();
  const int chosen = grid_ ? static_cast<int>(grid_->selected_rows().size()) : 0;
  const bool idle = !busy_;
  // A document whose pages were all deleted still counts as open, because its sources remain;
  // blank pages can then still be added.
  const bool open = !sources_.isEmpty() || count > 0;
  for (QAction* a : {left_, right_, duplicate_, delete_, extract_}) a->setEnabled(idle && chosen > 0);
  open_->setEnabled(idle);
  select_all_->setEnabled(idle && count > 0);
  insert_->setEnabled(idle);
  blank_->setEnabled(idle && open);
  save_->setEnabled(idle && count > 0);
  undo_action_->setEnabled(idle && undo_->canUndo());
  redo_action_->setEnabled(idle && undo_->canRedo());
  undo_action_->setToolTip(undo_->canUndo() ? QStringLiteral("撤销：%1 (Ctrl+Z)").arg(undo_->undoText())
                                            : QStringLiteral("撤销 (Ctrl+Z)"));
  redo_action_->setToolTip(undo_->canRedo() ? QStringLiteral("重做：%1 (Ctrl+Y)").arg(undo_->redoText())
                                            : QStringLiteral("重做 (Ctrl+Y)"));
  QString text;
  if (!open) {
    text = QStringLiteral("未打开文件");
  } else {
    if (!sources_.isEmpty()) text = sources_.first().name + QStringLiteral("　");
    text += QStringLiteral("共 %1 页，已选 %2 页").arg(count).arg(chosen);
    if (modified()) text += QStringLiteral("（已修改，未保存）");
  }
  status_->setText(text);
}

bool PageOrganizer::modified() const { return !undo_->isClean(); }

QStringList PageOrganizer::source_paths() const {
  QStringList paths;
  for (const Source& s : sources_) paths << s.path;
  return paths;
}

// The undo steps keep this function and call it whenever they are done or undone, long after the
// edit was made. It holds the grid's pointer, not the organizer's.
PageEdit::Select PageOrganizer::selector() const {
  return [grid = grid_](const QList<int>& rows, int current) { grid->select_rows(rows, current); };
}

void PageOrganizer::push(PageEdit* edit) {
  // PageEdit::move() returns null when nothing would change, and then no step is recorded.
  // Otherwise the stack takes ownership.
  if (edit) undo_->push(edit);  // runs it
}

// ---------------------------------------------------------------------------------------------------
// Edits

void PageOrganizer::move_rows(const QList<int>& rows, int gap) {
  if (busy_ || rows.isEmpty()) return;
  push(PageEdit::move(model_, selector(), QStringLiteral("移动页面"), rows, gap));
}

void PageOrganizer::rotate_selection(int degrees) {
  const QList<int> rows = grid_->selected_rows();
  if (busy_ || rows.isEmpty()) return;
  push(PageEdit::turn(model_, selector(), degrees < 0 ? QStringLiteral("向左旋转") : QStringLiteral("向右旋转"), rows,
                      degrees));
}

void PageOrganizer::delete_selection() {
  const QList<int> rows = grid_->selected_rows();
  if (busy_ || rows.isEmpty()) return;
  push(PageEdit::remove(model_, selector(), QStringLiteral("删除页面"), rows));
}

void PageOrganizer::duplicate_selection() {
  const QList<int> rows = grid_->selected_rows();
  if (busy_ || rows.isEmpty()) return;
  // Each copy right after its page.
  QList<int> at;
  QList<PageEntry> copies;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // Rows are final positions, so each copy also counts the copies before it: pages {1, 3} get
    // theirs at {2, 5}.
    at << rows[i] + static_cast<int>(i) + 1;
    // The whole entry is copied, so the copy keeps the page's turn.
    copies << model_->entry(rows[i]);
  }
  push(PageEdit::insert(model_, selector(), QStringLiteral("复制页面"), at, copies));
}

void PageOrganizer::insert_blank() {
  if (busy_) return;
  const QList<int> rows = grid_->selected_rows();
  const int count = model_->rowCount();
  // After the last selected page, or at the end when nothing is selected.
  const int gap = rows.isEmpty() ? count : rows.last() + 1;
  // The size the neighbour shows (turn included): before the gap, else after it; A4 alone.
  PageEntry blank;
  // A4 in points, kept only when there are no pages. Otherwise the blank takes the size its
  // neighbour shows and no turn of its own: beside a 595 × 842 page turned by 90 degrees it is 842
  // × 595.
  blank.size = QSizeF(595.28, 841.89);
  if (gap > 0)
    blank.size = model_->entry(gap - 1).shown_size();
  else if (count > 0)
    blank.size = model_->entry(0).shown_size();
  push(PageEdit::insert(model_, selector(), QStringLiteral("插入空白页"), {gap}, {blank}));
}

void PageOrganizer::zoom_to(int step) {
  // The zoom keys and the wheel ask for one step more or less without checking, so steps past
  // either end are cut here.
  step = std::clamp(step, 0, static_cast<int>(kZoomSteps.size()) - 1);
  zoom_step_ = step;
  if (zoom_->value() != step) zoom_->setValue(step);  // comes back here once, with the same step
  grid_->set_box(kZoomSteps[step]);
}

// ---------------------------------------------------------------------------------------------------
// Running a task

void PageOrganizer::run(const QString& text, bool cancellable, Work work, Then then) {
  // Everything is set up before the future is handed to the watcher at the end. Only one task may
  // run at a time, since the watcher, then_ and the progress counters are shared; callers check
  // busy_ first.
  busy_ = true;
  then_ = std::move(then);
  cancel_requested_ = false;
  progress_done_ = progress_total_ = 0;
  tools_->setEnabled(false);
  grid_->setEnabled(false);
  busy_label_->setText(text);
  // A range of 0 to 0 shows a moving bar until the total is known.
  progress_bar_->setRange(0, 0);
  progress_bar_->setFormat(QString());
  cancel_button_->setVisible(cancellable);
  cancel_button_->setEnabled(cancellable);
  busy_bar_->show();
  update_state();
  // The count is looked at now and then; the worker only stores it.
  auto* poll = new QTimer(busy_bar_);
  poll->setInterval(kProgressInterval);
  connect(poll, &QTimer::timeout, this, [this] {
    // The two counters are stored one after the other, so a look between the writes could find
    // more done than the total; the minimum hides that.
    const long long total = progress_total_, done = std::min<long long>(progress_done_, total);
    // QProgressBar counts in int, so a larger total leaves the bar moving without numbers.
    if (total <= 0 || total > std::numeric_limits<int>::max()) return;
    progress_bar_->setRange(0, static_cast<int>(total));
    progress_bar_->setValue(static_cast<int>(done));
    progress_bar_->setFormat(QStringLiteral("第 %1 / %2 页").arg(done).arg(total));
  });
  // Each task has its own timer, which must go with it, or the timers would pile up on the busy
  // bar.
  connect(&watcher_, &QFutureWatcher<Outcome>::finished, poll, &QObject::deleteLater);
  poll->start();
  const Progress progress(
      [this](long long done, long long total) {
        // Runs in the worker, so it only stores numbers and touches no widget.
        progress_total_ = total;
        progress_done_ = done;
      },
      &cancel_requested_);
  // Exceptions are turned into an Outcome inside the worker, so that on_finished() finds a result
  // to read. `work` and `progress` are held by value because run() returns long before the task
  // ends.
  watcher_.setFuture(QtConcurrent::run([work = std::move(work), progress]() -> Outcome {
    try {
      work(progress);
      return {};
    } catch (const Error& e) {
      // Cancelling arrives as an exception too, but gets its own kind, so that callbacks do not
      // report it as an error.
      return {e.code() == ErrorCode::Cancelled ? Outcome::cancelled : Outcome::failed, e.code(), q(e.path()),
              q(e.what())};
    } catch (const std::exception& e) {
      return {Outcome::failed, ErrorCode::Internal, {}, q(e.what())};
    } catch (...) {
      return {Outcome::failed, ErrorCode::Internal, {}, QStringLiteral("unknown failure")};
    }
  }));
}

Answer PageOrganizer::box(BoxKind kind, const QString& text, const QStringList& extras) {
  return dialogs_.message_box(kind, box_title(kind), text, extras);
}

void PageOrganizer::on_finished() {
  const Outcome outcome = watcher_.result();
  // The window is made usable before the callback runs, because the callback may open a message
  // box or start the next task.
  busy_ = false;
  busy_bar_->hide();
  tools_->setEnabled(true);
  grid_->setEnabled(true);
  update_state();
  // Moved out first: the callback may call run(), which stores a new then_ that must not be
  // cleared afterwards.
  const Then then = std::move(then_);
  then_ = nullptr;
  if (then) then(outcome);
  // Sent once per task, so loading several files sends it several times, and the next task may
  // already be running by then.
  emit task_finished();
}

void PageOrganizer::cancel() {
  if (!busy_) return;
  // This only asks; the task ends when the worker notices, and until then busy_ stays set and
  // on_finished() does the tidying up.
  cancel_requested_ = true;
  cancel_button_->setEnabled(false);
  busy_label_->setText(QStringLiteral("正在取消…"));
}

// The failure in Chinese from its code, the engine's English detail on the next line (and on stderr).
void PageOrganizer::fail(const Outcome& outcome) {
  std::cerr << outcome.detail.toStdString() << std::endl;
  QString text = q(failure_text(outcome.code, u8(outcome.path), ActionKind::merge));
  if (!outcome.detail.isEmpty()) text += QLatin1Char('\n') + outcome.detail;
  box(BoxKind::error, text);
}

// Returns true when the window may go. A running task is dealt with first and, on yes, waited for
// in the window's thread.
bool PageOrganizer::may_close() {
  if (busy_) {
    if (box(BoxKind::question, QStringLiteral("“编辑”页正在处理文件，是否取消并退出？")) != Answer::yes) return false;
    cancel_requested_ = true;
    watcher_.waitForFinished();  // a cancelled read or write stops within a page
    return true;
  }
  if (!modified()) return true;
  // Asked from whichever tab the window is closed on: the question names this one.
  return box(BoxKind::question, QStringLiteral("“编辑”页中的修改尚未保存，是否放弃修改并退出？")) == Answer::yes;
}

// ---------------------------------------------------------------------------------------------------
// Reading documents

// Reads `files` in place of the document shown (gap -1) or in front of row `gap`.
void PageOrganizer::start_loading(const QStringList& files, int gap, const QString& password) {
  // Shared because both the worker and the callback hold it, across as many tasks as there are
  // files. `gap` stays valid meanwhile, since tools and grid are disabled while a task runs.
  auto loading = std::make_shared<Loading>();
  loading->files = files;
  loading->gap = gap;
  loading->password = password;
  load(loading);
}

void PageOrganizer::choose_and_open() {
  if (busy_) return;
  // Asked before the file dialog, so that nobody picks a file only to be stopped afterwards.
  if (modified() && box(BoxKind::question, kDiscardQuestion) != Answer::yes) return;
  const QString path = organizer_dialogs_.pick_pdf(start_folder());
  if (path.isEmpty()) return;
  last_folder_ = QFileInfo(path).absolutePath();
  start_loading({path}, -1);
}

void PageOrganizer::open_file(const QString& path) {
  if (busy_) return;
  if (modified() && box(BoxKind::question, kDiscardQuestion) != Answer::yes) return;
  start_loading({path}, -1);
}

void PageOrganizer::choose_and_insert() {
  if (busy_) return;
  const QStringList paths = organizer_dialogs_.pick_inserts(start_folder());
  if (paths.isEmpty()) return;
  last_folder_ = QFileInfo(paths.first()).absolutePath();
  const QList<int> rows = grid_->selected_rows();
  insert_files(paths, rows.isEmpty() ? model_->rowCount() : rows.last() + 1);
}

// A gap of -1 opens the files as the document when there are neither sources nor pages. If sources
// remain but all pages were deleted, the files are inserted instead, which keeps the undo history.
void PageOrganizer::insert_files(const QStringList& paths, int gap) {
  if (busy_ || paths.isEmpty()) return;
  // Dropped on an empty organizer, the files become the document.
  start_loading(paths, sources_.isEmpty() && model_->rowCount() == 0 ? -1 : std::clamp(gap, 0, model_->rowCount()));
}

// Reads files[next] (a run of images: all of them, bound into one PDF first) on a worker.
void PageOrganizer::load(std::shared_ptr<Loading> loading) {
  // The chain ends here: load() starts a task, and that task's callback calls load() again until
  // all files are read.
  if (loading->next >= loading->files.size()) return loaded(loading);
  const QString first = loading->files[loading->next];
  QStringList images;
  // Only neighbouring images are bound together, which keeps the order of the files: a.png, b.jpg,
  // c.pdf, d.png become three sources, the first with two images.
  for (qsizetype i = loading->next; i < loading->files.size() && is_image(loading->files[i]); ++i)
    images << loading->files[i];
  QString scratch_pdf;
  if (!images.isEmpty()) {
    // The folder is made once and kept, because sources refer to the PDFs in it; QTemporaryDir
    // deletes it when it is destroyed.
    if (!scratch_ || !scratch_->isValid()) scratch_ = std::make_unique<QTemporaryDir>();
    if (!scratch_->isValid()) {
      fail({Outcome::failed, ErrorCode::OutputNotWritable, QDir::tempPath(), scratch_->errorString()});
      return;
    }
    int n = 1;
    // Earlier image PDFs may still belong to open sources, so a name already taken is skipped.
    do scratch_pdf = scratch_->filePath(QStringLiteral("images-%1.pdf").arg(n++));
    while (QFileInfo::exists(scratch_pdf));
  }
  // Copied here so that the worker does not read the field, which the window's thread changes.
  const std::string password = u8(loading->password);
  const int parallel = workers_;
  Work work = [this, loading, first, images, scratch_pdf, password, parallel](const Progress& progress) {
    if (!images.isEmpty()) {
      std::vector<std::string> files;
      for (const QString& image : images) files.push_back(u8(image));
      ops_.images_to_pdf(files, u8(scratch_pdf), progress);
      loading->opened = ops_.open_pages(u8(scratch_pdf), "", parallel);
      loading->opened_path = scratch_pdf;
      // All images of the run are done with one read, so the next round starts after them.
      loading->consumed = images.size();
    } else {
      loading->opened = ops_.open_pages(u8(first), password, parallel);
      loading->opened_path = first;
      loading->consumed = 1;
    }
  };
  const QString text =
      loading->files.size() > 1
          ? QStringLiteral("正在读取文件（%1 / %2）…").arg(loading->next + 1).arg(loading->files.size())
          : QStringLiteral("正在读取文件…");
  run(text, true, std::move(work), [this, loading, first, images](const Outcome& outcome) {
    if (outcome.kind == Outcome::done) {
      Source source;
      source.path = loading->opened_path;
      // The PDF made from images has no password, and one typed for another file must not stick to
      // it.
      source.password = images.isEmpty() ? loading->password : QString();
      source.name =
          images.isEmpty()
              ? QFileInfo(first).fileName()
              : (images.size() == 1
                     ? QFileInfo(images.first()).fileName()
                     : QStringLiteral("%1 等 %2 张图片").arg(QFileInfo(images.first()).fileName()).arg(images.size()));
      source.pages = loading->opened;
      loading->sources << source;
      // The source now holds the renderer; the slot is emptied for the next file.
      loading->opened.reset();
      loading->next += loading->consumed;
      // A password belongs to one file, so the next one starts without.
      loading->password.clear();
      return load(loading);
    }
    // A cancel drops the files read so far as well, since nothing has been added to the document
    // yet.
    if (outcome.kind == Outcome::cancelled) return;
    // An encrypted file is first tried without a password and ends up here, so the first question
    // is a plain one; after a wrong password the question says so.
    if (outcome.code == ErrorCode::WrongPassword && images.isEmpty()) {
      const std::optional<QString> password =
          organizer_dialogs_.ask_password(QFileInfo(first).fileName(), !loading->password.isEmpty());
      if (!password) return;  // the person gave up: nothing is read
      loading->password = *password;
      return load(loading);
    }
    fail(outcome);
  });
}

void PageOrganizer::loaded(std::shared_ptr<Loading> loading) {
  if (loading->sources.isEmpty()) return;
  // Offset from the new sources to their final indexes: with two sources open, new ones become 2
  // and 3. Replacing the document starts again at 0.
  const int base = loading->gap < 0 ? 0 : static_cast<int>(sources_.size());
  QList<PageEntry> entries;
  for (qsizetype s = 0; s < loading->sources.size(); ++s) {
    const PageRenderer& pages = *loading->sources[s].pages;
    for (int p = 0; p < pages.page_count(); ++p) {
      const PageSize size = pages.page_size(p);
      entries << PageEntry{base + static_cast<int>(s), p, 0, QSizeF(size.width, size.height)};
    }
  }
  if (loading->gap < 0) {
    replace_session(loading->sources, entries);
    return;
  }
  // Sources are registered before their pages go in, because inserting makes the grid ask for
  // thumbnails by source index. Undoing the insertion leaves them in place, so redo finds the same
  // indexes.
  for (qsizetype s = 0; s < loading->sources.size(); ++s) {
    sources_ << loading->sources[s];
    thumbnails_->add_source(base + static_cast<int>(s), loading->sources[s].pages);
  }
  QStringList names;
  for (const Source& s : sources_) names << s.name;
  model_->set_source_names(names);
  if (entries.isEmpty()) {
    box(BoxKind::information, QStringLiteral("所选文件中没有页面。"));
    update_state();
    return;
  }
  QList<int> rows;
  // The new pages form one run: four pages at gap 3 take rows 3 to 6.
  for (qsizetype i = 0; i < entries.size(); ++i) rows << loading->gap + static_cast<int>(i);
  push(PageEdit::insert(model_, selector(), QStringLiteral("插入页面"), rows, entries));
}

void PageOrganizer::replace_session(QList<Source> sources, QList<PageEntry> entries) {
  // Keys and undo steps name sources by index, and index 0 is about to mean another file, so old
  // thumbnails and steps must go before the new sources come in. Clearing the stack also makes it
  // clean, so modified() is false again.
  thumbnails_->clear();
  undo_->clear();
  sources_ = std::move(sources);
  QStringList names;
  for (qsizetype s = 0; s < sources_.size(); ++s) {
    thumbnails_->add_source(static_cast<int>(s), sources_[s].pages);
    names << sources_[s].name;
  }
  model_->set_source_names(names);
  // Comes after sources, thumbnailer and names, because the reset makes the grid ask for pages and
  // tooltips of the new document.
  model_->reset(std::move(entries));
  // Selects nothing but makes the first page current, so that the keyboard has a place to start.
  grid_->select_rows({}, model_->rowCount() ? 0 : -1);
  grid_->scrollToTop();
  grid_->setFocus();            // arrow keys move through the pages at once
  grid_->request_thumbnails();  // at once: the first thumbnails are what the person waits for
  update_state();
}

// ---------------------------------------------------------------------------------------------------
// Writing

PagePlan PageOrganizer::plan_of(const QList<int>& rows) const {
  // Sources are numbered afresh in order of first use, so files no chosen page needs are left out.
  // Rows from sources 2, 0, 2 give a plan with two sources and the indexes 0, 1, 0.
  PagePlan plan;
  QHash<int, int> index;  // source -> plan source, for the sources the rows use
  for (int row : rows) {
    const PageEntry& e = model_->entry(row);
    PlanPage page;
    if (e.blank()) {
      page.source = PlanPage::kBlank;
      const QSizeF size = e.shown_size();  // a blank page's turn is its size
      page.width = size.width();
      page.height = size.height();
    } else {
      auto it = index.find(e.source);
      if (it == index.end()) {
        // The size before push_back() is the index the new source will get.
        it = index.insert(e.source, static_cast<int>(plan.sources.size()));
        const Source& s = sources_.at(e.source);
        plan.sources.push_back({u8(s.path), u8(s.password)});
      }
      page.source = *it;
      page.page = e.page;
      page.rotate = e.rotate;
    }
    plan.pages.push_back(page);
  }
  return plan;
}

int PageOrganizer::source_of(const QString& path) const {
  // Canonical paths resolve links and relative parts, so another spelling of the same file is
  // recognised. They are empty for missing files, and without the checks for existence two missing
  // files would count as equal.
  const QFileInfo target(path);
  if (!target.exists()) return -1;
  for (qsizetype i = 0; i < sources_.size(); ++i) {
    const QFileInfo source(sources_[i].path);
    if (source.exists() && source.canonicalFilePath() == target.canonicalFilePath()) return static_cast<int>(i);
  }
  return -1;
}

QString PageOrganizer::suggested_name(const QString& suffix) const {
  for (const Source& s : sources_) {
    if (scratch_ && s.path.startsWith(scratch_->path())) continue;  // a PDF made of images: no name of the person's
    const QFileInfo info(s.path);
    // Only the last suffix is dropped: a.b.pdf with “-x” becomes a.b-x.pdf in the same folder.
    return info.dir().filePath(info.completeBaseName() + suffix + QStringLiteral(".pdf"));
  }
  return QDir::home().filePath(QStringLiteral("页面") + suffix + QStringLiteral(".pdf"));
}

// The folder last picked from wins, then that of the suggested name; with no sources the empty
// string leaves the choice to the dialog.
QString PageOrganizer::start_folder() const {
  if (!last_folder_.isEmpty()) return last_folder_;
  const QString suggested = suggested_name({});
  return sources_.isEmpty() ? QString() : QFileInfo(suggested).absolutePath();
}

void PageOrganizer::save_as() {
  if (busy_) return;
  if (model_->rowCount() == 0) {
    box(BoxKind::warning, QStringLiteral("没有可保存的页面。"));
    return;
  }
  QList<int> rows;
  for (int i = 0; i < model_->rowCount(); ++i) rows << i;
  write(rows, true);
}

void PageOrganizer::extract_selection() {
  // The selection is read after this check and handed over as a list, so the rows written are
  // those chosen now.
  if (busy_) return;
  const QList<int> rows = grid_->selected_rows();
  if (rows.isEmpty()) {
    box(BoxKind::warning, QStringLiteral("请先选择要提取的页面。"));
    return;
  }
  write(rows, false);
}

void PageOrganizer::write(const QList<int>& rows, bool whole) {
  QString path =
      organizer_dialogs_.pick_save(suggested_name(whole ? QStringLiteral("-编辑") : QStringLiteral("-提取")));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
  // Looked up after the suffix is added, so that the path compared is the one written. The index
  // is kept for the reload after saving, which takes that source's password along.
  const int replaced = source_of(path);
  if (replaced >= 0) {
    // Extracted pages over a file whose other pages are still being edited would lose them.
    if (!whole) {
      box(BoxKind::warning, QStringLiteral("提取的页面不能保存到正在编辑的文件，请换一个文件名。\n%1").arg(path));
      return;
    }
    if (box(BoxKind::question, QStringLiteral("将覆盖原文件，是否继续？\n%1").arg(path)) != Answer::yes) return;
  }
  // A finished plan is handed over by value, so the worker never touches the model or the sources.
  const PagePlan plan = plan_of(rows);
  const std::string output = u8(path);
  Work work = [op = ops_.assemble_pages, plan, output](const Progress& progress) { op(plan, output, progress); };
  // The undo step the file holds (a later undo makes the document differ from it again).
  const int saved_index = undo_->index();
  run(QStringLiteral("正在保存…"), true, std::move(work),
      [this, path, whole, replaced, saved_index](const Outcome& outcome) {
        if (outcome.kind == Outcome::cancelled) {
          box(BoxKind::information, QStringLiteral("已取消"));
          return;
        }
        if (outcome.kind == Outcome::failed) return fail(outcome);
        // Only a whole save marks the document as saved; extracting leaves it modified, since the
        // other pages are not in that file.
        if (whole && undo_->index() == saved_index) undo_->setClean();
        const Answer answer = box(
            BoxKind::information,
            (whole ? QStringLiteral("保存成功!") : QStringLiteral("提取成功!")) + QStringLiteral("\n已生成：") + path,
            {QStringLiteral("打开文件夹"), QStringLiteral("打开文件")});
        // The extra answers stand for the two buttons in the order they are listed: folder first,
        // then file.
        if (answer == Answer::extra) dialogs_.open_folder(QFileInfo(path).absolutePath());
        if (answer == Answer::second_extra) dialogs_.open_file(path);
        // The file read before is gone: what is shown now comes from the saved one.
        if (replaced >= 0) start_loading({path}, -1, sources_.value(replaced).password);
      });
}

}  // namespace pdftools::gui
