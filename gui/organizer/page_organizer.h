#pragma once
// The 编辑 tab: a page organizer. A PDF is opened (picker or drop) and shown as a grid of page
// thumbnails; pages are selected, dragged into a new order, turned, removed, duplicated, and blank
// pages or the pages of other PDFs and images are put in between. Every step can be undone. The
// result is saved as a new file (over a source only when the person agrees), or the selected pages
// are extracted into one. Reading and writing documents runs on worker threads; a bar with 取消
// shows meanwhile and the rest of the tab waits.
#include <QFutureWatcher>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "dialogs.h"
#include "operations.h"
#include "organizer/page_model.h"
#include "pdftools/error.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTemporaryDir;
class QUndoStack;

namespace pdftools::gui {

class PageGrid;
class Thumbnailer;

// The pickers and the question the organizer needs beyond the window's own; empty members get the
// platform's.
struct OrganizerDialogs {
  // One PDF to open, starting in `folder` (empty: the platform's choice); empty when cancelled.
  std::function<QString(const QString& folder)> pick_pdf;
  // PDFs and images to insert, starting in `folder`; empty when cancelled.
  std::function<QStringList(const QString& folder)> pick_inserts;
  // The file to save to, starting from `suggested`; empty when cancelled.
  std::function<QString(const QString& suggested)> pick_save;
  // The password of `file`; `again` after a wrong one. nullopt when cancelled.
  std::function<std::optional<QString>(const QString& file, bool again)> ask_password;
};

OrganizerDialogs with_platform_dialogs(OrganizerDialogs dialogs, QWidget* parent);

class PageOrganizer : public QWidget {
  Q_OBJECT
 public:
  // Thumbnail sizes the zoom steps through (logical pixels, the long side of a page).
  static const QList<int> kZoomSteps;

  PageOrganizer(Operations operations, Dialogs dialogs, OrganizerDialogs organizer_dialogs = {},
                QWidget* parent = nullptr);
  // A task in progress is cancelled and waited for.
  ~PageOrganizer() override;

  // Opens `path` in place of what is shown (asking first when edits are unsaved).
  void open_file(const QString& path);
  // Inserts the pages of PDFs and images (one page per image) in front of row `gap`; with nothing
  // open, the files become the document.
  void insert_files(const QStringList& paths, int gap);
  // Moves rows (ascending) in front of row `gap`.
  void move_rows(const QList<int>& rows, int gap);
  void rotate_selection(int degrees);
  void delete_selection();
  void duplicate_selection();
  // A blank page of its neighbour's size after the selection (at the end when nothing is selected).
  void insert_blank();
  void save_as();
  void extract_selection();
  void zoom_to(int step);

  // True while a document is being read or written.
  bool busy() const { return busy_; }
  // Edits since the document was opened or last saved.
  bool modified() const;
  // Asked before the window closes: false keeps it open.
  bool may_close();

  PageModel* model() const { return model_; }
  PageGrid* grid() const { return grid_; }
  Thumbnailer* thumbnails() const { return thumbnails_; }
  QUndoStack* undo_stack() const { return undo_; }
  // The documents the pages come from, by source index.
  QStringList source_paths() const;
  int zoom_step() const { return zoom_step_; }

 signals:
  // A read or write has ended (whatever its outcome), the messages shown.
  void task_finished();

 private:
  struct Source {
    QString path;
    QString password;
    QString name;  // shown in tooltips and the status line
    std::shared_ptr<PageRenderer> pages;
  };
  struct Outcome {
    enum Kind { done, failed, cancelled } kind = done;
    ErrorCode code = ErrorCode::Internal;
    QString path;
    QString detail;
  };
  using Work = std::function<void(const Progress& progress)>;
  using Then = std::function<void(const Outcome& outcome)>;
  struct Loading;

  void build();
  QAction* action(const QString& name, const QString& text, const QList<QKeySequence>& keys,
                  const std::function<void()>& slot);
  void choose_and_open();
  void choose_and_insert();
  void update_state();
  // What an edit calls to select the rows it touched.
  std::function<void(const QList<int>& rows, int current)> selector() const;
  void push(class PageEdit* edit);

  // Runs `work` on a worker thread with the busy bar up, then `then` on this thread.
  void run(const QString& text, bool cancellable, Work work, Then then);
  void on_finished();
  void cancel();
  void fail(const Outcome& outcome);
  // A message box of the window's kind and title.
  Answer box(BoxKind kind, const QString& text, const QStringList& extras = {});

  void start_loading(const QStringList& files, int gap, const QString& password = {});
  void load(std::shared_ptr<Loading> loading);
  void loaded(std::shared_ptr<Loading> loading);
  void replace_session(QList<Source> sources, QList<PageEntry> entries);

  // Writes the rows (ascending) to a file the person picks; `whole`: the document, else an extract.
  void write(const QList<int>& rows, bool whole);
  PagePlan plan_of(const QList<int>& rows) const;
  // Index of the source that `path` names (the same file under any name), or -1.
  int source_of(const QString& path) const;
  QString suggested_name(const QString& suffix) const;
  // Where the pickers start: the folder of the last file picked or of the document shown.
  QString start_folder() const;

  Operations ops_;
  Dialogs dialogs_;
  OrganizerDialogs organizer_dialogs_;
  PageModel* model_;
  Thumbnailer* thumbnails_;
  PageGrid* grid_ = nullptr;
  QUndoStack* undo_;
  QList<Source> sources_;
  std::unique_ptr<QTemporaryDir> scratch_;  // PDFs made of inserted images
  QString last_folder_;
  int zoom_step_ = 3;
  int workers_ = 1;

  QWidget* tools_ = nullptr;
  QLabel* status_ = nullptr;
  QSlider* zoom_ = nullptr;
  QWidget* busy_bar_ = nullptr;
  QLabel* busy_label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QAction *open_ = nullptr, *insert_ = nullptr, *blank_ = nullptr, *left_ = nullptr, *right_ = nullptr,
          *duplicate_ = nullptr, *delete_ = nullptr, *extract_ = nullptr, *undo_action_ = nullptr,
          *redo_action_ = nullptr, *save_ = nullptr, *select_all_ = nullptr;

  bool busy_ = false;
  QFutureWatcher<Outcome> watcher_;
  Then then_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<long long> progress_done_{0}, progress_total_{0};
};

}  // namespace pdftools::gui
