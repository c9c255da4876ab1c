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
#include <iostream>
#include <limits>

#include "fraction_layout.h"
#include "ocr_languages.h"
#include "output_names.h"

namespace pdftools::gui {
namespace {

const QString kWarningTitle = QStringLiteral("警告");
const QString kInfoTitle = QStringLiteral("提示");
const QString kErrorTitle = QStringLiteral("错误");
const QString kQuestionTitle = QStringLiteral("确认");
const QString kBusyText = QStringLiteral("正在执行，请稍候…");
const char* const kDropKind = "drop_kind";    // entry property: "file" or "folder"
const char* const kDropField = "drop_field";  // entry property: the Field a drop sets
constexpr int kProgressInterval = 50;        // milliseconds between repaints of the count
const QString kCredit = QStringLiteral("Powered by quorvel");
const QString kPlaceholderText = QStringLiteral("抱歉,您暂无权限\r\r\r欢迎提供具体建议");

// The path panel stands on every working tab and runs past the right edge of the page.
const Place kPathPlace{0.0, 0.2, 1.0, 0.4};
const Place kCreditPlace{0.9, 0.7, std::nullopt, std::nullopt};

// Operations other than the merge return nothing the window looks at.
template <typename F>
std::function<std::optional<std::string>(const Progress&)> nothing_returned(F f) {
  return [f = std::move(f)](const Progress& progress) {
    f(progress);
    return std::optional<std::string>();
  };
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The one local path a drag carries, when it is of the kind the entry takes; empty otherwise.
QString dropped_path(const QMimeData* mime, bool folder) {
  if (!mime || !mime->hasUrls()) return {};
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls[0].isLocalFile()) return {};
  const QString path = QDir::cleanPath(urls[0].toLocalFile());
  const QFileInfo info(path);
  if (folder ? !info.isDir() : !info.isFile()) return {};
  return path;
}

// Whether writing `output` would replace the existing file `input` (the same file under any name).
bool replaces(const QString& output, const QString& input) {
  const QFileInfo in(input), out(output);
  return in.isFile() && out.exists() && in.canonicalFilePath() == out.canonicalFilePath();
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
  const int top = 50 - line_height * static_cast<int>(lines.size()) / 2;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int width = metrics.horizontalAdvance(lines[i]);
    painter.drawText(100 - width / 2, top + static_cast<int>(i) * line_height + metrics.ascent(), lines[i]);
  }
}

// ---------------------------------------------------------------------------------------------------
// Building the window

MainWindow::MainWindow(Operations operations, Dialogs dialogs, QWidget* parent)
    : QWidget(parent), ops_(std::move(operations)), dialogs_(with_platform_dialogs(std::move(dialogs), this)) {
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
  progress_timer_.setSingleShot(true);
  connect(&progress_timer_, &QTimer::timeout, this, &MainWindow::show_progress);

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
    working_pages_ << page;
  }
  auto* edit = new QWidget;
  tabs_->addTab(edit, QStringLiteral("编辑"));
  build_placeholder(edit, QStringLiteral("edit"), QColor("yellow"));
  auto* other = new QWidget;
  tabs_->addTab(other, QStringLiteral("其它"));
  build_placeholder(other, QStringLiteral("other"), QColor("green"));
  tabs_->setCurrentIndex(0);

  connect(&watcher_, &QFutureWatcher<Outcome>::finished, this, &MainWindow::finish);
}

MainWindow::~MainWindow() {
  cancel_requested_ = true;
  watcher_.disconnect(this);
  watcher_.waitForFinished();
}

QFrame* MainWindow::panel(FractionLayout* layout, const Place& place, const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // a groove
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
  const int row = g->rowCount();
  g->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), row, 10);
  g->setColumnStretch(10, 1);
  g->setRowStretch(row, 1);
}

QLineEdit* MainWindow::entry(const QString& tab, Field field) {
  auto* edit = new QLineEdit(form_.text(field));
  edit->setObjectName(tab + QLatin1Char('/') + QLatin1String(field_name(field)));
  connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { form_.set_text(field, text); });
  connect(&form_, &Form::changed, edit, [edit, field](Field changed, const QString& value) {
    if (changed == field && edit->text() != value) edit->setText(value);
  });
  if (field == Field::pdf_path_file || field == Field::pdf_path || field == Field::merger_pdf_path) {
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
  finish_grid(g);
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
    if (QAbstractButton* b = ok ? group->button(id) : nullptr) {
      b->setChecked(true);
    } else {  // 0 (or anything else) selects no button of the group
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
  connect(slider, &QSlider::valueChanged, this, [this](int value) { form_.set_number(Field::watermark_num, value); });
  connect(&form_, &Form::changed, slider, [slider, shown](Field changed, const QString& value) {
    if (changed != Field::watermark_num) return;
    slider->setValue(value.toInt());
    shown->setText(QString::number(slider->value()));
  });

  auto* colour = grid(panel(layout, {0.5, 0.2, 0.6, 0.2}, tab + QStringLiteral("/colour_panel")));
  colour->addWidget(new QLabel(QStringLiteral("水印颜色:")), 0, 0);
  colour->addWidget(entry(tab, Field::watermark_color), 0, 1, 1, 6);
  colour->addWidget(
      button(tab, QStringLiteral("请选择颜色"), QStringLiteral("choose_color"), &MainWindow::choose_color), 0, 9);
  finish_grid(colour);

  run_panel(layout, tab, {0.7, 0.2, 0.5, 0.2},
            {button(tab, QStringLiteral("执行"), QStringLiteral("execute_water"), &MainWindow::execute_water)});
  credit_panel(layout, tab);
}

void MainWindow::build_merge(QWidget* page) {
  const QString tab = QStringLiteral("merge");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path, QStringLiteral("合并路径:"));
  entry_panel(layout, tab, {0.2, 0.2, 0.6, 0.2}, QStringLiteral("password_panel"), QStringLiteral("请输入PDF密码"),
              Field::pwd);
  run_panel(layout, tab, {0.5, 0.2, 0.5, 0.2},
            {button(tab, QStringLiteral("运行"), QStringLiteral("execute"), &MainWindow::execute)});
  credit_panel(layout, tab);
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
    form_.set_number(Field::pdf_split_v, id);
    hidden();
  });
  bind_group(group, Field::pdf_split_v);

  run_panel(layout, tab, {0.7, 0.2, 0.6, 0.2},
            {button(tab, QStringLiteral("运行"), QStringLiteral("execute_split"), &MainWindow::execute_split)});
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
  for (int value = 1; value <= 9; ++value) {
    auto* radio = new QRadioButton(QString::fromUtf8(captions[value - 1]));
    radio->setObjectName(tab + QStringLiteral("/choice%1").arg(value));
    group->addButton(radio, value);
    choices->addWidget(radio, (value - 1) / 2, (value - 1) % 2 == 0 ? 0 : 6);
  }
  // Beside it, the languages to recognise.
  ocr_language_ = make_ocr_language_box(ops_.ocr_languages ? ops_.ocr_languages() : std::vector<std::string>{});
  ocr_language_->setObjectName(tab + QStringLiteral("/ocr_language"));
  choices->addWidget(ocr_language_, 4, 6, 1, 4);
  finish_grid(choices);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { form_.set_number(Field::pdf_trans_v, id); });
  bind_group(group, Field::pdf_trans_v);

  run_panel(layout, tab, {0.6, 0.2, 0.6, 0.2},
            {button(tab, QStringLiteral("运行"), QStringLiteral("execute_trans"), &MainWindow::execute_trans)});
}

void MainWindow::build_compress(QWidget* page) {
  const QString tab = QStringLiteral("compress");
  auto* layout = new FractionLayout(page);
  path_panel(layout, tab, QStringLiteral("目标路径:"), Field::pdf_path_file, QStringLiteral("生成路径:"));
  run_panel(layout, tab, {0.4, 0.2, 0.6, 0.2},
            {button(tab, QStringLiteral("运行"), QStringLiteral("execute_compress"), &MainWindow::execute_compress)});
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

void MainWindow::select_path() { form_.set_text(Field::pdf_path, dialogs_.pick_folder()); }

void MainWindow::select_path2() { form_.set_text(Field::merger_pdf_path, dialogs_.pick_folder()); }

void MainWindow::select_path_file() { form_.set_text(Field::pdf_path_file, dialogs_.pick_file()); }

void MainWindow::choose_color() {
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
// Dropping a file or folder onto a path entry

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QVariant kind = watched->property(kDropKind);
  const QEvent::Type type = event->type();
  if (!kind.isValid() || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
    return QWidget::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent derive from it
  // Plain text dragged from elsewhere is the entry's own business.
  if (!drop->mimeData() || !drop->mimeData()->hasUrls()) return QWidget::eventFilter(watched, event);
  const bool folder = kind.toString() == QLatin1String("folder");
  const QString path = busy_ ? QString() : dropped_path(drop->mimeData(), folder);  // the form is locked meanwhile
  if (path.isEmpty()) {
    drop->ignore();  // a file on a folder entry (or the reverse), several items, a remote URL
    return true;
  }
  drop->acceptProposedAction();
  if (type == QEvent::Drop) form_.set_text(static_cast<Field>(watched->property(kDropField).toInt()), path);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Running an operation

void MainWindow::act(const std::function<void()>& body) {
  if (busy_) return;  // one operation at a time
  try {
    body();
  } catch (const FormError& e) {  // already a sentence for the person
    std::cerr << e.what() << std::endl;
    dialogs_.message_box(BoxKind::error, kErrorTitle, QString::fromStdString(e.what()), {});
  } catch (const std::exception& e) {  // a fault of ours while reading the form: said, never a crash
    std::cerr << e.what() << std::endl;
    dialogs_.message_box(BoxKind::error, kErrorTitle,
                         q(failure_text(ErrorCode::Internal, {}, ActionKind::conversion)) + QLatin1Char('\n') +
                             QString::fromStdString(e.what()),
                         {});
  }
}

void MainWindow::warn(const QString& text) { dialogs_.message_box(BoxKind::warning, kWarningTitle, text, {}); }

bool MainWindow::confirm_overwrite(const QString& input, const QString& output) {
  if (!replaces(output, input)) return true;
  return dialogs_.message_box(BoxKind::question, kQuestionTitle,
                              QStringLiteral("将覆盖原文件，是否继续？\n%1").arg(input), {}) == Answer::yes;
}

void MainWindow::set_running(bool running) {
  busy_ = running;
  for (QWidget* page : working_pages_) page->setEnabled(!running);
  busy_label_->setText(kBusyText);
  progress_bar_->setRange(0, 0);  // no count yet: a busy indicator
  progress_bar_->setFormat(QString());
  cancel_button_->setEnabled(running);
  busy_bar_->setVisible(running);
}

void MainWindow::start(Work work, Job job) {
  job_ = std::move(job);
  cancel_requested_ = false;
  {
    std::lock_guard lock(progress_mutex_);
    progress_done_ = progress_total_ = 0;
  }
  progress_shown_.invalidate();
  set_running(true);
  const Progress progress([this](long long done, long long total) { post_progress(done, total); },
                          &cancel_requested_);
  watcher_.setFuture(QtConcurrent::run([work = std::move(work), progress]() -> Outcome {
    try {
      const std::optional<std::string> returned = work(progress);
      if (returned && !returned->empty()) return {Outcome::returned_error, ErrorCode::Internal, {}, q(*returned)};
      return {};
    } catch (const Error& e) {
      const auto kind = e.code() == ErrorCode::Cancelled ? Outcome::cancelled : Outcome::failed;
      return {kind, e.code(), q(e.path()), q(e.what())};
    } catch (const std::exception& e) {
      return {Outcome::failed, ErrorCode::Internal, {}, q(e.what())};
    } catch (...) {
      return {Outcome::failed, ErrorCode::Internal, {}, QStringLiteral("unknown failure")};
    }
  }));
}

void MainWindow::post_progress(long long done, long long total) {
  {
    std::lock_guard lock(progress_mutex_);
    // Workers running pages in parallel may report out of order: the count never goes back.
    if (total != progress_total_ || done > progress_done_) progress_done_ = done;
    progress_total_ = total;
  }
  if (!progress_queued_.exchange(true))
    QMetaObject::invokeMethod(this, &MainWindow::show_progress, Qt::QueuedConnection);
}

void MainWindow::show_progress() {
  if (progress_shown_.isValid() && progress_shown_.elapsed() < kProgressInterval) {
    progress_timer_.start(static_cast<int>(kProgressInterval - progress_shown_.elapsed()));
    return;  // still queued: later reports wait for the timer
  }
  progress_queued_ = false;
  if (!busy_ || !job_) return;
  long long done, total;
  {
    std::lock_guard lock(progress_mutex_);
    done = progress_done_;
    total = progress_total_;
  }
  progress_shown_.start();
  if (total <= 0 || total > std::numeric_limits<int>::max()) return;
  done = std::clamp(done, 0LL, total);
  progress_bar_->setRange(0, static_cast<int>(total));
  progress_bar_->setValue(static_cast<int>(done));
  progress_bar_->setFormat(job_->unit == Unit::pages ? QStringLiteral("第 %1 / %2 页").arg(done).arg(total)
                                                     : QStringLiteral("%1 / %2").arg(done).arg(total));
}

void MainWindow::cancel() {
  if (!busy_) return;
  cancel_requested_ = true;
  cancel_button_->setEnabled(false);
  busy_label_->setText(QStringLiteral("正在取消…"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!busy_) return QWidget::closeEvent(event);
  event->ignore();
  if (close_when_done_) return;  // already cancelling
  if (dialogs_.message_box(BoxKind::question, kQuestionTitle, QStringLiteral("任务正在运行，是否取消并退出？"), {}) !=
      Answer::yes)
    return;
  if (!busy_) {  // it ended while the question was up
    close();
    return;
  }
  close_when_done_ = true;
  cancel();
}

void MainWindow::finish() {
  const Outcome outcome = watcher_.result();
  set_running(false);
  if (close_when_done_) {  // the person asked to quit: the worker has ended, nothing more to say
    close();
    return;
  }
  switch (outcome.kind) {
    case Outcome::cancelled:  // core has removed what it had begun to write; the form stays for a retry
      dialogs_.message_box(BoxKind::information, kInfoTitle, QStringLiteral("已取消"), {});
      break;
    case Outcome::failed:
      report_failure(outcome);
      break;  // the form keeps its values
    case Outcome::returned_error:  // the merge has written the text to the console itself
      dialogs_.message_box(BoxKind::error, kErrorTitle,
                           q(merge_failure_text()) + QLatin1Char('\n') + outcome.detail, {});
      clear();
      break;
    case Outcome::done:
      succeed();
      break;
  }
}

// The failure in Chinese, the engine's English detail on the next line (and on stderr).
void MainWindow::report_failure(const Outcome& outcome) {
  std::cerr << outcome.detail.toStdString() << std::endl;
  QString text = q(failure_text(outcome.code, outcome.path.toStdString(), job_->action));
  if (!outcome.detail.isEmpty()) text += QLatin1Char('\n') + outcome.detail;
  dialogs_.message_box(BoxKind::error, kErrorTitle, text, {});
}

// The action's success text, then what was written, with a button that opens its folder.
void MainWindow::succeed() {
  QString text = job_->success_text;
  for (const QString& output : job_->outputs) text += QStringLiteral("\n已生成：") + output;
  const QString folder = job_->outputs.isEmpty() ? QString() : QFileInfo(job_->outputs.first()).absolutePath();
  const auto box = [&] {
    const Answer answer = dialogs_.message_box(BoxKind::information, kInfoTitle, text,
                                               folder.isEmpty() ? QString() : QStringLiteral("打开文件夹"));
    if (answer == Answer::extra) dialogs_.open_folder(folder);
  };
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
    const std::string in_file = form_.utf8(Field::pdf_path_file);
    const std::string out_file = watermark_output(in_file, form_.utf8(Field::merger_pdf_path));
    const std::string content = form_.utf8(Field::watermark_content);
    const double opacity = form_.number(Field::watermark_num) / 100.0;
    const QString colour_text = form_.text(Field::watermark_color);
    const auto colour = parse_colour_pair(colour_text.toStdString());
    if (!colour) {
      if (colour_text.isEmpty()) throw FormError("请先选择水印颜色。");
      throw FormError(QStringLiteral("水印颜色“%1”无法识别，应为 ((255, 0, 0), '#ff0000') 这样的形式。")
                          .arg(colour_text)
                          .toStdString());
    }
    start(nothing_returned([op = ops_.add_watermark, in_file, out_file, content, opacity,
                            colour = *colour](const Progress& p) { op(in_file, out_file, content, opacity, colour, p); }),
          {ActionKind::watermark, QStringLiteral("执行成功!"), Closing::box_then_clear, {q(out_file)}});
  });
}

void MainWindow::execute() {
  act([this] {
    if (form_.text(Field::pdf_path).isEmpty()) return warn(QStringLiteral("请选择文件!"));
    QStringList outputs;
    for (const std::string& output : merge_outputs(form_.utf8(Field::merger_pdf_path))) outputs << q(output);
    start([op = ops_.execute_merger, path = form_.utf8(Field::pdf_path), out = form_.utf8(Field::merger_pdf_path),
           pwd = form_.utf8(Field::pwd)](const Progress& p) { return op(path, out, pwd, p); },
          {ActionKind::merge, QStringLiteral("执行成功!"), Closing::box_then_clear, outputs, Unit::items});
  });
}

void MainWindow::execute_split() {
  act([this] {
    const int mode = form_.number(Field::pdf_split_v);
    if (mode == 0 || form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择拆分方式!"));
    const std::string source = form_.utf8(Field::pdf_path_file);
    const std::string target = form_.utf8(Field::merger_pdf_path) + "/";
    Work work;
    int page = 0;  // the one page written, when it is one
    switch (mode) {
      case 1:
        work = nothing_returned([op = ops_.split_pdf, source, target](const Progress& p) { op(source, target, 0, p); });
        break;
      case 2:
        page = form_.number(Field::pdf_split_v_pages2);
        work = nothing_returned(
            [op = ops_.split_pdf, source, target, page](const Progress& p) { op(source, target, page, p); });
        break;
      case 3:
        work = nothing_returned([op = ops_.split_pdf2, source, target, pages = form_.number(Field::pdf_split_v_pages3)](
                                    const Progress& p) { op(source, target, pages, p); });
        break;
      default:
        throw FormError(QStringLiteral("未知的拆分方式：%1").arg(mode).toStdString());
    }
    start(std::move(work), {ActionKind::split, QStringLiteral("执行完成!"), Closing::clear_then_box,
                            {q(split_output(source, target, page))}});
  });
}

void MainWindow::execute_remove_pwd() { password_action(ops_.remove_pwd, false); }

void MainWindow::execute_encrypt() { password_action(ops_.add_encrypt, true); }

// Both password actions: the one password field, passed exactly as typed (not trimmed).
void MainWindow::password_action(const Operations::PasswordOperation& operation, bool encrypt) {
  act([this, &operation, encrypt] {
    if (form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择路径!"));
    const std::string file = form_.utf8(Field::pdf_path_file);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    const QString output = q(encrypt ? encrypt_output(out) : decrypt_output(file, out));
    if (!confirm_overwrite(q(file), output)) return;
    start(nothing_returned([op = operation, file, out, pwd = form_.utf8(Field::encrypt_text)](const Progress& p) {
            op(file, out, pwd, p);
          }),
          {ActionKind::password, QStringLiteral("执行完成!"), Closing::clear_then_box, {output}});
  });
}

void MainWindow::execute_trans() {
  act([this] {
    const int choice = form_.number(Field::pdf_trans_v);
    if (choice == 0 || form_.text(Field::pdf_path_file).isEmpty())
      return warn(QStringLiteral("请选择拆分方式!"));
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
      case 6:
        op = ops_.pdf2images;
        break;
      case 7:
        op = ops_.word2pdf;
        break;
      case 8:
        // The renderer's error count is not looked at.
        op = [html2pdf = ops_.html2pdf](const std::string& in, const std::string& out, const Progress& p) {
          html2pdf(in, out, p);
        };
        break;
      case 9:
        op = [ocr = ops_.ocr, languages = ocr_language_->currentData().toString().toStdString()](
                 const std::string& in, const std::string& out, const Progress& p) { ocr(in, out, languages, p); };
        break;
      default:
        throw FormError(QStringLiteral("未知的转换方式：%1").arg(choice).toStdString());
    }
    const std::string in = form_.utf8(Field::pdf_path_file);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    const QString output = q(conversion_output(choice, in, out));
    // The searchable copy of a PDF keeps its name: in the input's own folder it replaces the input.
    if (choice == 9 && !confirm_overwrite(q(in), output)) return;
    start(nothing_returned([op, in, out](const Progress& p) { op(in, out, p); }),
          {ActionKind::conversion, QStringLiteral("执行完成!"), Closing::clear_then_box, {output}});
  });
}

void MainWindow::execute_compress() {
  act([this] {
    if (form_.text(Field::pdf_path_file).isEmpty()) return warn(QStringLiteral("请选择文件!"));
    const std::string in = form_.utf8(Field::pdf_path_file);
    const std::string out = form_.utf8(Field::merger_pdf_path);
    // Compressing into the input's own folder writes over the input: only when the person says so.
    const QString output = q(compress_output(in, out));
    if (!confirm_overwrite(q(in), output)) return;
    start(nothing_returned([op = ops_.compress, in, out](const Progress& p) { op(in, out, p); }),
          {ActionKind::compress, QStringLiteral("执行完成!"), Closing::clear_then_box, {output}, Unit::items});
  });
}

// ---------------------------------------------------------------------------------------------------

void prepare_application(QApplication& app) {
  // Under a non-Chinese locale Qt would pick a Japanese face for the Chinese text.
  QFont font = app.font();
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
  app.setFont(font);
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

}  // namespace pdftools::gui
