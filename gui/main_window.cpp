/*
 * Builds the tabbed window and runs its operations one at a time in the background. The widgets
 * write to the shared form and follow its changed signal. An action checks the form inside act,
 * wraps an operation in a FileWork and passes a Job to start; run_job hands copies of it to a
 * worker, and finish takes the outcome back on the window's thread, asks for a password if one is
 * needed, and reports. Progress counts and notes cross between the threads under progress_mutex_,
 * cancelling through a flag. While a job runs, busy_ is set and the working tabs are disabled.
 */
#include "main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "fraction_layout.h"
#include "organizer/page_organizer.h"
#include "ocr_languages.h"
#include "output_names.h"

namespace pdftools::gui {
namespace {

// The same words box_title gives for the four kinds, so a changed title has to be changed in both
// places.
const QString kWarningTitle = QStringLiteral("警告");
const QString kInfoTitle = QStringLiteral("提示");
const QString kErrorTitle = QStringLiteral("错误");
const QString kQuestionTitle = QStringLiteral("确认");
const QString kBusyText = QStringLiteral("正在执行，请稍候…");
// An entry that has this property takes drops; eventFilter leaves widgets without it alone.
const char* const kDropKind = "drop_kind";    // entry property: "file" or "folder"
const char* const kDropField = "drop_field";  // entry property: the Field a drop sets
constexpr int kProgressInterval = 50;        // milliseconds between repaints of the count
const QString kCredit = QStringLiteral("Powered by quorvel");
// Canvas breaks lines at "\r", so the three in a row leave two blank lines between the sentences.
const QString kPlaceholderText = QStringLiteral("抱歉,您暂无权限\r\r\r欢迎提供具体建议");

// The path panel stands on every working tab, reaching to the right edge of the page: its entries
// take the width the window gives them, its buttons stay in sight.
const Place kPathPlace{0.0, 0.2, 0.8, 0.4};
// Keys of the folders the pickers last chose (QSettings).
const char* const kLastInput = "folders/input";
const char* const kLastOutput = "folders/output";
const char* const kLastSource = "folders/merge_source";
const Place kCreditPlace{0.9, 0.7, std::nullopt, std::nullopt};

// Core texts and paths are std::string in UTF-8, which fromStdString expects.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The local paths a drag carries when the entry takes them: a folder entry one folder; a target
// entry one folder or any number of files. Empty otherwise.
QStringList dropped_paths(const QMimeData* mime, bool folder_entry) {
  if (!mime || !mime->hasUrls()) return {};
  QStringList paths;
  bool folders = false, files = false;
  for (const QUrl& url : mime->urls()) {
    // One address that is not local refuses the whole drop, rather than taking the rest of it
    // silently.
    if (!url.isLocalFile()) return {};
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QFileInfo info(path);
    if (info.isDir()) {
      folders = true;
    } else if (info.isFile()) {
      files = true;
    } else {
      // Neither a file nor a folder, for example a path that no longer exists: the whole drop is
      // refused.
      return {};
    }
    paths << path;
  }
  // Three files pass; two folders, or a folder with a file, do not. A folder entry can therefore
  // rely on getting exactly one path.
  if (paths.isEmpty() || (folders && (files || paths.size() > 1))) return {};  // one folder, or files
  if (folder_entry && !folders) return {};
  return paths;
}

// Whether writing `output` would replace the existing file `input` (the same file under any name).
bool replaces(const QString& output, const QString& input) {
  const QFileInfo in(input), out(output);
  // The canonical path resolves links and "..", so a copy reached by another route is still
  // recognised. It is empty for a path that does not exist, hence the tests before it: two empty
  // texts would compare equal.
  return in.isFile() && out.exists() && in.canonicalFilePath() == out.canonicalFilePath();
}

// A size for people: "850 KB", "12.3 MB".
QString shown_size(long long bytes) {
  // Rounded up to whole KB, so 1 byte shows as 1 KB and 1025 bytes as 2 KB. From 1 MB on there is
  // one decimal: 1572864 bytes show as 1.5 MB.
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
  return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Canvas

Canvas::Canvas(const QColor& background, const QString& text, QWidget* parent)
    : QWidget(parent), background_(background), text_(text) {}

void Canvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  painter.setPen(QColor("blue"));
  const QStringList lines = text_.split(QLatin1Char('\r'));
  const QFontMetrics metrics(font());
  const int line_height = metrics.lineSpacing();
  // The text is centred on the fixed point (100, 50), not on the widget. Four lines with a spacing
  // of 20 start at 50 - 40 = 10.
  const int top = 50 - line_height * static_cast<int>(lines.size()) / 2;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int width = metrics.horizontalAdvance(lines[i]);
    // drawText takes the baseline, so the ascent is added to the top of the line.
    painter.drawText(100 - width / 2, top + static_cast<int>(i) * line_height + metrics.ascent(), lines[i]);
  }
}

// ---------------------------------------------------------------------------------------------------
// Building the window

MainWindow::MainWindow(Operations operations, Dialogs dialogs, QWidget* parent)
    : QWidget(parent),
      ops_(with_core_batch(std::move(operations))),
      dialogs_(with_platform_dialogs(std::move(dialogs), this)),
      settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pdftools"), QStringLiteral("pdf_gui")) {
  // Both tables have been completed by the initialisers, so the dialogs, the batch runner and the
  // input expansion are called later without a test for empty.
  setWindowTitle(QStringLiteral("PDF工具"));
  resize(640, 480);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 5, 10, 5);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  outer->addWidget(tabs_, 1);

  auto* busy = new QWidget(this);
  busy->setObjectName(QStringLiteral("busy"));
  auto* busy_row = new QHBoxLayout(busy);
  busy_row->setContentsMargins(0, 0, 0, 0);
  busy_label_ = new QLabel(kBusyText, busy);
  busy_label_->setObjectName(QStringLiteral("busy/label"));
  busy_row->addWidget(busy_label_);
  progress_bar_ = new QProgressBar(busy);
  progress_bar_->setObjectName(QStringLiteral("busy/bar"));
  busy_row->addWidget(progress_bar_, 1);
  cancel_button_ = new QPushButton(QStringLiteral("取消"), busy);
  cancel_button_->setObjectName(QStringLiteral("busy/cancel"));
  connect(cancel_button_, &QPushButton::clicked, this, &MainWindow::cancel);
  busy_row->addWidget(cancel_button_);
  busy->hide();
  busy_bar_ = busy;
  outer->addWidget(busy);
  // Single shot: show_progress starts it for one late repaint when reports come too fast.
  progress_timer_.setSingleShot(true);
  connect(&progress_timer_, &QTimer::timeout, this, &MainWindow::show_progress);

  // The order here is the order of the tabs. Each builder gets a page that is already in the tab
  // widget, so that the window can find the page's children by name.
  const struct {
    const char* caption;
    void (MainWindow::*build)(QWidget*);
  } working[] = {{"水印", &MainWindow::build_water},     {"合并", &MainWindow::build_merge},
                 {"拆分", &MainWindow::build_split},     {"加密/去密", &MainWindow::build_crypt},
                 {"格式转换", &MainWindow::build_trans}, {"压缩与优化", &MainWindow::build_compress}};
  for (const auto& tab : working) {
    auto* page = new QWidget;
    tabs_->addTab(page, QString::fromUtf8(tab.caption));
    (this->*tab.build)(page);
    // set_running disables the pages in this list during a job. The two tabs added below are not
    // in it and stay usable.
    working_pages_ << page;
  }
  organizer_ = new PageOrganizer(ops_, dialogs_);
  tabs_->addTab(organizer_, QStringLiteral("编辑"));
  auto* other = new QWidget;
  tabs_->addTab(other, QStringLiteral("其它"));
  build_placeholder(other, QStringLiteral("other"), QColor("green"));
  tabs_->setCurrentIndex(0);

  // The watcher lives on the window's thread, so finish runs there and may touch widgets.
  connect(&watcher_, &QFutureWatcher<Outcome>::finished, this, &MainWindow::finish);
}

MainWindow::~MainWindow() {
  // The order matters. The flag asks the worker to stop; the disconnect keeps finish from being
  // called on a window being destroyed; the wait is needed because the worker's callbacks use this
  // object's mutex, counts, notes and cancel flag until it ends.
  cancel_requested_ = true;
  watcher_.disconnect(this);
  watcher_.waitForFinished();
}

QFrame* MainWindow::panel(FractionLayout* layout, const Place& place, const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // a groove
  // The frame is created without a parent; adding it to the layout gives it one.
  layout->add(frame, place);
  return frame;
}

QGridLayout* MainWindow::grid(QFrame* frame) {
  auto* g = new QGridLayout(frame);
  g->setContentsMargins(4, 4, 4, 4);
  g->setHorizontalSpacing(4);
  g->setVerticalSpacing(2);
  return g;
}

// Widgets keep their natural size at the top left of the panel; the rest stays empty.
void MainWindow::finish_grid(QGridLayout* g) {
  // Taken before the spacer goes in, so it is the first row below the existing content. Column 10
  // lies right of the columns the panels use, 0 to 9. Call this after the panel's other widgets
  // are placed, or the spacer ends up among them.
  const int row = g->rowCount();
  g->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), row, 10);
  g->setColumnStretch(10, 1);
  g->setRowStretch(row, 1);
}

QLineEdit* MainWindow::entry(const QString& tab, Field field) {
  auto* edit = new QLineEdit(form_.text(field));
  edit->home(false);
  edit->setObjectName(tab + QLatin1Char('/') + QLatin1String(field_name(field)));
  // textEdited fires when the person types, not on setText, so a value that comes from the form is
  // not sent back to it.
  connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { form_.set_text(field, text); });
  // The entry is the connection's context, so the connection ends with the entry.
  connect(&form_, &Form::changed, edit, [this, edit, field](Field changed, const QString& value) {
    if (changed != field) return;
    // Skipped when the text already matches, as it does in the entry being typed in: setText would
    // move the cursor to the end at each key.
    if (edit->text() != value) {
      edit->setText(value);
      if (!edit->hasFocus()) edit->home(false);  // a long text shows its beginning
    }
    // Several files show as "N 个文件"; the list itself shows when the pointer rests on it.
    if (field == Field::pdf_path_file) {
      // The list can be read here because set_files stores it before it emits the signal.
      const QStringList files = form_.files();
      edit->setToolTip(files.size() > 1 ? files.join(QLatin1Char('\n')) : QString());
    }
  });
  if (field == Field::pdf_path_file || field == Field::pdf_path || field == Field::merger_pdf_path) {
    // The two properties tell eventFilter what the entry accepts and which field to set. The
    // watermark colour, passwords and page numbers get none, so drops on them keep Qt's normal
    // behaviour.
    edit->setProperty(kDropKind, field == Field::pdf_path_file ? "file" : "folder");
    edit->setProperty(kDropField, static_cast<int>(field));
    edit->installEventFilter(this);
  }
  return edit;
}

QPushButton* MainWindow::button(const QString& tab, const QString& text, const QString& what,
                                void (MainWindow::*slot)()) {
  auto* b = new QPushButton(text);
  b->setObjectName(tab + QLatin1Char('/') + what);
  connect(b, &QPushButton::clicked, this, slot);
  return b;
}

// Row 0: the tab's input (the merge's folder, or the target file) with its picker; row 2: the output folder.
void MainWindow::path_panel(FractionLayout* layout, const QString& tab, const QString& label0, Field field0,
                            const QString& label2) {
  // The input's field decides the picker: the merge reads a folder, the other tabs read target
  // files.
  const bool folder = field0 == Field::pdf_path;
  auto* g = grid(panel(layout, kPathPlace, tab + QStringLiteral("/path_panel")));
  g->addWidget(new QLabel(label0), 0, 0);
  g->addWidget(entry(tab, field0), 0, 1, 1, 6);
  g->addWidget(folder ? button(tab, QStringLiteral("路径选择"), QStringLiteral("select_path"), &MainWindow::select_path)
                      : button(tab, QStringLiteral("文件选择"), QStringLiteral("select_path_file"),
                               &MainWindow::select_path_file),
               0, 9);
  g->addWidget(new QLabel(label2), 2, 0);
  g->addWidget(entry(tab, Field::merger_pdf_path), 2, 1, 1, 6);
  g->addWidget(button(tab, QStringLiteral("路径选择"), QStringLiteral("select_path2"), &MainWindow::select_path2), 2,
               9);
  // The entries take the width: they grow and shrink with the window.
  g->setColumnStretch(1, 1);
  // The row after the last one takes the spare height, which keeps the rows together at the top.
  g->setRowStretch(g->rowCount(), 1);
}

void MainWindow::enter_runs(const QString& tab, QPushButton* run) {
  // Entries are found by the "tab/" start of their object names, so this has to run after the
  // tab's entries are made and placed in the window. Going through click means that a disabled run
  // button ignores Enter.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    if (edit->objectName().startsWith(tab + QLatin1Char('/')))
      connect(edit, &QLineEdit::returnPressed, run, &QPushButton::click);
  }
}

// A label and the entry of one field, on row 2 of their panel.
void MainWindow::entry_panel(FractionLayout* layout, const QString& tab, const Place& place, const QString& name,
                             const QString& label, Field field) {
  auto* g = grid(panel(layout, place, tab + QLatin1Char('/') + name));
  g->addWidget(new QLabel(label), 2, 0);
  g->addWidget(entry(tab, field), 2, 1, 1, 6);
  finish_grid(g);
}

// The run buttons, then "清空", stacked from the top, each as wide as the panel.
void MainWindow::run_panel(FractionLayout* layout, const QString& tab, const Place& place,
                           const QList<QPushButton*>& runs) {
  auto* box = new QVBoxLayout(panel(layout, place, tab + QStringLiteral("/button_panel")));
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(0);
  for (QPushButton* b : runs) box->addWidget(b);
  box->addWidget(button(tab, QStringLiteral("清空"), QStringLiteral("clear"), &MainWindow::clear));
  // The stretch takes the height that is left, so the buttons keep theirs.
  box->addStretch(1);
}

void MainWindow::credit_panel(FractionLayout* layout, const QString& tab) {
  auto* box = new QVBoxLayout(panel(layout, kCreditPlace, tab + QStringLiteral("/credit_panel")));
  box->setContentsMargins(2, 2, 2, 2);
  auto* label = new QLabel(kCredit);
  label->setObjectName(tab + QStringLiteral("/credit"));
  box->addWidget(label);
}

void MainWindow::bind_group(QButtonGroup* group, Field field) {
  connect(&form_, &Form::changed, group, [group, field](Field changed, const QString& value) {
    if (changed != field) return;
    bool ok = false;
    const int id = value.trimmed().toInt(&ok);
    // Each button's id is the number stored in the field: "2" checks button 2. setChecked does not
    // emit idClicked, so this does not write back to the form.
    if (QAbstractButton* b = ok ? group->button(id) : nullptr) {
      b->setChecked(true);
    } else {  // 0 (or anything else) selects no button of the group
      // An exclusive group refuses to have its checked button unchecked, so the rule is lifted
      // while the buttons are cleared and then restored.
      group->setExclusive(false);
      for (QAbstractButton* each : group->buttons()) each->setChecked(false);
      group->setExclusive(true);
    }
  });
}

void MainWindow::build_water(QWidget* page) {
  const QString tab = QStringLiteral("water");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标文件:"), Field::pdf_path_file, QStringLiteral("生成路径:"));

  entry_panel(layout, tab, {0.2, 0.2, 0.6, 0.2}, QStringLiteral("text_panel"), QStringLiteral("请输入水印文字:"),
              Field::watermark_content);

  auto* opacity = grid(panel(layout, {0.3, 0.2, 0.6, 0.2}, tab + QStringLiteral("/opacity_panel")));
  opacity->addWidget(new QLabel(QStringLiteral("水印透明度:")), 0, 0);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(tab + QStringLiteral("/watermark_num"));
  slider->setRange(0, 100);
  slider->setMinimumWidth(160);
  auto* shown = new QLabel(QStringLiteral("0"));
  shown->setObjectName(tab + QStringLiteral("/watermark_num_value"));
  shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QStringLiteral("100")));
  opacity->addWidget(slider, 0, 1, 1, 6);
  opacity->addWidget(shown, 0, 7);
  finish_grid(opacity);
  // A move of the slider goes to the form, whose signal sets the slider to the value it already
  // has. That emits nothing, so the circle ends.
  connect(slider, &QSlider::valueChanged, this, [this](int value) { form_.set_number(Field::watermark_num, value); });
  connect(&form_, &Form::changed, slider, [slider, shown](Field changed, const QString& value) {
    if (changed != Field::watermark_num) return;
    // A text that is no number gives 0, and the slider limits the rest to 0 to 100. The label is
    // therefore taken from the slider and not from the text.
    slider->setValue(value.toInt());
    shown->setText(QString::number(slider->value()));
  });
  // The form sent no signal for its starting values, so the default of 30 is fetched by hand.
  slider->setValue(form_.text(Field::watermark_num).toInt());
  shown->setText(QString::number(slider->value()));

  auto* colour = grid(panel(layout, {0.5, 0.2, 0.6, 0.2}, tab + QStringLiteral("/colour_panel")));
  colour->addWidget(new QLabel(QStringLiteral("水印颜色:")), 0, 0);
  colour->addWidget(entry(tab, Field::watermark_color), 0, 1, 1, 6);
  colour->addWidget(
      button(tab, QStringLiteral("请选择颜色"), QStringLiteral("choose_color"), &MainWindow::choose_color), 0, 9);
  finish_grid(colour);

  auto* run = button(tab, QStringLiteral("执行"), QStringLiteral("execute_water"), &MainWindow::execute_water);
  run_panel(layout, tab, {0.7, 0.2, 0.5, 0.2}, {run});
  credit_panel(layout, tab);
  enter_runs(tab, run);
}

void MainWindow::build_merge(QWidget* page) {
  const QString tab = QStringLiteral("merge");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path, QStringLiteral("合并路径:"));
  // This password field is also shown on the split and compress tabs; typing it on one fills it in
  // on the others.
  entry_panel(layout, tab, {0.2, 0.2, 0.6, 0.2}, QStringLiteral("password_panel"), QStringLiteral("请输入PDF密码"),
              Field::pwd);
  auto* run = button(tab, QStringLiteral("运行"), QStringLiteral("execute"), &MainWindow::execute);
  run_panel(layout, tab, {0.5, 0.2, 0.5, 0.2}, {run});
  credit_panel(layout, tab);
  enter_runs(tab, run);
}

void MainWindow::build_split(QWidget* page) {
  const QString tab = QStringLiteral("split");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path_file, QStringLiteral("生成路径:"));
  auto* modes = grid(panel(layout, {0.2, 0.2, 0.6, 0.2}, tab + QStringLiteral("/mode_panel")));
  auto* group = new QButtonGroup(this);
  const struct {
    const char* caption;
    int row;
  } rows[] = {{"正常拆分", 0}, {"指定页码", 2}, {"间隔页码", 4}};
  // The buttons' ids 1 to 3 are the split modes execute_split switches on. 0 is left for "nothing
  // chosen".
  for (int value = 1; value <= 3; ++value) {
    auto* radio = new QRadioButton(QString::fromUtf8(rows[value - 1].caption));
    radio->setObjectName(tab + QStringLiteral("/mode%1").arg(value));
    group->addButton(radio, value);
    modes->addWidget(radio, rows[value - 1].row, 0);
  }
  auto* none = new QLineEdit;  // beside "正常拆分": bound to nothing, takes no input
  none->setObjectName(tab + QStringLiteral("/mode1_entry"));
  none->setEnabled(false);
  modes->addWidget(none, 0, 1, 1, 6);
  modes->addWidget(entry(tab, Field::pdf_split_v_pages2), 2, 1, 1, 6);
  modes->addWidget(entry(tab, Field::pdf_split_v_pages3), 4, 1, 1, 6);
  finish_grid(modes);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) {
    // The mode is stored first, because hidden reads it from the form to decide which page fields
    // to reset.
    form_.set_number(Field::pdf_split_v, id);
    hidden();
  });
  bind_group(group, Field::pdf_split_v);

  // Room below the modes for the password of protected PDFs.
  entry_panel(layout, tab, {0.45, 0.2, 0.6, 0.2}, QStringLiteral("password_panel"), QStringLiteral("请输入PDF密码"),
              Field::pwd);
  auto* run = button(tab, QStringLiteral("运行"), QStringLiteral("execute_split"), &MainWindow::execute_split);
  run_panel(layout, tab, {0.7, 0.2, 0.6, 0.2}, {run});
  enter_runs(tab, run);
}

void MainWindow::build_crypt(QWidget* page) {
  const QString tab = QStringLiteral("crypt");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path_file, QStringLiteral("合并路径:"));
  entry_panel(layout, tab, {0.2, 0.2, 0.6, 0.2}, QStringLiteral("password_panel"), QStringLiteral("请输入加密密码"),
              Field::encrypt_text);
  auto* remove =
      button(tab, QStringLiteral("去除密码"), QStringLiteral("execute_remove_pwd"), &MainWindow::execute_remove_pwd);
  auto* encrypt = button(tab, QStringLiteral("加密"), QStringLiteral("execute_encrypt"), &MainWindow::execute_encrypt);
  // This tab has two run buttons, so Enter is not tied to either of them.
  run_panel(layout, tab, {0.5, 0.2, 0.5, 0.2}, {remove, encrypt});
  credit_panel(layout, tab);
}

void MainWindow::build_trans(QWidget* page) {
  const QString tab = QStringLiteral("trans");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path_file, QStringLiteral("生成路径:"));
  auto* choices = grid(panel(layout, {0.2, 0.2, 0.6, std::nullopt}, tab + QStringLiteral("/choice_panel")));
  // The ninth choice (text recognition) takes a fifth row, below the eight conversions.
  const char* const captions[] = {"转换为文本 ", "转换为Word", "转换为Excel", "转换为MD  ", "转换为Html",
                                  "转换为图片",  "Word转Pdf",  "Html转Pdf",   "文字识别(OCR)"};
  auto* group = new QButtonGroup(this);
  // The ids follow the order of the captions and are the choices execute_trans switches on, so the
  // two must change together.
  for (int value = 1; value <= 9; ++value) {
    auto* radio = new QRadioButton(QString::fromUtf8(captions[value - 1]));
    radio->setObjectName(tab + QStringLiteral("/choice%1").arg(value));
    group->addButton(radio, value);
    // Two columns, filled row by row: choice 7 goes to row 3, column 0; choice 8 to row 3, column
    // 6; choice 9 to row 4, column 0.
    choices->addWidget(radio, (value - 1) / 2, (value - 1) % 2 == 0 ? 0 : 6);
  }
  // Beside it, the languages to recognise.
  ocr_language_ = make_ocr_language_box(ops_.ocr_languages ? ops_.ocr_languages() : std::vector<std::string>{});
  ocr_language_->setObjectName(tab + QStringLiteral("/ocr_language"));
  // The box is not bound to the form, so "清空" leaves the language as it is. execute_trans reads it
  // for choice 9.
  choices->addWidget(ocr_language_, 4, 6, 1, 4);
  finish_grid(choices);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { form_.set_number(Field::pdf_trans_v, id); });
  bind_group(group, Field::pdf_trans_v);

  auto* run = button(tab, QStringLiteral("运行"), QStringLiteral("execute_trans"), &MainWindow::execute_trans);
  run_panel(layout, tab, {0.6, 0.2, 0.6, 0.2}, {run});
  enter_runs(tab, run);
}

void MainWindow::build_compress(QWidget* page) {
  const QString tab = QStringLiteral("compress");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path_file, QStringLiteral("生成路径:"));
  entry_panel(layout, tab, {0.2, 0.2, 0.6, 0.2}, QStringLiteral("password_panel"), QStringLiteral("请输入PDF密码"),
              Field::pwd);
  auto* run = button(tab, QStringLiteral("运行"), QStringLiteral("execute_compress"), &MainWindow::execute_compress);
  run_panel(layout, tab, {0.4, 0.2, 0.6, 0.2}, {run});
  enter_runs(tab, run);
}

void MainWindow::build_placeholder(QWidget* page, const QString& key, const QColor& background) {
  auto* layout = new FractionLayout(page);
  auto* box = new QVBoxLayout(panel(layout, {0.2, 0.3, 0.4, 0.4}, key + QStringLiteral("/placeholder_panel")));
  box->setContentsMargins(2, 2, 2, 2);
  auto* canvas = new Canvas(background, kPlaceholderText);
  canvas->setObjectName(key + QStringLiteral("/canvas"));
  box->addWidget(canvas);
}

// ---------------------------------------------------------------------------------------------------
// The form's commands

void MainWindow::clear() { form_.clear(); }

// A key that was never stored gives an empty text, which leaves the starting folder to the
// platform.
QString MainWindow::last_folder(const char* key) const { return settings_.value(QLatin1String(key)).toString(); }

void MainWindow::remember_folder(const char* key, const QString& path) {
  // A cancelled picker gives an empty path; the folder remembered earlier is kept.
  if (path.isEmpty()) return;
  settings_.setValue(QLatin1String(key), path);
  // Written out at once instead of at some later moment, so the folder is kept even if the program
  // ends abruptly.
  settings_.sync();
}

void MainWindow::select_path() {
  // A cancelled pick comes back empty: the remembered folder stays, but the field is emptied.
  // select_path2 works the same way.
  const QString folder = dialogs_.pick_folder(last_folder(kLastSource));
  remember_folder(kLastSource, folder);
  form_.set_text(Field::pdf_path, folder);
}

void MainWindow::select_path2() {
  const QString folder = dialogs_.pick_folder(last_folder(kLastOutput));
  remember_folder(kLastOutput, folder);
  form_.set_text(Field::merger_pdf_path, folder);
}

void MainWindow::select_path_file() {
  const QStringList files = dialogs_.pick_files(last_folder(kLastInput));
  // The files' folder is remembered, not a file, since that is what the picker can start in. The
  // test also guards first(), which needs a list that is not empty.
  if (!files.isEmpty()) remember_folder(kLastInput, QFileInfo(files.first()).absolutePath());
  form_.set_files(files);
}

void MainWindow::choose_color() {
  // White is where the picker starts when the field's text does not read as a colour pair, for
  // instance after an earlier cancel wrote kNoColour there.
  QColor initial(Qt::white);
  if (const auto current = parse_colour_pair(form_.utf8(Field::watermark_color)))
    initial = QColor::fromRgbF(static_cast<float>(current->rgb[0] / 255), static_cast<float>(current->rgb[1] / 255),
                               static_cast<float>(current->rgb[2] / 255));
  const auto chosen = dialogs_.pick_colour(initial);
  const std::string text =
      chosen ? format_colour_pair(chosen->red(), chosen->green(), chosen->blue()) : std::string(kNoColour);
  std::cout << text << std::endl;
  form_.set_text(Field::watermark_color, QString::fromStdString(text));
}

void MainWindow::hidden() {
  // Resets the page fields that the chosen mode does not use: mode 1 resets both, mode 2 the run
  // length, mode 3 the page number. toInt is used instead of number(), so an odd text falls to the
  // default and throws nothing.
  switch (form_.text(Field::pdf_split_v).toInt()) {
    case 1:
      form_.set_number(Field::pdf_split_v_pages2, 0);
      form_.set_number(Field::pdf_split_v_pages3, 0);
      break;
    case 2:
      form_.set_number(Field::pdf_split_v_pages3, 0);
      break;
    case 3:
      form_.set_number(Field::pdf_split_v_pages2, 0);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Dropping files or a folder onto a path entry

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QVariant kind = watched->property(kDropKind);
  const QEvent::Type type = event->type();
  // Runs for every event of a path entry, so anything but a drag or drop goes straight on.
  if (!kind.isValid() || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
    return QWidget::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent derive from it
  // Plain text dragged from elsewhere is the entry's own business.
  if (!drop->mimeData() || !drop->mimeData()->hasUrls()) return QWidget::eventFilter(watched, event);
  const bool folder = kind.toString() == QLatin1String("folder");
  // The form is locked meanwhile.
  const QStringList paths = busy_ ? QStringList() : dropped_paths(drop->mimeData(), folder);
  // An empty list also stands for a running job, so nothing can be dropped then. Returning true
  // keeps the event from the entry, which would otherwise insert the address as text.
  if (paths.isEmpty()) {
    drop->ignore();  // a file on a folder entry, several folders, a remote URL
    return true;
  }
  // The enter and move events have to be accepted as well, or Qt never delivers the drop. The form
  // changes on the drop itself.
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    const auto field = static_cast<Field>(watched->property(kDropField).toInt());
    if (field == Field::pdf_path_file)
      form_.set_files(paths);
    else
      form_.set_text(field, paths.first());
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Running an operation

namespace {

// The merge's error text, returned instead of thrown, on its way out of the worker.
class ReturnedText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At most this many files are named one by one in a box; the rest are counted.
constexpr int kListed = 10;

// One line per path, at most kListed of them, "已生成：" before each.
QString written_lines(const QStringList& outputs) {
  QString text;
  // With 12 outputs, ten are named and a last line gives the total of 12.
  for (int i = 0; i < outputs.size() && i < kListed; ++i) text += QStringLiteral("\n已生成：") + outputs[i];
  if (outputs.size() > kListed) text += QStringLiteral("\n……共 %1 个文件").arg(outputs.size());
  return text;
}

QStringList outputs_of(const std::vector<pdftools::FileOutcome>& files) {
  QStringList outputs;
  // Files that failed are passed over, so the result lists what was really reported as written, in
  // the order of the files.
  for (const auto& file : files)
    if (!file.failure)
      for (const auto& output : file.outputs) outputs << q(output);
  return outputs;
}

}  // namespace

// Runs the part of an action that works on the window's thread: reading the form, asking, and
// starting the job. An exception here becomes a box, and no job has been started. Failures inside
// the job do not come through here; run_job turns them into outcomes. The special handlers must
// stay before std::exception, which would catch a FormError too.
void MainWindow::act(const std::function<void()>& body) {
  if (busy_) return;  // one operation at a time
  try {
    body();
  } catch (const FormError& e) {  // already a sentence for the person
    std::cerr << e.what() << std::endl;
    dialogs_.message_box(BoxKind::error, kErrorTitle, QString::fromStdString(e.what()), {});
  } catch (const Error& e) {  // the target named a folder that cannot be read
    std::cerr << e.what() << std::endl;
    dialogs_.message_box(BoxKind::error, kErrorTitle,
                         q(failure_text(e.code(), e.path(), ActionKind::conversion)) + QLatin1Char('\n') + q(e.what()),
                         {});
  } catch (const std::exception& e) {  // a fault of ours while reading the form: said, never a crash
    std::cerr << e.what() << std::endl;
    dialogs_.message_box(BoxKind::error, kErrorTitle,
                         q(failure_text(ErrorCode::Internal, {}, ActionKind::conversion)) + QLatin1Char('\n') +
                             QString::fromStdString(e.what()),
                         {});
  }
}

void MainWindow::warn(const QString& text) { dialogs_.message_box(BoxKind::warning, kWarningTitle, text, {}); }

bool MainWindow::confirm_overwrite(const std::vector<std::string>& inputs,
                                   const std::function<std::string(const std::string&)>& output_of) {
  // Asks once for the whole run, not once per file, and returns true without asking when nothing
  // would be replaced. `output_of` has to be the function the work itself uses, or the question
  // would name the wrong files.
  QStringList replaced;
  for (const std::string& input : inputs)
    if (replaces(q(output_of(input)), q(input))) replaced << q(input);
  if (replaced.isEmpty()) return true;
  QString names = replaced.mid(0, kListed).join(QLatin1Char('\n'));
  if (replaced.size() > kListed) names += QStringLiteral("\n……共 %1 个文件").arg(replaced.size());
  return dialogs_.message_box(BoxKind::question, kQuestionTitle, QStringLiteral("将覆盖原文件，是否继续？\n%1").arg(names),
                              {}) == Answer::yes;
}

std::vector<std::string> MainWindow::target_inputs(const std::vector<std::string>& kinds) {
  std::vector<std::string> paths;
  // A chosen folder is still a single path here; expand_inputs turns it into the files of the
  // given kinds, so the result can be longer than the form's list.
  for (const QString& file : form_.files()) paths.push_back(file.toStdString());
  try {
    return ops_.expand_inputs(paths, kinds);
  } catch (const Error& e) {
    // The one failure of listing a folder that is the person's to fix, in their words.
    if (e.code() == ErrorCode::InputMissing && !e.path().empty())
      throw FormError(QStringLiteral("所选文件夹中没有可处理的文件：%1").arg(q(e.path())).toStdString());
    // Other errors go on to act, which shows them with the engine's detail.
    throw;
  }
}

void MainWindow::set_running(bool running) {
  // Used at both ends of a job. It also undoes what cancel did to the label and the button, so
  // that the next job starts fresh.
  busy_ = running;
  for (QWidget* page : working_pages_) page->setEnabled(!running);
  busy_label_->setText(kBusyText);
  progress_bar_->setRange(0, 0);  // no count yet: a busy indicator
  progress_bar_->setFormat(QString());
  cancel_button_->setEnabled(running);
  busy_bar_->setVisible(running);
}

void MainWindow::start_files(ActionKind action, const QString& success_text, Closing closing, Unit unit,
                             std::vector<std::string> inputs, FileWork work, bool asks_password,
                             const std::string& password, unsigned workers,
                             std::function<std::string(const std::string&)> output_of) {
  // The common case, one work applied to each input. The merge and the compression build their Job
  // themselves, because they set members that have no parameter here.
  Job job{action, success_text, closing};
  job.unit = unit;
  job.inputs = std::move(inputs);
  job.work = std::move(work);
  job.options.workers = workers;
  job.options.output_of = std::move(output_of);
  job.password = password;
  job.asks_password = asks_password;
  start(std::move(job));
}

void MainWindow::start(Job job) {
  // Kept as a member because the outcome arrives later: finish, the password retry and the reports
  // read the job's texts, inputs and options from it.
  job_ = std::move(job);
  run_job();
}

void MainWindow::run_job() {
  // Also the entry point for the second round with a password, so the flag, the counts and the
  // notes of the last run are reset here and not in start.
  cancel_requested_ = false;
  {
    std::lock_guard lock(progress_mutex_);
    progress_done_ = progress_total_ = 0;
    notes_.clear();
  }
  // With no valid last repaint, show_progress paints the first report at once.
  progress_shown_.invalidate();
  set_running(true);
  // Both callbacks may be called from worker threads, so they only touch data under the mutex. The
  // object holds a pointer to the window's cancel flag, which is why the destructor waits for the
  // worker.
  const Progress progress([this](long long done, long long total) { post_progress(done, total); }, &cancel_requested_,
                          [this](const pdftools::Note& note) {
                            std::lock_guard lock(progress_mutex_);
                            notes_.push_back(note);
                          });
  // The worker gets copies of what it needs from the job, so it never reads job_, which belongs to
  // the window's thread.
  watcher_.setFuture(QtConcurrent::run([run_batch = ops_.run_batch, inputs = job_->inputs, work = job_->work,
                                        options = job_->options, password = job_->password, merge = job_->merge,
                                        progress]() -> Outcome {
    Outcome out;
    if (merge) {  // one call, which may return its failure as a text
      pdftools::FileOutcome file;
      // The merge has exactly one input, its source folder; execute sets it.
      file.input = inputs.front();
      try {
        file.outputs = work(file.input, password, progress);
      } catch (const ReturnedText& text) {
        // ReturnedText is a runtime_error, so its handler has to come before the one for
        // std::exception. The text travels outside the file's failure, because finish shows it
        // with the merge's own lead sentence.
        out.returned_text = QString::fromStdString(text.what());
      } catch (const Error& e) {
        file.failure = e;
      } catch (const std::exception& e) {
        file.failure = Error(ErrorCode::Internal, e.what());
      } catch (...) {
        // Nothing may escape from the worker: Qt would store the exception and throw it again from
        // watcher_.result() in finish.
        file.failure = Error(ErrorCode::Internal, "unknown failure");
      }
      out.files.push_back(std::move(file));
    } else {
      // The batch runner's task takes an input and a progress, so the password is bound in here
      // and is the same for the whole round.
      const FileTask task = [work, password](const std::string& input, const Progress& p) {
        return work(input, password, p);
      };
      try {
        out.files = run_batch(inputs, task, options, progress);
      } catch (const Error& e) {
        // An error of the batch as a whole is given to each input, so that report_files still
        // finds one outcome per file.
        for (const auto& input : inputs) out.files.push_back({input, {}, e});
      }
    }
    // Read after the work, so a cancel that came too late to stop anything still marks the run as
    // cancelled; the files that were finished are reported as kept.
    out.cancelled = progress.cancelled();
    return out;
  }));
}

void MainWindow::post_progress(long long done, long long total) {
  {
    // With a total of 10, a report of 5 followed by a late 4 leaves 5. A changed total means a new
    // count, which may start low again, so the old total is compared before it is overwritten.
    std::lock_guard lock(progress_mutex_);
    // Workers running pages in parallel may report out of order: the count never goes back.
    if (total != progress_total_ || done > progress_done_) progress_done_ = done;
    progress_total_ = total;
  }
  // The first report queues a repaint; those that follow just update the numbers until
  // show_progress lowers the flag. Thousands of pages therefore do not fill the event queue.
  if (!progress_queued_.exchange(true))
    QMetaObject::invokeMethod(this, &MainWindow::show_progress, Qt::QueuedConnection);
}

void MainWindow::show_progress() {
  if (progress_shown_.isValid() && progress_shown_.elapsed() < kProgressInterval) {
    // The last repaint was 20 ms ago: wait the other 30 and come back through the timer. The
    // latest count is then shown even if no further report comes.
    progress_timer_.start(static_cast<int>(kProgressInterval - progress_shown_.elapsed()));
    return;  // still queued: later reports wait for the timer
  }
  // Lowered before the counts are read. A report that arrives after the reading then queues a new
  // repaint; the other way round, its number could stay unseen.
  progress_queued_ = false;
  // A queued call or the timer may arrive after the job has ended; the bar is then left alone.
  if (!busy_ || !job_) return;
  long long done, total;
  {
    // The lock covers the copying alone, so workers are not held up by the painting.
    std::lock_guard lock(progress_mutex_);
    done = progress_done_;
    total = progress_total_;
  }
  progress_shown_.start();
  // The bar works with int. Without a usable total it stays the moving busy indicator set by
  // set_running.
  if (total <= 0 || total > std::numeric_limits<int>::max()) return;
  done = std::clamp(done, 0LL, total);
  progress_bar_->setRange(0, static_cast<int>(total));
  progress_bar_->setValue(static_cast<int>(done));
  // A run of several files counts files; a run of one, its operation's own units.
  const Unit unit = job_->inputs.size() > 1 && !job_->merge ? Unit::files : job_->unit;
  switch (unit) {
    case Unit::pages:
      progress_bar_->setFormat(QStringLiteral("第 %1 / %2 页").arg(done).arg(total));
      break;
    case Unit::files:
      progress_bar_->setFormat(QStringLiteral("第 %1 / %2 个文件").arg(done).arg(total));
      break;
    case Unit::items:
      progress_bar_->setFormat(QStringLiteral("%1 / %2").arg(done).arg(total));
      break;
  }
}

void MainWindow::cancel() {
  if (!busy_) return;
  // Cancelling is a request: the worker notices the flag in its own time and the window stays busy
  // until finish. The button is disabled so that it cannot be pressed again meanwhile.
  cancel_requested_ = true;
  cancel_button_->setEnabled(false);
  busy_label_->setText(QStringLiteral("正在取消…"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!busy_ && !organizer_->may_close()) return event->ignore();  // unsaved pages on the tab 编辑
  if (!busy_) return QWidget::closeEvent(event);
  // While a job runs the window stays open, whatever the answer. After a yes, finish closes it
  // once the worker has ended.
  event->ignore();
  if (close_when_done_) return;  // already cancelling
  // The question lets events run underneath, so finish may be called before the answer comes;
  // hence the second look at busy_ below.
  if (dialogs_.message_box(BoxKind::question, kQuestionTitle, QStringLiteral("任务正在运行，是否取消并退出？"), {}) !=
      Answer::yes)
    return;
  if (!busy_) {  // it ended while the question was up
    close();
    return;
  }
  // Set before cancel, so that finish, whenever it comes, closes the window instead of reporting.
  close_when_done_ = true;
  cancel();
}

void MainWindow::finish() {
  Outcome outcome = watcher_.result();
  {
    // The notes were gathered beside the outcome, under this lock, and are moved into it here, so
    // that the reports have everything in one place.
    std::lock_guard lock(progress_mutex_);
    outcome.notes = std::move(notes_);
    notes_.clear();
  }
  // Comes before any box, close or retry: closeEvent lets the window go only when busy_ is false,
  // and a retry sets it again itself.
  set_running(false);
  if (close_when_done_) {  // the person asked to quit: the worker has ended, nothing more to say
    close();
    return;
  }
  if (outcome.returned_text) {  // the merge's own text, in the detail line
    dialogs_.message_box(BoxKind::error, kErrorTitle, q(merge_failure_text()) + QLatin1Char('\n') + *outcome.returned_text,
                         {});
    // Unlike a merge that throws, this failure also resets the form.
    clear();
    return;
  }
  // A second try with a password: its files take their places among the first try's.
  if (!job_->earlier.empty()) {
    // The first round's list is the base, so order and count stay those of the person's selection.
    // Of five files with two locked, three keep their first outcome and two get the new one,
    // matched by input path.
    std::vector<pdftools::FileOutcome> all = job_->earlier;
    for (auto& file : all)
      for (const auto& again : outcome.files)
        if (again.input == file.input) file = again;
    outcome.files = std::move(all);
  }
  // True means that a second round is already running, and finish will be called again for it.
  // After a cancel no password is asked for.
  if (!outcome.cancelled && retry_with_password(outcome)) return;
  report_files(outcome);
}

bool MainWindow::retry_with_password(const Outcome& outcome) {
  // `earlier` holds outcomes only during a second round, so it also serves as the mark that the
  // person has been asked.
  if (!job_->asks_password || !job_->earlier.empty()) return false;  // asked once per run
  std::vector<std::string> locked;
  QStringList names;
  for (const auto& file : outcome.files) {
    // Just a wrong or missing password leads to the question; files that failed for another reason
    // are reported at the end.
    if (!file.failure || file.failure->code() != ErrorCode::WrongPassword) continue;
    locked.push_back(file.input);
    names << q(shown_name(file.input));
  }
  if (locked.empty()) return false;
  QString text;
  if (locked.size() == 1) {
    text = QStringLiteral("“%1”需要密码才能打开，请输入密码：").arg(names.first());
  } else {
    QString listed = names.mid(0, kListed).join(QLatin1Char('\n'));
    if (names.size() > kListed) listed += QStringLiteral("\n……共 %1 个文件").arg(names.size());
    text = QStringLiteral("以下 %1 个文件需要密码才能打开：\n%2\n请输入密码：").arg(names.size()).arg(listed);
  }
  const std::optional<QString> password = dialogs_.ask_password(text);
  // A cancelled question is not a cancelled run: the first round's outcomes are reported, with the
  // locked files among the failures.
  if (!password) return false;
  // The complete outcome is put aside before the inputs are narrowed to the locked files; finish
  // needs it to rebuild the whole list. The work, options and unit of the job are used again
  // unchanged.
  job_->earlier = outcome.files;
  job_->inputs = locked;
  job_->password = password->toStdString();
  run_job();
  return true;
}

// One file's failure: the Chinese sentence, the engine's English detail on the next line (and on stderr).
void MainWindow::report_failure(const Error& error) {
  std::cerr << error.what() << std::endl;
  QString text = q(failure_text(error.code(), error.path(), job_->action));
  // Without a detail from the engine the second line is left out.
  if (*error.what()) text += QLatin1Char('\n') + q(error.what());
  dialogs_.message_box(BoxKind::error, kErrorTitle, text, {});
}

void MainWindow::report_files(const Outcome& outcome) {
  const auto& files = outcome.files;
  // A run counts as cancelled if the batch says so or if a single file ended with that code. Such
  // files are not listed as failures.
  bool cancelled = outcome.cancelled;
  int done = 0;
  // Points into the outcome, which lives until this method returns.
  std::vector<const pdftools::FileOutcome*> failed;
  for (const auto& file : files) {
    if (!file.failure)
      ++done;
    else if (file.failure->code() == ErrorCode::Cancelled)
      cancelled = true;
    else
      failed.push_back(&file);
  }
  const QStringList outputs = outputs_of(files);
  if (cancelled) {  // core has removed what it had begun to write; the form stays for a retry
    QString text = QStringLiteral("已取消");
    if (done > 0) text += QStringLiteral("\n已完成 %1 / %2 个文件，其结果已保留：").arg(done).arg(files.size()) + written_lines(outputs);
    dialogs_.message_box(BoxKind::information, kInfoTitle, text, {});
    return;
  }
  // The form is cleared in succeed alone; the ways out below leave it filled, so the person can
  // correct it and run again.
  if (failed.empty()) return succeed(outcome);
  if (files.size() == 1) return report_failure(*failed.front()->failure);  // the form keeps its values
  // Several files, some failed: what was written, then each failure with its cause.
  QString text;
  if (done > 0) text = QStringLiteral("已完成 %1 / %2 个文件。").arg(done).arg(files.size()) + written_lines(outputs) + "\n";
  text += QStringLiteral("未能处理 %1 个文件：").arg(failed.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    const Error& error = *failed[i]->failure;
    // Each detail goes to stderr, beyond the ten that the box names.
    std::cerr << error.what() << std::endl;
    if (static_cast<int>(i) < kListed)
      text += QStringLiteral("\n· ") +
              q(failure_text(error.code(), error.path().empty() ? failed[i]->input : error.path(), job_->action));
  }
  if (failed.size() > static_cast<size_t>(kListed)) text += QStringLiteral("\n……共 %1 个文件").arg(failed.size());
  // Partial success is a warning; when no file went through, it is an error.
  if (done > 0)
    dialogs_.message_box(BoxKind::warning, kWarningTitle, text, {});
  else
    dialogs_.message_box(BoxKind::error, kErrorTitle, text, {});
}

// The action's success text, what was written (how many, the size a compression saved, the
// sources a merge left out), with buttons that open the folder and the file.
void MainWindow::succeed(const Outcome& outcome) {
  const QStringList outputs = outputs_of(outcome.files);
  QString text = job_->success_text;
  if (outcome.files.size() > 1) text += QStringLiteral("\n共处理 %1 个文件，已生成 %2 个文件：").arg(outcome.files.size()).arg(outputs.size());
  text += written_lines(outputs);
  // A merge can succeed and still have left sources out. Such notes turn the box into a warning
  // further down.
  QStringList skipped;
  for (const auto& note : outcome.notes)
    if (note.kind == pdftools::Note::Kind::skipped) skipped << q(shown_name(note.path));
  if (!skipped.isEmpty()) text += QStringLiteral("\n已跳过 %1 个文件：%2").arg(skipped.size()).arg(skipped.join(QStringLiteral("、")));
  // Set by the compression alone. Totals of 3 MB before and 2 MB after give "共节省 1.0 MB"; without
  // a gain the text says that the size stays as it was.
  if (job_->sizes) {
    std::lock_guard lock(job_->sizes->mutex);
    const long long before = job_->sizes->before, after = job_->sizes->after;
    if (before > 0 && after < before)
      text += QStringLiteral("\n共节省 %1（原 %2，现 %3）").arg(shown_size(before - after), shown_size(before), shown_size(after));
    else if (before > 0)
      text += QStringLiteral("\n文件已无法再缩小，保持原样。");
  }
  QString folder;
  // An output that is itself a folder, such as one with page images, is opened directly; for a
  // file its parent folder is used. With several outputs the first one decides.
  if (!outputs.isEmpty()) folder = QFileInfo(outputs.first()).isDir() ? outputs.first() : QFileInfo(outputs.first()).absolutePath();
  // The merge names the file to open beforehand. Otherwise there is one just when a single output
  // was written, and it must exist as a regular file, so a folder of images gets no file button.
  QString file = job_->openable;
  if (file.isEmpty() && outputs.size() == 1) file = outputs.first();
  if (!QFileInfo(file).isFile()) file.clear();
  QStringList extras;
  // Folder first, file second: the answers extra and second_extra stand for these positions.
  if (!folder.isEmpty()) extras << QStringLiteral("打开文件夹");
  if (!file.isEmpty()) extras << QStringLiteral("打开文件");
  const bool warning = !skipped.isEmpty();
  const auto box = [&] {
    const Answer answer = dialogs_.message_box(warning ? BoxKind::warning : BoxKind::information,
                                               warning ? kWarningTitle : kInfoTitle, text, extras);
    if (answer == Answer::extra && !folder.isEmpty()) dialogs_.open_folder(folder);
    if (answer == Answer::second_extra && !file.isEmpty()) dialogs_.open_file(file);
  };
  // Some actions clear the form after the box and some before it. The text and the paths are
  // complete by now, so clearing does not affect them.
  if (job_->closing == Closing::box_then_clear) {
    box();
    clear();
  } else {
    clear();
    box();
  }
}

// ---------------------------------------------------------------------------------------------------
// The actions

void MainWindow::execute_water() {
  act([this] {
    std::cout << form_.utf8(Field::pdf_path_file) << ' ' << form_.utf8(Field::watermark_content) << ' '
              << form_.utf8(Field::watermark_color) << ' ' << form_.utf8(Field::watermark_num) << std::endl;
    if (form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择文件!"));
    // An opacity of 0 would write a watermark nobody can see.
    if (form_.number(Field::watermark_num) == 0) return warn(QStringLiteral("请设置水印透明度!"));
    // The form is read here, on the window's thread, and the values are copied into the work. The
    // worker does not touch the form.
    const std::string out_folder = form_.utf8(Field::merger_pdf_path);
    const std::string content = form_.utf8(Field::watermark_content);
    // The field holds percent and the operation takes a fraction: 30 becomes 0.3.
    const double opacity = form_.number(Field::watermark_num) / 100.0;
    const QString colour_text = form_.text(Field::watermark_color);
    const auto colour = parse_colour_pair(colour_text.toStdString());
    if (!colour) {
      // An empty field gets its own sentence, since quoting nothing as an unreadable colour would
      // not help.
      if (colour_text.isEmpty()) throw FormError("请先选择水印颜色。");
      throw FormError(QStringLiteral("水印颜色“%1”无法识别，应为 ((255, 0, 0), '#ff0000') 这样的形式。")
                          .arg(colour_text)
                          .toStdString());
    }
    // One function gives the output path to the work and to the batch options, so that both speak
    // of the same file.
    const auto output_of = [out_folder](const std::string& in) { return watermark_output(in, out_folder); };
    FileWork work = [op = ops_.add_watermark, output_of, content, opacity, colour = *colour](
                        const std::string& in, const std::string& password, const Progress& p) {
      const std::string out = output_of(in);
      op(in, out, content, opacity, colour, password, p);
      return std::vector<std::string>{out};
    };
    // The run starts with an empty password and may ask: protected files fail in the first round
    // and are tried again with what the person types.
    start_files(ActionKind::watermark, QStringLiteral("执行成功!"), Closing::box_then_clear, Unit::pages,
                target_inputs(pdftools::kPdfFiles), std::move(work), true, {}, 0, output_of);
  });
}

void MainWindow::execute() {
  act([this] {
    if (form_.text(Field::pdf_path).isEmpty()) return warn(QStringLiteral("请选择文件!"));
    const std::string out = form_.utf8(Field::merger_pdf_path);
    Job job{ActionKind::merge, QStringLiteral("执行成功!"), Closing::box_then_clear};
    job.unit = Unit::files;
    // Makes run_job call the work directly, without the batch runner, and makes the bar count
    // source files even though there is one input.
    job.merge = true;
    job.inputs = {form_.utf8(Field::pdf_path)};
    job.password = form_.utf8(Field::pwd);
    // back() needs at least one output name, and the last one is what "打开文件" offers.
    job.openable = q(merge_outputs(out).back());
    job.work = [op = ops_.execute_merger, out](const std::string& folder, const std::string& pwd, const Progress& p) {
      const std::optional<std::string> text = op(folder, out, pwd, p);
      // FileWork returns output paths and has no place for an error text, so the text leaves as an
      // exception that run_job recognises. An empty text counts as success.
      if (text && !text->empty()) throw ReturnedText(*text);
      return merge_outputs(out);
    };
    start(std::move(job));
  });
}

void MainWindow::execute_split() {
  act([this] {
    // Throws a FormError for a text that is no whole number, which act shows as a sentence.
    const int mode = form_.number(Field::pdf_split_v);
    if (mode == 0 || form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择拆分方式!"));
    const std::string target = form_.utf8(Field::merger_pdf_path) + "/";
    FileWork work;
    switch (mode) {
      case 1:
      case 2: {
        // Modes 1 and 2 use the same operation: page 0 asks for the normal split, any other number
        // for that page. The same number goes to split_output, so the reported path belongs to the
        // mode.
        const int page = mode == 1 ? 0 : form_.number(Field::pdf_split_v_pages2);
        work = [op = ops_.split_pdf, target, page](const std::string& in, const std::string& password, const Progress& p) {
          op(in, target, page, password, p);
          return std::vector<std::string>{split_output(in, target, page)};
        };
        break;
      }
      case 3:
        // The run length is read while the lambda is made, so a wrong text is refused before any
        // job starts.
        work = [op = ops_.split_pdf2, target, pages = form_.number(Field::pdf_split_v_pages3)](
                   const std::string& in, const std::string& password, const Progress& p) {
          op(in, target, pages, password, p);
          return std::vector<std::string>{split_output(in, target, 0)};
        };
        break;
      default:
        throw FormError(QStringLiteral("未知的拆分方式：%1").arg(mode).toStdString());
    }
    // The password comes from the tab's own field and goes to each file; this action does not ask
    // for another one.
    start_files(ActionKind::split, QStringLiteral("执行完成!"), Closing::clear_then_box, Unit::pages,
                target_inputs(pdftools::kPdfFiles), std::move(work), false, form_.utf8(Field::pwd));
  });
}

void MainWindow::execute_remove_pwd() { password_action(false); }

void MainWindow::execute_encrypt() { password_action(true); }

// Both password actions: the one password field, passed exactly as typed (not trimmed). It opens
// the file whose password is removed; a protected file to encrypt is asked for its own.
void MainWindow::password_action(bool encrypt) {
  act([this, encrypt] {
    if (form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择路径!"));
    const std::vector<std::string> inputs = target_inputs(pdftools::kPdfFiles);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    const std::string pwd = form_.utf8(Field::encrypt_text);
    // Counted after folders are expanded: one chosen folder with three PDFs is several. The
    // encrypted names depend on it, so output_of and encrypt_name must be given the same value.
    const bool several = inputs.size() > 1;
    const auto output_of = [out, encrypt, several](const std::string& in) {
      return encrypt ? encrypt_output(in, out, several) : decrypt_output(in, out);
    };
    if (!confirm_overwrite(inputs, output_of)) return;
    FileWork work;
    if (encrypt) {
      work = [op = ops_.add_encrypt, out, pwd, several, output_of](const std::string& in, const std::string& source_password,
                                                                   const Progress& p) {
        EncryptOptions options;
        // Two passwords meet here: pwd is the one to set, source_password opens a file that is
        // already protected. The second is empty in the first round and holds the person's answer
        // in the retry.
        options.source_password = source_password;
        options.output_name = encrypt_name(in, several);
        op(in, out, pwd, options, p);
        return std::vector<std::string>{output_of(in)};
      };
    } else {
      work = [op = ops_.remove_pwd, out, output_of](const std::string& in, const std::string& password, const Progress& p) {
        op(in, out, password, p);
        return std::vector<std::string>{output_of(in)};
      };
    }
    // Encrypting starts without a source password and may ask for one. Removing starts with the
    // typed password and does not ask, so a wrong one is reported as a failure.
    start_files(ActionKind::password, QStringLiteral("执行完成!"), Closing::clear_then_box, Unit::pages, inputs,
                std::move(work), encrypt, encrypt ? std::string() : pwd, 0, output_of);
  });
}

void MainWindow::execute_trans() {
  act([this] {
    const int choice = form_.number(Field::pdf_trans_v);
    if (choice == 0 || form_.text(Field::pdf_path_file).isEmpty())
      return warn(QStringLiteral("请选择拆分方式!"));
    // Stays empty for choice 6, whose operation returns a folder and gets its own work below.
    Operations::Conversion op;
    switch (choice) {
      case 1:
        op = ops_.pdf2txt;
        break;
      case 2:
        op = ops_.pdf2word;
        break;
      case 3:
        op = ops_.pdf_to_excel;
        break;
      case 4:
        op = ops_.pdf2markdown;
        break;
      case 5:
        op = ops_.pdf_cv_html;
        break;
      case 6:  // page images: below
        break;
      case 7:
        op = ops_.word2pdf;
        break;
      case 8:
        // The renderer's error count is not looked at.
        op = [html2pdf = ops_.html2pdf](const std::string& in, const std::string& out, const std::string&,
                                        const Progress& p) { html2pdf(in, out, p); };
        // The wrapper drops the password, so the HTML operation fits the same shape as the other
        // conversions.
        break;
      case 9:
        // The language is read from the box now and copied, because the box belongs to the
        // window's thread.
        op = [ocr = ops_.ocr, languages = ocr_language_->currentData().toString().toStdString()](
                 const std::string& in, const std::string& out, const std::string& password, const Progress& p) {
          ocr(in, out, password, languages, p);
        };
        break;
      default:
        throw FormError(QStringLiteral("未知的转换方式：%1").arg(choice).toStdString());
    }
    const std::vector<std::string>& kinds =
        choice == 7 ? pdftools::kWordFiles : choice == 8 ? pdftools::kHtmlFiles : pdftools::kPdfFiles;
    // When a folder was chosen, the kinds pick the files in it that suit the conversion: Word for
    // choice 7, HTML for 8, PDF otherwise.
    const std::vector<std::string> inputs = target_inputs(kinds);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    const auto output_of = [choice, out](const std::string& in) { return conversion_output(choice, in, out); };
    // The searchable copy of a PDF keeps its name: in the input's own folder it replaces the input.
    if (choice == 9 && !confirm_overwrite(inputs, output_of)) return;
    FileWork work;
    if (choice == 6) {
      // Into a folder named after the PDF, which the operation settles on (never an earlier one's).
      work = [images = ops_.pdf2images, out, output_of](const std::string& in, const std::string& password,
                                                        const Progress& p) {
        const std::string folder = images(in, out, password, p);
        // The folder the operation reports is the one shown; the computed name stands in when it
        // reports none.
        return std::vector<std::string>{folder.empty() ? output_of(in) : folder};
      };
    } else {
      work = [op, out, output_of](const std::string& in, const std::string& password, const Progress& p) {
        op(in, out, password, p);
        return std::vector<std::string>{output_of(in)};
      };
    }
    // Page images and text recognition use every core for one file; the HTML renderer is a browser.
    const unsigned workers = choice == 6 || choice == 8 || choice == 9 ? 1 : 0;
    const Unit unit = choice == 7 ? Unit::items : choice == 8 ? Unit::files : Unit::pages;
    // Word and HTML sources are not opened with a PDF password, so those two choices never lead to
    // the question.
    const bool reads_pdf = choice != 7 && choice != 8;
    // For page images no output function is passed on: the folder is settled by the operation, so
    // it cannot be told beforehand.
    start_files(ActionKind::conversion, QStringLiteral("执行完成!"), Closing::clear_then_box, unit, inputs,
                std::move(work), reads_pdf, {}, workers,
                choice == 6 ? std::function<std::string(const std::string&)>() : output_of);
  });
}

void MainWindow::execute_compress() {
  act([this] {
    if (form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择文件!"));
    const std::vector<std::string> inputs = target_inputs(pdftools::kPdfFiles);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    const auto output_of = [out](const std::string& in) { return compress_output(in, out); };
    // Compressing into the input's own folder writes over the input: only when the person says so.
    if (!confirm_overwrite(inputs, output_of)) return;
    // Shared by the copies of the work and the job, so the sums are still there when succeed reads
    // them. The mutex is there because files may be compressed in parallel.
    auto sizes = std::make_shared<Sizes>();
    FileWork work = [op = ops_.compress, out, output_of, sizes](const std::string& in, const std::string& password,
                                                                const Progress& p) {
      std::error_code before_error, after_error;
      // The size is taken before the operation runs. The error_code form does not throw, so a size
      // that cannot be read does not turn a good compression into a failure.
      const auto before = std::filesystem::file_size(in, before_error);  // the input may be replaced
      op(in, out, password, p);
      const std::string output = output_of(in);
      const auto after = std::filesystem::file_size(output, after_error);
      // Both sizes or neither, so that the two sums cover the same files. A file whose compression
      // throws does not get this far and adds nothing.
      if (!before_error && !after_error) {
        std::lock_guard lock(sizes->mutex);
        sizes->before += static_cast<long long>(before);
        sizes->after += static_cast<long long>(after);
      }
      return std::vector<std::string>{output};
    };
    Job job{ActionKind::compress, QStringLiteral("执行完成!"), Closing::clear_then_box};
    job.unit = Unit::items;
    job.inputs = inputs;
    job.work = std::move(work);
    job.options.output_of = output_of;
    job.password = form_.utf8(Field::pwd);
    job.sizes = std::move(sizes);
    start(std::move(job));
  });
}

// ---------------------------------------------------------------------------------------------------

void prepare_application(QApplication& app) {
  // Under a non-Chinese locale Qt would pick a Japanese face for the Chinese text.
  QFont font = app.font();
  // The second family serves the characters that the first one lacks.
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
  app.setFont(font);
  auto* translator = new QTranslator(&app);
  // Qt's own buttons and dialogs are put into Chinese whatever the system's language. If the
  // translation cannot be loaded, none is installed and Qt's texts stay as they are. The
  // translator belongs to the application, because it has to live as long as it is installed.
  if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

}  // namespace pdftools::gui
