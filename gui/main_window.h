#pragma once
// The window "PDF工具": eight tabs over one shared form, and the seven actions behind the run
// buttons. An action reads the form on the window's thread, runs its operation on a worker thread
// (one at a time; the form is locked and a busy bar with the pages or files done and a 取消 button
// shows meanwhile), then reports in a message box and resets the form in the order that action
// prescribes. The target may be several files or a folder: they run on all cores, and the end box
// lists what was written and, for each file that failed, why. Failures are told in Chinese from
// the error's code; a cancelled run says 已取消. A file that needs a password the tab has no entry
// for is asked for it once.
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialogs.h"
#include "error_text.h"
#include "form.h"
#include "operations.h"
#include "pdftools/error.h"

class QApplication;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QGridLayout;
class QFrame;

namespace pdftools::gui {

class FractionLayout;
class PageOrganizer;
struct Place;

// A placeholder tab's drawing: a coloured canvas with one blue text centred at (100, 50). Each
// carriage return in the text starts a new line.
class Canvas : public QWidget {
  Q_OBJECT
 public:
  Canvas(const QColor& background, const QString& text, QWidget* parent = nullptr);
  QColor background() const { return background_; }
  QString text() const { return text_; }
  QSize sizeHint() const override { return QSize(378, 265); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  QString text_;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(Operations operations, Dialogs dialogs = {}, QWidget* parent = nullptr);
  // A running operation is cancelled and waited for: no worker outlives the window.
  ~MainWindow() override;

  Form& form() { return form_; }
  QTabWidget* tabs() const { return tabs_; }
  // True while an operation runs (from the run button until it returns or fails).
  bool busy() const { return busy_; }

 public slots:
  // The actions behind the run buttons.
  void execute_water();
  void execute();
  void execute_split();
  void execute_remove_pwd();
  void execute_encrypt();
  void execute_trans();
  void execute_compress();
  // The form's commands.
  void clear();
  void select_path();
  void select_path2();
  void select_path_file();
  void choose_color();
  void hidden();
  // Asks the running operation to stop (the busy bar's 取消).
  void cancel();

 protected:
  // Closing during a run asks first; "是" cancels, and the window closes once the worker has ended.
  void closeEvent(QCloseEvent* event) override;
  // Path entries take a dropped file (target entries) or folder (folder entries).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Closing { box_then_clear, clear_then_box };
  // What the busy bar counts: pages ("第 k / n 页"), files ("第 k / n 个文件"), or other units
  // ("k / n"). A run of several files counts files.
  enum class Unit { pages, files, items };
  // One file's work: returns what it wrote (empty: nothing to name). `password` opens the input.
  using FileWork =
      std::function<std::vector<std::string>(const std::string& input, const std::string& password,
                                             const pdftools::Progress& progress)>;
  // Input and output sizes of the files a compression wrote, for the size saved.
  struct Sizes {
    std::mutex mutex;
    long long before = 0, after = 0;
  };
  // What an action started and how it ends.
  struct Job {
    ActionKind action;
    QString success_text;
    Closing closing;
    Unit unit = Unit::pages;           // of a run of one file
    std::vector<std::string> inputs;   // the files (the merge: its folder)
    FileWork work;
    pdftools::BatchOptions options;
    std::string password;              // opens the inputs
    bool asks_password = false;        // no entry for it on the tab: a locked file makes the window ask
    bool merge = false;                // one run of execute_merger, which may return a text
    QString openable;                  // the file "打开文件" opens when the run wrote it
    std::shared_ptr<Sizes> sizes;      // compression only
    std::vector<pdftools::FileOutcome> earlier;  // outcomes before a second try with a password
  };
  struct Outcome {
    std::vector<pdftools::FileOutcome> files;
    std::optional<QString> returned_text;  // the merge's text instead of an error
    bool cancelled = false;
    std::vector<pdftools::Note> notes;
  };

  // Runs `body` unless an operation is running; a failure while it reads the form is reported.
  void act(const std::function<void()>& body);
  void start(Job job);
  void run_job();
  void finish();
  // Asks for a password for the files a password did not open; true when they run again with it.
  bool retry_with_password(const Outcome& outcome);
  void report_failure(const pdftools::Error& error);
  void report_files(const Outcome& outcome);
  void warn(const QString& text);
  // True when the person agrees to replace inputs by outputs (or no output is its input).
  bool confirm_overwrite(const std::vector<std::string>& inputs,
                         const std::function<std::string(const std::string&)>& output_of);
  void succeed(const Outcome& outcome);
  void set_running(bool running);
  // The inputs the target field stands for: several files, or a folder by its files of `kinds`.
  std::vector<std::string> target_inputs(const std::vector<std::string>& kinds);
  // Starts a job over the target's files: `work` per file, run on all cores unless `workers`.
  void start_files(ActionKind action, const QString& success_text, Closing closing, Unit unit,
                   std::vector<std::string> inputs, FileWork work, bool asks_password, const std::string& password,
                   unsigned workers = 0, std::function<std::string(const std::string&)> output_of = {});
  void password_action(bool encrypt);
  // The folder a picker starts in, and remembering the one chosen.
  QString last_folder(const char* key) const;
  void remember_folder(const char* key, const QString& path);
  // Called on the worker's thread: keeps the latest count and asks the window's thread to show it.
  void post_progress(long long done, long long total);
  void show_progress();

  void build_water(QWidget* page);
  void build_merge(QWidget* page);
  void build_split(QWidget* page);
  void build_crypt(QWidget* page);
  void build_trans(QWidget* page);
  void build_compress(QWidget* page);
  void build_placeholder(QWidget* page, const QString& key, const QColor& background);

  // Widget makers; every widget gets an object name "<tab>/<what>".
  QFrame* panel(FractionLayout* layout, const Place& place, const QString& name);
  QGridLayout* grid(QFrame* panel);
  void finish_grid(QGridLayout* grid);
  QLineEdit* entry(const QString& tab, Field field);
  // Enter in the entries of `tab` presses `run`.
  void enter_runs(const QString& tab, QPushButton* run);
  QPushButton* button(const QString& tab, const QString& text, const QString& what, void (MainWindow::*slot)());
  void path_panel(FractionLayout* layout, const QString& tab, const QString& label0, Field field0,
                  const QString& label2);
  void entry_panel(FractionLayout* layout, const QString& tab, const Place& place, const QString& name,
                   const QString& label, Field field);
  void run_panel(FractionLayout* layout, const QString& tab, const Place& place, const QList<QPushButton*>& runs);
  void credit_panel(FractionLayout* layout, const QString& tab);
  void bind_group(QButtonGroup* group, Field field);

  Operations ops_;
  Dialogs dialogs_;
  Form form_;
  QTabWidget* tabs_ = nullptr;
  PageOrganizer* organizer_ = nullptr;  // the tab 编辑
  QWidget* busy_bar_ = nullptr;
  QLabel* busy_label_ = nullptr;
  QComboBox* ocr_language_ = nullptr;  // the conversion tab's recognition languages
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QList<QWidget*> working_pages_;  // locked while an operation runs
  QFutureWatcher<Outcome> watcher_;
  std::optional<Job> job_;
  QSettings settings_;
  bool busy_ = false;
  bool close_when_done_ = false;

  // Shared with the worker: the cancel flag its Progress polls, and the latest count it reported.
  std::atomic<bool> cancel_requested_{false};
  std::mutex progress_mutex_;
  long long progress_done_ = 0, progress_total_ = 0;
  std::vector<pdftools::Note> notes_;  // the run's notes, under progress_mutex_
  std::atomic<bool> progress_queued_{false};
  // Repaints of the count at most every kProgressInterval milliseconds.
  QElapsedTimer progress_shown_;
  QTimer progress_timer_;
};

// Font families that show Chinese in a Simplified Chinese face under any locale, and Qt's own
// dialog texts in Chinese.
void prepare_application(QApplication& app);

}  // namespace pdftools::gui
