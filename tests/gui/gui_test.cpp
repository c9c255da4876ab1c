// The window through its real widgets: the shared form, the pickers, and every action's warning,
// success and failure paths. Dialogs are answered by injected fakes; operations are fakes that record
// their arguments (or fail), plus real ones built from the document tools.
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QComboBox>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTextLayout>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "colour_pair.h"
#include "error_text.h"
#include "main_window.h"
#include "pdftools/convert.h"
#include "pdftools/doc_tools.h"
#include "pdftools/error.h"
#include "pdftools/file_name.h"
#include "support/test_support.h"

using namespace pdftools::gui;
namespace ts = testing_support;

namespace {

// Snapshots and the empty-form check both walk this list, so a field missing here would drop out
// of every before/after comparison without any test failing. The order does not matter, because
// each value is stored under the number of its enum entry.
const Field kAllFields[] = {
    Field::pdf_path,     Field::merger_pdf_path,    Field::pdf_path_file,      Field::pwd,
    Field::encrypt_text, Field::watermark_content,  Field::watermark_color,    Field::watermark_num,
    Field::pdf_split_v,  Field::pdf_split_v_pages2, Field::pdf_split_v_pages3, Field::pdf_trans_v};

using Snapshot = std::array<QString, kFieldCount>;

// One message box as the window asked for it, copied by the fake in Harness while the window waits
// for the answer. The form is captured at that moment, which is how a test can tell an action that
// clears the form after its box from one that clears it before.
struct Box {
  BoxKind kind;
  QString title;
  QString text;
  QStringList extras;  // the box's extra buttons
  Snapshot form;       // the form while the box was up
};

// Thread-safe log of operation calls, one line each: name(arg, arg, ...).
class Recorder {
 public:
  // Operations are called from the window's worker thread while the test reads on the UI thread,
  // so both sides take the lock.
  void add(const QString& line) {
    std::lock_guard lock(mutex_);
    calls_ << line;
  }
  // Returns a copy taken under the lock. The caller can index and compare it freely while a worker
  // goes on adding lines.
  QStringList calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  QStringList calls_;
};

// Decodes UTF-8, which is what the Chinese paths and passwords in the recorded lines need in order
// to equal the QString literals of the expectations.
QString q(const std::string& s) { return QString::fromStdString(s); }

using pdftools::Progress;
using S = const std::string&;

// The password that opens an input, as the recorder shows it: only when one was given.
QString opened_by(S password) { return password.empty() ? QString() : QStringLiteral("|pw=") + q(password); }

// Builds fakes that succeed at once and leave one line each in the log. The lambdas hold the
// recorder by shared pointer, so the log lives as long as any operation does. Tests compare the
// lines literally, so a change of separator or argument order here has to be repeated in the
// expected calls.
Operations recording_operations(std::shared_ptr<Recorder> rec) {
  Operations ops;
  ops.execute_merger = [rec](S a, S b, S c, const Progress&) {
    rec->add(QStringLiteral("execute_merger(%1|%2|%3)").arg(q(a), q(b), q(c)));
    // The merge reports a problem by returning a text, so an empty optional is its success.
    return std::optional<std::string>();
  };
  ops.split_pdf = [rec](S a, S b, int n, S pw, const Progress&) {
    // The two paths are filled in together, then the number takes %3 and the password part %4,
    // since each further arg() takes the lowest placeholder left. File "/a.pdf", folder "/", page
    // 3 and no password give "split_pdf(/a.pdf|/|3)".
    rec->add(QStringLiteral("split_pdf(%1|%2|%3%4)").arg(q(a), q(b)).arg(n).arg(opened_by(pw)));
  };
  ops.split_pdf2 = [rec](S a, S b, int n, S pw, const Progress&) {
    rec->add(QStringLiteral("split_pdf2(%1|%2|%3%4)").arg(q(a), q(b)).arg(n).arg(opened_by(pw)));
  };
  ops.add_encrypt = [rec](S a, S b, S c, const pdftools::EncryptOptions& options, const Progress&) {
    QString extra = opened_by(options.source_password);
    // The output name is noted only when it differs from the usual one. A plain run therefore
    // reads "add_encrypt(/a.pdf|/o|)", and a window that passed another name would show up as an
    // extra part in the comparison.
    if (options.output_name != "加密.pdf") extra += QStringLiteral("|as=") + q(options.output_name);
    rec->add(QStringLiteral("add_encrypt(%1|%2|%3%4)").arg(q(a), q(b), q(c), extra));
  };
  ops.remove_pwd = [rec](S a, S b, S c, const Progress&) {
    rec->add(QStringLiteral("remove_pwd(%1|%2|%3)").arg(q(a), q(b), q(c)));
  };
  ops.add_watermark = [rec](S a, S b, S c, double o, const ColourPair& colour, S pw, const Progress&) {
    // Numbers go through arg(double), which drops needless zeros: 255.0 is logged as 255, 128.5 as
    // 128.5 and a slider at 35 as 0.35. That is why a typed "255.0" and a picked 255 can give the
    // same line.
    rec->add(QStringLiteral("add_watermark(%1|%2|%3|%4|(%5, %6, %7)|%8%9)")
                 .arg(q(a), q(b), q(c))
                 .arg(o)
                 .arg(colour.rgb[0])
                 .arg(colour.rgb[1])
                 .arg(colour.rgb[2])
                 .arg(q(colour.hex), opened_by(pw)));
  };
  // Makes the recorder for one conversion. The inner lambda keeps the bare name pointer, so only
  // string literals, which last for the whole program, may be passed in.
  const auto conversion = [rec](const char* name) {
    return [rec, name](S a, S b, S pw, const Progress&) {
      rec->add(QStringLiteral("%1(%2|%3%4)").arg(QLatin1String(name), q(a), q(b), opened_by(pw)));
    };
  };
  ops.pdf2txt = conversion("pdf2txt");
  ops.pdf2word = conversion("pdf2word");
  ops.pdf_to_excel = conversion("pdf_to_excel");
  ops.pdf2markdown = conversion("pdf2markdown");
  ops.pdf_cv_html = conversion("pdf_cv_html");
  // This operation returns a text, so the recorder made by the factory, which returns nothing,
  // cannot be assigned directly. It is called for its log line and an empty result is returned
  // after it.
  ops.pdf2images = [conversion](S a, S b, S pw, const Progress& p) {
    conversion("pdf2images")(a, b, pw, p);
    return std::string();  // named as the window names it
  };
  ops.word2pdf = conversion("word2pdf");
  ops.html2pdf = [rec](S a, S b, const Progress&) {
    rec->add(QStringLiteral("html2pdf(%1|%2)").arg(q(a), q(b)));
    return 3;  // an error count, which the window ignores
  };
  ops.compress = conversion("compress");
  ops.ocr = [rec](S a, S b, S pw, S languages, const Progress&) {
    rec->add(QStringLiteral("ocr(%1|%2|%3%4)").arg(q(a), q(b), q(languages), opened_by(pw)));
  };
  // The language box of the conversion tab is filled from this list. Its order and content decide
  // the captions, the codes and the index that recognition_languages_beside_the_ocr_choice
  // expects, and "chi_sim+eng" as the default in the ninth conversion row.
  ops.ocr_languages = [] { return std::vector<std::string>{"chi_sim", "chi_tra", "eng", "jpn"}; };
  return ops;
}

// Every operation fails with the given error; the merge fails too (not by returning a text).
Operations failing_operations(const pdftools::Error& error) {
  Operations ops;
  // Accepts any arguments, so one lambda fits operations with different parameter lists. The error
  // is copied into it, because the reference parameter may be gone long before a worker calls the
  // operation.
  const auto fail = [error](const auto&...) { throw error; };
  // Operations that return a value need their own lambda with the return type spelled out: a body
  // that only throws is deduced as void, and a void callable does not fit them.
  ops.execute_merger = [error](const auto&...) -> std::optional<std::string> { throw error; };
  ops.split_pdf = fail;
  ops.split_pdf2 = fail;
  ops.pdf2images = [error](const auto&...) -> std::string { throw error; };
  ops.add_encrypt = fail;
  ops.remove_pwd = fail;
  ops.add_watermark = fail;
  ops.pdf2txt = ops.pdf2word = ops.pdf_to_excel = ops.pdf2markdown = fail;
  ops.pdf_cv_html = ops.word2pdf = ops.compress = fail;
  ops.ocr = fail;
  ops.html2pdf = [error](const auto&...) -> int { throw error; };
  return ops;
}

// Captures what is written to a standard stream while alive.
class Capture {
 public:
  // Redirects the stream while it remembers the previous buffer: rdbuf(new) installs the new one
  // and returns the old one, which ends up in old_.
  explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so the stream has its own buffer
  // back before buffer_ goes away.
  ~Capture() { stream_.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  // Declared after buffer_ on purpose. Members are initialised in declaration order, and the
  // initialiser of this one already hands buffer_ to the stream.
  std::streambuf* old_;
};

// One window with its injected dialogs. Picker answers are queued; an empty answer is a cancel.
// Box answers are queued too; a box without a queued answer is closed (OK, or 否 to a question).
class Harness {
 public:
  // The dialog fakes capture this object by address, so a harness has to stay where it was built
  // for as long as its window lives. Without given operations the recording fakes are used; with
  // given ones the recorder stays empty unless they write to it themselves.
  explicit Harness(std::optional<Operations> ops = std::nullopt) {
    Dialogs dialogs;
    dialogs.message_box = [this](BoxKind kind, const QString& title, const QString& text, const QStringList& extras) {
      // The form is read before the answer is returned, so the stored state is the one a person
      // would see behind the open box.
      boxes.push_back({kind, title, text, extras, snapshot()});
      return answers.isEmpty() ? Answer::closed : answers.takeFirst();
    };
    dialogs.open_folder = [this](const QString& folder) { opened << folder; };
    dialogs.open_file = [this](const QString& file) { opened_files << file; };
    dialogs.pick_folder = [this](const QString& start) {
      // Noted even when the answer is a cancel, so a test can check where a picker would have
      // opened without choosing anything.
      starts << start;
      return folders.isEmpty() ? QString() : folders.takeFirst();
    };
    // One answer picks the files it lists, "|" between them.
    dialogs.pick_files = [this](const QString& start) {
      // The start folder goes into the same list that the folder picker writes to, so `starts`
      // shows the order of all picks, of files and folders together.
      starts << start;
      return files.isEmpty() ? QStringList() : files.takeFirst().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    };
    dialogs.ask_password = [this](const QString& text) -> std::optional<QString> {
      asked << text;
      // An empty queue means the person closed the question, which differs from a password that
      // was given but is wrong.
      if (passwords.isEmpty()) return std::nullopt;
      return passwords.takeFirst();
    };
    dialogs.pick_colour = [this](const QColor&) -> std::optional<QColor> {
      // Two ways to cancel: an empty queue, or a queued empty optional when the cancel has to come
      // after earlier colours.
      if (colours.empty()) return std::nullopt;
      // Copied out before erase(), which would leave a reference to the front pointing at another
      // element.
      auto c = colours.front();
      colours.erase(colours.begin());
      return c;
    };
    // Built last, when every fake is in place. Given operations are moved out of the optional,
    // which is not used again.
    window = std::make_unique<MainWindow>(ops ? std::move(*ops) : recording_operations(recorder), dialogs);
    // Shown at once, because many tests look at isVisible() and at real geometry, and a child of a
    // hidden window counts as not visible.
    window->show();
  }

  Form& form() { return window->form(); }

  // Reads the texts of the shared form rather than those of the widgets, so two snapshots compare
  // equal exactly when all listed fields hold the same text.
  Snapshot snapshot() {
    Snapshot s;
    for (Field f : kAllFields) s[static_cast<int>(f)] = form().text(f);
    return s;
  }

  // Finds a widget by its object name, "<tab>/<name>" for those on the tabs. The type has to match
  // as well: asking for a QSlider under the name of a label ends the run just like a misspelt
  // name. Callers use the result without a null check because qFatal does not return.
  template <typename T = QWidget>
  T* widget(const QString& name) {
    T* w = window->findChild<T*>(name);
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }

  // Brings the widget's tab to the front, as a user would before touching it.
  void show_tab_of(QWidget* w) {
    // Climbs from the widget to its ancestors until one of them is a page of the tab widget;
    // indexOf gives -1 for everything else. A widget outside the tabs, such as "busy/cancel",
    // reaches the top without a hit and the current tab stays.
    for (QWidget* p = w; p; p = p->parentWidget()) {
      const int index = window->tabs()->indexOf(p);
      if (index >= 0) {
        window->tabs()->setCurrentIndex(index);
        return;
      }
    }
  }

  // Replaces an entry's text the way a user does: select all, delete, type (through the input
  // method, which also carries Chinese).
  void type(const QString& entry_name, const QString& text) {
    auto* edit = widget<QLineEdit>(entry_name);
    show_tab_of(edit);
    edit->setFocus();
    // Selecting and deleting first matters for entries that already hold something, such as "0" in
    // the page entries or the default colour: the commit string is inserted at the cursor, not put
    // in place of the text. An empty new text leaves the entry cleared.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // A commit string brings the whole text in one event. Going through the event system rather
    // than setText() makes the entry treat it as input by a person.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(edit, &event);
  }

  void click(const QString& name) {
    auto* b = widget<QAbstractButton>(name);
    show_tab_of(b);
    // click() does nothing on a disabled button. form_is_locked_while_running depends on this to
    // show that locked buttons cannot start anything.
    b->click();
  }

  // Clicks a run button and waits until its action has ended.
  bool run(const QString& name) {
    // Works for actions that end at once, such as a warning, and for those that start a worker:
    // the wait handles events, so results from the worker can arrive, and it stops as soon as the
    // window is idle. False means that it was still busy after ten seconds.
    click(name);
    return QTest::qWaitFor([this] { return !window->busy(); }, 10000);
  }

  // Shared with the operations, which keep their own reference to it.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::vector<Box> boxes;
  // Used up from the front, one per message box, whatever kind of box it is. A test that expects a
  // question and then a success box has to queue the answers in that order.
  QList<Answer> answers;
  QStringList opened;        // folders the window asked to show
  QStringList opened_files;  // files it asked to open
  // An entry of `files` is one whole pick and may name several paths joined with a bar; an entry
  // of `folders` is one path.
  QStringList folders, files;
  QStringList starts;     // the folders the pickers were asked to start in
  QStringList passwords;  // answers to the password question; none: cancelled
  QStringList asked;      // the password questions put
  std::vector<std::optional<QColor>> colours;
  // Kept as the last member, so it is destroyed first. The window's dialogs write into the lists
  // above, which therefore have to outlive it.
  std::unique_ptr<MainWindow> window;
};

// Entries bound to each text field (object names "<tab>/<field>").
QStringList entries_of(Field field) {
  const QString name = QLatin1String(field_name(field));
  // The tabs on which a field has an entry. Tests type into one of them and expect the same text
  // in all the others, so a tab that gains or loses an entry has to be changed here too. Fields
  // set by a slider or by radio buttons fall to the default and have no entries.
  switch (field) {
    case Field::pdf_path:
      return {"merge/" + name};
    case Field::merger_pdf_path:
      return {"water/" + name, "merge/" + name, "split/" + name, "crypt/" + name, "trans/" + name, "compress/" + name};
    case Field::pdf_path_file:
      return {"water/" + name, "split/" + name, "crypt/" + name, "trans/" + name, "compress/" + name};
    case Field::pwd:
      return {"merge/" + name, "split/" + name, "compress/" + name};
    case Field::encrypt_text:
      return {"crypt/" + name};
    case Field::watermark_content:
    case Field::watermark_color:
      return {"water/" + name};
    case Field::pdf_split_v_pages2:
    case Field::pdf_split_v_pages3:
      return {"split/" + name};
    default:
      return {};
  }
}

// Seven buttons on six tabs, since the password tab has two actions. They are checked together:
// disabled while a job runs, enabled again after success or failure.
const QStringList kRunButtons = {"water/execute_water",      "merge/execute",         "split/execute_split",
                                 "crypt/execute_remove_pwd", "crypt/execute_encrypt", "trans/execute_trans",
                                 "compress/execute_compress"};

// Gives every field of the form a value, through the widgets of several tabs.
void fill_every_field(Harness& h) {
  h.type("merge/pdf_path", "/来源");
  h.type("split/merger_pdf_path", "/输出");
  h.type("water/pdf_path_file", "/文档/季度报告.pdf");
  h.type("merge/pwd", "密码");
  h.type("crypt/encrypt_text", "secret");
  h.type("water/watermark_content", "内部资料");
  h.type("water/watermark_color", "((255, 0, 0), '#ff0000')");
  h.widget<QSlider>("water/watermark_num")->setValue(35);
  // Mode 3 goes with the third page entry filled next: choosing it puts the other number entry
  // back to 0, and an interval typed afterwards stays.
  h.click("split/mode3");
  h.type("split/pdf_split_v_pages3", "5");
  h.click("trans/choice4");
}

// Every field as at start: empty texts, zero numbers, the default watermark.
bool form_is_empty(const Snapshot& s) {
  // Compares with initial_value() instead of an empty text. A cleared form still holds "0" in its
  // number fields, the default opacity and the default colour.
  for (Field f : kAllFields)
    if (s[static_cast<int>(f)] != initial_value(f)) return false;
  return true;
}

QStringList texts_of(QWidget* page, const char* type) {
  QStringList out;
  for (QObject* o : page->findChildren<QObject*>()) {
    // Matches by class name along the inheritance chain, so "QAbstractButton" collects push
    // buttons and radio buttons alike, in one list.
    if (!o->inherits(type)) continue;
    if (auto* label = qobject_cast<QLabel*>(o)) out << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(o)) out << button->text();
  }
  return out;
}


// A fake long operation: reports `done` of `total`, then waits until released or cancelled, as core
// does between pages (a cancelled run throws Error(Cancelled)).
struct Gate {
  // Released once by the test through set_value(); a second call on the same promise would throw.
  std::promise<void> release;
  // Taken from the promise above, so the two have to stay in this order. The worker can wait on it
  // again and again, as the loop in run() does.
  std::shared_future<void> released = release.get_future().share();
  // Written on the worker thread and read by the test on the UI thread, hence atomic.
  std::atomic<bool> started{false}, saw_cancel{false}, ended{false};

  // Gives a test full control over a running job. It reports once, then polls every 5 ms until the
  // test releases it, which returns normally, or until the window cancels, which leaves by
  // exception. The return value of the fake operation comes after this call, so a cancelled one
  // does not reach it.
  void run(const Progress& progress, long long done, long long total) {
    // Sets the flag from a destructor, so `ended` becomes true on both ways out, the normal return
    // and the exception of a cancel. A test can thus check that the worker really left the
    // operation.
    struct Ended {
      std::atomic<bool>& flag;
      ~Ended() { flag = true; }
    } ended_when_leaving{ended};
    // Set before the report. Tests wait for this flag before they cancel or close, so that they
    // act on a job that is already running.
    started = true;
    progress.report(done, total);
    while (released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      if (progress.cancelled()) {
        // Noted before check(), which throws for a cancelled run; a line after it would not be
        // reached.
        saw_cancel = true;
        progress.check();
      }
    }
  }
};
}  // namespace

// Each slot is one test, and a slot ending in _data supplies the rows for the slot of the same
// name. The tests build their own harnesses, so windows and forms are not shared. What they do
// share is the application and the settings folder: a folder remembered in one test is still
// remembered in the next, which is why the picker test clears the settings first.
class GuiTest : public QObject {
  Q_OBJECT

  ts::TempDir settings_dir_;

 private slots:
  // Runs once before the first test, so it holds what must be in place before any window is
  // created.
  void initTestCase() {
    prepare_application(*qApp);
    QApplication::setQuitOnLastWindowClosed(false);  // tests close windows on purpose
    // The folders the window remembers go to a settings file of this run, not the person's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings_dir_.path().string()));
  }

  void window_tabs_and_captions();
  void chinese_face_and_chinese_dialog_buttons();
  void panels_are_placed_by_fractions();
  void typed_value_shows_on_every_tab_sharing_it();
  void slider_and_radio_groups_are_bound();
  void clear_on_any_tab_empties_the_whole_form();
  void hidden_resets_the_other_number_entries_data();
  void hidden_resets_the_other_number_entries();
  void pickers_store_their_answer_and_cancel_empties();
  void platform_dialogs_titles_and_cancel();
  void colour_picker_writes_the_pair_text();
  void colour_pair_text_table_data();
  void colour_pair_text_table();
  void picked_and_typed_colour_reach_the_watermark_alike();
  void warnings_data();
  void warnings();
  void success_calls_and_closing_order_data();
  void success_calls_and_closing_order();
  void recognition_languages_beside_the_ocr_choice();
  void operation_failure_shows_error_and_keeps_form_data();
  void operation_failure_shows_error_and_keeps_form();
  void merge_error_text_is_shown_then_form_cleared();
  void unreadable_fields_end_the_action_with_an_error();
  void watermark_console_line_comes_before_the_check();
  void core_failure_is_reported();
  void operation_runs_off_the_ui_thread_one_at_a_time();
  void real_pdf_through_the_window();
  void grab_every_tab();
  void failure_text_table();
  void failure_texts_by_code_data();
  void failure_texts_by_code();
  void progress_count_on_the_bar_data();
  void progress_count_on_the_bar();
  void progress_repaints_are_throttled();
  void cancel_says_cancelled_and_keeps_the_form();
  void form_is_locked_while_running();
  void close_during_a_job_asks_then_cancels();
  void overwrite_question_data();
  void overwrite_question();
  void open_folder_button_calls_the_opener();
  void drop_sets_the_field_data();
  void drop_sets_the_field();
  void success_box_names_what_core_wrote();
  void faulty_real_documents_never_succeed();
  void real_failures_tell_their_cause_data();
  void real_failures_tell_their_cause();
  void folder_with_a_damaged_file_in_the_middle();
  void locked_files_are_asked_for_a_password_once();
  void merge_that_left_sources_out_warns();
  void success_box_opens_the_file_and_says_the_size_saved();
  void cancel_in_a_run_of_files_keeps_what_finished();
  void pickers_remember_folders_and_take_several_files();
  void enter_runs_the_tabs_action();
  void path_entries_widen_with_the_window();
};

void GuiTest::window_tabs_and_captions() {
  Harness h;
  MainWindow& w = *h.window;
  QCOMPARE(w.windowTitle(), QStringLiteral("PDF工具"));
  // The size at start. path_entries_widen_with_the_window relies on the same width when it
  // measures how much an entry grows.
  QCOMPARE(w.size(), QSize(640, 480));
  const QStringList captions = {"水印", "合并", "拆分", "加密/去密", "格式转换", "压缩与优化", "编辑", "其它"};
  QCOMPARE(w.tabs()->count(), captions.size());
  for (int i = 0; i < captions.size(); ++i) QCOMPARE(w.tabs()->tabText(i), captions[i]);
  QCOMPARE(w.tabs()->currentIndex(), 0);

  // Labels and buttons of each page, in the order they were created.
  const struct {
    int tab;
    QStringList labels, buttons;
  } pages[] = {
      {0,
       {"目标文件:", "生成路径:", "请输入水印文字:", "水印透明度:", "30", "水印颜色:", "Powered by quorvel"},
       {"文件选择", "路径选择", "请选择颜色", "执行", "清空"}},
      {1, {"目标路径:", "合并路径:", "请输入PDF密码", "Powered by quorvel"}, {"路径选择", "路径选择", "运行", "清空"}},
      {2,
       {"目标路径:", "生成路径:", "请输入PDF密码"},
       {"文件选择", "路径选择", "正常拆分", "指定页码", "间隔页码", "运行", "清空"}},
      {3,
       {"目标路径:", "合并路径:", "请输入加密密码", "Powered by quorvel"},
       {"文件选择", "路径选择", "去除密码", "加密", "清空"}},
      {4,
       {"目标路径:", "生成路径:"},
       {"文件选择", "路径选择", "转换为文本 ", "转换为Word", "转换为Excel", "转换为MD  ", "转换为Html", "转换为图片",
        "Word转Pdf", "Html转Pdf", "文字识别(OCR)", "运行", "清空"}},
      {5, {"目标路径:", "生成路径:", "请输入PDF密码"}, {"文件选择", "路径选择", "运行", "清空"}},
  };
  // Whole lists are compared, so a caption that is added, missing or moved on one of these six
  // pages fails, and so does a lost trailing blank as in "转换为文本 ".
  for (const auto& p : pages) {
    QWidget* page = w.tabs()->widget(p.tab);
    QCOMPARE(texts_of(page, "QLabel"), p.labels);
    QCOMPARE(texts_of(page, "QAbstractButton"), p.buttons);
  }
  // The conversion choices sit on two columns, four rows, text recognition on a fifth below them.
  for (int value = 1; value <= 9; ++value) {
    auto* radio = h.widget<QRadioButton>(QStringLiteral("trans/choice%1").arg(value));
    // Odd choices stand in the left column and even ones beside them: for 4 the left neighbour is
    // 3, and both must have the same y. An odd value is compared with itself here, so the place of
    // the ninth choice is checked separately below.
    auto* left = h.widget<QRadioButton>(QStringLiteral("trans/choice%1").arg(value % 2 ? value : value - 1));
    h.show_tab_of(radio);
    QCOMPARE(radio->y(), left->y());
    if (value % 2 == 0) QVERIFY(radio->x() > left->x() + left->width() / 2);
  }
  {
    auto* ocr = h.widget<QRadioButton>(QStringLiteral("trans/choice9"));
    auto* seventh = h.widget<QRadioButton>(QStringLiteral("trans/choice7"));
    QVERIFY(ocr->y() >= seventh->y() + seventh->height());
    QCOMPARE(ocr->x(), seventh->x());
    // The fifth row must not run under the run button's panel.
    const QWidget* choices = h.widget<QWidget>(QStringLiteral("trans/choice_panel"));
    const QWidget* buttons = h.widget<QWidget>(QStringLiteral("trans/button_panel"));
    // Both rectangles are relative to the parent of their panel, so the comparison holds as long
    // as the two panels lie directly on the same page.
    QVERIFY(choices->geometry().bottom() < buttons->geometry().top());
  }
  // The tab 编辑 is the page organizer; 其它 stays a placeholder: coloured canvas and its one text,
  // no entry, no button.
  QCOMPARE(w.tabs()->widget(6)->objectName(), QStringLiteral("edit/organizer"));
  const struct {
    int tab;
    const char* name;
    QColor colour;
  } placeholders[] = {{7, "other/canvas", QColor("green")}};
  // Written as a loop over a table, so that another tab without content needs just one more entry.
  for (const auto& p : placeholders) {
    auto* canvas = h.widget<Canvas>(QLatin1String(p.name));
    QCOMPARE(canvas->background(), p.colour);
    QCOMPARE(canvas->text(), QStringLiteral("抱歉,您暂无权限\r\r\r欢迎提供具体建议"));
    QVERIFY(w.tabs()->widget(p.tab)->findChildren<QLineEdit*>().isEmpty());
    QVERIFY(w.tabs()->widget(p.tab)->findChildren<QAbstractButton*>().isEmpty());
  }
  // The entry beside "正常拆分" takes no input.
  auto* none = h.widget<QLineEdit>("split/mode1_entry");
  QVERIFY(!none->isEnabled());
  QVERIFY(none->text().isEmpty());
}

// Whatever the locale (ctest runs this under LANG=C.UTF-8), Chinese text is set in the Simplified
// Chinese face, and Qt's own dialog buttons speak Chinese.
void GuiTest::chinese_face_and_chinese_dialog_buttons() {
  Harness h;
  // Lays out real text with the font of a button. The family name of the font alone would only
  // tell what was asked for, while the glyph runs tell which face supplied the glyphs, fallback
  // included.
  QTextLayout layout(QStringLiteral("水印透明度加密去密抱歉您暂无权限"), h.widget<QPushButton>("water/clear")->font());
  // Glyph runs exist only after a line has been laid out between beginLayout() and endLayout().
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  QVERIFY(!families.isEmpty());
  // Every run has to come from this one face. If a few characters fell back to another font, that
  // font would appear as a family of its own and fail here.
  for (const QString& family : families) QCOMPARE(family, QStringLiteral("Noto Sans CJK SC"));

  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // The ampersand marks the shortcut letter and is not part of the caption, so it is removed
  // before comparing.
  QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("确定"));
  QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("取消"));
}

void GuiTest::panels_are_placed_by_fractions() {
  Harness h;
  // Expected place of each panel as fractions of its page. A negative width or height means that
  // the panel keeps its natural size in that direction.
  const struct {
    const char* name;
    double rely, relx, relwidth, relheight;  // < 0: natural size
  } panels[] = {
      {"water/path_panel", 0.0, 0.2, 0.8, 0.4},        {"water/text_panel", 0.2, 0.2, 0.6, 0.2},
      {"split/password_panel", 0.45, 0.2, 0.6, 0.2},   {"compress/password_panel", 0.2, 0.2, 0.6, 0.2},
      {"water/opacity_panel", 0.3, 0.2, 0.6, 0.2},     {"water/colour_panel", 0.5, 0.2, 0.6, 0.2},
      {"water/button_panel", 0.7, 0.2, 0.5, 0.2},      {"water/credit_panel", 0.9, 0.7, -1, -1},
      {"merge/password_panel", 0.2, 0.2, 0.6, 0.2},    {"merge/button_panel", 0.5, 0.2, 0.5, 0.2},
      {"split/mode_panel", 0.2, 0.2, 0.6, 0.2},        {"split/button_panel", 0.7, 0.2, 0.6, 0.2},
      {"crypt/password_panel", 0.2, 0.2, 0.6, 0.2},    {"crypt/button_panel", 0.5, 0.2, 0.5, 0.2},
      {"trans/choice_panel", 0.2, 0.2, 0.6, -1},       {"trans/button_panel", 0.6, 0.2, 0.6, 0.2},
      {"compress/button_panel", 0.4, 0.2, 0.6, 0.2},   {"other/placeholder_panel", 0.2, 0.3, 0.4, 0.4},
  };
  // The first round checks the window as built, the second one after a resize. A panel placed once
  // with fixed pixels would pass the first round and fail the second.
  for (int size : {0, 1}) {
    if (size == 1) h.window->resize(900, 700);  // the tabs grow with the window, the panels with them
    for (const auto& p : panels) {
      auto* panel = h.widget<QWidget>(QLatin1String(p.name));
      h.show_tab_of(panel);
      // Lets the pending resize and layout events take effect; the geometry read below could
      // otherwise still be the old one.
      QApplication::processEvents();
      // The fractions refer to the page that holds the panel, not to the whole window.
      const QSize page = panel->parentWidget()->size();
      const QRect g = panel->geometry();
      // Widget geometry is in whole pixels, so a fraction can be off by the rounding. A page 333
      // pixels wide puts x at 0.2 * 333 = 66.6, and both 66 and 67 pass.
      const auto near = [](int actual, double expected) { return std::abs(actual - expected) <= 1.0; };
      QVERIFY2(near(g.x(), p.relx * page.width()) && near(g.y(), p.rely * page.height()), p.name);
      if (p.relwidth > 0) QVERIFY2(near(g.width(), p.relwidth * page.width()), p.name);
      if (p.relheight > 0) QVERIFY2(near(g.height(), p.relheight * page.height()), p.name);
      // A panel of natural height is compared with its own size hint. This also holds after the
      // window has grown: the panel must not stretch with it.
      if (p.relheight < 0) QCOMPARE(g.height(), panel->sizeHint().height());
    }
  }
  // The notebook keeps its margins of 10 and 5 pixels.
  const QRect tabs = h.window->tabs()->geometry();
  QCOMPARE(tabs.x(), 10);
  QCOMPARE(tabs.y(), 5);
  // QRect::right() is the last column inside the rectangle, hence the extra 1. In a window 640
  // wide with tabs from 10 to 629 this gives 640 - 629 - 1 = 10.
  QCOMPARE(h.window->width() - tabs.right() - 1, 10);
  QCOMPARE(h.window->height() - tabs.bottom() - 1, 5);
}

void GuiTest::typed_value_shows_on_every_tab_sharing_it() {
  Harness h;
  // Just the fields with text entries. The opacity and the two radio choices are bound to other
  // widgets and are tested in slider_and_radio_groups_are_bound.
  const Field text_fields[] = {
      Field::pdf_path,          Field::merger_pdf_path,   Field::pdf_path_file,   Field::pwd,
      Field::encrypt_text,      Field::watermark_content, Field::watermark_color, Field::pdf_split_v_pages2,
      Field::pdf_split_v_pages3};
  for (Field field : text_fields) {
    const QStringList entries = entries_of(field);
    for (int i = 0; i < entries.size(); ++i) {
      // The number makes the text different for each entry typed into, so a value left over from
      // the round before cannot pass for the new one.
      const QString value = QStringLiteral("/数据/文件%1 x.pdf").arg(i);
      // Also done for the page entries, which accept any text. A number is only demanded when the
      // action runs.
      h.type(entries[i], value);
      QCOMPARE(h.form().text(field), value);
      for (const QString& other : entries) QCOMPARE(h.widget<QLineEdit>(other)->text(), value);
    }
  }
  // Other fields were left alone by all of this.
  QCOMPARE(h.form().text(Field::pdf_split_v), QStringLiteral("0"));
  QCOMPARE(h.form().text(Field::watermark_num), QString::number(kDefaultOpacity));
}

void GuiTest::slider_and_radio_groups_are_bound() {
  Harness h;
  auto* slider = h.widget<QSlider>("water/watermark_num");
  QCOMPARE(slider->minimum(), 0);
  QCOMPARE(slider->maximum(), 100);
  slider->setValue(35);
  QCOMPARE(h.form().text(Field::watermark_num), QStringLiteral("35"));
  QCOMPARE(h.widget<QLabel>("water/watermark_num_value")->text(), QStringLiteral("35"));
  // The opposite direction: setting the field has to move the slider. The lines above covered
  // slider to field.
  h.form().set_number(Field::watermark_num, 80);
  QCOMPARE(slider->value(), 80);

  // Both numbers are typed before the mode is chosen. Mode 2 keeps the first one, so the "4"
  // further down shows that neither this choice nor the later conversion choice cleared it.
  h.type("split/pdf_split_v_pages2", "4");
  h.type("split/pdf_split_v_pages3", "6");
  h.click("split/mode2");
  QCOMPARE(h.form().text(Field::pdf_split_v), QStringLiteral("2"));
  // A conversion choice leaves the split tab alone.
  h.click("trans/choice5");
  QCOMPARE(h.form().text(Field::pdf_trans_v), QStringLiteral("5"));
  QCOMPARE(h.form().text(Field::pdf_split_v), QStringLiteral("2"));
  QCOMPARE(h.widget<QLineEdit>("split/pdf_split_v_pages2")->text(), QStringLiteral("4"));
  QVERIFY(h.widget<QRadioButton>("split/mode2")->isChecked());
  // The field drives the buttons: a value selects its button, 0 selects none.
  h.form().set_number(Field::pdf_trans_v, 7);
  QVERIFY(h.widget<QRadioButton>("trans/choice7")->isChecked());
  QVERIFY(!h.widget<QRadioButton>("trans/choice5")->isChecked());
  h.form().set_number(Field::pdf_trans_v, 0);
  for (int v = 1; v <= 8; ++v) QVERIFY(!h.widget<QRadioButton>(QStringLiteral("trans/choice%1").arg(v))->isChecked());
}

void GuiTest::clear_on_any_tab_empties_the_whole_form() {
  // A new window per round: the form is filled through several tabs and then cleared from a single
  // one, so a clear button that reached only its own tab would fail.
  for (const QString tab : {"water", "merge", "split", "crypt", "trans", "compress"}) {
    Harness h;
    fill_every_field(h);
    h.click(tab + "/clear");
    QVERIFY2(form_is_empty(h.snapshot()), qPrintable(tab));
    for (QLineEdit* e : h.window->findChildren<QLineEdit*>()) {
      // The entries are told apart by the end of their names. Page entries return to "0", the
      // colour entry to the default pair, and all others to an empty text.
      const bool number = e->objectName().endsWith("pages2") || e->objectName().endsWith("pages3");
      const bool colour = e->objectName().endsWith("watermark_color");
      QCOMPARE(e->text(), number ? QStringLiteral("0") : colour ? QString::fromUtf8(kDefaultColour) : QString());
    }
    // The watermark goes back to a visible one, not to nothing.
    QCOMPARE(h.widget<QSlider>("water/watermark_num")->value(), kDefaultOpacity);
    // The default colour has to be readable as a colour pair. Otherwise a cleared form could not
    // be run again without choosing a colour first.
    QVERIFY(parse_colour_pair(kDefaultColour));
    for (QRadioButton* r : h.window->findChildren<QRadioButton*>()) QVERIFY(!r->isChecked());
  }
}

void GuiTest::hidden_resets_the_other_number_entries_data() {
  // Before each row's mode is chosen, 7 and 9 are typed in. Mode 1 uses neither number and resets
  // both, mode 2 keeps the 7, mode 3 keeps the 9.
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("pages2");
  QTest::addColumn<QString>("pages3");
  QTest::newRow("正常拆分") << 1 << "0"
                            << "0";
  QTest::newRow("指定页码") << 2 << "7"
                            << "0";
  QTest::newRow("间隔页码") << 3 << "0"
                            << "9";
}

void GuiTest::hidden_resets_the_other_number_entries() {
  QFETCH(int, mode);
  QFETCH(QString, pages2);
  QFETCH(QString, pages3);
  Harness h;
  // Typed before the mode is clicked, since the reset happens on the choice. A number typed after
  // it would stay.
  h.type("split/pdf_split_v_pages2", "7");
  h.type("split/pdf_split_v_pages3", "9");
  h.click(QStringLiteral("split/mode%1").arg(mode));
  QCOMPARE(h.form().text(Field::pdf_split_v), QString::number(mode));
  QCOMPARE(h.widget<QLineEdit>("split/pdf_split_v_pages2")->text(), pages2);
  QCOMPARE(h.widget<QLineEdit>("split/pdf_split_v_pages3")->text(), pages3);
  // The entries stay usable.
  QVERIFY(h.widget<QLineEdit>("split/pdf_split_v_pages2")->isEnabled());
  QVERIFY(h.widget<QLineEdit>("split/pdf_split_v_pages3")->isVisible());
}

void GuiTest::pickers_store_their_answer_and_cancel_empties() {
  Harness h;
  h.folders << "/数据/输出";
  // The split tab's button is clicked, but the answer has to show in every entry bound to the
  // output folder, on whatever tab it lies.
  h.click("split/select_path2");
  for (const QString& e : entries_of(Field::merger_pdf_path)) QCOMPARE(h.widget<QLineEdit>(e)->text(), "/数据/输出");

  h.files << "/docs/报告.pdf";
  h.click("water/select_path_file");
  for (const QString& e : entries_of(Field::pdf_path_file)) QCOMPARE(h.widget<QLineEdit>(e)->text(), "/docs/报告.pdf");

  h.folders << "/src";
  h.click("merge/select_path");
  QCOMPARE(h.form().text(Field::pdf_path), QStringLiteral("/src"));

  // Cancelling (an empty answer) empties the field each picker fills.
  for (const char* b : {"merge/select_path", "compress/select_path2", "crypt/select_path_file"}) h.click(b);
  // The queues were used up by the picks above, so all three pickers got an empty answer here. The
  // fields they had filled have to be empty again, and no box may come up.
  QVERIFY(h.form().text(Field::pdf_path).isEmpty());
  QVERIFY(h.form().text(Field::merger_pdf_path).isEmpty());
  QVERIFY(h.form().text(Field::pdf_path_file).isEmpty());
  QVERIFY(h.boxes.empty());
}

// The real dialogs behind the injectable ones: answered here by whatever modal window comes up.
void GuiTest::platform_dialogs_titles_and_cancel() {
  QWidget parent;
  // Starts from a Dialogs value with nothing set. The calls below then go through the real
  // dialogs.
  const Dialogs dialogs = with_platform_dialogs({}, &parent);
  QStringList seen;
  // Closes the next modal window (cancel), noting its title and, for a message box, its text.
  const auto close_next_modal = [&seen] {
    // Has to be set up before the dialog is opened. The dialog call blocks in an event loop of its
    // own, and the zero timer fires inside that loop, once the dialog is up.
    QTimer::singleShot(0, [&seen] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      QWidget* modal = QApplication::activeModalWidget();
      QString line = modal->windowTitle();
      // Titles alone would not tell two warnings apart, so for a message box its text is noted
      // after a bar.
      if (auto* box = qobject_cast<QMessageBox*>(modal)) line += "|" + box->text();
      seen << line;
      // reject() is what Escape or the close button amounts to, so every call guarded this way
      // must report a cancel.
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
  };
  close_next_modal();
  // A cancelled colour dialog gives an empty optional. The folder and file pickers give empty
  // values instead, and the password question an empty optional again.
  QVERIFY(!dialogs.pick_colour(QColor(Qt::red)));
  close_next_modal();
  QVERIFY(dialogs.pick_folder(QString()).isEmpty());
  close_next_modal();
  QVERIFY(dialogs.pick_files(QString()).isEmpty());
  close_next_modal();
  QVERIFY(!dialogs.ask_password(QStringLiteral("“报告.pdf”需要密码才能打开，请输入密码：")));
  close_next_modal();
  QCOMPARE(dialogs.message_box(BoxKind::warning, QStringLiteral("警告"), QStringLiteral("请选择文件!"), {}),
           Answer::closed);
  close_next_modal();
  QCOMPARE(dialogs.message_box(BoxKind::error, QStringLiteral("错误"), QStringLiteral("坏了"), {}), Answer::closed);
  close_next_modal();  // 否 is the question's escape: closing it is no
  QCOMPARE(dialogs.message_box(BoxKind::question, QStringLiteral("确认"), QStringLiteral("是否继续？"), {}),
           Answer::closed);
  // A question answered 是, and a box's extra button, each pressed as a person would.
  const auto press_next = [&seen](const QString& caption) {
    // Works like the closing helper above, but waits for a message box in particular and presses
    // one of its buttons by caption.
    QTimer::singleShot(0, [&seen, caption] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QStringList captions;
      for (QAbstractButton* b : box->buttons()) captions << b->text().remove(QLatin1Char('&'));
      // Title, text and captions are joined with bars; the checks at the end split the line again
      // at those bars.
      seen << box->windowTitle() + "|" + box->text() + "|" + captions.join(QLatin1Char(','));
      QDir().mkpath(SCREENSHOT_DIR);  // for a person to look at
      // The line for this box is already in `seen`, and seven dialogs were closed before the first
      // press, so the pictures are numbered from box8 to box12.
      box->grab().save(QStringLiteral(SCREENSHOT_DIR "/box%1.png").arg(seen.size()));
      // Translated captions carry their shortcut: "是(&Y)". One caption may begin another's.
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove(QLatin1Char('&')) == caption) return b->click();
      // Second pass, for translated captions with a shortcut: "是(&Y)" without the ampersand is
      // "是(Y)", which begins with "是". The exact pass has to come first, as "打开文件" also begins
      // "打开文件夹".
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove(QLatin1Char('&')).startsWith(caption)) return b->click();
      box->reject();  // no such button: fail below rather than hang
    });
  };
  press_next(QStringLiteral("是"));
  QCOMPARE(dialogs.message_box(BoxKind::question, QStringLiteral("确认"), QStringLiteral("是否继续？"), {}),
           Answer::yes);
  // The order of the captions decides the answer: the first extra button gives Answer::extra and
  // the second Answer::second_extra.
  const QStringList both = {QStringLiteral("打开文件夹"), QStringLiteral("打开文件")};
  press_next(QStringLiteral("打开文件夹"));
  QCOMPARE(dialogs.message_box(BoxKind::information, QStringLiteral("提示"), QStringLiteral("完成"), both),
           Answer::extra);
  press_next(QStringLiteral("打开文件"));
  QCOMPARE(dialogs.message_box(BoxKind::information, QStringLiteral("提示"), QStringLiteral("完成"), both),
           Answer::second_extra);
  press_next(QStringLiteral("确定"));
  QCOMPARE(dialogs.message_box(BoxKind::information, QStringLiteral("提示"),
                               QStringLiteral("执行完成!\n已生成：/输出/季度报告.md"), both),
           Answer::closed);
  press_next(QStringLiteral("确定"));
  QCOMPARE(dialogs.message_box(BoxKind::error, QStringLiteral("错误"),
                               QStringLiteral("文件已损坏，无法读取：报告.pdf。请换用完好的文件。\n"
                                              "cannot read /in/报告.pdf: xref loop"),
                               {}),
           Answer::closed);
  // Seven dialogs closed and five boxes answered by a button. A dialog that did not appear would
  // leave the list shorter and the indexes below pointing at the wrong lines.
  QCOMPARE(seen.size(), 12);
  QCOMPARE(seen[0], QStringLiteral("颜色选择器"));
  QCOMPARE(seen[1], QStringLiteral("选择文件夹"));
  QCOMPARE(seen[2], QStringLiteral("选择文件"));
  QCOMPARE(seen[3], QStringLiteral("输入密码"));
  QCOMPARE(seen[4], QStringLiteral("警告|请选择文件!"));
  QCOMPARE(seen[5], QStringLiteral("错误|坏了"));
  QCOMPARE(seen[6], QStringLiteral("确认|是否继续？"));
  QVERIFY2(seen[7].startsWith(QStringLiteral("确认|是否继续？|")) && seen[7].contains(QStringLiteral("是")) &&
               seen[7].contains(QStringLiteral("否")),
           qPrintable(seen[7]));
  // Everything after the second bar is the list of captions: "提示|完成|a,b,c" gives "a,b,c", which is
  // then split at the commas. An exact match in that list is needed, because one extra caption
  // contains the other.
  const QStringList captions = seen[8].section(QLatin1Char('|'), 2).split(QLatin1Char(','));
  QVERIFY2(seen[8].startsWith(QStringLiteral("提示|完成|")) && captions.contains(QStringLiteral("打开文件夹")) &&
               captions.contains(QStringLiteral("打开文件")) && captions.contains(QStringLiteral("确定")),
           qPrintable(seen[8]));
  QVERIFY2(seen[10].startsWith(QStringLiteral("提示|执行完成!")), qPrintable(seen[10]));
  QVERIFY2(seen[11].startsWith(QStringLiteral("错误|文件已损坏")), qPrintable(seen[11]));
}

void GuiTest::colour_picker_writes_the_pair_text() {
  Harness h;
  // Three answers in the order of the three clicks: pure red, a colour with three different
  // components, and a cancel.
  h.colours.push_back(QColor(255, 0, 0));
  h.colours.push_back(QColor(18, 52, 171));
  h.colours.push_back(std::nullopt);
  {
    Capture out(std::cout);
    h.click("water/choose_color");
    QCOMPARE(h.widget<QLineEdit>("water/watermark_color")->text(), QStringLiteral("((255, 0, 0), '#ff0000')"));
    // The picker also prints the pair on standard output, followed by a line break.
    QCOMPARE(out.text(), std::string("((255, 0, 0), '#ff0000')\n"));
  }
  h.click("water/choose_color");
  // 18, 52 and 171 are 12, 34 and ab in hexadecimal. With three different values, swapped
  // components would show in both halves of the text.
  QCOMPARE(h.form().text(Field::watermark_color), QStringLiteral("((18, 52, 171), '#1234ab')"));
  // Closing the picker without a choice replaces the colour with a text that is no colour pair.
  h.click("water/choose_color");
  QCOMPARE(h.form().text(Field::watermark_color), QStringLiteral("(None, None)"));
  // The text left by a cancel has to be refused by the parser, so that the watermark stops with an
  // error instead of using some colour.
  QVERIFY(!parse_colour_pair(h.form().utf8(Field::watermark_color)));
}

void GuiTest::colour_pair_text_table_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<double>("r");
  QTest::addColumn<double>("g");
  QTest::addColumn<double>("b");
  QTest::addColumn<QString>("hex");
  // Accepted texts, with the numbers and the hex text they must yield.
  const auto ok = [](const char* name, const char* text, double r, double g, double b, const char* hex) {
    QTest::newRow(name) << QString::fromUtf8(text) << true << r << g << b << QString::fromUtf8(hex);
  };
  // Refused texts. The number columns are filled all the same, since a row has to supply every
  // column; the test returns before it reads them.
  const auto bad = [](const char* name, const char* text) {
    QTest::newRow(name) << QString::fromUtf8(text) << false << 0.0 << 0.0 << 0.0 << QString();
  };
  ok("picker form", "((255, 0, 0), '#ff0000')", 255, 0, 0, "#ff0000");
  ok("no blanks", "((1,2,3),'#010203')", 1, 2, 3, "#010203");
  ok("blanks everywhere", "  ( ( 12 ,\t34 , 56 ) , '#0c2238' )  ", 12, 34, 56, "#0c2238");
  // 255.99609375 is 255 + 255/256, just under the limit of 256 that a row further down shows as
  // refused. Letter case in the hex part is kept as typed.
  ok("fractions", "((255.99609375, 0.5, 128.0), '#FF0080')", 255.99609375, 0.5, 128, "#FF0080");
  // A number may lack the digits on one side of its dot, though not on both. The hex part is
  // unrelated to the numbers here and still passes: the two halves are returned as written and not
  // compared with each other.
  ok("fraction forms", "((5., .25, 0), '#aBcDeF')", 5, 0.25, 0, "#aBcDeF");
  bad("empty", "");
  bad("cancelled picker", "(None, None)");
  bad("only the triple", "(255, 0, 0)");
  bad("no hex", "((255, 0, 0), )");
  bad("hex without quotes", "((255, 0, 0), #ff0000)");
  bad("double quotes", "((255, 0, 0), \"#ff0000\")");
  bad("short hex", "((255, 0, 0), '#ff000')");
  bad("long hex", "((255, 0, 0), '#ff00000')");
  bad("not hex", "((255, 0, 0), '#gg0000')");
  bad("blank inside quotes", "((255, 0, 0), ' #ff0000')");
  bad("two components", "((255, 0), '#ff0000')");
  bad("four components", "((255, 0, 0, 0), '#ff0000')");
  bad("negative", "((-1, 0, 0), '#ff0000')");
  bad("above the scale", "((256, 0, 0), '#ff0000')");
  bad("exponent", "((1e2, 0, 0), '#ff0000')");
  // The text looks like program code and must be refused like any other malformed text. The
  // arithmetic row after it makes the same point: 200+55 is not worked out.
  bad("expression", "((__import__('os').system('x'), 0, 0), '#ff0000')");
  bad("arithmetic", "((200+55, 0, 0), '#ff0000')");
  bad("trailing text", "((255, 0, 0), '#ff0000') x");
  bad("unclosed", "((255, 0, 0), '#ff0000'");
  bad("lone dot", "((., 0, 0), '#ff0000')");
  bad("full-width digits", "((２５５, 0, 0), '#ff0000')");
}

void GuiTest::colour_pair_text_table() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  const auto pair = parse_colour_pair(text.toStdString());
  // Covers the refused rows completely, so nothing is left to do for them and the test can return.
  QCOMPARE(pair.has_value(), valid);
  if (!valid) return;
  QFETCH(double, r);
  QFETCH(double, g);
  QFETCH(double, b);
  QFETCH(QString, hex);
  QCOMPARE(pair->rgb[0], r);
  QCOMPARE(pair->rgb[1], g);
  QCOMPARE(pair->rgb[2], b);
  QCOMPARE(QString::fromStdString(pair->hex), hex);
  // What the picker writes reads back as the same colour.
  const auto again = parse_colour_pair(format_colour_pair(int(r), int(g), int(b)));
  // Truncation by int() can only bring a component closer to zero, so an accepted colour always
  // stays within 0 to 255 when it is written back.
  QVERIFY(again);
  // int() drops the fraction before writing: 255.99609375 is written as 255, and 255 is what has
  // to come back.
  QCOMPARE(again->rgb[0], double(int(r)));
}

void GuiTest::picked_and_typed_colour_reach_the_watermark_alike() {
  QStringList calls;
  // Two separate windows, one using the picker and one typing, so that nothing carries over from
  // the first run to the second.
  for (int typed = 0; typed <= 1; ++typed) {
    Harness h;
    h.type("water/pdf_path_file", "/d/a.pdf");
    h.type("water/merger_pdf_path", "/o");
    h.widget<QSlider>("water/watermark_num")->setValue(35);
    if (typed) {
      // Differs from the picker's text in blanks and in "255.0", yet has to produce exactly the
      // same call.
      h.type("water/watermark_color", " ( (255.0 ,0, 0),'#ff0000' ) ");
    } else {
      h.colours.push_back(QColor(255, 0, 0));
      h.click("water/choose_color");
    }
    QVERIFY(h.run("water/execute_water"));
    calls << h.recorder->calls();
  }
  QCOMPARE(calls.size(), 2);
  // No watermark text was entered, which leaves the empty part between two bars. The slider's 35
  // arrives as 0.35, and the output name is the input name with a prefix.
  QCOMPARE(calls[0], QStringLiteral("add_watermark(/d/a.pdf|/o/水印-a.pdf||0.35|(255, 0, 0)|#ff0000)"));
  QCOMPARE(calls[1], calls[0]);
}

void GuiTest::warnings_data() {
  // Each row fills part of a form and leaves out one thing its action needs. The radio column is
  // separate because a choice is clicked, not typed.
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("typed");  // entry, value, entry, value, ...
  QTest::addColumn<QString>("radio");
  QTest::addColumn<QString>("warning");
  QTest::newRow("水印 without target") << "water/execute_water" << QStringList{"water/watermark_content", "机密"} << ""
                                       << "请选择文件!";
  QTest::newRow("合并 without folder") << "merge/execute" << QStringList{"merge/merger_pdf_path", "/out"} << ""
                                       << "请选择文件!";
  QTest::newRow("拆分 without mode") << "split/execute_split" << QStringList{"split/pdf_path_file", "/a.pdf"} << ""
                                     << "请选择拆分方式!";
  // A missing file and a missing mode lead to the same text on this tab, so the row with a mode
  // but no file expects the wording about the mode.
  QTest::newRow("拆分 without target") << "split/execute_split" << QStringList{"split/merger_pdf_path", "/o"}
                                       << "split/mode1"
                                       << "请选择拆分方式!";
  QTest::newRow("去除密码 without target")
      << "crypt/execute_remove_pwd" << QStringList{"crypt/encrypt_text", "pw"} << ""
      << "请选择路径!";
  QTest::newRow("加密 without target") << "crypt/execute_encrypt" << QStringList{"crypt/encrypt_text", "pw"} << ""
                                       << "请选择路径!";
  QTest::newRow("格式转换 without choice")
      << "trans/execute_trans" << QStringList{"trans/pdf_path_file", "/a.pdf"} << ""
      << "请选择拆分方式!";
  QTest::newRow("格式转换 without target") << "trans/execute_trans" << QStringList{} << "trans/choice2"
                                           << "请选择拆分方式!";
  QTest::newRow("压缩 without target") << "compress/execute_compress" << QStringList{"compress/merger_pdf_path", "/o"}
                                       << ""
                                       << "请选择文件!";
  // The slider's default 0 would write an invisible watermark.
  QTest::newRow("水印 opacity 0") << "water/execute_water"
                                  << QStringList{"water/pdf_path_file", "/a.pdf", "water/watermark_content", "机密",
                                                 "water/watermark_color", "((255, 0, 0), '#ff0000')"}
                                  << ""
                                  << "请设置水印透明度!";
}

void GuiTest::warnings() {
  QFETCH(QString, button);
  QFETCH(QStringList, typed);
  QFETCH(QString, radio);
  QFETCH(QString, warning);
  Harness h;
  // The list holds entry and value in turn. The condition i + 1 < size() ends the loop before an
  // odd last item could be read as a pair.
  for (int i = 0; i + 1 < typed.size(); i += 2) h.type(typed[i], typed[i + 1]);
  if (!radio.isEmpty()) h.click(radio);
  // The opacity starts visible: only one set to 0 is warned about.
  if (QTest::currentDataTag() == QByteArray("水印 opacity 0")) h.widget<QSlider>("water/watermark_num")->setValue(0);
  // Taken after the slider was moved, so the comparison at the end covers exactly what the action
  // was given.
  const Snapshot before = h.snapshot();
  QVERIFY(h.run(button));
  // One box and nothing else: a warning has to end the action. A window that went on after it
  // would leave a recorded call or a second box.
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::warning));
  QCOMPARE(h.boxes[0].title, QStringLiteral("警告"));
  QCOMPARE(h.boxes[0].text, warning);
  QVERIFY(h.recorder->calls().isEmpty());
  QVERIFY(h.snapshot() == before);
}

void GuiTest::success_calls_and_closing_order_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("typed");
  QTest::addColumn<QStringList>("clicked");  // radio buttons, in order, after typing
  // 0 stands for leaving the slider alone, which the test treats as no setting at all.
  QTest::addColumn<int>("opacity");
  QTest::addColumn<QString>("call");
  QTest::addColumn<QString>("success");
  QTest::addColumn<bool>("box_first");
  // Listed after the success text in the box, one line each and in this order.
  QTest::addColumn<QStringList>("outputs");  // named in the success box, as the output naming rules give them

  // Entered on the watermark tab but used for other tabs too, since the fields are shared. The
  // blank in the name checks that paths are not cut at spaces.
  const QStringList target = {"water/pdf_path_file", "/文档/季度 报告.pdf", "water/merger_pdf_path", "/输出"};
  QTest::newRow("水印")
      << "water/execute_water"
      << (target +
          QStringList{"water/watermark_content", "内部 资料", "water/watermark_color", "((0, 128.5, 255), '#0080ff')"})
      << QStringList{} << 35
      << "add_watermark(/文档/季度 报告.pdf|/输出/水印-季度 报告.pdf|内部 资料|0.35|(0, 128.5, 255)|#0080ff)"
      << "执行成功!" << true << QStringList{"/输出/水印-季度 报告.pdf"};
  // An empty output folder is joined with a slash like any other, so the result lies directly
  // under "/". The text is empty as well, and the full opacity of 100 is recorded as 1.
  QTest::newRow("水印, empty output folder")
      << "water/execute_water"
      << QStringList{"water/pdf_path_file", "a.pdf", "water/watermark_color", "((0,0,0),'#000000')"} << QStringList{}
      << 100 << "add_watermark(a.pdf|/水印-a.pdf||1|(0, 0, 0)|#000000)"
      << "执行成功!" << true << QStringList{"/水印-a.pdf"};
  // The blanks inside and around the password have to arrive unchanged: a password is not trimmed.
  // The merge is the action with two named outputs.
  QTest::newRow("合并") << "merge/execute"
                        << QStringList{"merge/pdf_path", "/来源", "merge/merger_pdf_path", "/输出", "merge/pwd",
                                       " 密 码 "}
                        << QStringList{} << 0 << "execute_merger(/来源|/输出| 密 码 )"
                        << "执行成功!" << true << QStringList{"/输出/merge.pdf", "/输出/merge_bookmark.pdf"};
  // The split receives the folder with a slash appended, "/输出" as "/输出/". Mode 1 takes no number
  // and passes 0, and the ellipsis in the success line stands for the page numbers of several
  // files.
  QTest::newRow("拆分 正常") << "split/execute_split" << target << QStringList{"split/mode1"} << 0
                             << "split_pdf(/文档/季度 报告.pdf|/输出/|0)"
                             << "执行完成!" << false << QStringList{"/输出/季度 报告_第…页.pdf"};
  // The page is typed first and the mode clicked afterwards. Mode 2 keeps its own number, so 3
  // still reaches the operation and the result is one named file.
  QTest::newRow("拆分 指定页码") << "split/execute_split"
                                 << QStringList{"split/pdf_path_file", "/a.pdf", "split/pdf_split_v_pages2", "3"}
                                 << QStringList{"split/mode2"} << 0 << "split_pdf(/a.pdf|/|3)"
                                 << "执行完成!" << false << QStringList{"/a_第3页.pdf"};
  // The expected call is left empty here, because it depends on a number typed after the mode was
  // chosen. The test recognises the row by its name and fills the call in.
  QTest::newRow("拆分 指定页码 typed after") << "split/execute_split" << target << QStringList{"split/mode2"} << 0 << ""
                                             << "执行完成!" << false << QStringList{"/输出/季度 报告_第12页.pdf"};
  QTest::newRow("拆分 间隔页码") << "split/execute_split" << target << QStringList{"split/mode3"} << 0 << ""
                                 << "执行完成!" << false << QStringList{"/输出/季度 报告_第…页.pdf"};
  // The password is passed on with its blanks, as in the merge.
  QTest::newRow("去除密码") << "crypt/execute_remove_pwd"
                            << QStringList{"crypt/pdf_path_file", "/a.pdf", "crypt/merger_pdf_path", "/o",
                                           "crypt/encrypt_text",  " 秘密 "}
                            << QStringList{} << 0 << "remove_pwd(/a.pdf|/o| 秘密 )"
                            << "执行完成!" << false << QStringList{"/o/a-解密.pdf"};
  // An empty password is not refused by the window: the operation is still called, with an empty
  // third part.
  QTest::newRow("加密, empty password") << "crypt/execute_encrypt"
                                        << QStringList{"crypt/pdf_path_file", "/a.pdf", "crypt/merger_pdf_path", "/o"}
                                        << QStringList{} << 0 << "add_encrypt(/a.pdf|/o|)"
                                        << "执行完成!" << false << QStringList{"/o/加密.pdf"};
  // Indexed by choice - 1, in step with the array of outputs below. A new conversion needs an
  // entry in both and a larger loop limit.
  const char* const conversions[] = {"pdf2txt",     "pdf2word",   "pdf_to_excel", "pdf2markdown", "pdf_cv_html",
                                     "pdf2images", "word2pdf",   "html2pdf",     "ocr"};
  // The sixth conversion names a folder instead of a file, because it writes one image per page.
  const char* const written[] = {"/o/x.txt", "/o/x.docx", "/o/x.xlsx", "/o/x.md", "/o/x.html",
                                 "/o/x",     "/o/x.pdf",  "/o/x.pdf",  "/o/x.pdf"};
  // The same ".docx" name serves all nine choices, since the fakes only note it. Only choice 9
  // adds a part, the default recognition languages.
  for (int choice = 1; choice <= 9; ++choice)
    QTest::newRow(qPrintable(QStringLiteral("格式转换 %1").arg(choice)))
        << "trans/execute_trans" << QStringList{"trans/pdf_path_file", "/in/x.docx", "trans/merger_pdf_path", "/o"}
        << QStringList{QStringLiteral("trans/choice%1").arg(choice)} << 0
        << QStringLiteral("%1(/in/x.docx|/o%2)")
               .arg(QLatin1String(conversions[choice - 1]), choice == 9 ? QStringLiteral("|chi_sim+eng") : QString())
        << "执行完成!" << false << QStringList{QString::fromUtf8(written[choice - 1])};
  // The output path equals the input path here, yet the success box is the only box expected. The
  // question before overwriting is tested with real files in overwrite_question.
  QTest::newRow("压缩与优化") << "compress/execute_compress"
                              << QStringList{"compress/pdf_path_file", "/in/a.pdf", "compress/merger_pdf_path", "/in"}
                              << QStringList{} << 0 << "compress(/in/a.pdf|/in)"
                              << "执行完成!" << false << QStringList{"/in/a.pdf"};
}

void GuiTest::success_calls_and_closing_order() {
  QFETCH(QString, button);
  QFETCH(QStringList, typed);
  QFETCH(QStringList, clicked);
  QFETCH(int, opacity);
  QFETCH(QString, call);
  QFETCH(QString, success);
  QFETCH(bool, box_first);
  QFETCH(QStringList, outputs);
  Harness h;
  for (int i = 0; i + 1 < typed.size(); i += 2) h.type(typed[i], typed[i + 1]);
  for (const QString& c : clicked) h.click(c);
  // The number entries of the split are typed after the mode is chosen (choosing resets them).
  const QString tag = QString::fromUtf8(QTest::currentDataTag());
  if (tag == "拆分 指定页码 typed after") {
    // The blanks around the number are ignored: " 12 " must reach the operation as 12.
    h.type("split/pdf_split_v_pages2", " 12 ");
    call = "split_pdf(/文档/季度 报告.pdf|/输出/|12)";
  } else if (tag == "拆分 间隔页码") {
    h.type("split/pdf_split_v_pages3", "2");
    h.type("split/pdf_split_v_pages2", "99");  // not read in mode 3
    call = "split_pdf2(/文档/季度 报告.pdf|/输出/|2)";
  }
  // Only the watermark rows set this; for the others the default opacity stays.
  if (opacity) h.widget<QSlider>("water/watermark_num")->setValue(opacity);
  const Snapshot before = h.snapshot();

  QVERIFY(h.run(button));
  // Compared with a list of one line, so an action that ran twice would fail as well as one with
  // wrong arguments.
  QCOMPARE(h.recorder->calls(), QStringList{call});
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
  QCOMPARE(h.boxes[0].title, QStringLiteral("提示"));
  // The action's own success text first, then one line per file written.
  QStringList lines = {success};
  for (const QString& output : outputs) lines << QStringLiteral("已生成：") + output;
  QCOMPARE(h.boxes[0].text, lines.join(QLatin1Char('\n')));
  QCOMPARE(h.boxes[0].extras, QStringList{QStringLiteral("打开文件夹")});  // no file to open: the fakes write none
  QVERIFY(h.opened.isEmpty());  // closed with OK: no folder opened
  // Box then clear: the inputs are still shown while the box is up; otherwise already gone.
  if (box_first)
    QVERIFY(h.boxes[0].form == before);
  else
    QVERIFY(form_is_empty(h.boxes[0].form));
  // Whichever order an action follows, the form must be back at its start values once it has
  // ended.
  QVERIFY(form_is_empty(h.snapshot()));
  for (QRadioButton* r : h.window->findChildren<QRadioButton*>()) QVERIFY(!r->isChecked());
  for (const QString& b : kRunButtons) QVERIFY(h.widget<QPushButton>(b)->isEnabled());
}

void GuiTest::recognition_languages_beside_the_ocr_choice() {
  Harness h;
  auto* box = h.widget<QComboBox>(QStringLiteral("trans/ocr_language"));
  // The installed languages (chi_sim, chi_tra, eng, jpn): the usual pairs first, then each alone.
  QStringList captions, codes;
  for (int i = 0; i < box->count(); ++i) captions << box->itemText(i), codes << box->itemData(i).toString();
  // Two languages of the list make pairs with English. Japanese stands alone at the end, although
  // it is installed too.
  QCOMPARE(captions, (QStringList{"简体中文+English", "繁體中文+English", "简体中文", "繁體中文", "English", "日本語"}));
  QCOMPARE(codes, (QStringList{"chi_sim+eng", "chi_tra+eng", "chi_sim", "chi_tra", "eng", "jpn"}));
  QCOMPARE(box->currentIndex(), 0);
  // On the text recognition choice's row, right of it, above the run button.
  auto* ocr = h.widget<QRadioButton>(QStringLiteral("trans/choice9"));
  h.show_tab_of(box);
  // The rectangle borrows the x and width of the box, so only the heights decide: the check passes
  // when box and radio button overlap vertically.
  QVERIFY(box->geometry().intersects(QRect(box->x(), ocr->y(), box->width(), ocr->height())));
  QVERIFY(box->x() >= ocr->x() + ocr->width());
  // Box and button panel have different parents, so both points are brought into window
  // coordinates before they are compared.
  QVERIFY(box->mapTo(h.window.get(), QPoint(0, box->height())).y() <
          h.widget<QWidget>(QStringLiteral("trans/button_panel"))->mapTo(h.window.get(), QPoint(0, 0)).y());
  // The language chosen is the one recognised; other conversions do not see it.
  box->setCurrentIndex(4);
  h.type("trans/pdf_path_file", "/in/扫描.pdf");
  h.type("trans/merger_pdf_path", "/o");
  h.click("trans/choice9");
  QVERIFY(h.run("trans/execute_trans"));
  // Index 4 is the fifth caption, English alone, so the code "eng" is recorded instead of the
  // default pair.
  QCOMPARE(h.recorder->calls(), QStringList{"ocr(/in/扫描.pdf|/o|eng)"});
  // The choice outlives the form's clearing, like a setting.
  QCOMPARE(box->currentIndex(), 4);
}

void GuiTest::operation_failure_shows_error_and_keeps_form_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("typed");
  QTest::addColumn<QString>("radio");
  // The watermark colour is set too, because the watermark action reads it before it runs. For the
  // other actions it is just a value that has to survive.
  const QStringList file = {"water/pdf_path_file",   "/in/坏.pdf",
                            "water/merger_pdf_path", "/o",
                            "water/watermark_color", "((1, 2, 3), '#010203')"};
  QTest::newRow("水印") << "water/execute_water" << file << "";
  QTest::newRow("合并") << "merge/execute" << QStringList{"merge/pdf_path", "/in", "merge/pwd", "x"} << "";
  QTest::newRow("拆分") << "split/execute_split" << file << "split/mode1";
  QTest::newRow("去除密码") << "crypt/execute_remove_pwd" << file << "";
  QTest::newRow("加密") << "crypt/execute_encrypt" << file << "";
  // The eighth choice goes to the operation that returns a number, so this row also covers the
  // failing fake with a return type of its own.
  QTest::newRow("格式转换") << "trans/execute_trans" << file << "trans/choice8";
  QTest::newRow("压缩与优化") << "compress/execute_compress" << file << "";
}

void GuiTest::operation_failure_shows_error_and_keeps_form() {
  QFETCH(QString, button);
  QFETCH(QStringList, typed);
  QFETCH(QString, radio);
  const std::string detail = "cannot open /in/坏.pdf: the password is wrong";
  // Every operation throws this error, so a row tests the window's handling no matter which button
  // it presses.
  Harness h(failing_operations(pdftools::Error(pdftools::ErrorCode::WrongPassword, detail, "/in/坏.pdf")));
  for (int i = 0; i + 1 < typed.size(); i += 2) h.type(typed[i], typed[i + 1]);
  if (!radio.isEmpty()) h.click(radio);
  // A value that differs from the default, so that a form reset by mistake would show in the
  // comparison below.
  h.widget<QSlider>("water/watermark_num")->setValue(40);
  const Snapshot before = h.snapshot();
  // In place before the run, because the failure text is written while the action ends.
  Capture err(std::cerr);
  QVERIFY(h.run(button));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::error));
  QCOMPARE(h.boxes[0].title, QStringLiteral("错误"));
  // The Chinese sentence names the file; the engine's English follows on the next line.
  const QStringList lines = h.boxes[0].text.split(QLatin1Char('\n'));
  // Two lines exactly: the sentence for the person and the detail below it. The first one shows
  // the file name without its folder.
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].startsWith(QStringLiteral("密码错误")) && lines[0].contains(QStringLiteral("坏.pdf")) &&
               !lines[0].contains(QStringLiteral("/in/")),
           qPrintable(lines[0]));
  QCOMPARE(lines[1], QString::fromStdString(detail));
  // After a failure the inputs stay, ready for another try. This is the opposite of what success
  // does.
  QVERIFY(h.snapshot() == before);
  // The error stream gets the detail alone, without the Chinese sentence.
  QCOMPARE(err.text(), detail + "\n");
  for (const QString& b : kRunButtons) QVERIFY(h.widget<QPushButton>(b)->isEnabled());
  QVERIFY(!h.widget<QWidget>("busy")->isVisible());
}

void GuiTest::merge_error_text_is_shown_then_form_cleared() {
  Operations ops;
  // The merge can fail in two ways: by throwing, which is covered above and keeps the form, or by
  // returning a text as here, which shows an error and then clears the form.
  ops.execute_merger = [](S, S, S, const Progress&) {
    return std::optional<std::string>("cannot open /in/b.pdf: invalid password");
  };
  Harness h(ops);
  h.type("merge/pdf_path", "/in");
  h.type("merge/merger_pdf_path", "/out");
  const Snapshot before = h.snapshot();
  QVERIFY(h.run("merge/execute"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::error));
  QCOMPARE(h.boxes[0].title, QStringLiteral("错误"));
  // A Chinese lead line (the merge returns no code to choose a better one from), then its text.
  const QStringList lines = h.boxes[0].text.split(QLatin1Char('\n'));
  // As for a thrown error there are two lines; the second is the returned text unchanged.
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].startsWith(QStringLiteral("合并失败")) && lines[0].contains(QStringLiteral("密码")),
           qPrintable(lines[0]));
  QCOMPARE(lines[1], QStringLiteral("cannot open /in/b.pdf: invalid password"));
  // The inputs are still in place while the box is up, and the check after this one finds them
  // gone: the clearing follows the box.
  QVERIFY(h.boxes[0].form == before);
  QVERIFY(form_is_empty(h.snapshot()));
}

// A field that cannot be read ends the action before anything is called; the user is told why.
void GuiTest::unreadable_fields_end_the_action_with_an_error() {
  // `typed_after` is entered after the radio click, because choosing a mode resets number entries.
  // `contains` is what the box has to mention: the label of the field or the text that could not
  // be read.
  const struct {
    const char* name;
    QStringList typed;
    QString radio;
    QStringList typed_after;
    QString button;
    QString contains;
  } cases[] = {
      {"page not a number",
       {"split/pdf_path_file", "/a.pdf"},
       "split/mode2",
       {"split/pdf_split_v_pages2", "三"},
       "split/execute_split",
       "指定页码"},
      {"page with a fraction",
       {"split/pdf_path_file", "/a.pdf"},
       "split/mode2",
       {"split/pdf_split_v_pages2", "2.5"},
       "split/execute_split",
       "2.5"},
      {"empty interval",
       {"split/pdf_path_file", "/a.pdf"},
       "split/mode3",
       {"split/pdf_split_v_pages3", ""},
       "split/execute_split",
       "间隔页码"},
      // The default colour emptied by the person.
      {"no colour chosen", {"water/pdf_path_file", "/a.pdf", "water/watermark_color", ""}, "", {}, "water/execute_water",
       "颜色"},
      {"cancelled colour",
       {"water/pdf_path_file", "/a.pdf", "water/watermark_color", "(None, None)"},
       "",
       {},
       "water/execute_water",
       "(None, None)"},
      {"colour expression",
       {"water/pdf_path_file", "/a.pdf", "water/watermark_color", "__import__('os').system('touch x')"},
       "",
       {},
       "water/execute_water",
       "__import__"},
  };
  for (const auto& c : cases) {
    Harness h;
    for (int i = 0; i + 1 < c.typed.size(); i += 2) h.type(c.typed[i], c.typed[i + 1]);
    // Only the split cases have a mode to choose.
    if (!c.radio.isEmpty()) h.click(c.radio);
    for (int i = 0; i + 1 < c.typed_after.size(); i += 2) h.type(c.typed_after[i], c.typed_after[i + 1]);
    h.widget<QSlider>("water/watermark_num")->setValue(50);  // an opacity is set: the colour is what fails
    const Snapshot before = h.snapshot();
    Capture err(std::cerr);
    QVERIFY(h.run(c.button));
    // The field is checked before any operation is called, so the recorder has to be empty.
    QVERIFY2(h.recorder->calls().isEmpty(), c.name);
    // Checked with the name of the case as message: in a loop over cases the line number alone
    // would not tell which one failed.
    QVERIFY2(h.boxes.size() == 1, c.name);
    QVERIFY2(h.boxes[0].kind == BoxKind::error && h.boxes[0].title == QStringLiteral("错误"), c.name);
    QVERIFY2(h.boxes[0].text.contains(c.contains), qPrintable(h.boxes[0].text));
    QVERIFY2(h.snapshot() == before, c.name);
    // The explanation goes to the error stream too, not just into the box.
    QVERIFY2(QString::fromStdString(err.text()).contains(c.contains), c.name);
  }
}

void GuiTest::watermark_console_line_comes_before_the_check() {
  Harness h;
  // The file is left out on purpose: the line has to be printed although the action then stops
  // with a warning.
  h.type("water/watermark_content", "机密 文件");
  h.type("water/watermark_color", "((1, 2, 3), '#010203')");
  h.widget<QSlider>("water/watermark_num")->setValue(35);
  {
    Capture out(std::cout);
    QVERIFY(h.run("water/execute_water"));
    // The line starts with a blank because the file path in front of it is empty. The opacity is
    // printed as the slider's own number, 35, not as the fraction 0.35 given to the operation.
    QCOMPARE(QString::fromStdString(out.text()), QStringLiteral(" 机密 文件 ((1, 2, 3), '#010203') 35\n"));
  }
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(h.boxes[0].text, QStringLiteral("请选择文件!"));
  // Only the file has to be added, since a warning leaves the other inputs in the form.
  h.type("water/pdf_path_file", "/d/a.pdf");
  {
    Capture out(std::cout);
    QVERIFY(h.run("water/execute_water"));
    QCOMPARE(QString::fromStdString(out.text()), QStringLiteral("/d/a.pdf 机密 文件 ((1, 2, 3), '#010203') 35\n"));
  }
}

void GuiTest::core_failure_is_reported() {
  // Uses the real operations instead of fakes. The input is a path that does not exist, so the
  // failure comes from the document tools themselves.
  Harness h(core_operations());
  h.type("compress/pdf_path_file", "/a.pdf");
  Capture err(std::cerr);
  QVERIFY(h.run("compress/execute_compress"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::error));
  QVERIFY(h.boxes[0].text.contains(QStringLiteral("/a.pdf")));
  // Chinese first (whatever the code core chose), core's English detail after it.
  const QStringList lines = h.boxes[0].text.split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  // U+4E00 begins the block of common Chinese characters, so one character from there on shows
  // that the line is not plain English. The exact wording is left open here.
  QVERIFY2(std::any_of(lines[0].begin(), lines[0].end(), [](QChar c) { return c.unicode() >= 0x4e00; }),
           qPrintable(lines[0]));
  QVERIFY(lines[1].contains(QStringLiteral("/a.pdf")));
  QVERIFY(QString::fromStdString(err.text()).contains(QStringLiteral("/a.pdf")));
  QCOMPARE(h.form().text(Field::pdf_path_file), QStringLiteral("/a.pdf"));
}

void GuiTest::operation_runs_off_the_ui_thread_one_at_a_time() {
  // The worker waits on this promise, so the job lasts exactly as long as the test wants it to.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A failed check returns early: the worker must still be let go, or the window waits for it forever.
  bool set = false;
  // Reached twice on a good run, once in the test body and once from the guard. The exchange lets
  // only the first call set the promise, because a second set_value() would throw.
  auto let_go = [&] {
    if (!std::exchange(set, true)) release.set_value();
  };
  std::atomic<int> calls{0};
  std::atomic<bool> on_ui_thread{false};
  QThread* ui = QThread::currentThread();
  Operations ops;
  // Captures locals by reference. They are declared before the window and therefore outlive it,
  // and with it the worker.
  ops.compress = [&](S, S, S, const Progress&) {
    ++calls;
    on_ui_thread = QThread::currentThread() == ui;
    released.wait();
  };
  Harness h(ops);
  // Runs the function on every way out, including the early return of a failed QVERIFY.
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{let_go};  // after the window, so it lets the worker go first
  h.type("compress/pdf_path_file", "/a.pdf");
  h.click("compress/execute_compress");
  // The window counts as busy as soon as the click returns, even if the worker has not entered the
  // operation yet. The next line waits for that.
  QVERIFY(h.window->busy());
  QVERIFY(QTest::qWaitFor([&] { return calls.load() == 1; }, 5000));

  // The event loop keeps running: timers fire and the window repaints.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // A loaded machine may be slow to schedule the timer, but a blocked event loop never fires it.
  QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  QVERIFY(h.widget<QWidget>("busy")->isVisible());
  for (const QString& b : kRunButtons) QVERIFY(!h.widget<QPushButton>(b)->isEnabled());
  QDir().mkpath(SCREENSHOT_DIR);
  QVERIFY(h.window->grab().save(QStringLiteral(SCREENSHOT_DIR "/busy.png")));
  // No second run while one is going, whichever way it is asked for.
  h.window->execute_compress();
  // Calls the actions directly, past the disabled buttons. Neither may show a box, and the call
  // count checked at the end has to stay at 1.
  h.window->execute_trans();
  QVERIFY(h.boxes.empty());

  let_go();
  // Waiting handles events, which the window needs to take in the result from the worker.
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
  QCOMPARE(calls.load(), 1);
  QVERIFY(!on_ui_thread);
  QCOMPARE(h.boxes.size(), std::size_t(1));
  // With an empty output folder the file is named directly under "/".
  QCOMPARE(h.boxes[0].text, QStringLiteral("执行完成!\n已生成：/a.pdf"));
  QVERIFY(!h.widget<QWidget>("busy")->isVisible());
  for (const QString& b : kRunButtons) QVERIFY(h.widget<QPushButton>(b)->isEnabled());
}

// Conversions built from the document tools, run through the window on real PDFs, outputs read back.
void GuiTest::real_pdf_through_the_window() {
  ts::TempDir dir;
  const std::string pdf = dir / "季度报告.pdf";
  ts::write_file(pdf, ts::make_pdf({{612, 792, {"Hello window", "second line"}}, {300, 400, {"Page two"}}}));
  // An output folder with a Chinese name, to take such paths through the window, the conversion
  // and the file system.
  const std::string out = dir / "输出";
  std::filesystem::create_directory(out);

  // Only the two operations used below are set; the loop chooses no other conversion.
  Operations ops;
  ops.pdf2txt = [](S in, S folder, S, const Progress&) {
    const std::string text = pdftools::get_text(pdftools::get_doc(in));
    std::ofstream(folder + "/" + pdftools::get_file_name(in) + ".txt", std::ios::binary) << text;
  };
  ops.pdf2images = [](S in, S folder, S, const Progress&) {
    // Returns the folder of images that the conversion made, which is what the success box then
    // names.
    return pdftools::pdf2images(in, folder, pdftools::ConvertOptions{});
  };
  Harness h(ops);
  // One text and one image conversion in the same window. Files and folders are picked anew in
  // each round, because the success of the first one clears the form.
  for (int choice : {1, 6}) {
    h.files << QString::fromStdString(pdf);
    h.folders << QString::fromStdString(out);
    h.click("trans/select_path_file");
    h.click("trans/select_path2");
    h.click(QStringLiteral("trans/choice%1").arg(choice));
    QVERIFY(h.run("trans/execute_trans"));
  }
  QCOMPARE(h.boxes.size(), std::size_t(2));
  QCOMPARE(h.boxes[0].text, QStringLiteral("执行完成!\n已生成：") + QString::fromStdString(out + "/季度报告.txt"));
  // The page images go into a folder named after the PDF.
  QCOMPARE(h.boxes[1].text, QStringLiteral("执行完成!\n已生成：") + QString::fromStdString(out + "/季度报告"));
  const std::string text = ts::read_file(out + "/季度报告.txt");
  QVERIFY2(text.find("Hello window") != std::string::npos, text.c_str());
  // find() gives npos, the largest value, when a text is absent. A missing second line would thus
  // fail here, and the text of page one has to precede that of page two.
  QVERIFY(text.find("second line") < text.find("Page two"));
  // With default options a page of 612 by 792 points gives an image of 612 by 792 pixels, one
  // pixel per point.
  QCOMPARE(ts::image_size(ts::read_file(out + "/季度报告/1.png")), std::make_pair(612, 792));
  QCOMPARE(ts::image_size(ts::read_file(out + "/季度报告/2.png")), std::make_pair(300, 400));
  QVERIFY(form_is_empty(h.snapshot()));
}

// Every tab as a picture, for a person to look at (not compared).
void GuiTest::grab_every_tab() {
  Harness h;
  // Filled first, so the pictures show the tabs with content instead of empty entries.
  fill_every_field(h);
  QDir().mkpath(SCREENSHOT_DIR);
  for (int i = 0; i < h.window->tabs()->count(); ++i) {
    h.window->tabs()->setCurrentIndex(i);
    // Lets the newly chosen tab be laid out before it is drawn into the picture.
    QApplication::processEvents();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/tab%1.png").arg(i + 1);
    QVERIFY(h.window->grab().save(path));
  }
}

// The code-to-Chinese table on its own: every code has a sentence, each different, naming the file.
void GuiTest::failure_text_table() {
  using pdftools::ErrorCode;
  const ErrorCode codes[] = {ErrorCode::Internal,          ErrorCode::InputMissing, ErrorCode::NotPdf,
                             ErrorCode::Damaged,           ErrorCode::WrongPassword, ErrorCode::OutputNotWritable,
                             ErrorCode::DiskFull,          ErrorCode::Unsupported,  ErrorCode::InvalidArgument,
                             ErrorCode::MissingTool,       ErrorCode::Timeout,      ErrorCode::Cancelled};
  const std::string path = "/数据/季度 报告.pdf";
  QSet<QString> seen;
  for (ErrorCode code : codes) {
    const QString name = QString::fromUtf8(pdftools::error_code_name(code).data());
    // Both forms of the sentence are checked, with a file and without one, as an error may carry
    // no path.
    const QString with = QString::fromStdString(failure_text(code, path, ActionKind::conversion));
    const QString without = QString::fromStdString(failure_text(code, "", ActionKind::conversion));
    QVERIFY2(!with.isEmpty() && !without.isEmpty(), qPrintable(name));
    // "{}" is the slot for the name. Left in the result, it would mean that a sentence was
    // returned unfilled.
    QVERIFY2(!with.contains(QStringLiteral("{}")) && !without.contains(QStringLiteral("{}")), qPrintable(name));
    QVERIFY2(!without.contains(QStringLiteral("季度")), qPrintable(name));
    // The sentence for a cancelled run names no file, so the checks on the name do not apply to
    // it.
    if (code != ErrorCode::Cancelled) {
      QVERIFY2(with.contains(QStringLiteral("季度 报告.pdf")), qPrintable(with));
      // Only the places a person must look at are shown whole: output folder, full disk.
      const bool whole = code == ErrorCode::OutputNotWritable || code == ErrorCode::DiskFull;
      // For most codes the folder must be absent from the sentence, and for the two exceptions it
      // must be there. The comparison checks both directions.
      QVERIFY2(with.contains(QStringLiteral("/数据/")) == whole, qPrintable(with));
    }
    // The texts without a path are compared, so that two equal sentences cannot hide behind
    // different names.
    QVERIFY2(!seen.contains(without), qPrintable(name));  // no two codes read alike
    seen.insert(without);
  }
  // The advice an example names, word for word where the wording matters to the person.
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::Damaged, "/in/报告.pdf", ActionKind::compress))
              .startsWith(QStringLiteral("文件已损坏，无法读取：报告.pdf")));
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::WrongPassword, "", ActionKind::password))
              .startsWith(QStringLiteral("密码错误")));
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::OutputNotWritable, "/输出", ActionKind::merge))
              .startsWith(QStringLiteral("输出文件夹不存在")));
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::DiskFull, "", ActionKind::merge))
              .startsWith(QStringLiteral("磁盘空间不足")));
  QCOMPARE(QString::fromStdString(failure_text(ErrorCode::Cancelled, path, ActionKind::split)),
           QStringLiteral("已取消"));
  // Word to PDF refuses a ".docx" that is a web page by its content: it is said to be no Word file.
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::NotPdf, "/in/通知.DOCX", ActionKind::conversion))
              .startsWith(QStringLiteral("不是Word文档：通知.DOCX")));
  // Same code, other extension: the wording depends on the file name, and ".DOCX" in capitals
  // counts as a Word file.
  QVERIFY(QString::fromStdString(failure_text(ErrorCode::NotPdf, "/in/通知.pdf", ActionKind::conversion))
              .startsWith(QStringLiteral("无法识别的文件格式")));
  // A bad option is named by the tab it belongs to.
  const QString split = QString::fromStdString(failure_text(ErrorCode::InvalidArgument, path, ActionKind::split));
  // A different code from the split sentence above, yet it too gets the wording of its tab. The
  // last comparison checks that neither equals the general text for an action without such advice.
  const QString water = QString::fromStdString(failure_text(ErrorCode::Unsupported, path, ActionKind::watermark));
  const QString plain = QString::fromStdString(failure_text(ErrorCode::InvalidArgument, path, ActionKind::compress));
  QVERIFY2(split.contains(QStringLiteral("页码")), qPrintable(split));
  QVERIFY2(water.contains(QStringLiteral("水印文字")), qPrintable(water));
  QVERIFY(split != plain && water != plain);
  // Folder separators of either kind.
  QCOMPARE(QString::fromStdString(shown_name("D:\\in\\报告.pdf")), QStringLiteral("报告.pdf"));
  // The last separator counts, whichever kind it is: "D:/in/sub\a.pdf" is cut after the backslash.
  QCOMPARE(QString::fromStdString(shown_name("D:/in/sub\\a.pdf")), QStringLiteral("a.pdf"));
  QCOMPARE(QString::fromStdString(shown_name("a.pdf")), QStringLiteral("a.pdf"));
  // Nothing follows the last separator here, so cutting would leave an empty name. The path is
  // shown whole instead.
  QCOMPARE(QString::fromStdString(shown_name("/输出/")), QStringLiteral("/输出/"));
}

// Failures with a code, through the window: the Chinese sentence, then the detail; never success.
void GuiTest::failure_texts_by_code_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("radio");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("lead");  // how the first line begins
  QTest::addColumn<QString>("named");  // what of the path it shows
  using pdftools::ErrorCode;
  // Fills one row. An empty path goes with an empty `named`, and the test then skips the check on
  // the name.
  const auto row = [](const char* name, const char* button, const char* radio, ErrorCode code, const char* path,
                      const char* lead, const char* named) {
    QTest::newRow(name) << QString::fromUtf8(button) << QString::fromUtf8(radio) << int(code)
                        << QString::fromUtf8(path) << QString::fromUtf8(lead) << QString::fromUtf8(named);
  };
  row("damaged", "compress/execute_compress", "", ErrorCode::Damaged, "/in/报告.pdf", "文件已损坏，无法读取", "报告.pdf");
  row("wrong password", "crypt/execute_remove_pwd", "", ErrorCode::WrongPassword, "/in/报告.pdf", "密码错误",
      "报告.pdf");
  row("output folder", "trans/execute_trans", "trans/choice4", ErrorCode::OutputNotWritable, "/输出",
      "输出文件夹不存在", "/输出");
  row("disk full", "trans/execute_trans", "trans/choice1", ErrorCode::DiskFull, "/输出/报告.txt", "磁盘空间不足",
      "/输出/报告.txt");
  row("missing input", "water/execute_water", "", ErrorCode::InputMissing, "/in/报告.pdf", "找不到文件", "报告.pdf");
  row("not a pdf", "split/execute_split", "split/mode1", ErrorCode::NotPdf, "/in/报告.pdf", "无法识别的文件格式",
      "报告.pdf");
  row("one-page split", "split/execute_split", "split/mode1", ErrorCode::InvalidArgument, "/in/报告.pdf",
      "无法按所选方式拆分", "报告.pdf");
  row("page beyond the last", "split/execute_split", "split/mode2", ErrorCode::Unsupported, "/in/报告.pdf",
      "无法按所选方式拆分", "报告.pdf");
  row("empty watermark text", "water/execute_water", "", ErrorCode::InvalidArgument, "", "无法添加水印", "");
  // The name shown belongs to the path inside the error, not to the form: the test types a ".pdf",
  // yet the box has to name the ".docx".
  row("no LibreOffice", "trans/execute_trans", "trans/choice7", ErrorCode::MissingTool, "/in/报告.docx",
      "缺少所需的外部程序", "报告.docx");
  row("timeout", "trans/execute_trans", "trans/choice8", ErrorCode::Timeout, "/in/报告.html", "处理超时",
      "报告.html");
  row("internal", "merge/execute", "", ErrorCode::Internal, "", "处理失败", "");
}

void GuiTest::failure_texts_by_code() {
  QFETCH(QString, button);
  QFETCH(QString, radio);
  QFETCH(int, code);
  QFETCH(QString, path);
  QFETCH(QString, lead);
  QFETCH(QString, named);
  const std::string detail = "engine detail: offset 1234";
  Harness h(failing_operations(
      pdftools::Error(static_cast<pdftools::ErrorCode>(code), detail, path.toStdString())));
  // Fills the file entry and the merge folder in every row, so each button finds its target and
  // gets as far as the failing operation.
  for (const char* entry : {"water/pdf_path_file", "merge/pdf_path"}) h.type(QLatin1String(entry), "/in/报告.pdf");
  h.type("water/merger_pdf_path", "/输出");
  h.type("water/watermark_color", "((1, 2, 3), '#010203')");
  h.widget<QSlider>("water/watermark_num")->setValue(30);
  if (!radio.isEmpty()) h.click(radio);
  const Snapshot before = h.snapshot();
  Capture err(std::cerr);
  QVERIFY(h.run(button));
  QCOMPARE(h.boxes.size(), std::size_t(1));  // the error alone: no "执行完成!" after it
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::error));
  QCOMPARE(h.boxes[0].title, QStringLiteral("错误"));
  const QStringList lines = h.boxes[0].text.split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].startsWith(lead), qPrintable(lines[0]));
  if (!named.isEmpty()) QVERIFY2(lines[0].contains(named), qPrintable(lines[0]));
  // The English detail has to stay out of the sentence for the person; it belongs on the second
  // line.
  QVERIFY2(!lines[0].contains(QStringLiteral("engine")), qPrintable(lines[0]));
  QCOMPARE(lines[1], QString::fromStdString(detail));
  QCOMPARE(err.text(), detail + "\n");
  QVERIFY(h.snapshot() == before);
}

// The unit on the bar depends on the action: a merge counts files, a conversion or split of one
// document counts pages.
void GuiTest::progress_count_on_the_bar_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("radio");
  QTest::addColumn<int>("done");
  QTest::addColumn<int>("total");
  QTest::addColumn<QString>("shown");
  QTest::newRow("markdown, pages") << "trans/execute_trans"
                                   << "trans/choice4" << 3 << 10 << "第 3 / 10 页";
  QTest::newRow("split, pages") << "split/execute_split"
                                << "split/mode1" << 7 << 7 << "第 7 / 7 页";
  QTest::newRow("merge, files") << "merge/execute"
                                << "" << 2 << 5 << "第 2 / 5 个文件";
}

void GuiTest::progress_count_on_the_bar() {
  QFETCH(QString, button);
  QFETCH(QString, radio);
  QFETCH(int, done);
  QFETCH(int, total);
  QFETCH(QString, shown);
  // Declared before the window, so it still exists when the window and its worker are taken down.
  Gate gate;
  Operations ops;
  ops.pdf2markdown = [&](S, S, S, const Progress& p) { gate.run(p, done, total); };
  ops.split_pdf = [&](S, S, int, S, const Progress& p) { gate.run(p, done, total); };
  // The text result is returned after the gate opens. An empty one counts as success, so the merge
  // row ends with an information box like the others.
  ops.execute_merger = [&](S, S, S, const Progress& p) {
    gate.run(p, done, total);
    return std::optional<std::string>();
  };
  Harness h(ops);
  h.type("trans/pdf_path_file", "/in/a.pdf");
  h.type("merge/pdf_path", "/in");
  h.type("trans/merger_pdf_path", "/out");
  if (!radio.isEmpty()) h.click(radio);
  h.click(button);
  auto* bar = h.widget<QProgressBar>("busy/bar");
  // Retried until it fits, since the report travels from the worker to the UI thread and arrives
  // some time after the click.
  QTRY_COMPARE_WITH_TIMEOUT(bar->text(), shown, 5000);
  QCOMPARE(bar->maximum(), total);
  QCOMPARE(bar->value(), done);
  // Cancelling must be possible while everything else is locked.
  QVERIFY(h.widget<QPushButton>("busy/cancel")->isEnabled());
  if (QTest::currentDataTag() == QByteArray("markdown, pages")) {
    QDir().mkpath(SCREENSHOT_DIR);
    QVERIFY(h.window->grab().save(QStringLiteral(SCREENSHOT_DIR "/progress.png")));
  }
  // Only now can the operation return. Had the release come earlier, the count could have been
  // gone before it was checked.
  gate.release.set_value();
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
  QVERIFY(!gate.saw_cancel);
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
  // The next run starts from a busy indicator again, not from the last count.
  QCOMPARE(bar->maximum(), 0);
}

// Reports as fast as a worker can make them reach the bar a few times a second, the last one shown.
void GuiTest::progress_repaints_are_throttled() {
  constexpr int kReports = 200;
  Gate gate;
  Operations ops;
  ops.pdf2images = [&](S, S, S, const Progress& p) {
    // Reports 1 to 199 with a short pause each, then the gate reports 200 and holds the job open,
    // so the final count can be read from the bar.
    for (int k = 1; k < kReports; ++k) {
      p.report(k, kReports);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // slower than the window can repaint
    }
    gate.run(p, kReports, kReports);
    return std::string();
  };
  Harness h(ops);
  h.type("trans/pdf_path_file", "/in/a.pdf");
  h.click("trans/choice6");
  auto* bar = h.widget<QProgressBar>("busy/bar");
  int repaints = 0;
  // Each change of the bar's value counts as one repaint.
  QObject::connect(bar, &QProgressBar::valueChanged, [&] { ++repaints; });
  QElapsedTimer clock;
  // Started before the click, so the measured time covers the whole run. The time is read after
  // the last repaint was seen, which can only make the limit more generous.
  clock.start();
  h.click("trans/execute_trans");
  // The last report must come through even if it falls into a pause between repaints; otherwise
  // the bar would stop short of 200.
  QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("第 %1 / %1 页").arg(kReports), 10000);
  // At most one repaint per 50 ms (and the first one at once), however busy the machine is.
  const qint64 allowed = clock.elapsed() / 50 + 2;
  // If the reports take 400 ms, the limit is 400 / 50 + 2 = 10 repaints for 200 reports. A bar
  // that followed every report would be far above it.
  QVERIFY2(repaints <= allowed, qPrintable(QStringLiteral("%1 repaints in %2 ms").arg(repaints).arg(clock.elapsed())));
  gate.release.set_value();
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
}

void GuiTest::cancel_says_cancelled_and_keeps_the_form() {
  Gate gate;
  Operations ops;
  ops.pdf2images = [&](S, S, S, const Progress& p) {
    gate.run(p, 1, 8);
    return std::string();
  };
  Harness h(ops);
  h.type("trans/pdf_path_file", "/in/a.pdf");
  h.type("trans/merger_pdf_path", "/out");
  h.click("trans/choice6");
  const Snapshot before = h.snapshot();
  h.click("trans/execute_trans");
  // Cancels only once the operation is really running, so the test covers a cancel in the middle
  // of the work.
  QVERIFY(QTest::qWaitFor([&] { return gate.started.load(); }, 5000));
  QVERIFY(h.widget<QWidget>("busy")->isVisible());
  h.click("busy/cancel");
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
  QVERIFY(gate.saw_cancel);
  // The worker has left the operation, not merely been told to stop.
  QVERIFY(gate.ended);
  // One box, and not an error: the person asked for this.
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
  QCOMPARE(h.boxes[0].title, QStringLiteral("提示"));
  QCOMPARE(h.boxes[0].text, QStringLiteral("已取消"));
  // A cancel treats the form like a failure does: the inputs stay.
  QVERIFY(h.snapshot() == before);  // ready to run again
  QVERIFY(!h.widget<QWidget>("busy")->isVisible());
  QVERIFY(h.widget<QPushButton>("trans/execute_trans")->isEnabled());
}

// While a job runs nothing on the tabs takes input: what the form shows is what runs, and it is
// what stays when the job fails.
void GuiTest::form_is_locked_while_running() {
  Gate gate;
  Operations ops;
  // Ends with an error after the release, so the last part of the test can check that the locked
  // inputs survive a failure as well.
  ops.compress = [&](S, S, S, const Progress& p) {
    gate.run(p, 1, 2);
    throw pdftools::Error(pdftools::ErrorCode::Damaged, "cannot read", "/in/a.pdf");
  };
  Harness h(ops);
  fill_every_field(h);
  h.type("compress/pdf_path_file", "/in/a.pdf");
  const Snapshot before = h.snapshot();
  h.click("compress/execute_compress");
  QVERIFY(QTest::qWaitFor([&] { return gate.started.load(); }, 5000));

  int inputs = 0;
  // The first six tabs hold the form. The organizer and the placeholder after them are not part of
  // it.
  for (int i = 0; i < 6; ++i)
    for (QWidget* w : h.window->tabs()->widget(i)->findChildren<QWidget*>()) {
      if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QSlider*>(w)) continue;
      ++inputs;
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }
  // Guards the loop above: if it found no widgets, it would check nothing and still pass.
  QVERIFY(inputs > 40);
  QVERIFY(h.widget<QPushButton>("busy/cancel")->isEnabled());
  // A person's clicks and keys reach nothing.
  h.folders << "/别处";
  // These queued answers work as bait: a picker that opened in spite of the lock would take one,
  // and the sizes checked below would drop.
  h.files << "/别的.pdf";
  for (const char* b : {"merge/select_path", "split/select_path2", "water/select_path_file", "water/clear",
                        "split/mode1", "trans/choice2", "water/choose_color"})
    h.click(QLatin1String(b));
  auto* content = h.widget<QLineEdit>("water/watermark_content");
  QTest::keyClicks(content, "xyz");
  // The End key would move an enabled slider to its maximum.
  QTest::keyClick(h.widget<QSlider>("water/watermark_num"), Qt::Key_End);
  QApplication::processEvents();
  QVERIFY(h.snapshot() == before);
  QCOMPARE(h.folders.size(), 1);  // no picker was opened
  QCOMPARE(h.files.size(), 1);

  gate.release.set_value();
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::error));
  QVERIFY(h.snapshot() == before);
  // The lock has to be lifted after a failure too, on every tab of the form.
  for (int i = 0; i < 6; ++i) QVERIFY(h.window->tabs()->widget(i)->isEnabled());
  QVERIFY(h.widget<QLineEdit>("water/watermark_content")->isEnabled());
}

void GuiTest::close_during_a_job_asks_then_cancels() {
  Gate gate;
  Operations ops;
  ops.pdf2txt = [&](S, S, S, const Progress& p) { gate.run(p, 2, 9); };
  Harness h(ops);
  h.type("trans/pdf_path_file", "/in/a.pdf");
  h.click("trans/choice1");
  h.click("trans/execute_trans");
  QVERIFY(QTest::qWaitFor([&] { return gate.started.load(); }, 5000));

  // The answer has to be queued before close(), which puts the question before it returns.
  h.answers << Answer::closed;  // 否: keep going
  h.window->close();
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::question));
  QVERIFY2(h.boxes[0].text.contains(QStringLiteral("任务正在运行")) && h.boxes[0].text.contains(QStringLiteral("取消")),
           qPrintable(h.boxes[0].text));
  // Ten times the polling interval of the gate: a cancel sent by mistake would have been noticed
  // by then.
  QTest::qWait(50);
  QVERIFY(h.window->isVisible());
  QVERIFY(h.window->busy());
  QVERIFY(!gate.saw_cancel);

  h.answers << Answer::yes;
  // Only asks the worker to stop. The window is still visible right after this call and is
  // expected to close by itself once the job has ended.
  h.window->close();
  // The window stays until the worker has stopped: nothing goes on writing out of sight.
  QVERIFY(h.window->isVisible());
  QVERIFY(QTest::qWaitFor([&] { return !h.window->isVisible(); }, 5000));
  QVERIFY(gate.saw_cancel);
  QVERIFY(gate.ended);
  // Checked when the window has disappeared: by then the job must be finished, not just hidden.
  QVERIFY(!h.window->busy());
  QCOMPARE(h.boxes.size(), std::size_t(2));  // no 已取消 nor error box on the way out
  // Closing an idle window asks nothing.
  Harness idle;
  idle.window->close();
  QVERIFY(!idle.window->isVisible());
  QVERIFY(idle.boxes.empty());
}

// Each row tells whether the result would land on its own source. `yes` is the answer to the
// question and matters only when one is asked.
void GuiTest::overwrite_question_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("input");   // in the temporary folder
  QTest::addColumn<QString>("folder");  // relative to the temporary folder
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("yes");
  QTest::addColumn<QString>("radio");  // a choice to click first, if any
  QTest::newRow("compress into its folder, yes") << "compress/execute_compress"
                                                 << "报告.pdf"
                                                 << "" << true << true << "";
  QTest::newRow("compress into its folder, no") << "compress/execute_compress"
                                                << "报告.pdf"
                                                << "" << true << false << "";
  QTest::newRow("compress, folder written otherwise") << "compress/execute_compress"
                                                      << "报告.pdf"
                                                      << "/sub/.." << true << false << "";
  // A real folder beside the source, so the output has the same name but another place and needs
  // no question.
  QTest::newRow("compress elsewhere") << "compress/execute_compress"
                                      << "报告.pdf"
                                      << "/sub" << false << false << "";
  QTest::newRow("compress of another name") << "compress/execute_compress"
                                            << "报告.PDF"
                                            << "" << false << false << "";
  QTest::newRow("encrypt 加密.pdf in place, no") << "crypt/execute_encrypt"
                                                 << "加密.pdf"
                                                 << "" << true << false << "";
  // The output of text recognition carries the name of its input, so it meets the source just as a
  // compressed copy does.
  QTest::newRow("text recognition into its folder, no") << "trans/execute_trans"
                                                        << "扫描件.pdf"
                                                        << "" << true << false << "trans/choice9";
  QTest::newRow("text recognition into its folder, yes") << "trans/execute_trans"
                                                         << "扫描件.pdf"
                                                         << "" << true << true << "trans/choice9";
  QTest::newRow("text recognition elsewhere") << "trans/execute_trans"
                                              << "扫描件.pdf"
                                              << "/sub" << false << false << "trans/choice9";
}

void GuiTest::overwrite_question() {
  QFETCH(QString, button);
  QFETCH(QString, input);
  QFETCH(QString, folder);
  QFETCH(bool, asked);
  QFETCH(bool, yes);
  QFETCH(QString, radio);
  ts::TempDir dir;
  // Has to exist for the row with "/sub/..": that spelling leads back to the folder of the source
  // although the text differs.
  std::filesystem::create_directory(dir / "sub");
  const QString in = QString::fromStdString(dir / input.toStdString());
  // A real file is written, so that the output path really meets something on disk.
  ts::write_file(in.toStdString(), ts::make_pdf({{200, 200, {"x"}}}));
  const QString out = QString::fromStdString(dir.path()) + folder;
  Harness h;
  h.type("compress/pdf_path_file", in);
  h.type("compress/merger_pdf_path", out);
  if (!radio.isEmpty()) h.click(radio);
  const Snapshot before = h.snapshot();
  // Goes to the first box. In the rows without a question this is the success box, which is then
  // simply closed.
  h.answers << (yes ? Answer::yes : Answer::closed);
  QVERIFY(h.run(button));
  if (!asked) {
    QCOMPARE(h.recorder->calls().size(), 1);
    QCOMPARE(h.boxes.size(), std::size_t(1));
    QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
    return;
  }
  QVERIFY(h.boxes.size() >= 1);
  // The question comes first and nothing has been recorded before its answer; the two branches
  // below tell what may follow.
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::question));
  QVERIFY2(h.boxes[0].text.startsWith(QStringLiteral("将覆盖原文件，是否继续？")), qPrintable(h.boxes[0].text));
  QVERIFY(h.boxes[0].text.contains(in));
  if (yes) {
    QCOMPARE(h.recorder->calls().size(), 1);
    QVERIFY(h.recorder->calls()[0].contains(in));
    QCOMPARE(h.boxes.size(), std::size_t(2));
    QCOMPARE(int(h.boxes[1].kind), int(BoxKind::information));
  } else {
    // A refusal ends the action without a further box and leaves the form as it was, so the person
    // can pick another folder.
    QVERIFY(h.recorder->calls().isEmpty());
    QCOMPARE(h.boxes.size(), std::size_t(1));
    QVERIFY(h.snapshot() == before);
  }
}

void GuiTest::open_folder_button_calls_the_opener() {
  const struct {
    const char* button;
    QStringList typed;
    const char* radio;
    QString folder;
  } cases[] = {
      {"trans/execute_trans", {"trans/pdf_path_file", "/in/报告.pdf", "trans/merger_pdf_path", "/输出/今天"},
       "trans/choice4", "/输出/今天"},
      {"merge/execute", {"merge/pdf_path", "/in", "merge/merger_pdf_path", "/合并"}, "", "/合并"},
      {"split/execute_split", {"split/pdf_path_file", "/in/a.pdf", "split/merger_pdf_path", "/o"}, "split/mode1", "/o"},
  };
  for (const auto& c : cases) {
    Harness h;
    for (int i = 0; i + 1 < c.typed.size(); i += 2) h.type(c.typed[i], c.typed[i + 1]);
    if (*c.radio) h.click(QLatin1String(c.radio));
    // Presses the button that opens the folder, in the only box of the run.
    h.answers << Answer::extra;
    QVERIFY(h.run(QLatin1String(c.button)));
    QCOMPARE(h.boxes.size(), std::size_t(1));
    QCOMPARE(h.boxes[0].extras.value(0), QStringLiteral("打开文件夹"));
    // Exactly one folder is opened, the one that was typed, although the form has already been
    // cleared by then or is cleared right after.
    QCOMPARE(h.opened, QStringList{c.folder});
    QVERIFY(form_is_empty(h.snapshot()));
  }
  // Warnings and errors offer no folder.
  Harness h(failing_operations(pdftools::Error(pdftools::ErrorCode::Damaged, "bad", "/in/a.pdf")));
  // The queued answer is the extra button again. The box offers none this time, so nothing may be
  // opened.
  h.type("compress/pdf_path_file", "/in/a.pdf");
  h.answers << Answer::extra;
  QVERIFY(h.run("compress/execute_compress"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QVERIFY(h.boxes[0].extras.isEmpty());
  QVERIFY(h.opened.isEmpty());
}

void GuiTest::drop_sets_the_field_data() {
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QStringList>("dropped");  // relative to a temporary folder; "http:" for a remote URL
  // Used as a number so that -1 can stand for a refused drop, which no field has.
  QTest::addColumn<int>("field");            // the field set, or -1 when refused
  QTest::addColumn<QString>("shown");        // what the field then shows; empty: the dropped path
  QTest::newRow("file on the target") << "split/pdf_path_file" << QStringList{"季度 报告.pdf"}
                                      << int(Field::pdf_path_file) << "";
  QTest::newRow("file on the watermark target") << "water/pdf_path_file" << QStringList{"季度 报告.pdf"}
                                                << int(Field::pdf_path_file) << "";
  QTest::newRow("folder on the merge source") << "merge/pdf_path" << QStringList{"输出"} << int(Field::pdf_path)
                                              << "";
  QTest::newRow("folder on an output entry") << "crypt/merger_pdf_path" << QStringList{"输出"}
                                             << int(Field::merger_pdf_path) << "";
  // A folder on the target stands for its files; several files are taken together.
  QTest::newRow("folder on the target") << "split/pdf_path_file" << QStringList{"输出"} << int(Field::pdf_path_file)
                                        << "";
  QTest::newRow("two files") << "trans/pdf_path_file" << QStringList{"季度 报告.pdf", "b.pdf"}
                             << int(Field::pdf_path_file) << "2 个文件";
  QTest::newRow("file on an output entry") << "water/merger_pdf_path" << QStringList{"季度 报告.pdf"} << -1 << "";
  QTest::newRow("file on the merge source") << "merge/pdf_path" << QStringList{"季度 报告.pdf"} << -1 << "";
  QTest::newRow("a folder and a file") << "trans/pdf_path_file" << QStringList{"输出", "b.pdf"} << -1 << "";
  QTest::newRow("missing file") << "trans/pdf_path_file" << QStringList{"不存在.pdf"} << -1 << "";
  QTest::newRow("remote URL") << "trans/pdf_path_file" << QStringList{"http:"} << -1 << "";
}

void GuiTest::drop_sets_the_field() {
  QFETCH(QString, entry);
  QFETCH(QStringList, dropped);
  QFETCH(int, field);
  QFETCH(QString, shown);
  ts::TempDir dir;
  // Every row gets the same two files and one folder, and drops those it names. "不存在.pdf" is left
  // uncreated on purpose.
  ts::write_file(dir / "季度 报告.pdf", ts::make_pdf({{200, 200, {"x"}}}));
  ts::write_file(dir / "b.pdf", ts::make_pdf({{200, 200, {"y"}}}));
  std::filesystem::create_directory(dir / "输出");
  QList<QUrl> urls;
  QStringList paths;
  for (const QString& d : dropped) {
    paths << QString::fromStdString(dir / d.toStdString());
    // A remote address is not a local file and has to be refused. In that row the path noted just
    // before is not used.
    urls << (d == "http:" ? QUrl(QStringLiteral("http://example.invalid/a.pdf")) : QUrl::fromLocalFile(paths.last()));
  }
  Harness h;
  const Snapshot before = h.snapshot();
  auto* edit = h.widget<QLineEdit>(entry);
  h.show_tab_of(edit);
  QMimeData mime;
  mime.setUrls(urls);
  // Qt offers a drop only where the entering drag was accepted, so both events are sent and both
  // answers are checked.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit, &drop);
  if (field < 0) {
    QVERIFY(!enter.isAccepted());
    QVERIFY(!drop.isAccepted());
    QVERIFY(h.snapshot() == before);
    // A line edit takes dropped text by itself, so the entry is checked directly for a refused
    // drop too.
    QVERIFY(edit->text().isEmpty());  // not inserted as text either
    return;
  }
  QVERIFY(enter.isAccepted());
  QVERIFY(drop.isAccepted());
  const QString text = shown.isEmpty() ? paths[0] : shown;
  QCOMPARE(h.form().text(static_cast<Field>(field)), text);
  for (const QString& e : entries_of(static_cast<Field>(field))) QCOMPARE(h.widget<QLineEdit>(e)->text(), text);
  // The entry may show just a count such as "2 个文件", but the form must keep the full list of paths
  // in the order of the drop.
  if (field == int(Field::pdf_path_file)) QCOMPARE(h.form().files(), paths);
  // Nothing else moved.
  Snapshot expected = before;
  // Puts the one expected change into the old state. The comparison after it then fails if any
  // other field moved.
  expected[field] = text;
  QVERIFY(h.snapshot() == expected);
}

// The success box names what core wrote: each named file exists and reads back as that output.
void GuiTest::success_box_names_what_core_wrote() {
  ts::TempDir dir;
  const std::string source = dir / "季度报告.pdf";
  ts::write_file(source, ts::make_pdf({{612, 792, {"Page one"}}, {612, 792, {"Page two"}}, {612, 792, {"Page three"}}}));
  std::filesystem::create_directory(dir / "合并源");
  ts::write_file(dir / "合并源/1.pdf", ts::make_pdf({{300, 400, {"First file"}}}));
  ts::write_file(dir / "合并源/2.pdf", ts::make_pdf({{300, 400, {"Second file"}}, {300, 400, {"More"}}}));
  const QString src = QString::fromStdString(source);

  // What each named output must hold when read back.
  const auto pages = [](int count, const char* text) {
    // A check with two conditions: exactly this many pages, and the text on at least one of them.
    return [count, text](const std::string& path) {
      const auto texts = ts::page_texts(path);
      if (int(texts.size()) != count) return false;
      for (const auto& t : texts)
        if (t.find(text) != std::string::npos) return true;
      return false;
    };
  };
  const auto contains = [](const char* text) {
    // Looks for the text in the raw bytes of the file, which is enough for text, Markdown and HTML
    // outputs.
    return [text](const std::string& path) { return ts::read_file(path).find(text) != std::string::npos; };
  };
  // `outputs` is the number of files the box must name, and `holds` is applied to each of them.
  const struct {
    const char* name;
    QString button, radio;
    QStringList typed;
    int outputs;
    std::function<bool(const std::string&)> holds;
  } cases[] = {
      {"watermark", "water/execute_water", "", {"water/watermark_content", "CONFIDENTIAL"}, 1,
       [&](const std::string& path) {  // three pages, each with red over it
         if (!pages(3, "Page two")(path)) return false;
         for (int page = 1; page <= 3; ++page) {
           const ts::Raster r = ts::render(path, page, 36);
           bool red = false;
           // Black text and grey edges have equal channels, so a clear lead of red over green
           // marks the watermark. The colour (200, 0, 0) at 40 percent over white gives about 233
           // red and 153 green, a lead of 80 against the 40 required.
           for (int y = 0; y < r.height && !red; ++y)
             for (int x = 0; x < r.width && !red; ++x) red = r.at(x, y)[0] > r.at(x, y)[1] + 40;
           if (!red) return false;
         }
         return true;
       }},
      {"merge", "merge/execute", "", {"merge/pdf_path", QString::fromStdString(dir / "合并源")}, 2, pages(3, "Second")},
      {"split page 2", "split/execute_split", "split/mode2", {}, 1, pages(1, "Page two")},
      {"encrypt", "crypt/execute_encrypt", "", {}, 1,
       [](const std::string& path) {  // opens with the password typed, and only with it
         // Opening without a password has to throw. If it succeeds, the file is not protected and
         // the check fails.
         try {
           ts::page_texts(path);
           return false;
         } catch (const std::exception&) {
         }
         return ts::page_texts(path, "pw").size() == 3;
       }},
      {"remove password", "crypt/execute_remove_pwd", "", {}, 1, pages(3, "Page three")},
      {"text", "trans/execute_trans", "trans/choice1", {}, 1, contains("Page two")},
      {"markdown", "trans/execute_trans", "trans/choice4", {}, 1, contains("Page three")},
      {"html", "trans/execute_trans", "trans/choice5", {}, 1, contains("Page one")},
      {"compress", "compress/execute_compress", "", {}, 1, pages(3, "Page one")},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so a file found there cannot come from another one.
    const std::string out = dir / (std::string("out-") + c.name);
    std::filesystem::create_directory(out);
    Harness h(core_operations());
    h.type("water/pdf_path_file", src);
    h.type("water/merger_pdf_path", QString::fromStdString(out));
    h.type("water/watermark_color", "((200, 0, 0), '#c80000')");
    h.widget<QSlider>("water/watermark_num")->setValue(40);
    h.type("crypt/encrypt_text", "pw");
    for (int i = 0; i + 1 < c.typed.size(); i += 2) h.type(c.typed[i], c.typed[i + 1]);
    if (!c.radio.isEmpty()) h.click(c.radio);
    // Typed after the mode was clicked, and only for the split: the mode takes its page number
    // from this entry.
    if (c.radio == "split/mode2") h.type("split/pdf_split_v_pages2", "2");
    QVERIFY2(h.run(c.button), c.name);
    QVERIFY2(h.boxes.size() == 1 && h.boxes[0].kind == BoxKind::information, c.name);
    QStringList named;
    // "已生成：" is four characters long, so mid(4) leaves the bare path. Other lines of the box are
    // passed over.
    for (const QString& line : h.boxes[0].text.split(QLatin1Char('\n')))
      if (line.startsWith(QStringLiteral("已生成："))) named << line.mid(4);
    QVERIFY2(named.size() == c.outputs, qPrintable(h.boxes[0].text));
    for (const QString& path : named) {
      // The file has to lie directly in the chosen folder, not merely carry the right name.
      QVERIFY2(QFileInfo(path).absolutePath() == QString::fromStdString(out), qPrintable(path));
      QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
      QVERIFY2(c.holds(path.toStdString()), qPrintable(path));
    }
  }
}

// Real faulty documents through the window and core: an error box in Chinese with the detail, the
// form kept, nothing written — never the success box.
void GuiTest::faulty_real_documents_never_succeed() {
  // Each entry pairs one faulty document with one action. An empty password stands for a person
  // who typed none.
  const struct {
    const char* file;
    const char* button;
    const char* radio;
    const char* password;
  } cases[] = {
      {"encrypted/pypdf__r4-aes-user-password.pdf", "crypt/execute_remove_pwd", "", "not-the-password"},
      {"encrypted/pypdf__r6-user-password.pdf", "trans/execute_trans", "trans/choice1", ""},
      {"broken/plumber__empty.pdf", "compress/execute_compress", "", ""},
      {"broken/qpdf__bad1.pdf", "split/execute_split", "split/mode1", ""},
      {"broken/plumber__empty.pdf", "water/execute_water", "", ""},
  };
  int tried = 0;
  for (const auto& c : cases) {
    const std::string input = ts::corpus(c.file);
    // The sample files may be missing on a machine. A missing one skips its case with a message
    // instead of failing the test.
    if (!std::filesystem::exists(input)) {
      qWarning("corpus file %s is absent: case skipped", c.file);
      continue;
    }
    ++tried;
    ts::TempDir out;
    Harness h(core_operations());
    h.type("water/pdf_path_file", QString::fromStdString(input));
    h.type("water/merger_pdf_path", QString::fromStdString(out.path().string()));
    h.type("water/watermark_content", "DRAFT");
    h.type("water/watermark_color", "((0, 0, 255), '#0000ff')");
    h.widget<QSlider>("water/watermark_num")->setValue(30);
    h.type("crypt/encrypt_text", QString::fromUtf8(c.password));
    // An empty radio name means that the action needs no choice.
    if (*c.radio) h.click(QLatin1String(c.radio));
    const Snapshot before = h.snapshot();
    Capture err(std::cerr);
    QVERIFY2(h.run(QLatin1String(c.button)), c.file);
    QVERIFY2(h.boxes.size() == 1, c.file);
    QVERIFY2(h.boxes[0].kind == BoxKind::error, qPrintable(h.boxes[0].text));
    const QStringList lines = h.boxes[0].text.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() == 2, qPrintable(h.boxes[0].text));
    QVERIFY2(std::any_of(lines[0].begin(), lines[0].end(), [](QChar ch) { return ch.unicode() >= 0x4e00; }),
             qPrintable(lines[0]));
    QVERIFY2(!lines[1].isEmpty(), c.file);
    QVERIFY2(h.snapshot() == before, c.file);
    // The folder is new for this case, so a single entry in it would be output left behind by the
    // failed run.
    QVERIFY2(ts::list_dir(out.path().string()).empty(), c.file);  // no partial or empty output
  }
  // Without any sample file the test is marked as skipped; passing would suggest that something
  // had been checked.
  if (tried == 0) QSKIP("the corpus is absent: no real document was tried");
}

namespace {

// Core's operations, with the code of every failure they give noted (what the window turns into
// its Chinese sentence).
Operations noting_codes(std::shared_ptr<std::vector<pdftools::ErrorCode>> codes) {
  Operations ops = core_operations();
  // The capture copies the original function before the new one is assigned, so the wrapper calls
  // the real operation and not itself.
  ops.run_batch = [batch = ops.run_batch, codes](const std::vector<std::string>& inputs,
                                                 const pdftools::FileTask& task,
                                                 const pdftools::BatchOptions& options, const Progress& progress) {
    auto outcomes = batch(inputs, task, options, progress);
    // Failures of single files do not come as exceptions here but inside the outcomes, so they are
    // collected from there.
    for (const auto& outcome : outcomes)
      if (outcome.failure) codes->push_back(outcome.failure->code());
    return outcomes;
  };
  ops.execute_merger = [merge = ops.execute_merger, codes](S a, S b, S c, const Progress& p) {
    try {
      return merge(a, b, c, p);
    } catch (const pdftools::Error& e) {
      codes->push_back(e.code());
      // Thrown on after the code was noted, so the window handles the failure as it would without
      // the wrapper.
      throw;
    }
  };
  ops.expand_inputs = [expand = ops.expand_inputs, codes](const std::vector<std::string>& paths,
                                                          const std::vector<std::string>& kinds) {
    try {
      return expand(paths, kinds);
    } catch (const pdftools::Error& e) {
      codes->push_back(e.code());
      throw;
    }
  };
  return ops;
}

std::string one_page_pdf(const std::string& text) { return ts::make_pdf({{300, 300, {text}}}); }

// A ruled one-by-two table of text, as the Excel conversion wants it.
std::string eighty_two_chinese() {
  // Each of the 82 characters takes three bytes in UTF-8: 246, and 250 with ".pdf". That fits the
  // usual limit of 255 bytes for a file name, but the prefix "水印-" adds seven and makes 257. So
  // the input can be created and its watermarked copy cannot.
  std::string name;
  for (int i = 0; i < 82; ++i) name += "报";
  return name;
}

}  // namespace

// Real failures through the window and core: each has its code, and the window tells its cause in
// Chinese, naming the file or folder concerned.
void GuiTest::real_failures_tell_their_cause_data() {
  // The name picks the branch in the test that builds the situation. A name without a branch would
  // leave the button empty and end the run at the widget lookup.
  QTest::addColumn<QString>("case_name");
  for (const char* name : {"read-only merge folder", "merge folder under a file", "name too long", "split page 999",
                           "split one page", "excel without a table", "text of a scan", "missing input",
                           "damaged input", "text named .pdf", "wrong password", "two files of one name",
                           "folder without PDFs"})
    QTest::newRow(name) << QString::fromUtf8(name);
}

void GuiTest::real_failures_tell_their_cause() {
  QFETCH(QString, case_name);
  using pdftools::ErrorCode;
  ts::TempDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  // Two pages of plain text: enough pages to split, and no ruled table for the Excel conversion to
  // find.
  ts::write_file(dir / "good.pdf", ts::make_pdf({{300, 300, {"one"}}, {300, 300, {"two"}}}));
  const QString good = QString::fromStdString(dir / "good.pdf");
  auto codes = std::make_shared<std::vector<ErrorCode>>();
  Harness h(noting_codes(codes));
  // The default output folder for all cases; the merge cases type their own over it.
  h.type("water/merger_pdf_path", QString::fromStdString(out));
  // Declared after the folder and the window, so it is destroyed before both.
  std::unique_ptr<ts::SmallDisk> disk;
  ErrorCode code = ErrorCode::Internal;
  QString button, said, named;
  // Each branch prepares files and form, then sets the button, the expected code, the wording and,
  // where one should be shown, the name.
  const std::string c = case_name.toStdString();
  if (c == "read-only merge folder") {
    disk = std::make_unique<ts::SmallDisk>(dir / "ro", "1m", true);
    // Mounting needs rights that an ordinary account lacks, so the case is skipped there.
    if (!disk->mounted()) QSKIP("cannot mount a read-only tmpfs here (needs root)");
    std::filesystem::create_directories(dir / "src");
    ts::write_file(dir / "src/1.pdf", one_page_pdf("a"));
    h.type("merge/pdf_path", QString::fromStdString(dir / "src"));
    h.type("merge/merger_pdf_path", QString::fromStdString(dir / "ro"));
    button = "merge/execute", code = ErrorCode::OutputNotWritable, said = "输出文件夹不存在或无法写入";
    named = QString::fromStdString(dir / "ro");
  } else if (c == "merge folder under a file") {
    std::filesystem::create_directories(dir / "src");
    ts::write_file(dir / "src/1.pdf", one_page_pdf("a"));
    h.type("merge/pdf_path", QString::fromStdString(dir / "src"));
    // The parent of this folder is a file, so it can be neither found nor created. This gives the
    // same code as the read-only folder without needing any special rights.
    h.type("merge/merger_pdf_path", good + "/合并");
    button = "merge/execute", code = ErrorCode::OutputNotWritable, said = "输出文件夹不存在或无法写入";
    named = good + "/合并";
  } else if (c == "name too long") {
    const std::string long_name = dir / (eighty_two_chinese() + ".pdf");
    ts::write_file(long_name, one_page_pdf("long"));
    h.type("water/pdf_path_file", QString::fromStdString(long_name));
    h.type("water/watermark_content", "DRAFT");
    button = "water/execute_water", code = ErrorCode::NameTooLong, said = "文件名过长";
  } else if (c == "split page 999") {
    h.type("split/pdf_path_file", good);
    h.click("split/mode2");
    h.type("split/pdf_split_v_pages2", "999");
    button = "split/execute_split", code = ErrorCode::PageOutOfRange, said = "指定的页码超出了文档的页数";
    named = "good.pdf";
  } else if (c == "split one page") {
    ts::write_file(dir / "one.pdf", one_page_pdf("only"));
    h.type("split/pdf_path_file", QString::fromStdString(dir / "one.pdf"));
    h.click("split/mode1");
    button = "split/execute_split", code = ErrorCode::TooFewPages, said = "文档只有一页", named = "one.pdf";
  } else if (c == "excel without a table") {
    h.type("trans/pdf_path_file", good);
    h.click("trans/choice3");
    button = "trans/execute_trans", code = ErrorCode::NoTable, said = "没有找到带边框线的表格", named = "good.pdf";
  } else if (c == "text of a scan") {
    // The page holds just an image, so there is no text to extract although the file itself is
    // sound.
    ts::write_file(dir / "scan.pdf", ts::make_image_pdf(ts::make_jpeg(100, 140), 100, 140, 72, 100.8));
    h.type("trans/pdf_path_file", QString::fromStdString(dir / "scan.pdf"));
    h.click("trans/choice1");
    button = "trans/execute_trans", code = ErrorCode::NoText, said = "没有可提取的文字", named = "scan.pdf";
  } else if (c == "missing input") {
    h.type("compress/pdf_path_file", QString::fromStdString(dir / "不在.pdf"));
    button = "compress/execute_compress", code = ErrorCode::InputMissing, said = "找不到文件", named = "不在.pdf";
  } else if (c == "damaged input") {
    // Only the first 150 bytes are kept: the file still begins like a PDF but its end is gone.
    // That is damage, unlike the next case, whose content was no PDF to begin with.
    ts::write_file(dir / "坏.pdf", ts::make_pdf({{300, 300, {"x"}}}).substr(0, 150));
    h.type("compress/pdf_path_file", QString::fromStdString(dir / "坏.pdf"));
    button = "compress/execute_compress", code = ErrorCode::Damaged, said = "文件已损坏，无法读取", named = "坏.pdf";
  } else if (c == "text named .pdf") {
    ts::write_file(dir / "notes.pdf", "just some notes\n");
    h.type("crypt/pdf_path_file", QString::fromStdString(dir / "notes.pdf"));
    button = "crypt/execute_encrypt", code = ErrorCode::NotPdf, said = "无法识别的文件格式", named = "notes.pdf";
  } else if (c == "wrong password") {
    const std::string locked = ts::corpus("encrypted/pypdf__r4-aes-user-password.pdf");
    if (!std::filesystem::exists(locked)) QSKIP("corpus file missing");
    h.type("crypt/pdf_path_file", QString::fromStdString(locked));
    h.type("crypt/encrypt_text", "not-it");
    button = "crypt/execute_remove_pwd", code = ErrorCode::WrongPassword, said = "密码错误";
    named = "pypdf__r4-aes-user-password.pdf";
  } else if (c == "two files of one name") {
    std::filesystem::create_directories(dir / "x");
    std::filesystem::create_directories(dir / "y");
    ts::write_file(dir / "x/报告.pdf", one_page_pdf("x"));
    ts::write_file(dir / "y/报告.pdf", one_page_pdf("y"));
    // Set on the form directly. Both files would be written under the same name into the one
    // output folder, and the window has to say so.
    h.form().set_files({QString::fromStdString(dir / "x/报告.pdf"), QString::fromStdString(dir / "y/报告.pdf")});
    button = "compress/execute_compress", code = ErrorCode::SameOutput, said = "同名", named = "报告.pdf";
  } else if (c == "folder without PDFs") {
    std::filesystem::create_directories(dir / "空");
    ts::write_file(dir / "空/readme.txt", "no PDF here");
    h.type("compress/pdf_path_file", QString::fromStdString(dir / "空"));
    button = "compress/execute_compress", code = ErrorCode::InputMissing, said = "所选文件夹中没有可处理的文件";
    named = QString::fromStdString(dir / "空");
  }
  Capture err(std::cerr);
  QVERIFY(h.run(button));
  QVERIFY2(!codes->empty(), "no failure");
  // The last code noted is the one compared. Using its name instead of the number makes a mismatch
  // readable in the test log.
  QCOMPARE(QString::fromUtf8(pdftools::error_code_name(codes->back()).data()),
           QString::fromUtf8(pdftools::error_code_name(code).data()));
  QVERIFY(!h.boxes.empty());
  const Box& box = h.boxes.back();
  // A run over files may end in a warning and a single failure in an error, so both kinds are
  // accepted. The wording is what matters here.
  QVERIFY2(box.kind == BoxKind::error || box.kind == BoxKind::warning, qPrintable(box.text));
  QVERIFY2(box.text.contains(said), qPrintable(box.text));
  if (!named.isEmpty()) QVERIFY2(box.text.contains(named), qPrintable(box.text));
}

// A folder of six PDFs with a damaged one in the middle, through the real window: the five good
// ones written and readable, the damaged one named with its cause, nothing else in the folder.
void GuiTest::folder_with_a_damaged_file_in_the_middle() {
  ts::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
  for (int i = 1; i <= 6; ++i) ts::write_file(dir / ("in/" + std::to_string(i) + ".pdf"), one_page_pdf("file " + std::to_string(i)));
  // Written over the good third file, cut to 160 bytes.
  ts::write_file(dir / "in/3.pdf", one_page_pdf("file 3").substr(0, 160));
  Harness h(core_operations());
  h.type("trans/pdf_path_file", QString::fromStdString(dir / "in"));
  h.type("trans/merger_pdf_path", QString::fromStdString(dir / "out"));
  h.click("trans/choice1");
  const Snapshot before = h.snapshot();
  Capture err(std::cerr);
  QVERIFY(h.run("trans/execute_trans"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  const Box& box = h.boxes[0];
  QCOMPARE(int(box.kind), int(BoxKind::warning));
  QCOMPARE(box.title, QStringLiteral("警告"));
  QVERIFY2(box.text.startsWith(QStringLiteral("已完成 5 / 6 个文件。")), qPrintable(box.text));
  // The summary counts the files that failed and gives each its own line with cause and name.
  QVERIFY2(box.text.contains(QStringLiteral("未能处理 1 个文件：\n· 文件已损坏，无法读取：3.pdf")), qPrintable(box.text));
  for (int i : {1, 2, 4, 5, 6}) {
    const std::string txt = dir / ("out/" + std::to_string(i) + ".txt");
    QVERIFY2(box.text.contains(QStringLiteral("已生成：") + QString::fromStdString(txt)), qPrintable(box.text));
    QVERIFY(ts::read_file(txt).find("file " + std::to_string(i)) != std::string::npos);
  }
  // The exact listing also rules out a partial "3.txt" and any temporary file left in the folder.
  QCOMPARE(ts::list_dir(dir / "out"), (std::vector<std::string>{"1.txt", "2.txt", "4.txt", "5.txt", "6.txt"}));
  QVERIFY(h.snapshot() == before);  // kept for another try
  QDir().mkpath(SCREENSHOT_DIR);
  QVERIFY(h.window->grab().save(QStringLiteral(SCREENSHOT_DIR "/after_a_run_of_files.png")));
}

// On a tab without a password entry, the files a password does not open make the window ask once;
// with the password they run again, and their copies keep the protection.
void GuiTest::locked_files_are_asked_for_a_password_once() {
  const std::string locked = ts::corpus("encrypted/pypdf__r4-aes-user-password.pdf");
  if (!std::filesystem::exists(locked)) QSKIP("corpus file missing");
  ts::TempDir dir;
  ts::write_file(dir / "open.pdf", one_page_pdf("open"));
  // Three answers: the right password, a wrong one, and an empty text that stands for closing the
  // question.
  for (const QString answer : {QStringLiteral("asdfzxcv"), QStringLiteral("wrong"), QString()}) {
    const std::string out = dir / ("out-" + answer.toStdString());
    std::filesystem::create_directories(out);
    Harness h(core_operations());
    h.form().set_files({QString::fromStdString(locked), QString::fromStdString(dir / "open.pdf")});
    h.type("water/merger_pdf_path", QString::fromStdString(out));
    h.type("water/watermark_content", "DRAFT");
    // With nothing queued, the fake returns an empty optional, which is a cancel.
    if (!answer.isEmpty()) h.passwords << answer;
    Capture err(std::cerr);
    QVERIFY(h.run("water/execute_water"));
    // Asked once in all three rounds: a wrong password is not followed by a second question.
    QCOMPARE(h.asked.size(), 1);
    QVERIFY2(h.asked[0].contains(QStringLiteral("pypdf__r4-aes-user-password.pdf")), qPrintable(h.asked[0]));
    QCOMPARE(h.boxes.size(), std::size_t(1));
    const std::string copy = out + "/水印-pypdf__r4-aes-user-password.pdf";
    QVERIFY(std::filesystem::exists(out + "/水印-open.pdf"));  // the open file never waited for it
    if (answer == "asdfzxcv") {
      QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
      QVERIFY2(h.boxes[0].text.contains(QStringLiteral("共处理 2 个文件，已生成 2 个文件")), qPrintable(h.boxes[0].text));
      // qpdf ends with status 0 for this option when a password is needed to open the file, so the
      // copy is still protected.
      QCOMPARE(ts::run({"qpdf", "--requires-password", copy}).status, 0);
      QVERIFY(!ts::page_texts(copy, "asdfzxcv").empty());
    } else {
      QCOMPARE(int(h.boxes[0].kind), int(BoxKind::warning));
      QVERIFY2(h.boxes[0].text.contains(QStringLiteral("密码错误，无法打开：pypdf__r4-aes-user-password.pdf")),
               qPrintable(h.boxes[0].text));
      // Without the right password no copy may be left behind, not even an empty one.
      QVERIFY(!std::filesystem::exists(copy));
    }
  }
}

// A merge that left sources out says which, as a warning.
void GuiTest::merge_that_left_sources_out_warns() {
  ts::TempDir dir;
  std::filesystem::create_directories(dir / "src");
  ts::write_file(dir / "src/1.pdf", one_page_pdf("first"));
  // A well-formed PDF whose page tree is empty. It can be read but has nothing to add, so the
  // merge leaves it out.
  ts::write_file(dir / "src/2.pdf", ts::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  ts::write_file(dir / "src/3.pdf", one_page_pdf("third"));
  Harness h(core_operations());
  h.type("merge/pdf_path", QString::fromStdString(dir / "src"));
  // This folder does not exist yet. The merge has to create it, since the result is read from it
  // below.
  h.type("merge/merger_pdf_path", QString::fromStdString(dir / "out"));
  QVERIFY(h.run("merge/execute"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::warning));
  QVERIFY2(h.boxes[0].text.startsWith(QStringLiteral("执行成功!")), qPrintable(h.boxes[0].text));
  QVERIFY2(h.boxes[0].text.contains(QStringLiteral("已跳过 1 个文件：2.pdf")), qPrintable(h.boxes[0].text));
  // One page from each of the two files that have any.
  QCOMPARE(ts::page_texts(dir / "out/merge_bookmark.pdf").size(), 2u);
  // 打开文件 opens the bookmarked merge.
  QCOMPARE(h.boxes[0].extras, (QStringList{QStringLiteral("打开文件夹"), QStringLiteral("打开文件")}));
}

void GuiTest::success_box_opens_the_file_and_says_the_size_saved() {
  ts::TempDir dir;
  // 2480 pixels across 595.2 points, or 8.27 inches, make 300 pixels per inch, like a scanned A4
  // sheet. That leaves the compression plenty to save.
  ts::write_file(dir / "scan.pdf", ts::make_image_pdf(ts::make_jpeg(2480, 3508), 2480, 3508, 595.2, 841.92));
  std::filesystem::create_directories(dir / "out");
  Harness h(core_operations());
  h.type("compress/pdf_path_file", QString::fromStdString(dir / "scan.pdf"));
  h.type("compress/merger_pdf_path", QString::fromStdString(dir / "out"));
  // Presses the second extra button, the one that opens the file. It is offered here because the
  // real operation has written one.
  h.answers << Answer::second_extra;
  QVERIFY(h.run("compress/execute_compress"));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  const QString output = QString::fromStdString(dir / "out/scan.pdf");
  QCOMPARE(h.boxes[0].extras, (QStringList{QStringLiteral("打开文件夹"), QStringLiteral("打开文件")}));
  QCOMPARE(h.opened_files, QStringList{output});
  const auto before = std::filesystem::file_size(dir / "scan.pdf");
  const auto after = std::filesystem::file_size(dir / "out/scan.pdf");
  // The saving named in the box is only meaningful if the new file is really smaller.
  QVERIFY(after < before);
  const QRegularExpression saved(QStringLiteral("共节省 [0-9.]+ (KB|MB)（原 ([0-9.]+) MB，现 [0-9.]+ (KB|MB)）"));
  const auto match = saved.match(h.boxes[0].text);
  QVERIFY2(match.hasMatch(), qPrintable(h.boxes[0].text));
  // The second group is the original size. It must be the bytes on disk divided by 1024 * 1024,
  // with one decimal.
  QCOMPARE(match.captured(2), QString::number(static_cast<double>(before) / (1024.0 * 1024.0), 'f', 1));
}

// 取消 in a run of six files: the two done stay, the rest leave nothing, the box says so.
void GuiTest::cancel_in_a_run_of_files_keeps_what_finished() {
  // Raised on the worker side and read by the test, hence atomic.
  std::atomic<int> done{0};
  Operations ops;
  ops.compress = [&](S in, S, S, const Progress& p) {
    // Reads the digit before ".pdf": "/in/3.pdf" has nine characters, and index 9 - 5 = 4 is the
    // "3".
    const char last = in[in.size() - 5];  // "/in/k.pdf"
    // The first two files finish at once. The others wait in the loop below until the cancel
    // arrives.
    if (last == '1' || last == '2') {
      ++done;
      return;
    }
    while (!p.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Throws for the cancelled run, so these files count as unfinished.
    p.check();
  };
  Harness h(ops);
  QStringList files;
  for (int i = 1; i <= 6; ++i) files << QStringLiteral("/in/%1.pdf").arg(i);
  h.form().set_files(files);
  h.type("compress/merger_pdf_path", "/o");
  for (const QString& e : entries_of(Field::pdf_path_file)) QCOMPARE(h.widget<QLineEdit>(e)->text(), QStringLiteral("6 个文件"));
  h.click("compress/execute_compress");
  // Cancels only after both quick files have returned, since the final text depends on exactly two
  // results.
  QVERIFY(QTest::qWaitFor([&] { return done.load() == 2; }, 5000));
  auto* bar = h.widget<QProgressBar>("busy/bar");
  QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("第 2 / 6 个文件"), 5000);
  h.click("busy/cancel");
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy(); }, 5000));
  QCOMPARE(h.boxes.size(), std::size_t(1));
  QCOMPARE(int(h.boxes[0].kind), int(BoxKind::information));
  // Only the finished files are listed. The waiting ones are neither named as results nor reported
  // as failures.
  QCOMPARE(h.boxes[0].text, QStringLiteral("已取消\n已完成 2 / 6 个文件，其结果已保留：\n已生成：/o/1.pdf\n已生成：/o/2.pdf"));
  QCOMPARE(h.form().files(), files);  // ready to run again
}

void GuiTest::pickers_remember_folders_and_take_several_files() {
  // Earlier tests have picked folders, and those are remembered in the same settings. Without
  // clearing them the first window would not start from nothing.
  QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pdftools"), QStringLiteral("pdf_gui")).clear();
  {
    Harness h;
    h.files << "/docs/a.pdf|/docs/b.pdf|/docs/c.pdf";
    h.click("trans/select_path_file");
    for (const QString& e : entries_of(Field::pdf_path_file)) QCOMPARE(h.widget<QLineEdit>(e)->text(), QStringLiteral("3 个文件"));
    // The entry shows a count while the form holds the full list; the tool tip is where a person
    // can see the paths.
    QCOMPARE(h.form().files(), (QStringList{"/docs/a.pdf", "/docs/b.pdf", "/docs/c.pdf"}));
    QCOMPARE(h.widget<QLineEdit>("trans/pdf_path_file")->toolTip(), QStringLiteral("/docs/a.pdf\n/docs/b.pdf\n/docs/c.pdf"));
    h.click("trans/execute_trans");  // no choice: the warning, nothing run
    h.click("trans/choice1");
    QVERIFY(h.run("trans/execute_trans"));
    // One call per file, in the order of the pick. The output folder was left empty, so nothing
    // follows the bar.
    QCOMPARE(h.recorder->calls(), (QStringList{"pdf2txt(/docs/a.pdf|)", "pdf2txt(/docs/b.pdf|)", "pdf2txt(/docs/c.pdf|)"}));
    // Typing over the list forgets it.
    h.type("trans/pdf_path_file", "/docs/d.pdf");
    QCOMPARE(h.form().files(), QStringList{"/docs/d.pdf"});
    // Two folder answers, for the output picker and then for the merge source picker. They must be
    // remembered separately.
    h.folders << "/数据/输出" << "/数据/来源";
    h.click("split/select_path2");
    h.click("merge/select_path");
    QCOMPARE(h.starts, (QStringList{"", "", ""}));  // nothing remembered yet
  }
  // A new window starts each picker where the last one of its kind ended.
  Harness h;
  h.click("water/select_path_file");
  // The output folder was picked on the split tab and is offered on the password tab, so it is
  // remembered by kind and not by tab.
  h.click("crypt/select_path2");
  h.click("merge/select_path");
  // For files it is the folder containing them that is remembered, for folder picks the chosen
  // folder itself.
  QCOMPARE(h.starts, (QStringList{"/docs", "/数据/输出", "/数据/来源"}));
}

void GuiTest::enter_runs_the_tabs_action() {
  Harness h;
  h.type("compress/pdf_path_file", "/in/a.pdf");
  h.type("compress/merger_pdf_path", "/o");
  QTest::keyClick(h.widget<QLineEdit>("compress/merger_pdf_path"), Qt::Key_Return);
  // Not being busy is also true before the action starts, so the wait asks for a box as well.
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy() && !h.boxes.empty(); }, 5000));
  QCOMPARE(h.recorder->calls(), QStringList{"compress(/in/a.pdf|/o)"});
  // The watermark's text entry runs the watermark (the form was cleared after the last run).
  h.type("water/pdf_path_file", "/in/a.pdf");
  h.type("water/merger_pdf_path", "/o");
  h.type("water/watermark_content", "DRAFT");
  // Key_Enter is the key on the number pad. Both keys have to start the action.
  QTest::keyClick(h.widget<QLineEdit>("water/watermark_content"), Qt::Key_Enter);
  QVERIFY(QTest::qWaitFor([&] { return !h.window->busy() && h.recorder->calls().size() == 2; }, 5000));
  // The opacity was not touched, so the default of 30 shows as 0.3. The colour after it is the
  // default one, which this check leaves open.
  QVERIFY2(h.recorder->calls()[1].startsWith(QStringLiteral("add_watermark(/in/a.pdf|/o/水印-a.pdf|DRAFT|0.3|")),
           qPrintable(h.recorder->calls()[1]));
  // Two actions on the password tab: Enter chooses neither.
  h.type("crypt/pdf_path_file", "/in/a.pdf");
  const size_t boxes = h.boxes.size();
  QTest::keyClick(h.widget<QLineEdit>("crypt/encrypt_text"), Qt::Key_Return);
  // Nothing is expected to happen, so there is no condition to wait for. A short pause gives a
  // wrongly started action time to show itself.
  QTest::qWait(50);
  QCOMPARE(h.recorder->calls().size(), 2);
  QCOMPARE(h.boxes.size(), boxes);
}

void GuiTest::path_entries_widen_with_the_window() {
  Harness h;
  auto* entry = h.widget<QLineEdit>("compress/pdf_path_file");
  auto* picker = h.widget<QPushButton>("compress/select_path_file");
  h.show_tab_of(entry);
  QApplication::processEvents();
  // Measured after the tab is shown and laid out; before that the width could be a provisional
  // one.
  const int narrow = entry->width();
  h.window->resize(1040, 480);
  QApplication::processEvents();
  // The window grew by 1040 - 640 = 400 pixels. At least 300 of them must reach the entry, which
  // leaves room for the share of its margins and neighbours.
  QVERIFY2(entry->width() >= narrow + 300, qPrintable(QStringLiteral("%1 -> %2").arg(narrow).arg(entry->width())));
  // The picker stays in sight, right of its entry.
  const QWidget* page = h.window->tabs()->currentWidget();
  // Entry and picker may sit in nested panels, so their corners are mapped to the page before they
  // are compared.
  const QPoint right = picker->mapTo(page, QPoint(picker->width(), 0));
  QVERIFY(right.x() <= page->width());
  // The 1 lets the picker begin exactly where the entry ends.
  QVERIFY(picker->mapTo(page, QPoint(0, 0)).x() > entry->mapTo(page, QPoint(entry->width(), 0)).x() - 1);
}

// Supplies main() with a QApplication and runs the slots of the class. The generated file included
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(GuiTest)
#include "gui_test.moc"
