#pragma once
// The window "PDF工具": eight tabs over one shared form, and the seven actions behind the run
// buttons. An action reads the form on the window's thread, runs its operation on a worker thread
// (one at a time; the run buttons are disabled and a busy bar shows meanwhile), then reports in a
// message box and resets the form in the order that action prescribes.
#include <QFutureWatcher>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "dialogs.h"
#include "form.h"
#include "operations.h"

class QApplication;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QGridLayout;
class QFrame;

namespace pdftools::gui {

class FractionLayout;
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

 private:
  enum class Closing { box_then_clear, clear_then_box };
  struct Outcome {
    enum Kind { done, returned_error, failed } kind = done;
    QString text;
  };
  using Work = std::function<std::optional<std::string>()>;

  // Runs `body` unless an operation is running; a failure while it reads the form is reported.
  void act(const std::function<void()>& body);
  void start(Work work, const QString& success_text, Closing closing);
  void finish();
  void report_failure(const QString& text);
  void warn(const QString& text);
  void set_running(bool running);
  void password_action(const Operations::PasswordOperation& operation);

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
  QWidget* busy_bar_ = nullptr;
  QList<QPushButton*> run_buttons_;
  QFutureWatcher<Outcome> watcher_;
  QString success_text_;
  Closing closing_ = Closing::clear_then_box;
  bool busy_ = false;
};

// Font families that show Chinese in a Simplified Chinese face under any locale, and Qt's own
// dialog texts in Chinese.
void prepare_application(QApplication& app);

}  // namespace pdftools::gui
